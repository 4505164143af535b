/*
 * Checks two things a world file passes through: ParseWorldFile, which turns JSON text into a
 * TozrWorldModel, and BuildWorldServiceRecord, which turns one service of such a model into SDP
 * bytes. The parse tests hand over literal JSON with "/base" as the folder and "w.json" as the
 * file name, then compare fields, defaults or the error text. The record tests start from a
 * service filled in by hand and feed the bytes to TozrSDPParser, so builder and parser are held
 * against each other. Nothing here touches the disk or a running world.
 */
#include "ozrWorldFile.h"

#include <gtest/gtest.h>

#include "ozrSDPParser.h"
#include "ozrTestBytes.h"

using namespace ozr;

namespace {

// Covers each spelling the reader has to accept. The three services write their UUIDs as braced
// text, eight hex digits and four hex digits, and the first device's address is in lower case. The
// second and third devices leave out most keys, so their defaults can be checked. The raw string
// needs its J delimiter because the addresses contain a closing parenthesis followed by a quote,
// which would end a plain raw string early.
const char* const Full = R"J({
  "radios": [{"stack": "microsoft", "address": "(00:10:60:AA:BB:CC)", "name": "Dongle", "attached": false}],
  "inquirySeconds": 1.5,
  "devices": [{
    "address": "(00:1a:7d:da:71:13)", "name": "Pocket", "paired": true, "pin": "1234", "inRange": false,
    "services": [
      {"uuid": "{00001106-0000-1000-8000-00805F9B34FB}", "name": "OBEX File Transfer", "channel": 10,
       "serve": {"folder": "phone", "maxPacket": 32767, "rate": 250000, "delay": 10, "maxObject": 1000000}},
      {"uuid": "00001105", "channel": 9, "serve": {"tcp": "127.0.0.1:6510"}},
      {"uuid": "1101", "name": "Serial", "channel": 1}
    ]},
    {"address": "(00:00:00:00:00:01)", "pin": "any", "pinSeconds": 0.5, "showsServicesUnpaired": true, "refusesPairing": true},
    {"address": "(00:00:00:00:00:02)", "pin": null}]
})J";

// Parses with a fixed folder and file name and returns the model even after a failure, so a caller
// sees whatever the parser left in it. Error receives the message when the caller passes a string
// for it.
TozrWorldModel Parse(const std::string& Json, std::string* Error = nullptr) {
  TozrWorldModel M;
  std::string E;
  bool Ok = ParseWorldFile(Json, "/base", "w.json", M, E);
  if (Error) *Error = E;
  // Success and an empty error text have to go together: a failure without a message, or a message
  // beside a success, fails the calling test here.
  EXPECT_EQ(Ok, E.empty()) << E;
  return M;
}

}  // namespace

