/*
 * Turns the JSON text of a world into a checked TozrWorldModel and encodes each Bluetooth service
 * as the bytes of its SDP record. Control starts in ParseWorldFile and descends through one reader
 * per kind of JSON object; each reader gets the value and its Place, the path that a message will
 * show. The small readers below (String, Whole, Seconds and the like) check type and range before
 * they convert. The first problem leaves the whole descent as a thrown TPlaceError, which
 * ParseWorldFile turns into one message while the caller's model stays as it was. Nothing here
 * opens a file or folder: the caller brings the text, and folders are only worked out as paths.
 */
#include "ozrWorldFile.h"

#include <arpa/inet.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace ozr {

namespace {

using nlohmann::json;

// A problem at a place of the document.
struct TPlaceError {
  // Path from the root of the document, with list positions counted from 0:
  // "/devices/0/services/1/channel" is the channel of the first device's second service.
  std::string Place;
  std::string What;
};

// TPlaceError is no std::exception and only the second try block of ParseWorldFile catches it, so
// whatever may call Fail has to run inside that block.
[[noreturn]] void Fail(const std::string& Place, const std::string& What) { throw TPlaceError{Place, What}; }

// The value as JSON text, so a message shows a text with its quotes and escapes, and an absent key
// as null.
std::string Quoted(const json& Value) { return Value.dump(); }

// A missing key and an explicit null both come back as a JSON null, so every reader treats them
// alike. The result is a reference into Object, or to the static Null, and is good only as long as
// the parsed document lives.
const json& Member(const json& Object, const std::string& Place, const char* Key) {
  static const json Null;
  auto It = Object.find(Key);
  return It == Object.end() ? Null : *It;
}

// Every key of Object must be one of Known: a misspelt key would otherwise
// quietly fall back to its default.
void OnlyKeys(const json& Object, const std::string& Place, std::initializer_list<const char*> Known) {
  // The root passes an empty Place, so a stray key there is reported as "/radioz", not "//radioz".
  for (auto It = Object.begin(); It != Object.end(); ++It) {
    bool Found = false;
    for (const char* K : Known) Found = Found || It.key() == K;
    if (!Found) Fail(Place + "/" + It.key(), "unknown key");
  }
}

// Has to come before OnlyKeys: key() on an iterator over a list throws the JSON library's own
// exception, which the handler for TPlaceError does not catch.
const json& RequireObject(const json& Value, const std::string& Place) {
  if (!Value.is_object()) Fail(Place, "expected an object, found " + Quoted(Value));
  return Value;
}

// Without a Default the text is required: null then falls through to the type check and is
// reported as "found null". An empty text passes; callers that can't use one check for it
// themselves.
std::string String(const json& Value, const std::string& Place, std::optional<std::string> Default) {
  if (Value.is_null() && Default) return *Default;
  if (!Value.is_string()) Fail(Place, "expected a text, found " + Quoted(Value));
  return Value.get<std::string>();
}

bool Boolean(const json& Value, const std::string& Place, bool Default) {
  if (Value.is_null()) return Default;
  if (!Value.is_boolean()) Fail(Place, "expected true or false, found " + Quoted(Value));
  return Value.get<bool>();
}

// Null gives Default, which is not checked against Min and Max; without a Default the number is
// required.
uint64_t Whole(const json& Value, const std::string& Place, uint64_t Min, uint64_t Max, std::optional<uint64_t> Default) {
  if (Value.is_null() && Default) return *Default;
  // The parser stores only non-negative integers as unsigned, so -1 and 5.0 are both refused here.
  // The type test must stay first, as get is meant to run on a number only.
  if (!Value.is_number_unsigned() || Value.get<uint64_t>() < Min || Value.get<uint64_t>() > Max)
    Fail(Place, "expected a whole number from " + std::to_string(Min) + " to " + std::to_string(Max) + ", found " +
                    Quoted(Value));
  return Value.get<uint64_t>();
}

// A number of seconds from 0 to Max; fractions allowed.
double Seconds(const json& Value, const std::string& Place, double Max) {
  // There is no default: null is refused as not a number, so callers with an optional key test for
  // null first. Both ends of the range are allowed. The message prints Max as an int, so limits
  // should be whole seconds.
  if (!Value.is_number() || !std::isfinite(Value.get<double>()) || Value.get<double>() < 0 || Value.get<double>() > Max)
    Fail(Place, "expected a number of seconds from 0 to " + std::to_string(static_cast<int>(Max)) + ", found " + Quoted(Value));
  return Value.get<double>();
}

TozrWorldAddress Address(const json& Value, const std::string& Place) {
  auto A = ParseWorldAddress(String(Value, Place, std::nullopt));
  if (!A) Fail(Place, Quoted(Value) + " is not a Bluetooth address like \"(00:1A:7D:DA:71:13)\"");
  return *A;
}

// -1 marks a character that is no hex digit. UUID tests every digit for that before it does
// arithmetic with the results.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// "1106" (16-bit), "00001106" (32-bit) or a full UUID with or without braces.
TozrWorldUUID UUID(const json& Value, const std::string& Place) {
  std::string Text = String(Value, Place, std::nullopt);
  // Digits stays empty for a text of any other shape, and that is what makes the check below
  // refuse it.
  std::string Digits;
  bool Full = false;
  if (Text.size() == 4 || Text.size() == 8) {
    Digits = Text;
  } else {
    std::string Inner = Text;
    // 38 characters are the 36 of the plain form and two braces. A single brace leaves a length
    // other than 36 and is refused.
    if (Inner.size() == 38 && Inner.front() == '{' && Inner.back() == '}') Inner = Inner.substr(1, 36);
    if (Inner.size() == 36 && Inner[8] == '-' && Inner[13] == '-' && Inner[18] == '-' && Inner[23] == '-') {
      // Drops the four hyphens, which leaves 32 digits. A hyphen anywhere else is copied and then
      // fails the hex check.
      for (size_t I = 0; I < Inner.size(); ++I)
        if (I != 8 && I != 13 && I != 18 && I != 23) Digits += Inner[I];
      Full = true;
    }
  }
  bool Ok = !Digits.empty();
  for (char C : Digits) Ok = Ok && HexDigit(C) >= 0;
  if (!Ok)
    Fail(Place, Quoted(Value) + " is not a UUID (\"1106\", \"00001106\" or \"{00001106-0000-1000-8000-00805F9B34FB}\")");
  if (!Full) {
    uint32_t V = 0;
    for (char C : Digits) V = V * 16 + static_cast<uint32_t>(HexDigit(C));
    // A short value replaces the first four bytes of the base UUID. "1106" gives V = 0x1106 and
    // the bytes 00 00 11 06, so "1106" and "00001106" produce the same UUID.
    TozrWorldUUID U = WorldUUID16(0);
    U[0] = static_cast<uint8_t>(V >> 24);
    U[1] = static_cast<uint8_t>(V >> 16);
    U[2] = static_cast<uint8_t>(V >> 8);
    U[3] = static_cast<uint8_t>(V);
    return U;
  }
  TozrWorldUUID U{};
  // Two digits make one byte in the order written, which is already the big-endian order of
  // TozrWorldUUID: digits 0 and 1 become byte 0, digits 30 and 31 byte 15.
  for (size_t I = 0; I < 16; ++I) U[I] = static_cast<uint8_t>(HexDigit(Digits[2 * I]) * 16 + HexDigit(Digits[2 * I + 1]));
  return U;
}

TozrWorldServe Serve(const json& Value, const std::string& Place, const std::string& BaseFolder) {
  RequireObject(Value, Place);
  OnlyKeys(Value, Place, {"folder", "maxPacket", "rate", "delay", "maxObject", "tcp"});
  TozrWorldServe S;
  const json& Folder = Member(Value, Place, "folder");
  const json& Tcp = Member(Value, Place, "tcp");
  // Equal answers mean that both keys are there or neither is; both cases are refused, so from
  // here on exactly one branch applies.
  if (Folder.is_null() == Tcp.is_null()) Fail(Place, "expected exactly one of \"folder\" and \"tcp\"");
  if (!Folder.is_null()) {
    std::string Text = String(Folder, Place + "/folder", std::nullopt);
    if (Text.empty()) Fail(Place + "/folder", "the folder is empty");
    std::filesystem::path P(Text);
    // A relative folder is anchored at BaseFolder and tidied as text only: "phones/../a" under
    // "/w" becomes "/w/a". The disk is not consulted, so a folder that does not exist passes here.
    S.Folder = (P.is_absolute() ? P : std::filesystem::path(BaseFolder) / P).lexically_normal().string();
    S.MaxPacket = static_cast<uint16_t>(Whole(Member(Value, Place, "maxPacket"), Place + "/maxPacket", 255, 65535, 65535));
    S.Rate = static_cast<uint32_t>(Whole(Member(Value, Place, "rate"), Place + "/rate", 0, 1000000000, 0));
    S.DelayMs = static_cast<uint32_t>(Whole(Member(Value, Place, "delay"), Place + "/delay", 0, 60000, 0));
    S.MaxObject = Whole(Member(Value, Place, "maxObject"), Place + "/maxObject", 0, UINT64_MAX, 0);
    return S;
  }
  // A relayed service would have no use for these keys, so they are refused, not dropped in
  // silence.
  for (const char* Key : {"maxPacket", "rate", "delay", "maxObject"})
    if (!Member(Value, Place, Key).is_null()) Fail(Place + "/" + Key, "applies to a served folder only");
  // An IPv4 literal and a port: a world file names a local test server, never a host to look up.
  std::string Text = String(Tcp, Place + "/tcp", std::nullopt);
  auto Colon = Text.rfind(':');
  in_addr Addr{};
  // At least one and at most five characters may follow the last colon, so Port cannot exceed
  // 99999 and never overflows. inet_pton takes a dotted address only, which keeps host names out.
  bool Ok = Colon != std::string::npos && Colon + 1 < Text.size() && Text.size() - Colon - 1 <= 5 &&
            inet_pton(AF_INET, Text.substr(0, Colon).c_str(), &Addr) == 1;
  unsigned long Port = 0;
  // Without a colon, Colon + 1 wraps round to 0, but Ok is already false and the loop does not
  // run. The first character that is no digit clears Ok and ends it.
  for (size_t I = Colon + 1; Ok && I < Text.size(); ++I) {
    Ok = std::isdigit(static_cast<unsigned char>(Text[I])) != 0;
    Port = Port * 10 + static_cast<unsigned long>(Text[I] - '0');
  }
  if (!Ok || Port == 0 || Port > 65535) Fail(Place + "/tcp", Quoted(Tcp) + " is not an IPv4 address and port like \"127.0.0.1:6510\"");
  S.TcpHost = Text.substr(0, Colon);
  S.TcpPort = static_cast<uint16_t>(Port);
  return S;
}

TozrWorldService Service(const json& Value, const std::string& Place, const std::string& BaseFolder) {
  RequireObject(Value, Place);
  OnlyKeys(Value, Place, {"uuid", "name", "channel", "serve"});
  TozrWorldService S;
  S.UUID = UUID(Member(Value, Place, "uuid"), Place + "/uuid");
  S.Name = String(Member(Value, Place, "name"), Place + "/name", "");
  // Required, unlike the name: null has no default here. Handle and Record are left unset, because
  // the handle depends on the position in the device's list; Device fills in both.
  S.Channel = static_cast<uint8_t>(Whole(Member(Value, Place, "channel"), Place + "/channel", 1, 30, std::nullopt));
  const json& ServeValue = Member(Value, Place, "serve");
  if (!ServeValue.is_null()) S.Serve = Serve(ServeValue, Place + "/serve", BaseFolder);
  return S;
}

TozrWorldDevice Device(const json& Value, const std::string& Place, const std::string& BaseFolder) {
  RequireObject(Value, Place);
  OnlyKeys(Value, Place, {"address", "name", "paired", "pin", "pinSeconds", "showsServicesUnpaired", "refusesPairing",
                           "inRange", "acceptSeconds", "services"});
  TozrWorldDevice D;
  D.Address = Address(Member(Value, Place, "address"), Place + "/address");
  D.Name = String(Member(Value, Place, "name"), Place + "/name", "");
  D.Paired = Boolean(Member(Value, Place, "paired"), Place + "/paired", false);
  const json& Pin = Member(Value, Place, "pin");
  // Without a "pin" the kind stays wpNone and the device asks for none. The word "any" is taken as
  // the kind, so it cannot be a fixed PIN itself.
  if (!Pin.is_null()) {
    std::string Text = String(Pin, Place + "/pin", std::nullopt);
    if (Text == "any") {
      D.PinKind = TozrWorldPin::wpAny;
    } else if (Text.empty() || Text.size() > 16) {
      Fail(Place + "/pin", "expected \"any\", null or a PIN of 1 to 16 characters");
    } else {
      D.PinKind = TozrWorldPin::wpFixed;
      D.Pin = Text;
    }
  }
  const json& PinSeconds = Member(Value, Place, "pinSeconds");
  if (!PinSeconds.is_null()) {
    // Relies on PinKind, so "pin" has to be read before "pinSeconds".
    if (D.PinKind == TozrWorldPin::wpNone) Fail(Place + "/pinSeconds", "applies to a device that asks a PIN only");
    D.PinSeconds = Seconds(PinSeconds, Place + "/pinSeconds", 60);
  }
  D.ShowsServicesUnpaired = Boolean(Member(Value, Place, "showsServicesUnpaired"), Place + "/showsServicesUnpaired", false);
  D.RefusesPairing = Boolean(Member(Value, Place, "refusesPairing"), Place + "/refusesPairing", false);
  D.InRange = Boolean(Member(Value, Place, "inRange"), Place + "/inRange", true);
  const json& AcceptSeconds = Member(Value, Place, "acceptSeconds");
  if (!AcceptSeconds.is_null()) D.AcceptSeconds = Seconds(AcceptSeconds, Place + "/acceptSeconds", 60);
  const json& Services = Member(Value, Place, "services");
  if (!Services.is_null() && !Services.is_array()) Fail(Place + "/services", "expected a list, found " + Quoted(Services));
  std::set<uint8_t> Channels;
  for (size_t I = 0; Services.is_array() && I < Services.size(); ++I) {
    std::string P = Place + "/services/" + std::to_string(I);
    TozrWorldService S = Service(Services[I], P, BaseFolder);
    // Channels must be unique within a device, as a link can be asked for by channel number alone.
    // Two devices may use the same channel.
    if (!Channels.insert(S.Channel).second) Fail(P + "/channel", "channel " + std::to_string(S.Channel) + " is used twice");
    // Handles as phones number them: 0x00010000 upwards; 0 is the SDP server's own record.
    S.Handle = 0x00010000u + static_cast<uint32_t>(I);
    // The record contains the handle, so it is built after Handle is set and has to be rebuilt if
    // a field of S changes later.
    S.Record = BuildWorldServiceRecord(S);
    D.Services.push_back(std::move(S));
  }
  return D;
}

TozrWorldRadio Radio(const json& Value, const std::string& Place) {
  RequireObject(Value, Place);
  OnlyKeys(Value, Place, {"stack", "address", "name", "attached", "on"});
  TozrWorldRadio R;
  R.Stack = String(Member(Value, Place, "stack"), Place + "/stack", std::nullopt);
  // Compared exactly, so "Widcomm" is refused.
  static const std::set<std::string> Stacks{"microsoft", "widcomm", "bluesoleil", "toshiba"};
  if (!Stacks.count(R.Stack))
    Fail(Place + "/stack", Quoted(Member(Value, Place, "stack")) + " is not one of \"microsoft\", \"widcomm\", \"bluesoleil\", \"toshiba\"");
  R.Address = Address(Member(Value, Place, "address"), Place + "/address");
  R.Name = String(Member(Value, Place, "name"), Place + "/name", "");
  R.Attached = Boolean(Member(Value, Place, "attached"), Place + "/attached", true);
  R.On = Boolean(Member(Value, Place, "on"), Place + "/on", true);
  return R;
}

// --- The infrared side and the handheld --------------------------------------------

// What a connect can name: the socket address holds 24 bytes and a zero.
constexpr size_t kIrDAServiceNameBytes = 24;

TozrWorldIrDAService IrDAService(const json& Value, const std::string& Place, const std::string& BaseFolder) {
  RequireObject(Value, Place);
  OnlyKeys(Value, Place, {"name", "serve"});
  TozrWorldIrDAService S;
  S.Name = String(Member(Value, Place, "name"), Place + "/name", std::nullopt);
  if (S.Name.empty() || S.Name.size() > kIrDAServiceNameBytes || S.Name.find('\0') != std::string::npos)
    Fail(Place + "/name", "expected a service name of 1 to 24 bytes, found " + Quoted(Member(Value, Place, "name")));
  const json& ServeValue = Member(Value, Place, "serve");
  if (!ServeValue.is_null()) S.Serve = Serve(ServeValue, Place + "/serve", BaseFolder);
  return S;
}

TozrWorldIrDADevice IrDADevice(const json& Value, const std::string& Place, const std::string& BaseFolder) {
  RequireObject(Value, Place);
  OnlyKeys(Value, Place, {"address", "name", "inRange", "services"});
  TozrWorldIrDADevice D;
  const json& AddressValue = Member(Value, Place, "address");
  auto Id = ParseWorldIrDAAddress(String(AddressValue, Place + "/address", std::nullopt));
  if (!Id) Fail(Place + "/address", Quoted(AddressValue) + " is not an infrared address like \"(AA:BB:CC:DD)\"");
  D.Id = *Id;
  D.Name = String(Member(Value, Place, "name"), Place + "/name", "");
  D.InRange = Boolean(Member(Value, Place, "inRange"), Place + "/inRange", true);
  const json& Services = Member(Value, Place, "services");
  if (!Services.is_null() && !Services.is_array()) Fail(Place + "/services", "expected a list, found " + Quoted(Services));
  std::set<std::string> Names;
  for (size_t I = 0; Services.is_array() && I < Services.size(); ++I) {
    std::string P = Place + "/services/" + std::to_string(I);
    D.Services.push_back(IrDAService(Services[I], P, BaseFolder));
    // The service is already in the list when the duplicate is found. That does no harm, since
    // Fail abandons the whole model being built.
    if (!Names.insert(D.Services.back().Name).second) Fail(P + "/name", "this service name is used twice");
  }
  return D;
}

TozrWorldIrDAAdapter IrDAAdapter(const json& Value, const std::string& Place) {
  RequireObject(Value, Place);
  OnlyKeys(Value, Place, {"name", "attached"});
  TozrWorldIrDAAdapter A;
  A.Name = String(Member(Value, Place, "name"), Place + "/name", std::nullopt);
  if (A.Name.empty()) Fail(Place + "/name", "the name is empty");
  A.Attached = Boolean(Member(Value, Place, "attached"), Place + "/attached", true);
  return A;
}

// Fills the infrared lists of M directly. M is the local model of ParseWorldFile, so a failure
// halfway never shows outside.
void IrDA(const json& Value, const std::string& Place, const std::string& BaseFolder, TozrWorldModel& M) {
  RequireObject(Value, Place);
  OnlyKeys(Value, Place, {"adapters", "devices"});
  const json& Adapters = Member(Value, Place, "adapters");
  if (!Adapters.is_null() && !Adapters.is_array()) Fail(Place + "/adapters", "expected a list, found " + Quoted(Adapters));
  std::set<std::string> Names;
  for (size_t I = 0; Adapters.is_array() && I < Adapters.size(); ++I) {
    std::string P = Place + "/adapters/" + std::to_string(I);
    M.IrDAAdapters.push_back(IrDAAdapter(Adapters[I], P));
    // Adapters are told apart by name alone, so the name must be unique; letter case counts.
    if (!Names.insert(M.IrDAAdapters.back().Name).second) Fail(P + "/name", "this adapter name is used twice");
  }
  const json& Devices = Member(Value, Place, "devices");
  if (!Devices.is_null() && !Devices.is_array()) Fail(Place + "/devices", "expected a list, found " + Quoted(Devices));
  std::set<uint32_t> Ids;
  for (size_t I = 0; Devices.is_array() && I < Devices.size(); ++I) {
    std::string P = Place + "/devices/" + std::to_string(I);
    M.IrDADevices.push_back(IrDADevice(Devices[I], P, BaseFolder));
    // Compares the parsed identifier, not the text, so "(aa:bb:cc:dd)" and "(AA:BB:CC:DD)" count
    // as the same device.
    if (!Ids.insert(M.IrDADevices.back().Id).second) Fail(P + "/address", "this device address is used twice");
  }
}

bool Handheld(const json& Value, const std::string& Place) {
  RequireObject(Value, Place);
  OnlyKeys(Value, Place, {"connected"});
  return Boolean(Member(Value, Place, "connected"), Place + "/connected", false);
}

std::string LineAndColumn(const std::string& Text, size_t Byte) {
  size_t Line = 1, Column = 1;
  for (size_t I = 0; I + 1 < Byte && I < Text.size(); ++I) {
    if (Text[I] == '\n') {
      ++Line;
      Column = 1;
    } else {
      ++Column;
    }
  }
  return "line " + std::to_string(Line) + ", column " + std::to_string(Column);
}

// --- SDP data elements ---------------------------------------------------------------

void Put16(std::vector<uint8_t>& B, uint16_t V) {
  B.push_back(static_cast<uint8_t>(V >> 8));
  B.push_back(static_cast<uint8_t>(V));
}
void Put32(std::vector<uint8_t>& B, uint32_t V) {
  Put16(B, static_cast<uint16_t>(V >> 16));
  Put16(B, static_cast<uint16_t>(V));
}

// The first byte of an element holds its type in the upper five bits and a size code in the lower
// three. DeSeq8, 0x35, is type 6 with code 5, a length in one byte; DeSeq16 has code 6, a length
// in two.
constexpr uint8_t DeUint8 = 0x08, DeUint16 = 0x09, DeUint32 = 0x0A;
constexpr uint8_t DeUUID16 = 0x19, DeUUID128 = 0x1C;
constexpr uint8_t DeText8 = 0x25, DeText16 = 0x26;
constexpr uint8_t DeSeq8 = 0x35, DeSeq16 = 0x36;

constexpr uint16_t UuidL2CAP = 0x0100, UuidRFCOMM = 0x0003, UuidOBEX = 0x0008, UuidPublicBrowse = 0x1002;

// A UUID with a 16-bit form takes 3 bytes, any other 17. A 32-bit value above 0xFFFF has no short
// form here and goes out in full.
void PutUUID(std::vector<uint8_t>& B, const TozrWorldUUID& U) {
  if (auto Short = WorldUUIDShort(U)) {
    B.push_back(DeUUID16);
    Put16(B, *Short);
  } else {
    B.push_back(DeUUID128);
    B.insert(B.end(), U.begin(), U.end());
  }
}

// Content must be complete before the call, because its length goes in front. 255 bytes still fit
// the one-byte length; 256 need the two-byte form.
std::vector<uint8_t> Sequence(const std::vector<uint8_t>& Content) {
  std::vector<uint8_t> B;
  if (Content.size() < 256) {
    B.push_back(DeSeq8);
    B.push_back(static_cast<uint8_t>(Content.size()));
  } else {
    B.push_back(DeSeq16);
    Put16(B, static_cast<uint16_t>(Content.size()));
  }
  B.insert(B.end(), Content.begin(), Content.end());
  return B;
}

void Append(std::vector<uint8_t>& B, const std::vector<uint8_t>& More) { B.insert(B.end(), More.begin(), More.end()); }

void PutAttributeID(std::vector<uint8_t>& B, uint16_t ID) {
  B.push_back(DeUint16);
  Put16(B, ID);
}

// OBEX runs over RFCOMM in these profiles (IrMC sync, object push, file transfer).
bool UsesOBEX(const TozrWorldUUID& U) {
  auto Short = WorldUUIDShort(U);
  return Short && (*Short == 0x1104 || *Short == 0x1105 || *Short == 0x1106);
}

}  // namespace

