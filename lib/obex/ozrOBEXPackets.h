// OBEX packets and headers: the bytes of the session protocol.
//
// Pure functions over byte buffers: nothing here does I/O, keeps state between calls or
// raises. Every function may be called from any thread; calls on distinct buffers are
// independent. All multi-byte numbers on the wire are big-endian.
//
// Two layers:
//  - The general layer (identifiers, value encoders, TozrOBEXPacketWriter, ParseOBEXPacket,
//    TozrOBEXHeaderReader, FindOBEXHeader) serves both ends of a session: a client builds
//    requests and walks responses with it, a server walks requests and builds responses.
//  - The client requests (BuildOBEX...Request), the Put body sizing rule and the response
//    readers used by the OBEX client.
//
// Failures are error codes (ozrErrors.h): OZR_ERROR_INVALID_ARGUMENT for a value that has
// no encoding (bad UTF-8, bad hexadecimal text, a header or packet above 65535 bytes, an
// object size above 32 bits), OZR_ERROR_NOT_SUPPORTED for a peer packet size that leaves
// no room for body data, OZR_ERROR_RESOURCES when a buffer cannot be allocated. A function
// that fails leaves its output packet empty.
//
// Received packets are never trusted: every reader checks every length against the bytes
// it was given, reads nothing outside them and always ends (each step advances by at least
// three bytes or stops).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ozrErrors.h"