// Goes through Full device by device. A default is checked on a device that leaves the key out,
// beside another that sets it, so a parser that ignores a key cannot pass.
TEST(WorldFile, ReadsEveryFieldAndItsDefaults) {
  TozrWorldModel M = Parse(Full);
  ASSERT_EQ(M.Radios.size(), 1u);
  EXPECT_EQ(M.Radios[0].Stack, "microsoft");
  EXPECT_EQ(WorldAddressText(M.Radios[0].Address), "(00:10:60:AA:BB:CC)");
  EXPECT_EQ(M.Radios[0].Name, "Dongle");
  EXPECT_FALSE(M.Radios[0].Attached);
  EXPECT_DOUBLE_EQ(M.InquirySeconds, 1.5);
  // The size checks are ASSERTs because the lines after them index into the list; going on with a
  // shorter list would read past its end.
  ASSERT_EQ(M.Devices.size(), 3u);

  const TozrWorldDevice& D = M.Devices[0];
  // The file gives this address in lower case and the text comes back in upper case, so later
  // comparisons by text do not depend on how the file spelled it.
  EXPECT_EQ(WorldAddressText(D.Address), "(00:1A:7D:DA:71:13)");
  EXPECT_EQ(D.Name, "Pocket");
  EXPECT_TRUE(D.Paired);
  // The "pin" key has three meanings: a text is the one PIN that fits (wpFixed), "any" accepts
  // whatever is given (wpAny), and null means that no PIN is asked (wpNone). Only the first leaves
  // something to compare in Pin.
  EXPECT_EQ(D.PinKind, TozrWorldPin::wpFixed);
  EXPECT_EQ(D.Pin, "1234");
  EXPECT_FALSE(D.InRange);
  ASSERT_EQ(D.Services.size(), 3u);
  // The braced 128-bit text must equal the UUID widened from 0x1106. The next service does the
  // same from "00001105", so a search need not care which spelling the file used.
  EXPECT_EQ(D.Services[0].UUID, WorldUUID16(0x1106));
  EXPECT_EQ(D.Services[0].Channel, 10);
  ASSERT_TRUE(D.Services[0].Serve);
  // A relative folder is joined to the folder argument: "/base" and "phone" give "/base/phone".
  // The parse succeeds although no test creates that folder; whether it exists is checked when
  // TozrWorld loads a file.
  EXPECT_EQ(D.Services[0].Serve->Folder, "/base/phone");
  EXPECT_EQ(D.Services[0].Serve->MaxPacket, 32767);
  EXPECT_EQ(D.Services[0].Serve->MaxObject, 1000000u);
  EXPECT_EQ(D.Services[0].Serve->Rate, 250000u);
  EXPECT_EQ(D.Services[0].Serve->DelayMs, 10u);
  EXPECT_EQ(D.Services[1].UUID, WorldUUID16(0x1105));
  EXPECT_EQ(D.Services[1].Serve->TcpHost, "127.0.0.1");
  EXPECT_EQ(D.Services[1].Serve->TcpPort, 6510);
  // Without a "serve" key Serve stays empty. The service is still listed in a search, but a link
  // to it is refused.
  EXPECT_FALSE(D.Services[2].Serve);
  // The JSON has no key for a handle, so the parser has to hand out a different one to each
  // service itself.
  EXPECT_NE(D.Services[0].Handle, D.Services[1].Handle);

  EXPECT_EQ(M.Devices[1].PinKind, TozrWorldPin::wpAny);
  EXPECT_DOUBLE_EQ(M.Devices[1].PinSeconds, 0.5);
  EXPECT_TRUE(M.Devices[1].ShowsServicesUnpaired);
  EXPECT_FALSE(M.Devices[0].ShowsServicesUnpaired);
  // This device asks no PIN and gives no "pinSeconds", so the waiting time is 0. Giving the key on
  // such a device would be an error, as a row of the malformed cases shows.
  EXPECT_EQ(M.Devices[2].PinSeconds, 0);
  EXPECT_TRUE(M.Devices[1].RefusesPairing);
  EXPECT_FALSE(M.Devices[1].Paired);
  // Left out, "inRange" counts as true and "paired" as false: a phone described by its address
  // alone is nearby and not yet paired.
  EXPECT_TRUE(M.Devices[1].InRange);
  EXPECT_EQ(M.Devices[2].PinKind, TozrWorldPin::wpNone);

  // No top-level key is required. An empty object is a valid world with no radios, no devices and
  // an inquiry that takes no time.
  TozrWorldModel Empty = Parse("{}");
  EXPECT_TRUE(Empty.Radios.empty());
  EXPECT_TRUE(Empty.Devices.empty());
  EXPECT_EQ(Empty.InquirySeconds, 0);
}

