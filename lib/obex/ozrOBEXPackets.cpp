/*
 * Turns OBEX requests into wire bytes and splits received packets into spans. Most requests go
 * through one writer: it appends the frame, then headers in call order, holds on to the first
 * failure, and writes the packet length in Finish, once it is known. Put body data is instead
 * placed directly into a buffer of known size. On the reading side ParseOBEXPacket walks every
 * header once; the response readers then walk the same region again, knowing it is well formed.
 * The spans they hand out point into the caller's packet, which must outlive them.
 */
#include "ozrOBEXPackets.h"

#include <cstring>
#include <new>

#include "ozrUTF8.h"

namespace ozr {

namespace {

// High byte first: 0x1234 is stored as 12 34. Callers check sizes against OBEX_MAX_PACKET or the
// peer's packet size before they narrow them to 16 bits.
void PutU16(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V >> 8);
  P[1] = static_cast<uint8_t>(V);
}

void PutU32(uint8_t* P, uint32_t V) {
  P[0] = static_cast<uint8_t>(V >> 24);
  P[1] = static_cast<uint8_t>(V >> 16);
  P[2] = static_cast<uint8_t>(V >> 8);
  P[3] = static_cast<uint8_t>(V);
}

uint16_t GetU16(const uint8_t* P) { return static_cast<uint16_t>((P[0] << 8) | P[1]); }

// Each byte is widened before its shift: a plain uint8_t would be promoted to int, and a first
// byte of 0x80 or more would be shifted into the sign bit.
uint32_t GetU32(const uint8_t* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

}  // namespace

// Both sides drop the final bit before they are compared, so SETPATH matches as 0x85 and as 0x05.
size_t OBEXRequestFieldsSize(uint8_t Opcode) {
  switch (Opcode & ~OBEX_FINAL_BIT) {
    case OBEX_OP_CONNECT & ~OBEX_FINAL_BIT:
      return OBEX_CONNECT_FIELDS_SIZE;
    case OBEX_OP_SETPATH & ~OBEX_FINAL_BIT:
      return OBEX_SETPATH_FIELDS_SIZE;
    default:
      return 0;
  }
}

std::array<uint8_t, OBEX_CONNECT_FIELDS_SIZE> EncodeOBEXConnectFields(
    const TozrOBEXConnectFields& Fields) {
  // The two zeros hold the place of the packet size: 0x2000 with the default version gives 10 00
  // 20 00.
  std::array<uint8_t, OBEX_CONNECT_FIELDS_SIZE> Out{Fields.Version, Fields.Flags, 0, 0};
  PutU16(&Out[2], Fields.MaxPacketSize);
  return Out;
}

bool DecodeOBEXConnectFields(TozrByteSpan FixedFields, TozrOBEXConnectFields& Fields) {
  if (FixedFields.size() < OBEX_CONNECT_FIELDS_SIZE) return false;
  Fields.Version = FixedFields[0];
  Fields.Flags = FixedFields[1];
  Fields.MaxPacketSize = GetU16(&FixedFields[2]);
  return true;
}

// ---------------------------------------------------------------------------------------
// Value encoders

TozrError EncodeOBEXUnicode(std::string_view Utf8, TozrBytes& Value) {
  // Value may already hold the start of a packet (Text passes its own buffer), so a failure cuts
  // back to this size instead of clearing everything.
  const size_t Start = Value.size();
  try {
    uint16_t Last = 0;
    const bool Ok = ForEachUTF16Unit(Utf8, [&](char16_t U) {
      Value.push_back(static_cast<uint8_t>(U >> 8));
      Value.push_back(static_cast<uint8_t>(U));
      Last = U;
    });
    if (!Ok) {
      Value.resize(Start);
      return OZR_ERROR_INVALID_ARGUMENT;
    }
    // Two cases get no terminator: empty text, which must stay without bytes, and text whose last
    // unit is already zero. "A" becomes 00 41 00 00.
    if (Value.size() > Start && Last != 0) {
      Value.push_back(0);
      Value.push_back(0);
    }
  } catch (const std::bad_alloc&) {
    Value.resize(Start);
    return OZR_ERROR_RESOURCES;
  }
  return OZR_ERROR_NONE;
}

TozrError DecodeOBEXUnicode(TozrByteSpan Value, std::string& Utf8) {
  Utf8.clear();
  // An odd count would leave half a code unit at the end; past this check every two-byte read
  // below stays inside Value.
  if (Value.size() % 2 != 0) return OZR_ERROR_INVALID_ARGUMENT;
  size_t Units = Value.size() / 2;
  // One terminator at most is dropped. In 00 41 00 00 00 00 the first zero unit therefore remains
  // and the loop refuses the value.
  if (Units > 0 && GetU16(&Value[2 * (Units - 1)]) == 0) --Units;  // the terminator
  try {
    for (size_t I = 0; I < Units; ++I) {
      uint32_t C = GetU16(&Value[2 * I]);
      if (C == 0) {
        Utf8.clear();
        return OZR_ERROR_INVALID_ARGUMENT;
      }
      if (IsHighSurrogate(C)) {
        // A high surrogate as the last unit gets 0 as its partner, which is no low surrogate, so
        // it is refused without reading past the end. D8 3D DE 00 joins to U+1F600.
        const uint32_t Low = I + 1 < Units ? GetU16(&Value[2 * (I + 1)]) : 0;
        if (!IsLowSurrogate(Low)) {
          Utf8.clear();
          return OZR_ERROR_INVALID_ARGUMENT;
        }
        C = JoinSurrogates(C, Low);
        // The low half is already used; without this step the next round would meet it alone and
        // refuse the text.
        ++I;
      } else if (IsSurrogate(C)) {
        Utf8.clear();
        return OZR_ERROR_INVALID_ARGUMENT;
      }
      AppendUTF8(Utf8, C);
    }
  } catch (const std::bad_alloc&) {
    Utf8.clear();
    return OZR_ERROR_RESOURCES;
  }
  return OZR_ERROR_NONE;
}

// The high byte of each code unit is dropped without an error, so U+0141 is sent as 0x41. Only
// invalid UTF-8 fails, and Value then returns to its former size.
TozrError EncodeOBEXLowBytes(std::string_view Utf8, bool Terminate, TozrBytes& Value) {
  const size_t Start = Value.size();
  try {
    if (!ForEachUTF16Unit(Utf8, [&](char16_t U) { Value.push_back(static_cast<uint8_t>(U)); })) {
      Value.resize(Start);
      return OZR_ERROR_INVALID_ARGUMENT;
    }
    if (Terminate) Value.push_back(0);
  } catch (const std::bad_alloc&) {
    Value.resize(Start);
    return OZR_ERROR_RESOURCES;
  }
  return OZR_ERROR_NONE;
}

TozrError EncodeOBEXHex(std::string_view Hex, TozrBytes& Value) {
  // An even count is what keeps Hex[I + 1] inside the text in the loop below.
  if (Hex.size() % 2 != 0) return OZR_ERROR_INVALID_ARGUMENT;
  const size_t Start = Value.size();
  try {
    Value.reserve(Start + Hex.size() / 2);
    for (size_t I = 0; I < Hex.size(); I += 2) {
      const int Hi = HexDigit(Hex[I]);
      const int Lo = HexDigit(Hex[I + 1]);
      if (Hi < 0 || Lo < 0) {
        Value.resize(Start);
        return OZR_ERROR_INVALID_ARGUMENT;
      }
      // The first digit is the high half: "F9" gives 15 * 16 + 9 = 0xF9.
      Value.push_back(static_cast<uint8_t>((Hi << 4) | Lo));
    }
  } catch (const std::bad_alloc&) {
    Value.resize(Start);
    return OZR_ERROR_RESOURCES;
  }
  return OZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------------------
// TozrOBEXPacketWriter

TozrOBEXPacketWriter::TozrOBEXPacketWriter(uint8_t Code, TozrByteSpan FixedFields) {
  // A constructor has no result to return, so a failed allocation is kept in FError and comes out
  // of Finish. The two zeros after Code are the length field, unknown until then.
  try {
    FPacket.reserve(64);
    FPacket.push_back(Code);
    FPacket.push_back(0);
    FPacket.push_back(0);
    FPacket.insert(FPacket.end(), FixedFields.begin(), FixedFields.end());
  } catch (const std::bad_alloc&) {
    FError = OZR_ERROR_RESOURCES;
  }
}

// The gate each header method passes before it appends: it stops after an earlier failure and
// refuses an identifier of the wrong kind. A method that takes a single kind passes it twice.
bool TozrOBEXPacketWriter::Begin(uint8_t Id, TozrOBEXHeaderKind A, TozrOBEXHeaderKind B) {
  if (FError != OZR_ERROR_NONE) return false;
  const TozrOBEXHeaderKind K = OBEXHeaderKind(Id);
  if (K != A && K != B) {
    FError = OZR_ERROR_INVALID_ARGUMENT;
    return false;
  }
  return true;
}

TozrOBEXPacketWriter& TozrOBEXPacketWriter::Text(uint8_t Id, std::string_view Utf8) {
  if (!Begin(Id, TozrOBEXHeaderKind::hkUnicode, TozrOBEXHeaderKind::hkUnicode)) return *this;
  // The header is written with a zero length first, because the encoded size is known only after
  // the conversion. Start finds it again: "A" under Name gives 01 00 07 00 41 00 00.
  const size_t Start = FPacket.size();
  try {
    FPacket.push_back(Id);
    FPacket.push_back(0);
    FPacket.push_back(0);
  } catch (const std::bad_alloc&) {
    FError = OZR_ERROR_RESOURCES;
    return *this;
  }
  FError = EncodeOBEXUnicode(Utf8, FPacket);
  // The limit is tested before the cast to 16 bits, which would otherwise wrap and store a small,
  // wrong length. A failed header stays in FPacket, but the error keeps Finish from handing it
  // out.
  if (FError == OZR_ERROR_NONE && FPacket.size() - Start > OBEX_MAX_PACKET)
    FError = OZR_ERROR_INVALID_ARGUMENT;
  if (FError == OZR_ERROR_NONE)
    PutU16(&FPacket[Start + 1], static_cast<uint16_t>(FPacket.size() - Start));
  return *this;
}

TozrOBEXPacketWriter& TozrOBEXPacketWriter::Bytes(uint8_t Id, TozrByteSpan Value) {
  if (!Begin(Id, TozrOBEXHeaderKind::hkUnicode, TozrOBEXHeaderKind::hkBytes)) return *this;
  // Here the size is known beforehand, so an oversized value is refused before anything is
  // appended; the largest that fits is 65532 bytes. The packet as a whole is checked in Finish.
  const size_t Size = OBEX_FRAME_SIZE + Value.size();
  if (Size > OBEX_MAX_PACKET) {
    FError = OZR_ERROR_INVALID_ARGUMENT;
    return *this;
  }
  try {
    const size_t Start = FPacket.size();
    FPacket.resize(Start + OBEX_FRAME_SIZE);
    FPacket[Start] = Id;
    PutU16(&FPacket[Start + 1], static_cast<uint16_t>(Size));
    FPacket.insert(FPacket.end(), Value.begin(), Value.end());
  } catch (const std::bad_alloc&) {
    FError = OZR_ERROR_RESOURCES;
  }
  return *this;
}

TozrOBEXPacketWriter& TozrOBEXPacketWriter::Byte(uint8_t Id, uint8_t Value) {
  if (!Begin(Id, TozrOBEXHeaderKind::hkByte, TozrOBEXHeaderKind::hkByte)) return *this;
  try {
    FPacket.push_back(Id);
    FPacket.push_back(Value);
  } catch (const std::bad_alloc&) {
    FError = OZR_ERROR_RESOURCES;
  }
  return *this;
}

TozrOBEXPacketWriter& TozrOBEXPacketWriter::FourBytes(uint8_t Id, uint32_t Value) {
  if (!Begin(Id, TozrOBEXHeaderKind::hkFourBytes, TozrOBEXHeaderKind::hkFourBytes))
    return *this;
  try {
    const size_t Start = FPacket.size();
    FPacket.resize(Start + 5);
    FPacket[Start] = Id;
    PutU32(&FPacket[Start + 1], Value);
  } catch (const std::bad_alloc&) {
    FError = OZR_ERROR_RESOURCES;
  }
  return *this;
}

void TozrOBEXPacketWriter::Fail(TozrError Error) {
  if (FError == OZR_ERROR_NONE) FError = Error;
}

// Several headers can each fit and still exceed the limit together, hence the check on the whole
// packet. The length counts the frame too: a packet without headers says 00 03. Finish a writer
// once only, since its buffer, frame included, is gone afterwards.
TozrError TozrOBEXPacketWriter::Finish(TozrBytes& Packet) {
  Packet.clear();
  if (FError == OZR_ERROR_NONE && FPacket.size() > OBEX_MAX_PACKET)
    FError = OZR_ERROR_INVALID_ARGUMENT;
  if (FError != OZR_ERROR_NONE) return FError;
  PutU16(&FPacket[1], static_cast<uint16_t>(FPacket.size()));
  Packet.swap(FPacket);
  FPacket.clear();
  return OZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------------------
// Reading

const char* OBEXParseStatusText(TozrOBEXParseStatus Status) {
  switch (Status) {
    case TozrOBEXParseStatus::psOK:
      return "ok";
    case TozrOBEXParseStatus::psTruncated:
      return "truncated";
    case TozrOBEXParseStatus::psShortPacket:
      return "short packet";
    case TozrOBEXParseStatus::psBadHeaderLength:
      return "bad header length";
    case TozrOBEXParseStatus::psHeaderOverrun:
      return "header overrun";
  }
  return "unknown";
}

bool PeekOBEXPacketLength(TozrByteSpan Stream, uint16_t& Length) {
  if (Stream.size() < OBEX_FRAME_SIZE) return false;
  Length = GetU16(&Stream[1]);
  return true;
}

TozrOBEXParseStatus ParseOBEXPacket(TozrByteSpan Packet, size_t FixedFieldsSize,
                                    TozrOBEXPacketView& View) {
  // View is emptied first and filled only at the very end, so a damaged packet leaves no spans
  // behind.
  View = TozrOBEXPacketView{};
  uint16_t Length;
  if (!PeekOBEXPacketLength(Packet, Length)) return TozrOBEXParseStatus::psTruncated;
  // This comes before the truncation check, so a length that can never be valid is reported at
  // once, whatever the number of bytes given. It also keeps the subtraction for Headers from
  // wrapping: a CONNECT response of length 3 fails here, as 3 < 3 + 4.
  if (Length < OBEX_FRAME_SIZE + FixedFieldsSize) return TozrOBEXParseStatus::psShortPacket;
  if (Packet.size() < Length) return TozrOBEXParseStatus::psTruncated;
  TozrOBEXPacketView V;
  V.Code = Packet[0];
  V.Length = Length;
  V.FixedFields = Packet.subspan(OBEX_FRAME_SIZE, FixedFieldsSize);
  // The region ends at the length field, not at the end of the buffer, so bytes of a following
  // packet are not read as headers.
  V.Headers = Packet.subspan(OBEX_FRAME_SIZE + FixedFieldsSize,
                             Length - OBEX_FRAME_SIZE - FixedFieldsSize);
  TozrOBEXHeaderReader Reader(V.Headers);
  TozrOBEXHeader H;
  // The headers themselves are not used here; the walk only brings out a malformed one or a
  // padding tail.
  while (Reader.Next(H)) {
  }
  if (Reader.Status() != TozrOBEXParseStatus::psOK) return Reader.Status();
  V.Padding = Reader.Padding();
  View = V;
  return TozrOBEXParseStatus::psOK;
}

// The size is tested along with the kind, so a header filled in by hand with too few bytes yields
// 0 instead of a read past its end.
uint32_t TozrOBEXHeader::Quantity() const {
  if (Kind == TozrOBEXHeaderKind::hkByte && Value.size() == 1) return Value[0];
  if (Kind == TozrOBEXHeaderKind::hkFourBytes && Value.size() == 4) return GetU32(Value.data());
  return 0;
}

// A malformed header sets FStatus and leaves FPos where it is, and the first test then ends every
// later call. Header is written only when true is returned.
bool TozrOBEXHeaderReader::Next(TozrOBEXHeader& Header) {
  if (FStatus != TozrOBEXParseStatus::psOK || FPos >= FHeaders.size()) return false;
  const size_t Left = FHeaders.size() - FPos;
  const uint8_t* P = FHeaders.data() + FPos;
  const TozrOBEXHeaderKind Kind = OBEXHeaderKind(P[0]);
  // A tail of 00 00 is padding, whereas 90 01 is a complete one-byte header and is returned as
  // such.
  if (Left < 3 && !(Kind == TozrOBEXHeaderKind::hkByte && Left == 2)) {
    // Too short for any header: padding after the last one.
    FPadding = Left;
    // Moving to the end makes further calls return false at once and keeps the padding count.
    FPos = FHeaders.size();
    return false;
  }
  size_t Size;
  size_t ValueAt;
  switch (Kind) {
    case TozrOBEXHeaderKind::hkUnicode:
    case TozrOBEXHeaderKind::hkBytes:
      if (Left < 3) {
        FStatus = TozrOBEXParseStatus::psHeaderOverrun;
        return false;
      }
      Size = GetU16(P + 1);
      // The length includes the identifier and the length bytes themselves. A smaller one would
      // make the value size below wrap, and zero would never advance the walk.
      if (Size < 3) {
        FStatus = TozrOBEXParseStatus::psBadHeaderLength;
        return false;
      }
      ValueAt = 3;
      break;
    case TozrOBEXHeaderKind::hkByte:
      Size = 2;
      ValueAt = 1;
      break;
    default:
      Size = 5;
      ValueAt = 1;
      break;
  }
  // Checked before the span is cut. A four-byte header with three bytes left ends here, since 5 >
  // 3: that is a tail too long to count as padding.
  if (Size > Left) {
    FStatus = TozrOBEXParseStatus::psHeaderOverrun;
    return false;
  }
  Header.Id = P[0];
  Header.Kind = Kind;
  Header.Offset = FPos;
  Header.Size = Size;
  Header.Value = FHeaders.subspan(FPos + ValueAt, Size - ValueAt);
  FPos += Size;
  return true;
}

TozrOBEXParseStatus FindOBEXHeader(TozrByteSpan Headers, uint8_t Id, uint8_t Id2, bool& Found,
                                   TozrOBEXHeader& Header) {
  Found = false;
  TozrOBEXHeaderReader Reader(Headers);
  TozrOBEXHeader H;
  TozrOBEXHeader Match;
  bool Matched = false;
  // The whole region is walked even after a match, so that a damaged packet yields nothing.
  while (Reader.Next(H)) {
    // Later headers with either identifier are passed over, so packet order decides between Id and
    // Id2, not their order as arguments.
    if (!Matched && (H.Id == Id || H.Id == Id2)) {
      Match = H;
      Matched = true;
    }
  }
  // Header is left as it was both here and when nothing matches; callers go by Found.
  if (Reader.Status() != TozrOBEXParseStatus::psOK) return Reader.Status();
  if (Matched) {
    Header = Match;
    Found = true;
  }
  return TozrOBEXParseStatus::psOK;
}

TozrOBEXParseStatus FindOBEXHeader(TozrByteSpan Headers, uint8_t Id, bool& Found,
                                   TozrOBEXHeader& Header) {
  return FindOBEXHeader(Headers, Id, Id, Found, Header);
}

// ---------------------------------------------------------------------------------------
// Requests of the OBEX client

namespace {

// Builders call this before they add anything else, which is what puts the Connection Id in front
// of the other headers.
void AddConnectionID(TozrOBEXPacketWriter& W, uint32_t ConnectionID) {
  if (ConnectionID != 0) W.FourBytes(OBEX_HDR_CONNECTION_ID, ConnectionID);
}

// Target or Who: empty leaves the header out.
void AddIdentity(TozrOBEXPacketWriter& W, uint8_t Id, std::string_view Text, bool AsString) {
  // After an earlier failure the value is not even encoded, as the writer would ignore it.
  if (Text.empty() || W.Error() != OZR_ERROR_NONE) return;
  TozrBytes Value;
  // "F9EC" is sent as the two bytes F9 EC when read as hexadecimal, and as its four characters
  // when sent as a string.
  const TozrError E = AsString ? EncodeOBEXLowBytes(Text, false, Value) : EncodeOBEXHex(Text, Value);
  if (E != OZR_ERROR_NONE) {
    W.Fail(E);
    return;
  }
  W.Bytes(Id, Value);
}

void AddType(TozrOBEXPacketWriter& W, std::string_view Type) {
  if (Type.empty() || W.Error() != OZR_ERROR_NONE) return;
  TozrBytes Value;
  // Type carries a terminating zero, unlike Target and Who: the 21 characters of the
  // folder-listing type make a 22-byte value and a 25-byte header.
  const TozrError E = EncodeOBEXLowBytes(Type, true, Value);
  if (E != OZR_ERROR_NONE) {
    W.Fail(E);
    return;
  }
  W.Bytes(OBEX_HDR_TYPE, Value);
}

TozrError Finish(TozrOBEXPacketWriter& W, TozrBytes& Packet) { return W.Finish(Packet); }

// WithName separates a missing Name from an empty one: false leaves the header out, while true
// with empty text sends 01 00 03, which the peer reads differently.
TozrError SetPath(uint8_t Flags, bool WithName, std::string_view Name, uint32_t ConnectionID,
                  TozrBytes& Packet) {
  const uint8_t Fields[OBEX_SETPATH_FIELDS_SIZE] = {Flags, 0x00};
  TozrOBEXPacketWriter W(OBEX_OP_SETPATH, Fields);
  AddConnectionID(W, ConnectionID);
  if (WithName) W.Text(OBEX_HDR_NAME, Name);
  return Finish(W, Packet);
}

}  // namespace

TozrError BuildOBEXConnectRequest(uint16_t PacketSize, std::string_view Target,
                                  bool TargetAsString, std::string_view Who, bool WhoAsString,
                                  TozrBytes& Packet) {
  TozrOBEXConnectFields Fields;
  Fields.MaxPacketSize = PacketSize;
  // Version and flags keep their defaults. With a packet size of 0x2000 and the folder-browsing
  // target alone the request is 3 + 4 + 19 = 26 bytes and begins 80 00 1A 10 00 20 00.
  const auto FieldBytes = EncodeOBEXConnectFields(Fields);
  TozrOBEXPacketWriter W(OBEX_OP_CONNECT, FieldBytes);
  AddIdentity(W, OBEX_HDR_TARGET, Target, TargetAsString);
  AddIdentity(W, OBEX_HDR_WHO, Who, WhoAsString);
  return Finish(W, Packet);
}

TozrError BuildOBEXDeleteRequest(std::string_view Name, uint32_t ConnectionID,
                                 TozrBytes& Packet) {
  TozrOBEXPacketWriter W(OBEX_OP_PUT_FINAL);
  AddConnectionID(W, ConnectionID);
  // The name is sent with neither Length nor body, and that absence is what makes this PUT a
  // delete.
  W.Text(OBEX_HDR_NAME, Name);
  return Finish(W, Packet);
}

TozrError BuildOBEXDirRequest(uint32_t ConnectionID, TozrBytes& Packet) {
  TozrOBEXPacketWriter W(OBEX_OP_GET_FINAL);
  AddConnectionID(W, ConnectionID);
  AddType(W, OBEX_FOLDER_LISTING_TYPE);
  // The empty Name is sent on purpose, as 01 00 03. Without a Connection Id the request is 3 + 25
  // + 3 = 31 bytes.
  W.Text(OBEX_HDR_NAME, "");
  return Finish(W, Packet);
}

TozrError BuildOBEXGetRequest(std::string_view Name, std::string_view Type,
                              std::string_view Who, bool WhoAsString, uint32_t ConnectionID,
                              TozrBytes& Packet) {
  // Cleared here because the refusal below returns before Finish, which would otherwise empty it.
  Packet.clear();
  if (Name.empty() && Type.empty()) return OZR_ERROR_INVALID_ARGUMENT;
  TozrOBEXPacketWriter W(OBEX_OP_GET_FINAL);
  AddConnectionID(W, ConnectionID);
  AddType(W, Type);
  AddIdentity(W, OBEX_HDR_WHO, Who, WhoAsString);
  // An empty name is left out here, whereas Delete and Dir send it as an empty header; the request
  // is then chosen by Type alone.
  if (!Name.empty()) W.Text(OBEX_HDR_NAME, Name);
  return Finish(W, Packet);
}

TozrError BuildOBEXContinueRequest(uint32_t ConnectionID, TozrBytes& Packet) {
  TozrOBEXPacketWriter W(OBEX_OP_GET_FINAL);
  AddConnectionID(W, ConnectionID);
  return Finish(W, Packet);
}

TozrError BuildOBEXPutOpenRequest(std::string_view Name, std::string_view Type,
                                  std::string_view Who, bool WhoAsString, uint64_t Length,
                                  uint32_t ConnectionID, TozrBytes& Packet) {
  Packet.clear();
  if (Name.empty() && Type.empty()) return OZR_ERROR_INVALID_ARGUMENT;
  TozrOBEXPacketWriter W(OBEX_OP_PUT);
  AddConnectionID(W, ConnectionID);
  AddType(W, Type);
  AddIdentity(W, OBEX_HDR_WHO, Who, WhoAsString);
  // 4294967295 is the largest length sent; one byte more and the header is dropped, so the caller
  // has to add body data with AddOBEXPutOpenBody.
  if (Length <= UINT32_MAX) W.FourBytes(OBEX_HDR_LENGTH, static_cast<uint32_t>(Length));
  if (!Name.empty()) W.Text(OBEX_HDR_NAME, Name);
  return Finish(W, Packet);
}

// The comparison comes first because the unsigned subtraction would wrap. An opening packet of 40
// bytes leaves 212 for a peer size of 255, and one of 252 leaves none.
size_t OBEXPutOpenBodyRoom(size_t OpenSize, uint16_t PeerPacketSize) {
  return PeerPacketSize > OpenSize + 3 ? PeerPacketSize - OpenSize - 3 : 0;
}

TozrError AddOBEXPutOpenBody(TozrBytes& Packet, TozrByteSpan Data, uint16_t PeerPacketSize) {
  // The room check also keeps the finished packet within the 16-bit peer size, so the casts below
  // lose nothing.
  if (Packet.size() < OBEX_FRAME_SIZE || Data.empty() || Data.size() > OBEXPutOpenBodyRoom(Packet.size(), PeerPacketSize))
    return OZR_ERROR_INVALID_ARGUMENT;
  const size_t Start = Packet.size();
  try {
    Packet.resize(Start + 3 + Data.size());
  } catch (const std::bad_alloc&) {
    Packet.resize(Start);
    return OZR_ERROR_RESOURCES;
  }
  Packet[Start] = OBEX_HDR_BODY;
  PutU16(&Packet[Start + 1], static_cast<uint16_t>(3 + Data.size()));
  std::memcpy(&Packet[Start + 3], Data.data(), Data.size());
  // Finish wrote a length covering the headers alone, so it is replaced: 40 bytes and 100 of data
  // give 143, with 103 in the Body header.
  PutU16(&Packet[1], static_cast<uint16_t>(Packet.size()));
  return OZR_ERROR_NONE;
}

size_t OBEXPutChunkSize(uint16_t PeerPacketSize, uint64_t Remaining) {
  if (PeerPacketSize < OBEX_MIN_PEER_PACKET) return 0;
  // The 11 bytes are frame 3, Connection Id 5 and Body header 3. A peer size of 255 takes 244
  // bytes, or 100 when only 100 remain.
  const uint64_t Room = PeerPacketSize - 11u;
  return static_cast<size_t>(Remaining < Room ? Remaining : Room);
}

TozrError BuildOBEXPutBodyRequest(TozrByteSpan Remaining, uint16_t PeerPacketSize,
                                  uint32_t ConnectionID, TozrBytes& Packet, size_t& Taken) {
  Taken = 0;
  // Tested before the peer size, so a Put can still be closed when that size is too small for
  // data.
  if (Remaining.empty()) return BuildOBEXPutCloseRequest(ConnectionID, Packet);
  Packet.clear();
  if (PeerPacketSize < OBEX_MIN_PEER_PACKET) return OZR_ERROR_NOT_SUPPORTED;
  const size_t Chunk = OBEXPutChunkSize(PeerPacketSize, Remaining.size());
  const size_t Prefix = OBEX_FRAME_SIZE + (ConnectionID != 0 ? 5 : 0);
  // For a peer size of 255 and 1000 bytes left: 8 + 3 + 244 = 255 with a Connection Id, 3 + 3 +
  // 244 = 250 without.
  const size_t Length = Prefix + 3 + Chunk;  // never above PeerPacketSize
  try {
    // Zero-filled at its final length, as every request.
    Packet.resize(Length);
  } catch (const std::bad_alloc&) {
    Packet.clear();
    return OZR_ERROR_RESOURCES;
  }
  uint8_t* P = Packet.data();
  P[0] = OBEX_OP_PUT;
  PutU16(P + 1, static_cast<uint16_t>(Length));
  if (ConnectionID != 0) {
    P[3] = OBEX_HDR_CONNECTION_ID;
    PutU32(P + 4, ConnectionID);
  }
  P[Prefix] = OBEX_HDR_BODY;
  PutU16(P + Prefix + 1, static_cast<uint16_t>(3 + Chunk));
  std::memcpy(P + Prefix + 3, Remaining.data(), Chunk);
  // Set only once the packet is whole, so a caller that advances by Taken skips no data after a
  // failure.
  Taken = Chunk;
  return OZR_ERROR_NONE;
}

TozrError BuildOBEXPutCloseRequest(uint32_t ConnectionID, TozrBytes& Packet) {
  TozrOBEXPacketWriter W(OBEX_OP_PUT_FINAL);
  AddConnectionID(W, ConnectionID);
  // An empty value still gives a header, 49 00 03, which tells the peer that the object is
  // complete.
  W.Bytes(OBEX_HDR_END_OF_BODY, {});
  return Finish(W, Packet);
}

TozrError BuildOBEXSetPathRequest(std::string_view Name, uint32_t ConnectionID,
                                  TozrBytes& Packet) {
  // An empty Name reaches the last line of this function and produces the same bytes as "\", so it
  // goes to the root as well.
  if (Name == "\\") return SetPath(OBEX_SETPATH_DONT_CREATE, true, "", ConnectionID, Packet);
  if (Name == "..")
    return SetPath(OBEX_SETPATH_BACKUP | OBEX_SETPATH_DONT_CREATE, false, "", ConnectionID, Packet);
  return SetPath(OBEX_SETPATH_DONT_CREATE, true, Name, ConnectionID, Packet);
}

TozrError BuildOBEXMakeDirRequest(std::string_view Name, uint32_t ConnectionID,
                                  TozrBytes& Packet) {
  // With no flag set the peer is free to create the folder, which each SetPath form forbids.
  return SetPath(0x00, true, Name, ConnectionID, Packet);
}

TozrError BuildOBEXAbortRequest(uint32_t ConnectionID, TozrBytes& Packet) {
  TozrOBEXPacketWriter W(OBEX_OP_ABORT);
  AddConnectionID(W, ConnectionID);
  return Finish(W, Packet);
}

// ---------------------------------------------------------------------------------------
// Responses read by the OBEX client

TozrOBEXParseStatus ReadOBEXConnectResponse(TozrByteSpan Packet,
                                            TozrOBEXConnectResponse& Response) {
  Response = TozrOBEXConnectResponse{};
  // Taken before the parse, so a refusal of only 3 bytes still delivers its code along with
  // psShortPacket.
  if (Packet.size() >= OBEX_FRAME_SIZE) Response.Code = Packet[0];
  TozrOBEXPacketView V;
  const TozrOBEXParseStatus S = ParseOBEXPacket(Packet, OBEX_CONNECT_FIELDS_SIZE, V);
  if (S != TozrOBEXParseStatus::psOK) return S;
  TozrOBEXConnectFields Fields;
  // The result needs no check: ParseOBEXPacket has just cut exactly four bytes for the fields.
  DecodeOBEXConnectFields(V.FixedFields, Fields);
  Response.PeerPacketSize = Fields.MaxPacketSize;
  bool Found;
  TozrOBEXHeader H;
  FindOBEXHeader(V.Headers, OBEX_HDR_CONNECTION_ID, Found, H);  // cannot fail: V is checked
  if (Found) Response.ConnectionID = H.Quantity();
  FindOBEXHeader(V.Headers, OBEX_HDR_WHO, Found, H);
  if (Found) {
    Response.HasWho = true;
    Response.Who = H.Value;
  }
  return S;
}

size_t TozrOBEXBodyResponse::BodySize() const {
  size_t N = 0;
  for (const TozrByteSpan& B : Bodies) N += B.size();
  return N;
}

TozrOBEXParseStatus ReadOBEXBodyResponse(TozrByteSpan Packet, TozrOBEXBodyResponse& Response) {
  // The fields are reset one by one, not by assigning a new object, which would give up the memory
  // held by Bodies.
  Response.Code = 0;
  Response.HasLength = Response.HasBody = Response.EndOfBody = false;
  Response.Length = 0;
  Response.Bodies.clear();  // keeps its capacity for the next packet
  if (Packet.size() >= OBEX_FRAME_SIZE) Response.Code = Packet[0];
  TozrOBEXPacketView V;
  const TozrOBEXParseStatus S = ParseOBEXPacket(Packet, 0, V);
  if (S != TozrOBEXParseStatus::psOK) return S;
  TozrOBEXHeaderReader Reader(V.Headers);
  TozrOBEXHeader H;
  while (Reader.Next(H)) {
    // A repeated Length matches neither branch and is passed over, so the first one stands.
    if (H.Id == OBEX_HDR_LENGTH && !Response.HasLength) {
      Response.HasLength = true;
      Response.Length = H.Quantity();
    } else if (H.Id == OBEX_HDR_BODY || H.Id == OBEX_HDR_END_OF_BODY) {
      try {
        Response.Bodies.push_back(H.Value);
      } catch (const std::bad_alloc&) {
        // The status has no value for lack of memory, so psTruncated ends the operation; the spans
        // gathered so far are dropped so that no partial body is taken for a whole one.
        Response.Bodies.clear();
        Response.HasBody = Response.EndOfBody = false;
        return TozrOBEXParseStatus::psTruncated;
      }
      Response.HasBody = true;
      // End of Body may carry the last data itself, so its value has already joined Bodies above
      // and the flag is only an addition.
      if (H.Id == OBEX_HDR_END_OF_BODY) Response.EndOfBody = true;
    }
  }
  return S;
}

}  // namespace ozr