namespace ozr {

using TozrBytes = std::vector<uint8_t>;
using TozrByteSpan = std::span<const uint8_t>;

// ---------------------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------------------

// Request opcodes. The high bit is the final bit.
enum : uint8_t {
  OBEX_OP_CONNECT = 0x80,
  OBEX_OP_DISCONNECT = 0x81,
  OBEX_OP_PUT = 0x02,
  OBEX_OP_PUT_FINAL = 0x82,
  OBEX_OP_GET = 0x03,
  OBEX_OP_GET_FINAL = 0x83,
  OBEX_OP_SETPATH = 0x85,
  OBEX_OP_ABORT = 0xFF,
  OBEX_FINAL_BIT = 0x80,
};

// Response codes, final bit included (a response code is compared as a whole).
enum : uint8_t {
  OBEX_RSP_CONTINUE = 0x90,
  OBEX_RSP_SUCCESS = 0xA0,
  OBEX_RSP_CREATED = 0xA1,
  OBEX_RSP_ACCEPTED = 0xA2,
  OBEX_RSP_NON_AUTHORITATIVE = 0xA3,
  OBEX_RSP_NO_CONTENT = 0xA4,
  OBEX_RSP_RESET_CONTENT = 0xA5,
  OBEX_RSP_PARTIAL_CONTENT = 0xA6,
  OBEX_RSP_MULTIPLE_CHOICES = 0xB0,
  OBEX_RSP_MOVED_PERMANENTLY = 0xB1,
  OBEX_RSP_MOVED_TEMPORARILY = 0xB2,
  OBEX_RSP_SEE_OTHER = 0xB3,
  OBEX_RSP_NOT_MODIFIED = 0xB4,
  OBEX_RSP_USE_PROXY = 0xB5,
  OBEX_RSP_BAD_REQUEST = 0xC0,
  OBEX_RSP_UNAUTHORIZED = 0xC1,
  OBEX_RSP_PAYMENT_REQUIRED = 0xC2,
  OBEX_RSP_FORBIDDEN = 0xC3,
  OBEX_RSP_NOT_FOUND = 0xC4,
  OBEX_RSP_METHOD_NOT_ALLOWED = 0xC5,
  OBEX_RSP_NOT_ACCEPTABLE = 0xC6,
  OBEX_RSP_PROXY_AUTH_REQUIRED = 0xC7,
  OBEX_RSP_REQUEST_TIMEOUT = 0xC8,
  OBEX_RSP_CONFLICT = 0xC9,
  OBEX_RSP_GONE = 0xCA,
  OBEX_RSP_LENGTH_REQUIRED = 0xCB,
  OBEX_RSP_PRECONDITION_FAILED = 0xCC,
  OBEX_RSP_ENTITY_TOO_LARGE = 0xCD,
  OBEX_RSP_URL_TOO_LARGE = 0xCE,
  OBEX_RSP_UNSUPPORTED_MEDIA_TYPE = 0xCF,
  OBEX_RSP_INTERNAL_SERVER_ERROR = 0xD0,
  OBEX_RSP_NOT_IMPLEMENTED = 0xD1,
  OBEX_RSP_BAD_GATEWAY = 0xD2,
  OBEX_RSP_SERVICE_UNAVAILABLE = 0xD3,
  OBEX_RSP_GATEWAY_TIMEOUT = 0xD4,
  OBEX_RSP_HTTP_VERSION_NOT_SUPPORTED = 0xD5,
  OBEX_RSP_DATABASE_FULL = 0xE0,
  OBEX_RSP_DATABASE_LOCKED = 0xE1,
};

// Header identifiers. The top two bits give the encoding (TozrOBEXHeaderKind).
enum : uint8_t {
  OBEX_HDR_COUNT = 0xC0,
  OBEX_HDR_NAME = 0x01,
  OBEX_HDR_TYPE = 0x42,
  OBEX_HDR_LENGTH = 0xC3,
  OBEX_HDR_TIME = 0x44,
  OBEX_HDR_DESCRIPTION = 0x05,
  OBEX_HDR_TARGET = 0x46,
  OBEX_HDR_HTTP = 0x47,
  OBEX_HDR_BODY = 0x48,
  OBEX_HDR_END_OF_BODY = 0x49,
  OBEX_HDR_WHO = 0x4A,
  OBEX_HDR_CONNECTION_ID = 0xCB,
  OBEX_HDR_APP_PARAMETERS = 0x4C,
  OBEX_HDR_AUTH_CHALLENGE = 0x4D,
  OBEX_HDR_AUTH_RESPONSE = 0x4E,
  OBEX_HDR_OBJECT_CLASS = 0x4F,
};

// SETPATH flags (the first fixed field of a SETPATH request).
enum : uint8_t {
  OBEX_SETPATH_BACKUP = 0x01,     // back up one level before applying the name
  OBEX_SETPATH_DONT_CREATE = 0x02,  // do not create the named folder
};

// Sizes of the frame (code + 2-byte length) and of the fixed fields that follow it.
constexpr size_t OBEX_FRAME_SIZE = 3;
constexpr size_t OBEX_CONNECT_FIELDS_SIZE = 4;  // version, flags, 2-byte max packet size
constexpr size_t OBEX_SETPATH_FIELDS_SIZE = 2;  // flags, constants
constexpr uint8_t OBEX_VERSION = 0x10;          // OBEX 1.0
constexpr size_t OBEX_MAX_PACKET = 0xFFFF;

// The encoding of a header, from the top two bits of its identifier.
enum class TozrOBEXHeaderKind : uint8_t {
  hkUnicode = 0x00,    // 2-byte length, UTF-16BE text ending in 0x00 0x00
  hkBytes = 0x40,      // 2-byte length, bytes
  hkByte = 0x80,       // one byte: 2 bytes in all
  hkFourBytes = 0xC0,  // four bytes: 5 bytes in all
};

constexpr TozrOBEXHeaderKind OBEXHeaderKind(uint8_t Id) {
  return static_cast<TozrOBEXHeaderKind>(Id & 0xC0);
}

// The fixed fields that follow the frame of a request with this opcode: 4 for CONNECT,
// 2 for SETPATH (with or without the final bit), 0 otherwise. A response carries fixed
// fields only when it answers CONNECT (OBEX_CONNECT_FIELDS_SIZE); the caller knows that.
size_t OBEXRequestFieldsSize(uint8_t Opcode);

// The fixed fields of CONNECT and of its response.
struct TozrOBEXConnectFields {
  uint8_t Version = OBEX_VERSION;
  uint8_t Flags = 0;
  uint16_t MaxPacketSize = 0;  // the largest packet the sender accepts
};
std::array<uint8_t, OBEX_CONNECT_FIELDS_SIZE> EncodeOBEXConnectFields(
    const TozrOBEXConnectFields& Fields);
// Reads the first 4 bytes of FixedFields; false (Fields untouched) when there are fewer.
bool DecodeOBEXConnectFields(TozrByteSpan FixedFields, TozrOBEXConnectFields& Fields);

// ---------------------------------------------------------------------------------------
// Value encoders
// ---------------------------------------------------------------------------------------

// UTF-8 text as the value of a Unicode header: every UTF-16 code unit high byte first,
// then 0x00 0x00 unless the text already ends in U+0000. Empty text gives no bytes at all
// (the empty Name header is 0x01 0x00 0x03). Invalid UTF-8: OZR_ERROR_INVALID_ARGUMENT.
// Appends to Value.
TozrError EncodeOBEXUnicode(std::string_view Utf8, TozrBytes& Value);

// The value of a Unicode header as UTF-8. Accepts an empty value, a value with or without
// its 0x00 0x00 terminator and surrogate pairs. OZR_ERROR_INVALID_ARGUMENT (Utf8 emptied)
// for an odd byte count, an unpaired surrogate, or a U+0000 anywhere but at the end (a
// name that hides a NUL would be cut short by every file API). The text is not checked
// as a file name: "/", "\\", ".." and the like are for the caller to refuse.
TozrError DecodeOBEXUnicode(TozrByteSpan Value, std::string& Utf8);

// The low byte of every character of UTF-8 text (UTF-16 code units), as Type, Target and
// Who text are sent; Terminate appends one 0x00 (Type). Invalid UTF-8:
// OZR_ERROR_INVALID_ARGUMENT. Appends to Value.
TozrError EncodeOBEXLowBytes(std::string_view Utf8, bool Terminate, TozrBytes& Value);

// Hexadecimal text (digit pairs, either case, nothing else) as bytes:
// "F9EC" -> F9 EC. An odd digit count or any other character: OZR_ERROR_INVALID_ARGUMENT.
// Appends to Value.
TozrError EncodeOBEXHex(std::string_view Hex, TozrBytes& Value);

// ---------------------------------------------------------------------------------------
// Building packets
// ---------------------------------------------------------------------------------------

// Assembles one packet: the frame, optional fixed fields, then headers in call order.
// Errors are sticky: after the first failure the other calls do nothing and Finish
// returns that failure. Each header's kind comes from its identifier; a call whose
// identifier is of another kind fails with OZR_ERROR_INVALID_ARGUMENT.
//
//   TozrOBEXPacketWriter W(OBEX_RSP_SUCCESS, ConnectFields);
//   W.FourBytes(OBEX_HDR_CONNECTION_ID, 1).Bytes(OBEX_HDR_WHO, Target);
//   TozrError E = W.Finish(Packet);
class TozrOBEXPacketWriter {
 public:
  explicit TozrOBEXPacketWriter(uint8_t Code, TozrByteSpan FixedFields = {});