// The record is one sequence of attribute ids, each followed by its value. SDP wants the ids in
// ascending order, so a new attribute belongs at its numeric place, not at the end. Handle
// 0x00010000 starts the content with 09 00 00 0A 00 01 00 00.
std::vector<uint8_t> BuildWorldServiceRecord(const TozrWorldService& S) {
  std::vector<uint8_t> B;
  PutAttributeID(B, 0x0000);
  B.push_back(DeUint32);
  Put32(B, S.Handle);

  PutAttributeID(B, 0x0001);
  std::vector<uint8_t> Classes;
  PutUUID(Classes, S.UUID);
  Append(B, Sequence(Classes));

  PutAttributeID(B, 0x0004);
  std::vector<uint8_t> L2CAP, RFCOMM, OBEX, Protocols;
  PutUUID(L2CAP, WorldUUID16(UuidL2CAP));
  PutUUID(RFCOMM, WorldUUID16(UuidRFCOMM));
  // The channel is a parameter of the RFCOMM entry and must sit inside its sequence, where a
  // client looks for it. Channel 7 gives 35 05 19 00 03 08 07.
  RFCOMM.push_back(DeUint8);
  RFCOMM.push_back(S.Channel);
  // The protocols go from the lowest layer up: L2CAP, RFCOMM, then OBEX where the class uses it.
  // With channel 7 and OBEX the entries take 5 + 7 + 5 = 17 bytes, so the list begins 35 11.
  Append(Protocols, Sequence(L2CAP));
  Append(Protocols, Sequence(RFCOMM));
  if (UsesOBEX(S.UUID)) {
    PutUUID(OBEX, WorldUUID16(UuidOBEX));
    Append(Protocols, Sequence(OBEX));
  }
  Append(B, Sequence(Protocols));

  PutAttributeID(B, 0x0005);
  std::vector<uint8_t> Browse;
  PutUUID(Browse, WorldUUID16(UuidPublicBrowse));
  Append(B, Sequence(Browse));

  // English, UTF-8 (MIBenum 106), texts from attribute 0x0100.
  PutAttributeID(B, 0x0006);
  std::vector<uint8_t> Language;
  for (uint16_t V : {uint16_t(0x656E), uint16_t(106), uint16_t(0x0100)}) {
    Language.push_back(DeUint16);
    Put16(Language, V);
  }
  Append(B, Sequence(Language));

  // Only a class with a 16-bit UUID gets a profile entry; a custom 128-bit class has no such
  // attribute.
  if (WorldUUIDShort(S.UUID)) {
    PutAttributeID(B, 0x0009);
    std::vector<uint8_t> Profile;
    PutUUID(Profile, S.UUID);
    Profile.push_back(DeUint16);
    Put16(Profile, 0x0100);
    // Two sequences on purpose: the inner one is a single profile with its version, the outer one
    // the list of profiles.
    Append(B, Sequence(Sequence(Profile)));
  }

  // A service without a name has no name attribute at all, not an empty one. The id 0x0100 is the
  // text base given in the language attribute above, so the two must change together.
  if (!S.Name.empty()) {
    PutAttributeID(B, 0x0100);
    std::string Name = S.Name.substr(0, 65535);
    if (Name.size() < 256) {
      B.push_back(DeText8);
      B.push_back(static_cast<uint8_t>(Name.size()));
    } else {
      B.push_back(DeText16);
      Put16(B, static_cast<uint16_t>(Name.size()));
    }
    B.insert(B.end(), Name.begin(), Name.end());
  }
  return Sequence(B);
}

