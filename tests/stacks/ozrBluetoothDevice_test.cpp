// The device model: address text, stack byte layouts, the owning lists, and
// the argument checks that come before any stack is asked.
#include <gtest/gtest.h>

#include <cstring>

#include "ozrAPI.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"

namespace ozr {
namespace {

// The accepted form is exactly 19 characters: a round bracket, six pairs of hexadecimal digits of
// either case joined by colons, and the closing bracket. The all-zero address is well formed too,
// and it is what a new device starts with.
TEST(BluetoothAddress, ValidationTable) {
  struct Case {
    const char* Text;
    bool Valid;
  } Cases[] = {
      {"(00:1A:7D:DA:71:13)", true},
      {"(00:1a:7d:da:71:13)", true},
      {"(00:00:00:00:00:00)", true},
      {"00:1A:7D:DA:71:13", false},     // no brackets
      {"(00-1A-7D-DA-71-13)", false},   // separator
      {"(0G:1A:7D:DA:71:13)", false},   // not hexadecimal
      {"(0(:1A:7D:DA:71:13)", false},   // bracket in a digit place
      {"(00:1A:7D:DA:71:13", false},    // short
      {"(00:1A:7D:DA:71:13))", false},  // long
      {"[00:1A:7D:DA:71:13]", false},
      {"(00:1A:7D:DA:71:1 )", false},
      {"", false},
  };
  // Streaming the text into the failure message tells which row of the table broke.
  for (const Case& C : Cases) EXPECT_EQ(ValidBluetoothAddress(C.Text), C.Valid) << C.Text;
}

TEST(BluetoothAddress, StackLayouts) {
  // Big-endian order: the bytes appear as the text reads, 00 first and 13 last.
  uint8_t Bytes[6];
  AddressToBytes("(00:1A:7D:DA:71:13)", Bytes);
  EXPECT_EQ(0, std::memcmp(Bytes, "\x00\x1A\x7D\xDA\x71\x13", 6));

  uint8_t Record[560];
  // Filling with 0xEE makes a stray write visible, since the bytes on either side of the address
  // must still hold the fill afterwards.
  std::memset(Record, 0xEE, sizeof Record);
  AddressToMicrosoftInfo("(00:1a:7d:da:71:13)", Record);
  // The address is a 64-bit little-endian value at offset 8, so 0x001A7DDA7113 is stored from its
  // low byte: 13 71 DA 7D 1A 00.
  EXPECT_EQ(0, std::memcmp(Record + 8, "\x13\x71\xDA\x7D\x1A\x00", 6));
  EXPECT_EQ(Record[7], 0xEE);  // nothing else written
  EXPECT_EQ(Record[14], 0xEE);

  uint8_t Soleil[84];
  std::memset(Soleil, 0xEE, sizeof Soleil);
  AddressToBlueSoleilInfo("(00:1A:7D:DA:71:13)", Soleil);
  // Same reversed order, but at offset 4, so bytes 4 to 9 are written and 3 and 10 must keep the
  // fill.
  EXPECT_EQ(0, std::memcmp(Soleil + 4, "\x13\x71\xDA\x7D\x1A\x00", 6));
  EXPECT_EQ(Soleil[3], 0xEE);
  EXPECT_EQ(Soleil[10], 0xEE);

  EXPECT_EQ(AddressToValue("(00:1A:7D:DA:71:13)"), 0x001A7DDA7113ull);
  EXPECT_EQ(FormatBluetoothAddress(0x001A7DDA7113ull), "(00:1A:7D:DA:71:13)");
  // Reads the six reversed bytes back. The text went in with lower case letters and comes out in
  // upper case, because bytes carry no case.
  EXPECT_EQ(FormatBluetoothAddressReversed(Record + 8), "(00:1A:7D:DA:71:13)");
  // The position counts from 1: place 1 is the bracket, so 2 selects the "aB" pair. Mixed case
  // within one pair is accepted.
  EXPECT_EQ(HexPair("(aB:00:00:00:00:00)", 2), 0xAB);
}

TEST(BluetoothAddress, UUIDs) {
  uint8_t Bytes[16];
  GUIDToBytes(ShortUUID(0), Bytes);
  // The bytes follow the order of the written UUID, with no swapped leading fields as in a GUID's
  // memory layout. The length is explicit because the literal contains zero bytes.
  EXPECT_EQ(0, std::memcmp(Bytes, "\x00\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\x80\x5F\x9B\x34\xFB", 16));
  EXPECT_EQ(BytesToGUID(Bytes), ShortUUID(0));

  TGUID GUID;
  ASSERT_TRUE(StringToGUID("{00001106-0000-1000-8000-00805F9B34FB}", GUID));
  EXPECT_EQ(GUID, ShortUUID(0x1106));
  // Four hexadecimal digits alone are a short UUID and expand onto the Bluetooth base UUID.
  ASSERT_TRUE(StringToGUID("1106", GUID));
  EXPECT_EQ(GUID, ShortUUID(0x1106));
  ASSERT_TRUE(StringToGUID("{F9EC7BC4-953C-11D2-984E-525400DC9E09}", GUID));
  EXPECT_EQ(GUIDToString(GUID), "{F9EC7BC4-953C-11D2-984E-525400DC9E09}");
  // A failed parse must leave the output as it was, so the last good value is kept for comparison.
  TGUID Kept = GUID;
  // In turn: a digit too few, a non-hexadecimal digit, a last group of 11 digits, trailing text
  // that brings the unbraced form to the 38 characters of the braced one, and a wrong separator.
  for (const char* Bad : {"110", "11G6", "{00001106-0000-1000-8000-00805F9B34F}", "00001106-0000-1000-8000-00805F9B34FBxx",
                          "{00001106+0000-1000-8000-00805F9B34FB}"}) {
    EXPECT_FALSE(StringToGUID(Bad, GUID)) << Bad;
    EXPECT_EQ(GUID, Kept);
  }
}

TEST(BluetoothDevice, AddressProperty) {
  TozrBluetoothDevice Device;
  EXPECT_EQ(Device.Address(), "(00:00:00:00:00:00)");
  Device.SetAddress("(00:1a:7d:da:71:13)");
  EXPECT_EQ(Device.Address(), "(00:1a:7d:da:71:13)");  // case kept
  // The catch form is used where the message matters; FAIL is reached only if nothing was thrown.
  try {
    Device.SetAddress("00:1A:7D:DA:71:13");
    FAIL() << "accepted";
  } catch (const ozrEInvalidAddress& E) {
    EXPECT_STREQ(E.what(), "00:1A:7D:DA:71:13 is not valid Bluetooth address.");
  }
  // The refused text did not replace the earlier address.
  EXPECT_EQ(Device.Address(), "(00:1a:7d:da:71:13)");
  EXPECT_THROW(Device.Assign(nullptr), ozrEInvalidArgument);
}

TEST(BluetoothDevice, Lists) {
  TozrBluetoothDevices Devices;
  EXPECT_THROW(Devices.Add(nullptr), ozrEInvalidArgument);
  // The list takes ownership on Add, so the test never deletes this object.
  auto* First = new TozrBluetoothDevice;
  First->SetAddress("(00:1A:7D:DA:71:13)");
  EXPECT_EQ(Devices.Add(First), 0);
  try {
    // Both ends of the range are probed: with one item only index 0 is valid, so -1 and 1 must
    // throw and name the index.
    Devices.Items(-1);
    FAIL();
  } catch (const ozrEIndexOutOfBounds& E) {
    EXPECT_STREQ(E.what(), "Index out of bounds (-1).");
  }
  try {
    Devices.Items(1);
    FAIL();
  } catch (const ozrEIndexOutOfBounds& E) {
    EXPECT_STREQ(E.what(), "Index out of bounds (1).");
  }

  // Assigning a list to itself must not clear it before copying; the very same object is still
  // there afterwards.
  Devices.Assign(&Devices);
  ASSERT_EQ(Devices.Count(), 1);
  EXPECT_EQ(Devices.Items(0), First);

  auto Copy = std::make_unique<TozrBluetoothDevices>();
  Copy->Assign(&Devices);
  // Clearing the source proves that the copy holds devices of its own and not the source's
  // pointers.
  Devices.Clear();
  ASSERT_EQ(Copy->Count(), 1);
  EXPECT_EQ(Copy->Items(0)->Address(), "(00:1A:7D:DA:71:13)");
  try {
    Copy->Assign(nullptr);
    FAIL();
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "Devices parameter is not valid.");
  }
  TozrBluetoothServices Services;
  try {
    Services.Add(nullptr);
    FAIL();
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "Service parameter is not valid.");
  }
  TozrBluetoothService Service;
  EXPECT_EQ(Service.UUID(), ShortUUID(0));
}

