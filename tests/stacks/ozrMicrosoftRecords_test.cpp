// Service records of a Microsoft service search turned into services.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrMicrosoftStack.h"
#include "ozrSDPParser.h"

namespace ozr {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}
// The first byte of an SDP data element packs its type in the top five bits and a size code in the
// low three: 0x08, 0x09 and 0x0A are unsigned numbers of 1, 2 and 4 bytes, sent high byte first.
Bytes U8(uint8_t V) { return {0x08, V}; }
Bytes U16(uint16_t V) { return {0x09, uint8_t(V >> 8), uint8_t(V)}; }
Bytes U32(uint32_t V) { return {0x0A, uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)}; }
Bytes UUID16(uint16_t V) { return {0x19, uint8_t(V >> 8), uint8_t(V)}; }
Bytes UUID32(uint32_t V) { return {0x1A, uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)}; }
Bytes UUID128(const char* Text) {
  TGUID G;
  StringToGUID(Text, G);
  Bytes Out{0x1C};
  uint8_t B[16];
  GUIDToBytes(G, B);
  Out.insert(Out.end(), B, B + 16);
  return Out;
}
Bytes Text(const Bytes& Raw) { return Cat({{0x25, uint8_t(Raw.size())}, Raw}); }
Bytes Text(const std::string& S) { return Text(Bytes(S.begin(), S.end())); }
// The length is a single byte, so a body over 255 bytes would wrap and give a broken record.
// Seq({UUID16(0x1106)}) gives 35 03 19 11 06.
Bytes Seq(std::initializer_list<Bytes> Items) {
  Bytes Body = Cat(Items);
  return Cat({{0x35, uint8_t(Body.size())}, Body});
}
Bytes Attr(uint16_t ID, const Bytes& Value) { return Cat({U16(ID), Value}); }
// Puts the service record handle, attribute 0x0000, ahead of the caller's attributes, then lays
// IDs and values flat in one sequence. FileTransferService reads the handle back through Handle().
Bytes Record(std::initializer_list<Bytes> Attributes) {
  return Seq({Attr(0x0000, U32(0x00010001)), Cat(Attributes)});
}
// Three values in two nested lists: L2CAP, RFCOMM and channel 10.
const Bytes RfcommChannel10 = Seq({Seq({UUID16(0x0100)}), Seq({UUID16(0x0003), U8(10)})});

// Some(service) or nullopt when the record gives none.
std::optional<TozrBluetoothService> Convert(const Bytes& Raw) {
  TozrSDPParser Parser(Raw.data(), Raw.size());
  // EXPECT, because ASSERT_EQ returns from the function without a value and does not compile in
  // one that returns something.
  EXPECT_EQ(Parser.Records().Count(), 1);
  TozrBluetoothService Service;
  if (!MicrosoftRecordToService(Parser.Records().Items(0), Service)) return std::nullopt;
  return Service;
}

TEST(MicrosoftRecords, FileTransferService) {
  auto S = Convert(Record({Attr(0x0001, Seq({UUID16(0x1106)})), Attr(0x0004, RfcommChannel10),
                           Attr(0x0100, Text(std::string("OBEX File Transfer")))}));
  ASSERT_TRUE(S);
  EXPECT_EQ(S->UUID(), ShortUUID(0x1106));
  EXPECT_EQ(S->Channel(), 10);
  EXPECT_EQ(S->Name(), "OBEX File Transfer");
  EXPECT_EQ(S->Handle(), 0x00010001u);
}

TEST(MicrosoftRecords, ClassChoice) {
  // Raw goes through Convert, and Expected is the class that must win. 0x1101 is passed over when
  // another class follows it; a profile list, attribute 0x0009, goes before the class list; and
  // 0xABCD1106 is cut to 0x1106.
  struct Case {
    const char* What;
    Bytes Raw;
    TGUID Expected;
  } Cases[] = {
      {"serial port skipped", Record({Attr(0x0001, Seq({UUID16(0x1101), UUID16(0x1103)}))}), ShortUUID(0x1103)},
      {"only serial port", Record({Attr(0x0001, Seq({UUID16(0x1101)}))}), ShortUUID(0x1101)},
      {"profile list wins", Record({Attr(0x0001, Seq({UUID16(0x1106)})), Attr(0x0009, Seq({Seq({UUID16(0x1105), U16(0x0100)})}))}),
       ShortUUID(0x1105)},
      {"32-bit keeps low 16 bits", Record({Attr(0x0001, Seq({UUID32(0xABCD1106)}))}), ShortUUID(0x1106)},
      {"128-bit vendor class", Record({Attr(0x0001, Seq({UUID128("{F9EC7BC4-953C-11D2-984E-525400DC9E09}")}))}),
       TGUID{0xF9EC7BC4, 0x953C, 0x11D2, {0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09}}},
  };
  for (const Case& C : Cases) {
    auto S = Convert(C.Raw);
    ASSERT_TRUE(S) << C.What;
    EXPECT_EQ(S->UUID(), C.Expected) << C.What;
  }
}

TEST(MicrosoftRecords, NoClassGivesNoService) {
  // A profile list that is present but empty does not fall back to class 0x1106.
  EXPECT_FALSE(Convert(Record({Attr(0x0001, Seq({UUID16(0x1106)})), Attr(0x0009, Seq({}))})));  // empty profiles
  EXPECT_FALSE(Convert(Record({Attr(0x0004, RfcommChannel10)})));
}

TEST(MicrosoftRecords, ChannelNeedsThreeProtocolElements) {
  // L2CAP and RFCOMM without a number after them are two elements, so the service is still made
  // but its channel stays 0.
  auto S = Convert(Record({Attr(0x0001, Seq({UUID16(0x1106)})), Attr(0x0004, Seq({Seq({UUID16(0x0100)}), Seq({UUID16(0x0003)})}))}));
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Channel(), 0);
}

TEST(MicrosoftRecords, TextEncoding) {
  const Bytes Utf8Name = {0x54, 0xC3, 0xA9, 0x6C};         // "Tél"
  // Little-endian units 0054, 00E9 and 006C; the lone 0x21 is half a unit and must be dropped.
  const Bytes Utf16Name = {0x54, 0x00, 0xE9, 0x00, 0x6C, 0x00, 0x21};  // "Tél" and an odd byte
  // A language triple: language, text encoding, and the base ID from which the text attributes
  // count. With base 0x0100 the name is at 0x0100 and the description at 0x0101.
  auto Base = [](uint16_t Encoding) { return Attr(0x0006, Seq({U16(0x656E), U16(Encoding), U16(0x0100)})); };
  struct Case {
    const char* What;
    Bytes Raw;
  } Cases[] = {
      {"no language base: UTF-8", Record({Attr(0x0001, Seq({UUID16(0x1106)})), Attr(0x0100, Text(Utf8Name))})},
      {"encoding 106: UTF-8", Record({Attr(0x0001, Seq({UUID16(0x1106)})), Base(106), Attr(0x0100, Text(Utf8Name))})},
      {"other encoding: UTF-16", Record({Attr(0x0001, Seq({UUID16(0x1106)})), Base(1015), Attr(0x0100, Text(Utf16Name))})},
  };
  for (const Case& C : Cases) {
    auto S = Convert(C.Raw);
    ASSERT_TRUE(S) << C.What;
    EXPECT_EQ(S->Name(), "T\xC3\xA9l") << C.What;
  }
  auto D = Convert(Record({Attr(0x0001, Seq({UUID16(0x1106)})), Attr(0x0101, Text(std::string("Files")))}));
  EXPECT_EQ(D->Description(), "Files");
}

}  // namespace
}  // namespace ozr