// Lists the UUIDs that BuildWorldServiceRecord writes, without parsing the bytes. A UUID added
// there has to be added here too, or a search by this list would miss it. The profile entry
// repeats S.UUID and needs no entry of its own.
std::vector<TozrWorldUUID> WorldServiceRecordUUIDs(const TozrWorldService& S) {
  std::vector<TozrWorldUUID> U{S.UUID, WorldUUID16(UuidL2CAP), WorldUUID16(UuidRFCOMM), WorldUUID16(UuidPublicBrowse)};
  if (UsesOBEX(S.UUID)) U.push_back(WorldUUID16(UuidOBEX));
  return U;
}

// Out is assigned only on success and Error only on failure, so a caller that reuses an Error text
// must clear it itself.
bool ParseWorldFile(const std::string& Json, const std::string& BaseFolder, const std::string& SourceName,
                    TozrWorldModel& Out, std::string& Error) {
  json Doc;
  try {
    Doc = json::parse(Json);
  } catch (const json::parse_error& E) {
    // parse_error derives from json::exception, so its handler has to stand first; only this type
    // carries the byte position.
    std::string What = E.what();
    // nlohmann's text after its own position prefix: "syntax error while parsing ...".
    auto Cut = What.find(": ", What.find("column"));
    // The library's own position is cut off, as LineAndColumn supplies one. If the message has no
    // such prefix, Cut is npos and the whole text is kept.
    Error = SourceName + ": at " + LineAndColumn(Json, E.byte) + ": not valid JSON (" +
            (Cut == std::string::npos ? What : What.substr(Cut + 2)) + ")";
    return false;
  } catch (const json::exception& E) {
    // A number too large for any type ("1E400") is the other thing the reader refuses; it
    // names the number but not its place, so find the number's text to point at it.
    std::string What = E.what();
    // Removes the library's "[json.exception...] " tag from the front of the message.
    auto Cut = What.find("] ");
    What = Cut == std::string::npos ? What : What.substr(Cut + 2);
    size_t Byte = 0;
    auto Open = What.find('\'');
    auto Close = What.rfind('\'');
    if (Open != std::string::npos && Close > Open) {
      // Takes the first occurrence in the text; the 1 is added because find counts from 0 and
      // LineAndColumn from 1.
      auto Found = Json.find(What.substr(Open + 1, Close - Open - 1));
      if (Found != std::string::npos) Byte = Found + 1;
    }
    Error = SourceName + ": at " + LineAndColumn(Json, Byte) + ": not valid JSON (" + What + ")";
    return false;
  }
  try {
    // Everything is gathered in M, so a fault in the last device can't leave Out half filled.
    TozrWorldModel M;
    RequireObject(Doc, "/");
    OnlyKeys(Doc, "", {"radios", "inquirySeconds", "devices", "irda", "handheld"});
    const json& Radios = Member(Doc, "", "radios");
    if (!Radios.is_null() && !Radios.is_array()) Fail("/radios", "expected a list, found " + Quoted(Radios));
    std::set<TozrWorldAddress> RadioAddresses;
    for (size_t I = 0; Radios.is_array() && I < Radios.size(); ++I) {
      std::string P = "/radios/" + std::to_string(I);
      M.Radios.push_back(Radio(Radios[I], P));
      if (!RadioAddresses.insert(M.Radios.back().Address).second) Fail(P + "/address", "this radio address is used twice");
    }
    const json& Inquiry = Member(Doc, "", "inquirySeconds");
    // An absent key leaves the default of TozrWorldModel in place; the same holds for "handheld"
    // below.
    if (!Inquiry.is_null()) M.InquirySeconds = Seconds(Inquiry, "/inquirySeconds", 3600);
    const json& Devices = Member(Doc, "", "devices");
    if (!Devices.is_null() && !Devices.is_array()) Fail("/devices", "expected a list, found " + Quoted(Devices));
    // Kept apart from the radio addresses: two devices may not share an address, but a device and
    // a radio are not compared.
    std::set<TozrWorldAddress> DeviceAddresses;
    for (size_t I = 0; Devices.is_array() && I < Devices.size(); ++I) {
      std::string P = "/devices/" + std::to_string(I);
      M.Devices.push_back(Device(Devices[I], P, BaseFolder));
      if (!DeviceAddresses.insert(M.Devices.back().Address).second) Fail(P + "/address", "this device address is used twice");
    }
    const json& IrDAValue = Member(Doc, "", "irda");
    if (!IrDAValue.is_null()) IrDA(IrDAValue, "/irda", BaseFolder, M);
    const json& HandheldValue = Member(Doc, "", "handheld");
    if (!HandheldValue.is_null()) M.HandheldConnected = Handheld(HandheldValue, "/handheld");
    // Reached only when every reader has returned without a Fail; this is the one place where the
    // caller's model changes.
    Out = std::move(M);
    return true;
  } catch (const TPlaceError& E) {
    Error = SourceName + ": at " + E.Place + ": " + E.What;
    return false;
  }
}

}  // namespace ozr