// Without a loaded API manager no stack is usable: 13, outputs untouched;
// argument errors come first.
TEST(BluetoothDevice, OperationsWithoutStacks) {
  TozrBluetoothDevice Device;
  Device.SetAddress("(00:1A:7D:DA:71:13)");
  TozrBluetoothRadio Radio(baMicrosoft);
  // Recognisable starting values: if a failing call wrote to its output, the later checks would
  // see it.
  std::string Name = "kept";
  bool Paired = true;
  TozrBluetoothServices Services;
  EXPECT_EQ(Device.GetName(&Radio, Name), OZR_ERROR_TRANSPORT_NOT_AVAILABLE);
  EXPECT_EQ(Device.GetPaired(&Radio, Paired), OZR_ERROR_TRANSPORT_NOT_AVAILABLE);
  EXPECT_EQ(Device.Pair(&Radio, ""), OZR_ERROR_TRANSPORT_NOT_AVAILABLE);  // radio check comes first
  EXPECT_EQ(Device.EnumServices(&Radio, &Services, nullptr), OZR_ERROR_TRANSPORT_NOT_AVAILABLE);
  EXPECT_EQ(Name, "kept");
  EXPECT_TRUE(Paired);
  try {
    Device.GetName(nullptr, Name);
    FAIL();
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "Radio parameter is not valid.");
  }
  try {
    // Every argument is null, and the message names Services, so that one is checked before the
    // radio.
    Device.EnumServices(nullptr, nullptr, nullptr);
    FAIL();
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "Services parameter is not valid.");
  }
}

}  // namespace
}  // namespace ozr