// Infrared devices have four-byte addresses and services known by name alone, without UUID or
// channel, while the "serve" object has the same form as on the Bluetooth side.
TEST(WorldFile, ReadsTheInfraredSideAndTheHandheld) {
  TozrWorldModel M = Parse(R"J({
    "irda": {"adapters": [{"name": "USB IrDA", "attached": false}, {"name": "Second"}],
             "devices": [{"address": "(a1:B2:c3:D4)", "name": "Old Phone", "inRange": false, "services": [
                            {"name": "OBEX", "serve": {"folder": "ir", "maxPacket": 2048, "rate": 11520, "delay": 10}},
                            {"name": "IrDA:IrCOMM", "serve": {"tcp": "127.0.0.1:6510"}},
                            {"name": "OBEX:IrXfer"}]},
                         {"address": "(00:00:00:01)"}]},
    "handheld": {"connected": true}})J");
  ASSERT_EQ(M.IrDAAdapters.size(), 2u);
  EXPECT_EQ(M.IrDAAdapters[0].Name, "USB IrDA");
  EXPECT_FALSE(M.IrDAAdapters[0].Attached);
  EXPECT_TRUE(M.IrDAAdapters[1].Attached);
  ASSERT_EQ(M.IrDADevices.size(), 2u);
  const TozrWorldIrDADevice& D = M.IrDADevices[0];
  // The four address bytes become one 32-bit number with the first byte highest: A1, B2, C3, D4
  // give 0xA1B2C3D4. The mixed case in the file makes no difference, and the text form comes back
  // in upper case.
  EXPECT_EQ(D.Id, 0xA1B2C3D4u);
  EXPECT_EQ(WorldIrDAAddressText(D.Id), "(A1:B2:C3:D4)");
  EXPECT_EQ(D.Name, "Old Phone");
  EXPECT_FALSE(D.InRange);
  ASSERT_EQ(D.Services.size(), 3u);
  EXPECT_EQ(D.Services[0].Name, "OBEX");
  EXPECT_EQ(D.Services[0].Serve->Folder, "/base/ir");
  EXPECT_EQ(D.Services[0].Serve->MaxPacket, 2048);
  EXPECT_EQ(D.Services[0].Serve->Rate, 11520u);
  EXPECT_EQ(D.Services[1].Serve->TcpPort, 6510);
  EXPECT_FALSE(D.Services[2].Serve);
  // "(00:00:00:01)" gives 1, which confirms that the last byte is the lowest. With only an address
  // given, the device is in range and offers no services.
  EXPECT_EQ(M.IrDADevices[1].Id, 1u);
  EXPECT_TRUE(M.IrDADevices[1].InRange);
  EXPECT_TRUE(M.IrDADevices[1].Services.empty());
  EXPECT_TRUE(M.HandheldConnected);

  // An empty "irda" or "handheld" object means the same as leaving the key out: no adapters, no
  // infrared devices and no handheld connected.
  TozrWorldModel Empty = Parse(R"J({"irda": {}, "handheld": {}})J");
  EXPECT_TRUE(Empty.IrDAAdapters.empty());
  EXPECT_TRUE(Empty.IrDADevices.empty());
  EXPECT_FALSE(Empty.HandheldConnected);
  EXPECT_FALSE(Parse("{}").HandheldConnected);
}