  // A Unicode-kind header whose value is UTF-8 text (EncodeOBEXUnicode).
  TozrOBEXPacketWriter& Text(uint8_t Id, std::string_view Utf8);
  // A Unicode- or byte-sequence-kind header with these value bytes, taken as they are.
  TozrOBEXPacketWriter& Bytes(uint8_t Id, TozrByteSpan Value);
  // A one-byte-kind header.
  TozrOBEXPacketWriter& Byte(uint8_t Id, uint8_t Value);
  // A four-byte-kind header.
  TozrOBEXPacketWriter& FourBytes(uint8_t Id, uint32_t Value);

  // Writes the packet length and moves the packet into Packet. 0, or the first failure:
  // OZR_ERROR_INVALID_ARGUMENT for a bad value or a packet above 65535 bytes,
  // OZR_ERROR_RESOURCES when memory ran out. Packet is emptied on failure.
  TozrError Finish(TozrBytes& Packet);

  // The first failure so far (0: none).
  TozrError Error() const { return FError; }
  // Records a failure the caller found while preparing a value (kept only if first).
  void Fail(TozrError Error);

 private:
  bool Begin(uint8_t Id, TozrOBEXHeaderKind A, TozrOBEXHeaderKind B);
  TozrBytes FPacket;
  TozrError FError = OZR_ERROR_NONE;
};

// ---------------------------------------------------------------------------------------
// Reading packets
// ---------------------------------------------------------------------------------------

// Why a received packet cannot be read. Never psOK for a packet with any fault below.
enum class TozrOBEXParseStatus : uint8_t {
  psOK,
  psTruncated,        // fewer bytes were given than the frame (3) or the length field says
  psShortPacket,      // the length field leaves no room for the frame and fixed fields
                      // (for instance a CONNECT response shorter than 7 bytes)
  psBadHeaderLength,  // a Unicode or byte-sequence header whose length is below 3
  psHeaderOverrun,    // a header that runs past the packet's end (or its length bytes do)
};

// Text for logs and test output: "ok", "truncated", ...
const char* OBEXParseStatusText(TozrOBEXParseStatus Status);

// The length field of the packet at the start of Stream, for cutting packets out of a
// byte stream. False while fewer than 3 bytes are there. A result below 3 can never be
// cut: the caller must treat the stream as broken rather than wait for more bytes.
bool PeekOBEXPacketLength(TozrByteSpan Stream, uint16_t& Length);

// One received packet, split into its parts. The spans point into the caller's buffer.
struct TozrOBEXPacketView {
  uint8_t Code = 0;           // opcode or response code
  uint16_t Length = 0;        // the length field
  TozrByteSpan FixedFields;   // the fixed fields (as many bytes as the caller asked for)
  TozrByteSpan Headers;       // from the end of the fixed fields to the packet's end
  size_t Padding = 0;         // trailing bytes after the last header (0 to 2), ignored
};

// Splits the packet at the start of Packet (bytes past its length field are ignored: they
// belong to the next packet) and checks that every header lies within it, so that
// TozrOBEXHeaderReader cannot fail on View.Headers afterwards. FixedFieldsSize: 4 for
// CONNECT and its response, 2 for SETPATH, 0 otherwise (OBEXRequestFieldsSize).
TozrOBEXParseStatus ParseOBEXPacket(TozrByteSpan Packet, size_t FixedFieldsSize,
                                    TozrOBEXPacketView& View);

// One header as found in a packet.
struct TozrOBEXHeader {
  uint8_t Id = 0;
  TozrOBEXHeaderKind Kind = TozrOBEXHeaderKind::hkUnicode;
  size_t Offset = 0;    // from the start of the header region
  size_t Size = 0;      // the whole header: identifier, length bytes, value
  TozrByteSpan Value;   // Unicode/bytes: after the 3-byte header; one/four bytes: those
  // The quantity of a one- or four-byte header (big-endian); 0 for the other kinds.
  uint32_t Quantity() const;
};

// Walks a header region (TozrOBEXPacketView::Headers) one header at a time. Steps over a
// text or byte-sequence header by its 2-byte length, a one-byte quantity by 2, a
// four-byte quantity by 5. Stops for good at the end or at the first malformed header.
// One or two bytes left after the last whole header are too short to be any header but a
// one-byte quantity: some peers pad their packets, so such a tail ends the walk as padding
// (Padding(), status psOK) unless it is a whole one-byte quantity. A longer tail that does
// not fit is an overrun.
class TozrOBEXHeaderReader {
 public:
  explicit TozrOBEXHeaderReader(TozrByteSpan Headers) : FHeaders(Headers) {}
  // The next header; false at the end of the region or on a malformed header (Status()).
  bool Next(TozrOBEXHeader& Header);
  TozrOBEXParseStatus Status() const { return FStatus; }
  // The bytes of a padding tail once the walk has ended on one; 0 otherwise.
  size_t Padding() const { return FPadding; }