// Each case breaks one rule. Text that is not JSON is reported by line and column counted from 1;
// JSON with wrong content is reported by the path to the value, with list positions counted from
// 0, so "/devices/1/address" is the second device.
TEST(WorldFile, MalformedFilesNameTheFileAndThePlace) {
  // One valid radio, placed twice in a list by a case below, so that the repeated address is the
  // only thing wrong there.
  const std::string Radio = R"J({"stack": "microsoft", "address": "(00:10:60:AA:BB:CC)"})J";
  // The number cases sit just outside their limits: channel 31 where 30 is the highest, maxPacket
  // 254 where 255 is the lowest, 61 seconds where 60 is the longest, and an infrared name of 25
  // letters where 24 fit. A missing required key is reported as "found null", the same as an
  // explicit null.
  struct {
    std::string Json;
    // Only a part of the message. Some cases stop right after the path because the place matters
    // there and not the wording; others leave out the "w.json: " in front, which the loop checks
    // for every case.
    std::string Expected;
  } Cases[] = {
      {"", "w.json: at line 1, column 1: not valid JSON"},
      {"{\n  \"radios\": [,]\n}", "w.json: at line 2, column 14: not valid JSON"},
      {"{\n \"inquirySeconds\": 1E400}", "w.json: at line 2, column 20: not valid JSON (number overflow parsing '1E400')"},
      {"[]", "w.json: at /: expected an object"},
      {R"J({"radio": []})J", "w.json: at /radio: unknown key"},
      {R"J({"radios": {}})J", "w.json: at /radios: expected a list"},
      {R"J({"radios": [{"stack": "bluez", "address": "(00:10:60:AA:BB:CC)"}]})J", "at /radios/0/stack: \"bluez\" is not one of"},
      {R"J({"radios": [{"stack": "microsoft"}]})J", "at /radios/0/address: expected a text, found null"},
      {"{\"radios\": [" + Radio + "," + Radio + "]}", "at /radios/1/address: this radio address is used twice"},
      {R"J({"radios": [{"stack": "microsoft", "address": "(00:10:60:AA:BB:CC)", "attached": 1}]})J", "at /radios/0/attached: expected true or false, found 1"},
      {R"J({"inquirySeconds": -1})J", "at /inquirySeconds: expected a number of seconds"},
      {R"J({"inquirySeconds": "5"})J", "at /inquirySeconds: expected a number of seconds"},
      {R"J({"devices": [{"address": "00:1A:7D:DA:71:13"}]})J", "at /devices/0/address: \"00:1A:7D:DA:71:13\" is not a Bluetooth address"},
      {R"J({"devices": [{"address": "(00-1A-7D-DA-71-13)"}]})J", "at /devices/0/address: "},
      {R"J({"devices": [{"address": "(0G:1A:7D:DA:71:13)"}]})J", "at /devices/0/address: "},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)"}, {"address": "(00:00:00:00:00:01)"}]})J", "at /devices/1/address: this device address is used twice"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "pin": ""}]})J", "at /devices/0/pin: expected \"any\", null or a PIN"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "pin": 1234}]})J", "at /devices/0/pin: expected a text"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "inrange": true}]})J", "at /devices/0/inrange: unknown key"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "pinSeconds": 1}]})J", "at /devices/0/pinSeconds: applies to a device that asks a PIN only"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "pin": "any", "pinSeconds": 61}]})J", "at /devices/0/pinSeconds: expected a number of seconds from 0 to 60, found 61"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "showsServicesUnpaired": "yes"}]})J", "at /devices/0/showsServicesUnpaired: expected true or false, found \"yes\""},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "110", "channel": 1}]}]})J", "at /devices/0/services/0/uuid: \"110\" is not a UUID"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "{00001106-0000-1000-8000-00805F9B34F}", "channel": 1}]}]})J", "at /devices/0/services/0/uuid: "},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "1106"}]}]})J", "at /devices/0/services/0/channel: expected a whole number from 1 to 30, found null"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "1106", "channel": 31}]}]})J", "at /devices/0/services/0/channel: expected a whole number from 1 to 30, found 31"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "1106", "channel": 3}, {"uuid": "1105", "channel": 3}]}]})J", "at /devices/0/services/1/channel: channel 3 is used twice"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "1106", "channel": 3, "serve": {}}]}]})J", "at /devices/0/services/0/serve: expected exactly one of \"folder\" and \"tcp\""},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "1106", "channel": 3, "serve": {"folder": "a", "tcp": "127.0.0.1:1"}}]}]})J", "at /devices/0/services/0/serve: expected exactly one"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "1106", "channel": 3, "serve": {"folder": "a", "maxPacket": 254}}]}]})J", "at /devices/0/services/0/serve/maxPacket: expected a whole number from 255 to 65535"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "1106", "channel": 3, "serve": {"tcp": "localhost:6510"}}]}]})J", "at /devices/0/services/0/serve/tcp: \"localhost:6510\" is not an IPv4 address and port"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "1106", "channel": 3, "serve": {"tcp": "127.0.0.1:70000"}}]}]})J", "at /devices/0/services/0/serve/tcp: "},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "1106", "channel": 3, "serve": {"tcp": "127.0.0.1:1", "rate": 5}}]}]})J", "at /devices/0/services/0/serve/rate: applies to a served folder only"},
      {R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "1105", "channel": 3, "serve": {"tcp": "127.0.0.1:1", "maxObject": 5}}]}]})J", "at /devices/0/services/0/serve/maxObject: applies to a served folder only"},
      // The infrared side and the handheld.
      {R"J({"irda": []})J", "w.json: at /irda: expected an object, found []"},
      {R"J({"irda": {"adapter": []}})J", "w.json: at /irda/adapter: unknown key"},
      {R"J({"irda": {"adapters": {}}})J", "at /irda/adapters: expected a list"},
      {R"J({"irda": {"adapters": [{"attached": true}]}})J", "at /irda/adapters/0/name: expected a text, found null"},
      {R"J({"irda": {"adapters": [{"name": ""}]}})J", "at /irda/adapters/0/name: the name is empty"},
      {R"J({"irda": {"adapters": [{"name": "A"}, {"name": "A"}]}})J", "at /irda/adapters/1/name: this adapter name is used twice"},
      {R"J({"irda": {"adapters": [{"name": "A", "attached": "yes"}]}})J", "at /irda/adapters/0/attached: expected true or false"},
      {R"J({"irda": {"devices": [{"name": "x"}]}})J", "at /irda/devices/0/address: expected a text, found null"},
      {R"J({"irda": {"devices": [{"address": "(00:1A:7D:DA:71:13)"}]}})J", "at /irda/devices/0/address: \"(00:1A:7D:DA:71:13)\" is not an infrared address like \"(AA:BB:CC:DD)\""},
      {R"J({"irda": {"devices": [{"address": "(0G:00:00:01)"}]}})J", "at /irda/devices/0/address: "},
      {R"J({"irda": {"devices": [{"address": "(00:00:00:01)"}, {"address": "(00:00:00:01)"}]}})J", "at /irda/devices/1/address: this device address is used twice"},
      {R"J({"irda": {"devices": [{"address": "(00:00:00:01)", "inrange": true}]}})J", "at /irda/devices/0/inrange: unknown key"},
      {R"J({"irda": {"devices": [{"address": "(00:00:00:01)", "services": {}}]}})J", "at /irda/devices/0/services: expected a list"},
      {R"J({"irda": {"devices": [{"address": "(00:00:00:01)", "services": [{"serve": {"folder": "a"}}]}]}})J", "at /irda/devices/0/services/0/name: expected a text, found null"},
      {R"J({"irda": {"devices": [{"address": "(00:00:00:01)", "services": [{"name": ""}]}]}})J", "at /irda/devices/0/services/0/name: expected a service name of 1 to 24 bytes"},
      {R"J({"irda": {"devices": [{"address": "(00:00:00:01)", "services": [{"name": "ABCDEFGHIJKLMNOPQRSTUVWXY"}]}]}})J", "at /irda/devices/0/services/0/name: expected a service name of 1 to 24 bytes"},
      {R"J({"irda": {"devices": [{"address": "(00:00:00:01)", "services": [{"name": "OBEX"}, {"name": "OBEX"}]}]}})J", "at /irda/devices/0/services/1/name: this service name is used twice"},
      {R"J({"irda": {"devices": [{"address": "(00:00:00:01)", "services": [{"name": "OBEX", "channel": 1}]}]}})J", "at /irda/devices/0/services/0/channel: unknown key"},
      {R"J({"irda": {"devices": [{"address": "(00:00:00:01)", "services": [{"name": "OBEX", "serve": {}}]}]}})J", "at /irda/devices/0/services/0/serve: expected exactly one of"},
      {R"J({"handheld": true})J", "at /handheld: expected an object, found true"},
      {R"J({"handheld": {"connected": 1}})J", "at /handheld/connected: expected true or false, found 1"},
      {R"J({"handheld": {"online": true}})J", "at /handheld/online: unknown key"},
  };
  for (const auto& C : Cases) {
    TozrWorldModel M;
    // 7 is neither the default of 0 nor a value used in a case, so both a reset model and a partly
    // filled one would show up in the last check of the loop.
    M.InquirySeconds = 7;
    std::string Error;
    EXPECT_FALSE(ParseWorldFile(C.Json, "/base", "w.json", M, Error)) << C.Json;
    EXPECT_NE(Error.find(C.Expected), std::string::npos) << C.Json << "\n gave: " << Error;
    // rfind with position 0 can only match at the very start, so this tests for a prefix: every
    // message begins with the file name and a place.
    EXPECT_EQ(Error.rfind("w.json: at ", 0), 0u) << Error;
    EXPECT_EQ(M.InquirySeconds, 7) << "a failed parse leaves the model alone";
  }
}

// The fixed hex text ties the layout down byte by byte, and the parser then reads the same bytes.
// Either check alone would miss something: builder and parser could share a mistake, and the hex
// says nothing about what the parser makes of it.
TEST(WorldFile, ServiceRecordIsRealSDPThatTheParserReads) {
  TozrWorldService S;
  S.UUID = WorldUUID16(0x1106);
  S.Name = "OBEX File Transfer";
  S.Channel = 10;
  S.Handle = 0x00010002;
  // The outer 35 60 announces a sequence of 0x60 = 96 bytes, and all the inner lengths have to add
  // up to that. A changed name alters two of them: the text here is 25 12, so 18 bytes long, and
  // each added letter raises both 12 and 60 by one.
  auto Bytes = BuildWorldServiceRecord(S);
  // Handle, class list, protocols L2CAP / RFCOMM 10 / OBEX, browse group, language, profile, name.
  EXPECT_EQ(test::ToHex(Bytes),
            "35 60 09 00 00 0A 00 01 00 02 09 00 01 35 03 19 11 06 09 00 04 35 11 35 03 19 01 00 35 05 19 00 03 "
            "08 0A 35 03 19 00 08 09 00 05 35 03 19 10 02 09 00 06 35 09 09 65 6E 09 00 6A 09 01 00 09 00 09 35 "
            "08 35 06 19 11 06 09 01 00 09 01 00 25 12 4F 42 45 58 20 46 69 6C 65 20 54 72 61 6E 73 66 65 72");

  TozrSDPParser P(Bytes);
  EXPECT_EQ(P.Status(), psOK);
  ASSERT_EQ(P.Records().Count(), 1);
  const auto& R = P.Records().Items(0);
  EXPECT_EQ(R.Handle(), 0x00010002u);
  ASSERT_NE(R.AttributeByID(0x0001), nullptr);
  EXPECT_EQ(R.AttributeByID(0x0001)->Elements().Items(0).AsWord(), 0x1106);
  const auto* Protocols = R.AttributeByID(0x0004);
  ASSERT_NE(Protocols, nullptr);
  // The parser lists the values of nested sequences one after another: L2CAP, RFCOMM, the channel,
  // then OBEX. That puts the channel at index 2, although in the bytes it lies inside the second
  // inner sequence. The count is asserted first because the next line indexes without a check.
  ASSERT_GT(Protocols->Elements().Count(), 2);
  EXPECT_EQ(Protocols->Elements().Items(2).AsByte(), 10) << "the channel is the third element";
  // The language entry holds three values: the language code, the character encoding and the base
  // for text attributes. The second is 0x6A = 106, the registered number for UTF-8.
  EXPECT_EQ(R.AttributeByID(0x0006)->Elements().Items(1).AsWord(), 106) << "texts are UTF-8";
  EXPECT_EQ(R.AttributeByID(0x0009)->Elements().Items(0).AsWord(), 0x1106);
  // Data leaves out the element's header, the 25 12 in the bytes above, so the name can be
  // compared as it is.
  auto Name = R.AttributeByID(0x0100)->Elements().Items(0).Data();
  EXPECT_EQ(std::string(Name.begin(), Name.end()), "OBEX File Transfer");
}