 private:
  TozrByteSpan FHeaders;
  size_t FPos = 0;
  size_t FPadding = 0;
  TozrOBEXParseStatus FStatus = TozrOBEXParseStatus::psOK;
};

// The first header with identifier Id (or Id2 when given) in a header region. Found is
// false when there is none. A malformed region returns its status and Found false even
// when a match comes before the fault: a damaged packet yields nothing.
TozrOBEXParseStatus FindOBEXHeader(TozrByteSpan Headers, uint8_t Id, bool& Found,
                                   TozrOBEXHeader& Header);
TozrOBEXParseStatus FindOBEXHeader(TozrByteSpan Headers, uint8_t Id, uint8_t Id2, bool& Found,
                                   TozrOBEXHeader& Header);

// ---------------------------------------------------------------------------------------
// Requests of the OBEX client
// ---------------------------------------------------------------------------------------
//
// Each builder assembles one whole request into Packet (replacing its contents) and
// returns 0, or an error code with Packet empty. ConnectionID is the session's Connection
// Id; 0 means the session holds none, and then no Connection Id header is sent. When one
// is sent it is always the first header. Texts are UTF-8.
//
// Target and Who: empty text leaves the header out. With AsString the value is the low
// byte of every character, without terminator; otherwise the text must be whole pairs of
// hexadecimal digits and nothing else (OZR_ERROR_INVALID_ARGUMENT when it is not).

// The hexadecimal Target of the File Transfer (folder-browsing) service.
constexpr std::string_view OBEX_FOLDER_BROWSING_TARGET = "F9EC7BC4953C11D2984E525400DC9E09";
constexpr std::string_view OBEX_FOLDER_LISTING_TYPE = "x-obex/folder-listing";

// CONNECT 0x80: version 0x10, flags 0, PacketSize; [Target] [Who].
TozrError BuildOBEXConnectRequest(uint16_t PacketSize, std::string_view Target,
                                  bool TargetAsString, std::string_view Who, bool WhoAsString,
                                  TozrBytes& Packet);

// Delete, PUT final 0x82: [CI] Name (an empty name sends the empty Name header).
TozrError BuildOBEXDeleteRequest(std::string_view Name, uint32_t ConnectionID,
                                 TozrBytes& Packet);

// Dir, GET final 0x83: [CI] Type "x-obex/folder-listing", empty Name.
TozrError BuildOBEXDirRequest(uint32_t ConnectionID, TozrBytes& Packet);

// Get, GET final 0x83: [CI] [Type] [Who] [Name]. Name and Type both empty:
// OZR_ERROR_INVALID_ARGUMENT.
TozrError BuildOBEXGetRequest(std::string_view Name, std::string_view Type,
                              std::string_view Who, bool WhoAsString, uint32_t ConnectionID,
                              TozrBytes& Packet);

// The continuation of a Get or Dir, GET final 0x83: [CI] only.
TozrError BuildOBEXContinueRequest(uint32_t ConnectionID, TozrBytes& Packet);

// The opening packet of a Put, PUT 0x02: [CI] [Type] [Who] [Length] [Name]; no body. The
// Length header is left out for an object of 4 GiB or more, which its 32 bits cannot
// carry (OBEX allows a Put without it). Name and Type both empty:
// OZR_ERROR_INVALID_ARGUMENT.
TozrError BuildOBEXPutOpenRequest(std::string_view Name, std::string_view Type,
                                  std::string_view Who, bool WhoAsString, uint64_t Length,
                                  uint32_t ConnectionID, TozrBytes& Packet);

// A Put without Length must carry data in its opening packet: one with neither Length nor
// body reads as a delete (BlueZ obexd answers it 0xC4). OBEXPutOpenBodyRoom gives how many
// object bytes fit after the opening packet's headers (OpenSize bytes) in the peer's
// packets, 0 when none; AddOBEXPutOpenBody appends them as a Body header and fixes the
// packet length. Data empty or too large for PeerPacketSize: OZR_ERROR_INVALID_ARGUMENT
// (Packet unchanged).
size_t OBEXPutOpenBodyRoom(size_t OpenSize, uint16_t PeerPacketSize);
TozrError AddOBEXPutOpenBody(TozrBytes& Packet, TozrByteSpan Data, uint16_t PeerPacketSize);

// The smallest peer packet size that leaves room for body data: 3 bytes of frame, 5 of
// Connection Id, 3 of Body header and one data byte. (OBEX itself requires 255.)
constexpr uint16_t OBEX_MIN_PEER_PACKET = 12;

// The number of object bytes that the next Put packet carries: min(PeerPacketSize - 11,
// Remaining); 0 when PeerPacketSize is below OBEX_MIN_PEER_PACKET.
size_t OBEXPutChunkSize(uint16_t PeerPacketSize, uint64_t Remaining);

// The next packet of a Put by the sizing rule, Remaining being the object bytes not yet
// sent. Remaining non-empty: PUT 0x02 with [CI] and a Body header carrying the first
// OBEXPutChunkSize(...) bytes, which Taken receives; the packet is min(P, R + 11) bytes with
// a Connection Id, 5 fewer without (the 11 reserves room for the Connection Id either
// way). Remaining empty: the closing PUT final 0x82 with [CI] and an empty End of Body,
// Taken 0. A PeerPacketSize below OBEX_MIN_PEER_PACKET (a peer that never answered CONNECT
// with its size, or a broken one) with data left: OZR_ERROR_NOT_SUPPORTED, Taken 0.
TozrError BuildOBEXPutBodyRequest(TozrByteSpan Remaining, uint16_t PeerPacketSize,
                                  uint32_t ConnectionID, TozrBytes& Packet, size_t& Taken);

// The closing packet of a Put, PUT final 0x82: [CI] End of Body, empty.
TozrError BuildOBEXPutCloseRequest(uint32_t ConnectionID, TozrBytes& Packet);

// SetPath, SETPATH 0x85: "\" goes to the root (flags 0x02, empty Name), ".." to the parent
// (flags 0x03, no Name), any other name into that folder without creating it (flags 0x02,
// Name).
TozrError BuildOBEXSetPathRequest(std::string_view Name, uint32_t ConnectionID,
                                  TozrBytes& Packet);

// MakeDir, SETPATH 0x85 with flags 0x00: [CI] Name; the peer creates the folder and enters
// it.
TozrError BuildOBEXMakeDirRequest(std::string_view Name, uint32_t ConnectionID,
                                  TozrBytes& Packet);

// ABORT 0xFF: [CI].
TozrError BuildOBEXAbortRequest(uint32_t ConnectionID, TozrBytes& Packet);

// ---------------------------------------------------------------------------------------
// Responses read by the OBEX client
// ---------------------------------------------------------------------------------------
//
// Each reader takes one whole response (bytes past its length field are ignored) and
// returns psOK, or the class of damage with nothing taken from the packet (the output
// holds only Code, when the frame could be read). A damaged response should end the
// operation with an error: its frame was intact, so the byte stream stays in step.

struct TozrOBEXConnectResponse {
  uint8_t Code = 0;
  uint16_t PeerPacketSize = 0;  // offsets 5-6
  uint32_t ConnectionID = 0;    // the first Connection Id header; 0 when there is none
  bool HasWho = false;          // a Who header was present
  TozrByteSpan Who;             // the first one's value, pointing into Packet
};

// Reads a response as a CONNECT response: fields at offsets 3-6, headers from offset 7.
// The caller decides for which codes the fields are read (a refusal may come as 3 bytes).
TozrOBEXParseStatus ReadOBEXConnectResponse(TozrByteSpan Packet,
                                            TozrOBEXConnectResponse& Response);

struct TozrOBEXBodyResponse {
  uint8_t Code = 0;
  bool HasLength = false;  // a Length header was present
  uint32_t Length = 0;     // the first Length header's value
  bool HasBody = false;    // a Body or End of Body header was present
  bool EndOfBody = false;  // an End of Body header was among them
  // The data of every Body and End of Body header, in packet order (a peer may split one
  // packet's data over several), pointing into Packet.
  std::vector<TozrByteSpan> Bodies;
  // The bytes of all of Bodies.
  size_t BodySize() const;
};

// Reads a Get or Dir response: the first Length header and every Body or End of Body
// header; every other header is stepped over.
TozrOBEXParseStatus ReadOBEXBodyResponse(TozrByteSpan Packet, TozrOBEXBodyResponse& Response);

}  // namespace ozr