TEST(WorldFile, VendorServiceRecordCarriesItsFullUUIDAndALongName) {
  TozrWorldService S;
  // This UUID does not end in the Bluetooth base UUID's bytes, so it has no short form and must be
  // written with all 16 bytes, where 0x1106 above took two.
  S.UUID = {0x00, 0x00, 0x50, 0x05, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01};
  // 300 letters do not fit a one-byte length, which ends at 255. The name therefore needs a longer
  // length field, and so does the sequence around the whole record.
  S.Name = std::string(300, 'n');
  // The highest channel a world file may name.
  S.Channel = 30;
  S.Handle = 0x00010000;
  auto Bytes = BuildWorldServiceRecord(S);
  TozrSDPParser P(Bytes);
  EXPECT_EQ(P.Status(), psOK);
  ASSERT_EQ(P.Records().Count(), 1);
  const auto& R = P.Records().Items(0);
  auto Class = R.AttributeByID(0x0001)->Elements().Items(0);
  // Element type 3 is a UUID in SDP. It is the upper five bits of the header byte: 0x19 shifted
  // right by three gives 3.
  EXPECT_EQ(Class.ElementType(), 3);
  EXPECT_TRUE(std::equal(Class.Data().begin(), Class.Data().end(), S.UUID.begin()));
  EXPECT_EQ(R.AttributeByID(0x0009), nullptr) << "no profile for a vendor class";
  // L2CAP, RFCOMM and the channel. The file transfer record above has OBEX as a fourth.
  EXPECT_EQ(R.AttributeByID(0x0004)->Elements().Count(), 3) << "no OBEX element outside the OBEX profiles";
  EXPECT_EQ(R.AttributeByID(0x0004)->Elements().Items(2).AsByte(), 30);
  EXPECT_EQ(R.AttributeByID(0x0100)->Elements().Items(0).Size(), 300u);
}
