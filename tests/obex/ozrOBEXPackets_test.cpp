/*
 * Checks byte for byte how OBEX packets are built and read, first through the general layer (value
 * encoders, packet writer, parser and header reader), then through the client's request builders
 * and response readers. Most tests run a table of cases through one function, with packets written
 * as hex text that Hex turns into bytes and ToHex turns back, so a mismatch prints readably. The
 * two directions also check each other: built requests are parsed again, and the response reader
 * walks Put packets to recover the data sent. Output variables are often filled with junk before a
 * call, so that a function which merely leaves them alone fails the test. ASSERT is used where
 * later lines depend on the result, EXPECT where the rest of the case can still tell something.
 */
#include "ozrOBEXPackets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ozrTestBytes.h"

using namespace ozr;
using namespace ozr::test;

namespace {

// Canonical form of a hex text for comparisons with ToHex.
std::string Norm(std::string_view Text) { return ToHex(Hex(Text)); }

}  // namespace

// ---------------------------------------------------------------------------------------
// General layer: identifiers and value encoders

TEST(OBEXHeaderKinds, TopTwoBitsOfTheIdentifier) {
  // The rows sit on the edges of the ranges that the top two bits form: 00 gives 0x00 to 0x3F, 01
  // gives 0x40 to 0x7F, 10 gives 0x80 to 0xBF and 11 the rest. Body, for example, is 0x48 or 0100
  // 1000, so its top bits are 01 and it holds a byte sequence.
  struct Case {
    uint8_t Id;
    TozrOBEXHeaderKind Kind;
  } Cases[] = {
      {0x00, TozrOBEXHeaderKind::hkUnicode},   {OBEX_HDR_NAME, TozrOBEXHeaderKind::hkUnicode},
      {0x3F, TozrOBEXHeaderKind::hkUnicode},   {0x40, TozrOBEXHeaderKind::hkBytes},
      {OBEX_HDR_BODY, TozrOBEXHeaderKind::hkBytes}, {0x7F, TozrOBEXHeaderKind::hkBytes},
      {0x80, TozrOBEXHeaderKind::hkByte},      {0xBF, TozrOBEXHeaderKind::hkByte},
      {OBEX_HDR_LENGTH, TozrOBEXHeaderKind::hkFourBytes},
      {OBEX_HDR_CONNECTION_ID, TozrOBEXHeaderKind::hkFourBytes},
      {0xFF, TozrOBEXHeaderKind::hkFourBytes},
  };
  // The identifier is printed as an int because a uint8_t would come out as a character.
  for (auto& C : Cases) EXPECT_EQ(OBEXHeaderKind(C.Id), C.Kind) << int(C.Id);
  // These sizes count the bytes between the three-byte frame (code and length) and the first
  // header. CONNECT has four: version, flags and a two-byte packet size.
  EXPECT_EQ(OBEXRequestFieldsSize(OBEX_OP_CONNECT), 4u);
  EXPECT_EQ(OBEXRequestFieldsSize(OBEX_OP_SETPATH), 2u);
  // 0x05 is SETPATH (0x85) without its top bit, and it must give the same size, so the lookup
  // cannot depend on that bit being set.
  EXPECT_EQ(OBEXRequestFieldsSize(0x05), 2u);
  EXPECT_EQ(OBEXRequestFieldsSize(OBEX_OP_GET_FINAL), 0u);
  EXPECT_EQ(OBEXRequestFieldsSize(OBEX_OP_PUT), 0u);
  EXPECT_EQ(OBEXRequestFieldsSize(OBEX_OP_ABORT), 0u);
}

// Empty text encodes to nothing at all, not to a lone terminator, while a text that is just U+0000
// encodes to 0000. Callers that need an empty value therefore get one from an empty string.
TEST(OBEXUnicode, EncodesUtf16BigEndianWithOneTerminator) {
  struct Case {
    std::string Utf8;
    const char* Hex;
  } Cases[] = {
      {"", ""},
      {"a.txt", "0061 002E 0074 0078 0074 0000"},
      {std::string("ab\0", 3), "0061 0062 0000"},  // already terminated: no second one
      {std::string("\0", 1), "0000"},
      {"\xC3\xA9", "00E9 0000"},                      // U+00E9
      {"\xE2\x82\xAC", "20AC 0000"},                  // U+20AC
      {"\xF0\x9F\x98\x80", "D83D DE00 0000"},         // U+1F600 as a surrogate pair
  };
  for (auto& C : Cases) {
    // The byte already in the buffer must still lead the result, hence the EE put in front of the
    // expected text below.
    TozrBytes Out{0xEE};  // appends
    EXPECT_EQ(EncodeOBEXUnicode(C.Utf8, Out), OZR_ERROR_NONE) << C.Hex;
    EXPECT_EQ(ToHex(Out), Norm(std::string("EE") + C.Hex));
  }
}

// A refusal must take back or never write the characters before the bad one: in the second row the
// valid 'a' precedes the stray byte, yet the buffer must still hold just its two old bytes.
TEST(OBEXUnicode, RefusesInvalidUtf8AndLeavesTheBufferAsItWas) {
  const std::string Bad[] = {
      "\xC3",              // cut short
      "a\x80",             // stray continuation byte
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\xAF",      // overlong '/'
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",
  };
  for (auto& B : Bad) {
    TozrBytes Out{1, 2};
    // The text under test is not valid UTF-8, so the failure message shows it as hex.
    EXPECT_EQ(EncodeOBEXUnicode(B, Out), OZR_ERROR_INVALID_ARGUMENT) << ToHex(TozrBytes(B.begin(), B.end()));
    EXPECT_EQ(Out, (TozrBytes{1, 2}));
    // Termination is requested here so that a stray 00 added after a failed conversion would show
    // up as a third byte.
    EXPECT_EQ(EncodeOBEXLowBytes(B, true, Out), OZR_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(Out, (TozrBytes{1, 2}));
  }
}

// A value without its terminator is accepted, since a peer may leave it out, and a lone 0000 reads
// as empty text. At most one trailing U+0000 is dropped; the next test covers a second one.
TEST(OBEXUnicode, DecodesWithOrWithoutTerminator) {
  struct Case {
    const char* Hex;
    std::string Utf8;
  } Cases[] = {
      {"", ""},
      {"0000", ""},
      {"0061 002E 0074 0078 0074 0000", "a.txt"},
      {"0061 0062", "ab"},
      {"00E9 20AC 0000", "\xC3\xA9\xE2\x82\xAC"},
      {"D83D DE00 0000", "\xF0\x9F\x98\x80"},
  };
  for (auto& C : Cases) {
    // Unlike the encoders, which append, the decoder replaces what the string held.
    std::string Out = "previous";
    EXPECT_EQ(DecodeOBEXUnicode(Hex(C.Hex), Out), OZR_ERROR_NONE) << C.Hex;
    EXPECT_EQ(Out, C.Utf8) << C.Hex;
    // And back: the encoder always terminates non-empty text.
    TozrBytes Again;
    // The round trip compares text and not bytes, because the bytes may differ: 0061 0062 decodes
    // to "ab", which encodes again as 0061 0062 0000.
    ASSERT_EQ(EncodeOBEXUnicode(Out, Again), OZR_ERROR_NONE);
    std::string Round;
    ASSERT_EQ(DecodeOBEXUnicode(Again, Round), OZR_ERROR_NONE);
    EXPECT_EQ(Round, C.Utf8);
  }
}

// Every row has to fail as a whole. Surrogates must come as a high half followed directly by a low
// half, and U+0000 may stand only once, at the very end.
TEST(OBEXUnicode, RefusesMalformedValues) {
  const char* Bad[] = {
      "00",              // odd byte count
      "0061 00",         // odd byte count
      "0061 0000 0062",  // NUL inside the name
      "0000 0000",       // NUL before the terminator
      "D83D",            // high surrogate at the end
      "D83D 0000",       // high surrogate before the terminator
      "D83D 0061 0000",  // high surrogate without its low half
      "DE00 0000",       // low surrogate alone
  };
  for (auto* B : Bad) {
    std::string Out = "previous";
    EXPECT_EQ(DecodeOBEXUnicode(Hex(B), Out), OZR_ERROR_INVALID_ARGUMENT) << B;
    // After a failure the string is empty, so neither the old text nor a decoded first part such
    // as the "a" of "0061 0000 0062" can be mistaken for a result.
    EXPECT_EQ(Out, "");
  }
}

// Here the terminator is a separate choice and applies to empty text too, which gives a single 00,
// whereas the Unicode encoder gives nothing for empty text. Characters above U+00FF lose their
// high bits: U+0141 becomes 41, the same byte as 'A'.
TEST(OBEXLowBytes, TakesTheLowByteOfEveryCharacter) {
  struct Case {
    std::string Utf8;
    bool Terminate;
    const char* Hex;
  } Cases[] = {
      {"ABC", false, "41 42 43"},
      {"ABC", true, "41 42 43 00"},
      {"", false, ""},
      {"", true, "00"},
      {"x-obex/folder-listing", true, "78 2D 6F 62 65 78 2F 66 6F 6C 64 65 72 2D 6C 69 73 74 69 6E 67 00"},
      {"\xC3\xA9", false, "E9"},     // U+00E9
      {"\xC5\x81", false, "41"},     // U+0141: its low byte, as the wire format says
  };
  for (auto& C : Cases) {
    TozrBytes Out;
    // The conversion works on characters and not on UTF-8 bytes: the two bytes C3 A9 are one
    // character, U+00E9, and give the one byte E9.
    EXPECT_EQ(EncodeOBEXLowBytes(C.Utf8, C.Terminate, Out), OZR_ERROR_NONE);
    EXPECT_EQ(ToHex(Out), Norm(C.Hex)) << C.Utf8;
  }
}

// Each pair of digits makes one byte, high digit first, so 32 digits give 16 bytes. Empty text is
// valid and adds nothing.
TEST(OBEXHex, DigitPairsOfEitherCase) {
  TozrBytes Out;
  EXPECT_EQ(EncodeOBEXHex("F9EC7BC4953C11D2984E525400DC9E09", Out), OZR_ERROR_NONE);
  EXPECT_EQ(ToHex(Out), "F9 EC 7B C4 95 3C 11 D2 98 4E 52 54 00 DC 9E 09");
  Out.clear();
  EXPECT_EQ(EncodeOBEXHex("0aBf", Out), OZR_ERROR_NONE);
  EXPECT_EQ(ToHex(Out), "0A BF");
  Out.clear();
  EXPECT_EQ(EncodeOBEXHex("", Out), OZR_ERROR_NONE);
  EXPECT_TRUE(Out.empty());
}

// The encoder is stricter than the Hex helper of these tests, which takes spaces between bytes:
// any separator or prefix is refused here. Both "0G" and "G0" are listed because each digit of a
// pair has to be checked on its own.
TEST(OBEXHex, MalformedTargetTextIsRefused) {
  const char* Bad[] = {"F", "F9E", "0G", "G0", "F9 EC", "F9-EC", "0x12", "\xC3\xA9"};
  for (auto* B : Bad) {
    // The byte 7 has to survive, so a pair that was good, like the F9 in "F9E", must not stay
    // behind after the failure.
    TozrBytes Out{7};
    EXPECT_EQ(EncodeOBEXHex(B, Out), OZR_ERROR_INVALID_ARGUMENT) << B;
    EXPECT_EQ(Out, TozrBytes{7});
  }
}

TEST(OBEXConnectFields, EncodeAndDecode) {
  TozrOBEXConnectFields F;
  // Only the packet size is set, so the leading 10 00 expected below are the defaults of the
  // version and flags. The size goes out high byte first: 0x1000 becomes 10 00.
  F.MaxPacketSize = 0x1000;
  auto Bytes = EncodeOBEXConnectFields(F);
  EXPECT_EQ(ToHex(TozrByteSpan(Bytes)), "10 00 10 00");
  TozrOBEXConnectFields G;
  ASSERT_TRUE(DecodeOBEXConnectFields(Hex("11 01 FF FE"), G));
  EXPECT_EQ(G.Version, 0x11);
  EXPECT_EQ(G.Flags, 0x01);
  EXPECT_EQ(G.MaxPacketSize, 0xFFFE);
  // Three bytes are one short of the four needed. The size read by the call before must still be
  // there, so a failed decode does not overwrite it.
  EXPECT_FALSE(DecodeOBEXConnectFields(Hex("10 00 10"), G));
  EXPECT_EQ(G.MaxPacketSize, 0xFFFE);
}

// ---------------------------------------------------------------------------------------
// General layer: the packet writer

TEST(OBEXPacketWriter, BuildsResponsesAndRequestsByteForByte) {
  const TozrBytes FolderBrowsing = Hex("F9EC7BC4953C11D2984E525400DC9E09");
  TozrOBEXConnectFields Fields;
  Fields.MaxPacketSize = 0xFFFE;
  const auto ConnectFields = EncodeOBEXConnectFields(Fields);
  const auto SetPathFields = std::array<uint8_t, 2>{0x02, 0x00};
  const TozrBytes Data = Hex("01 02 03");

  // Each expected length counts the whole packet. For the first row that is 3 for the frame, 4 for
  // the fixed fields, 5 for the Connection Id and 19 for Who (3 plus 16 bytes), which makes 31 or
  // 0x1F.
  struct Case {
    const char* What;
    // Starts empty and is filled by the calls below, which address the rows by index, so a row
    // that is added or moved needs its call changed with it.
    TozrBytes Packet;
    const char* Hex;
  } Cases[] = {
      {"CONNECT success with Connection Id and Who", {}, "A0 00 1F 10 00 FF FE CB 00 00 00 01 4A 00 13 F9 EC 7B C4 95 3C 11 D2 98 4E 52 54 00 DC 9E 09"},
      {"continue with Body", {}, "90 00 09 48 00 06 01 02 03"},
      {"final with Length and empty End-of-Body", {}, "A0 00 0B C3 00 00 00 03 49 00 03"},
      {"bare Not Found", {}, "C4 00 03"},
      {"SETPATH with Name", {}, "85 00 0C 02 00 01 00 07 00 61 00 00"},
      {"one-byte header", {}, "A0 00 05 97 2A"},
  };
  // Headers go out in the order of the calls, and the length field can be known only in Finish,
  // once all of them are in. The fixed fields are handed to the constructor because they have to
  // precede every header.
  ASSERT_EQ(TozrOBEXPacketWriter(OBEX_RSP_SUCCESS, ConnectFields)
                .FourBytes(OBEX_HDR_CONNECTION_ID, 1)
                .Bytes(OBEX_HDR_WHO, FolderBrowsing)
                .Finish(Cases[0].Packet),
            OZR_ERROR_NONE);
  ASSERT_EQ(TozrOBEXPacketWriter(OBEX_RSP_CONTINUE).Bytes(OBEX_HDR_BODY, Data).Finish(Cases[1].Packet),
            OZR_ERROR_NONE);
  // An empty byte sequence still takes its three bytes, 49 00 03. That is how the end of the data
  // is marked when no data is left to send.
  ASSERT_EQ(TozrOBEXPacketWriter(OBEX_RSP_SUCCESS)
                .FourBytes(OBEX_HDR_LENGTH, 3)
                .Bytes(OBEX_HDR_END_OF_BODY, {})
                .Finish(Cases[2].Packet),
            OZR_ERROR_NONE);
  ASSERT_EQ(TozrOBEXPacketWriter(OBEX_RSP_NOT_FOUND).Finish(Cases[3].Packet), OZR_ERROR_NONE);
  ASSERT_EQ(TozrOBEXPacketWriter(OBEX_OP_SETPATH, SetPathFields).Text(OBEX_HDR_NAME, "a").Finish(Cases[4].Packet),
            OZR_ERROR_NONE);
  ASSERT_EQ(TozrOBEXPacketWriter(OBEX_RSP_SUCCESS).Byte(0x97, 0x2A).Finish(Cases[5].Packet), OZR_ERROR_NONE);
  for (auto& C : Cases) EXPECT_EQ(ToHex(C.Packet), Norm(C.Hex)) << C.What;
}

// The writer reports no error from the chained calls themselves. It remembers the first failure
// and Finish returns it, so a chain needs just one check at its end.
TEST(OBEXPacketWriter, RefusesWrongKindsOversizeAndBadTextWithStickyError) {
  TozrBytes Packet{9};
  // Body is a byte sequence, not a four-byte quantity; the later good call changes nothing.
  EXPECT_EQ(TozrOBEXPacketWriter(OBEX_RSP_SUCCESS).FourBytes(OBEX_HDR_BODY, 1).Byte(0x97, 1).Finish(Packet),
            OZR_ERROR_INVALID_ARGUMENT);
  // Finish clears the packet on failure. The 9 it held before must not be left there to be sent by
  // mistake.
  EXPECT_TRUE(Packet.empty());
  // The method has to match the kind given by the identifier's top two bits: Length is a four-byte
  // quantity, so Byte refuses it, and Type is a byte sequence, so Text, which writes UTF-16,
  // refuses it as well.
  EXPECT_EQ(TozrOBEXPacketWriter(OBEX_RSP_SUCCESS).Byte(OBEX_HDR_LENGTH, 1).Finish(Packet),
            OZR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(TozrOBEXPacketWriter(OBEX_RSP_SUCCESS).Text(OBEX_HDR_TYPE, "a").Finish(Packet),
            OZR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(TozrOBEXPacketWriter(OBEX_RSP_SUCCESS).Text(OBEX_HDR_NAME, "\xC3").Finish(Packet),
            OZR_ERROR_INVALID_ARGUMENT);

  // The largest packet is 65535 bytes: a 3-byte frame and a 65532-byte Body header.
  TozrBytes Value(65535 - 6, 0xAB);
  ASSERT_EQ(TozrOBEXPacketWriter(OBEX_RSP_CONTINUE).Bytes(OBEX_HDR_BODY, Value).Finish(Packet), OZR_ERROR_NONE);
  ASSERT_EQ(Packet.size(), 65535u);
  // Both length fields count their own frame: FF FF is the packet with its 3 bytes, FF FC (65532)
  // the Body header with its own 3 plus 65529 bytes of data.
  EXPECT_EQ(ToHex(TozrByteSpan(Packet).first(6)), "90 FF FF 48 FF FC");
  // One more byte would make the packet 65536 bytes long, which a 16-bit length field cannot
  // express. It has to be refused, since a wrapped length would read as 0.
  Value.push_back(0xAB);
  EXPECT_EQ(TozrOBEXPacketWriter(OBEX_RSP_CONTINUE).Bytes(OBEX_HDR_BODY, Value).Finish(Packet),
            OZR_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(Packet.empty());
  // A header that fits on its own but not in the packet.
  EXPECT_EQ(TozrOBEXPacketWriter(OBEX_RSP_CONTINUE)
                .Bytes(OBEX_HDR_BODY, TozrBytes(40000))
                .Bytes(OBEX_HDR_BODY, TozrBytes(40000))
                .Finish(Packet),
            OZR_ERROR_INVALID_ARGUMENT);
  // A Name whose header would pass 65535 bytes.
  EXPECT_EQ(TozrOBEXPacketWriter(OBEX_OP_PUT).Text(OBEX_HDR_NAME, std::string(40000, 'a')).Finish(Packet),
            OZR_ERROR_INVALID_ARGUMENT);
}

// ---------------------------------------------------------------------------------------
// General layer: reading packets

namespace {

// One header as the walk saw it. The value is kept as hex text, a copy that no longer depends on
// the packet's buffer.
struct WalkedHeader {
  uint8_t Id;
  // Bytes the whole header takes up in the packet, identifier and any length field included: 5 for
  // a Connection Id, whose value has 4.
  size_t Size;
  std::string Value;
};

// Collects the headers of a region in packet order. The status is handed back separately because
// the end of the loop only says that the walk is over, not whether it ended well.
std::vector<WalkedHeader> Walk(TozrByteSpan Headers, TozrOBEXParseStatus& Status) {
  std::vector<WalkedHeader> Out;
  TozrOBEXHeaderReader R(Headers);
  TozrOBEXHeader H;
  while (R.Next(H)) Out.push_back({H.Id, H.Size, ToHex(H.Value)});
  // Must be read after the loop, when the reader has reached the end of the region.
  Status = R.Status();
  return Out;
}

// Response shapes as a folder-browsing server sends them.
const char* const kConnectOK =
    "A0 00 1F 10 00 FF FE CB 00 00 00 01 4A 00 13 F9 EC 7B C4 95 3C 11 D2 98 4E 52 54 00 DC 9E 09";
// The parts add up to the length field: 3 for the frame, 5 for Length and 8 for a Body of 5 bytes
// give 16 or 0x10.
const char* const kGetContinue = "90 00 10 C3 00 00 00 06 48 00 08 61 62 63 64 65";
const char* const kGetFinal = "A0 00 0A 49 00 07 66 0A 0D 0A";
const char* const kNotFound = "C4 00 03";

}  // namespace

TEST(OBEXPacketParse, SplitsFrameFixedFieldsAndHeaders) {
  TozrOBEXPacketView V;
  TozrBytes P = Hex(kConnectOK);
  // The caller has to say how many fixed bytes to expect, because a response does not: 0xA0
  // answers a CONNECT, where four bytes follow the frame, as well as a GET, where headers follow
  // at once. With 0 here the 10 00 FF FE would be read as a header.
  ASSERT_EQ(ParseOBEXPacket(P, OBEX_CONNECT_FIELDS_SIZE, V), TozrOBEXParseStatus::psOK);
  EXPECT_EQ(V.Code, OBEX_RSP_SUCCESS);
  EXPECT_EQ(V.Length, 31);
  EXPECT_EQ(ToHex(V.FixedFields), "10 00 FF FE");
  TozrOBEXParseStatus S;
  auto H = Walk(V.Headers, S);
  EXPECT_EQ(S, TozrOBEXParseStatus::psOK);
  ASSERT_EQ(H.size(), 2u);
  EXPECT_EQ(H[0].Id, OBEX_HDR_CONNECTION_ID);
  EXPECT_EQ(H[0].Size, 5u);
  EXPECT_EQ(H[0].Value, "00 00 00 01");
  EXPECT_EQ(H[1].Id, OBEX_HDR_WHO);
  EXPECT_EQ(H[1].Size, 19u);

  // A request: SETPATH with its two fixed fields.
  P = Hex("85 00 0C 02 00 01 00 07 00 61 00 00");
  // For a request the opcode itself settles the number of fixed bytes: P[0] is 0x85, SETPATH,
  // which gives 2.
  ASSERT_EQ(ParseOBEXPacket(P, OBEXRequestFieldsSize(P[0]), V), TozrOBEXParseStatus::psOK);
  EXPECT_EQ(ToHex(V.FixedFields), "02 00");
  H = Walk(V.Headers, S);
  ASSERT_EQ(H.size(), 1u);
  std::string Name;
  TozrOBEXHeader Found;
  bool Has;
  ASSERT_EQ(FindOBEXHeader(V.Headers, OBEX_HDR_NAME, Has, Found), TozrOBEXParseStatus::psOK);
  // The found header is meaningful only when the flag is set, so the test stops here if it is not.
  ASSERT_TRUE(Has);
  EXPECT_EQ(DecodeOBEXUnicode(Found.Value, Name), OZR_ERROR_NONE);
  EXPECT_EQ(Name, "a");

  // Bytes past the length field belong to the next packet.
  P = Hex(std::string(kNotFound) + "A0 00 03");
  // The buffer holds six bytes but the length field says 3. The second packet must neither cause
  // an error nor show up as headers of the first.
  ASSERT_EQ(ParseOBEXPacket(P, 0, V), TozrOBEXParseStatus::psOK);
  EXPECT_EQ(V.Length, 3);
  EXPECT_TRUE(V.Headers.empty());
}

TEST(OBEXPacketParse, StepsOverEveryKindAndQuantitiesReadBigEndian) {
  // One-byte quantity, Unicode Name, Count, byte sequence Type, Connection Id.
  TozrBytes P = Hex("A0 00 1B 97 2A 01 00 07 00 61 00 00 C0 12 34 56 78 42 00 05 61 00 CB 00 00 00 07");
  TozrOBEXParseStatus S;
  TozrOBEXPacketView V;
  ASSERT_EQ(ParseOBEXPacket(P, 0, V), TozrOBEXParseStatus::psOK);
  auto H = Walk(V.Headers, S);
  ASSERT_EQ(H.size(), 5u);
  // A second, independent reader over the same region. Walk keeps neither offsets nor quantities,
  // so they are checked here header by header.
  TozrOBEXHeaderReader R(V.Headers);
  TozrOBEXHeader X;
  // The Name and Type rows expect 0: Quantity has a number to give only for the one-byte and
  // four-byte kinds.
  const uint32_t Quantities[] = {0x2A, 0, 0x12345678, 0, 7};
  // Offsets count from the start of the header region, not of the packet. The header sizes 2, 7, 5
  // and 5 add up to 2, 9, 14 and 19.
  const size_t Offsets[] = {0, 2, 9, 14, 19};
  for (int I = 0; I < 5; ++I) {
    ASSERT_TRUE(R.Next(X));
    EXPECT_EQ(X.Quantity(), Quantities[I]) << I;
    EXPECT_EQ(X.Offset, Offsets[I]) << I;
  }
  // One call past the last header returns false while the status stays psOK, which is what marks a
  // clean end.
  EXPECT_FALSE(R.Next(X));
  EXPECT_EQ(R.Status(), TozrOBEXParseStatus::psOK);
}

TEST(OBEXFindHeader, FirstMatchOfOneOrTwoIdentifiers) {
  TozrOBEXPacketView V;
  TozrBytes P = Hex("90 00 14 48 00 05 61 62 49 00 04 63 48 00 04 64 CB 00 00 00");
  // ^ deliberately broken at the end: a Connection Id cut short.
  EXPECT_EQ(ParseOBEXPacket(P, 0, V), TozrOBEXParseStatus::psHeaderOverrun);
  P = Hex("90 00 10 48 00 05 61 62 49 00 04 63 48 00 04 64");
  ASSERT_EQ(ParseOBEXPacket(P, 0, V), TozrOBEXParseStatus::psOK);
  bool Found;
  TozrOBEXHeader H;
  ASSERT_EQ(FindOBEXHeader(V.Headers, OBEX_HDR_END_OF_BODY, Found, H), TozrOBEXParseStatus::psOK);
  ASSERT_TRUE(Found);
  EXPECT_EQ(ToHex(H.Value), "63");
  // With two identifiers the earliest header that has either of them is taken: the Body 61 62 at
  // the front, not the End-of-Body behind it nor the second Body with 64.
  ASSERT_EQ(FindOBEXHeader(V.Headers, OBEX_HDR_BODY, OBEX_HDR_END_OF_BODY, Found, H), TozrOBEXParseStatus::psOK);
  ASSERT_TRUE(Found);
  EXPECT_EQ(ToHex(H.Value), "61 62");
  // A header that is not there is no error. The status stays psOK and only the flag tells, so
  // callers have to look at both.
  ASSERT_EQ(FindOBEXHeader(V.Headers, OBEX_HDR_LENGTH, Found, H), TozrOBEXParseStatus::psOK);
  EXPECT_FALSE(Found);
}

// One named case per class of malformed input.
TEST(OBEXPacketParse, MalformedPacketsAreRefusedWithTheirClass) {
  using PS = TozrOBEXParseStatus;
  // The classes differ in which length is wrong. psShortPacket means that the length field is
  // below 3 plus the fixed bytes, psTruncated that the buffer ends before the packet does,
  // psBadHeaderLength that a header claims fewer than its own 3 bytes, and psHeaderOverrun that it
  // claims more than the region has. In the last row the buffer does hold the 6 bytes the header
  // asks for, but only 3 of them lie inside its packet.
  struct Case {
    const char* What;
    const char* Hex;
    // Fixed bytes expected after the frame. With 4 the shortest valid packet is 7 bytes, so a
    // length field of 6 is psShortPacket.
    size_t Fixed;
    PS Status;
  } Cases[] = {
      {"empty buffer", "", 0, PS::psTruncated},
      {"two bytes", "A0 00", 0, PS::psTruncated},
      {"length field below 3", "A0 00 02", 0, PS::psShortPacket},
      {"length field 0", "A0 00 00 CB 00 00 00 01", 0, PS::psShortPacket},
      {"CONNECT response of 3 bytes", "A0 00 03", 4, PS::psShortPacket},
      {"CONNECT response of 6 bytes", "A0 00 06 10 00 10", 4, PS::psShortPacket},
      {"SETPATH of 4 bytes", "85 00 04 02", 2, PS::psShortPacket},
      {"fewer bytes than the length field", "A0 00 10 CB 00 00 00 01", 0, PS::psTruncated},
      {"header length 0", "90 00 06 48 00 00", 0, PS::psBadHeaderLength},
      {"header length 2", "90 00 08 48 00 02 61 62", 0, PS::psBadHeaderLength},
      {"unicode header length 1", "90 00 06 01 00 01", 0, PS::psBadHeaderLength},
      {"header past the packet end", "90 00 08 48 00 07 61 62", 0, PS::psHeaderOverrun},
      {"header length 0xFFFF", "90 00 08 48 FF FF 61 62", 0, PS::psHeaderOverrun},
      {"three bytes of a four-byte quantity", "A0 00 06 CB 00 00", 0, PS::psHeaderOverrun},
      {"four-byte quantity cut", "A0 00 07 CB 00 00 00", 0, PS::psHeaderOverrun},
      {"header past its packet into the next one", "90 00 06 48 00 06 A0 00 03", 0, PS::psHeaderOverrun},
  };
  for (auto& C : Cases) {
    TozrOBEXPacketView V;
    // A value that no row uses as its code, so the 0 expected below can only come from the parser
    // resetting the view.
    V.Code = 0x55;
    EXPECT_EQ(ParseOBEXPacket(Hex(C.Hex), C.Fixed, V), C.Status) << C.What;
    EXPECT_EQ(V.Code, 0) << C.What << ": the view is reset on failure";
  }
}

// Some peers pad a packet after its last header: one or two bytes cannot be any header
// but a whole one-byte quantity, so they end the walk as padding.
// Without Length the opening packet carries the first data, up to the peer's packet size.
TEST(OBEXPutSizing, OpeningPacketWithoutLengthCarriesData) {
  // A size of 1 << 32 does not fit the four-byte Length, so the opening packet goes out without
  // that header: 3 bytes of frame, 5 of Connection Id and 7 of Name, 15 in all.
  TozrBytes P;
  ASSERT_EQ(BuildOBEXPutOpenRequest("a", "", "", false, 1ull << 32, 1, P), OZR_ERROR_NONE);
  EXPECT_EQ(ToHex(P), Norm("02 00 0F CB 00 00 00 01 01 00 07 00 61 00 00"));
  // The room is what the peer's packet size leaves after the packet so far and the 3 bytes that
  // frame a Body header: 255 - 15 - 3 = 237. At a size of 18 those 3 bytes use up the rest, and
  // the room is 0.
  EXPECT_EQ(OBEXPutOpenBodyRoom(P.size(), 255), 255u - 15 - 3);
  EXPECT_EQ(OBEXPutOpenBodyRoom(P.size(), 18), 0u);
  const TozrBytes Data(255 - 15 - 3, 0x5A);
  // One byte more than the room is refused, and so is an empty Body. Both refusals must leave the
  // packet as it was, which the size of 15 below confirms, so the valid call after them can still
  // extend it.
  EXPECT_EQ(AddOBEXPutOpenBody(P, TozrBytes(Data.size() + 1, 0x5A), 255), OZR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(AddOBEXPutOpenBody(P, {}, 255), OZR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(P.size(), 15u);
  ASSERT_EQ(AddOBEXPutOpenBody(P, Data, 255), OZR_ERROR_NONE);
  // 15 + 3 + 237 fills the peer's packet size exactly. The length field has to be updated along
  // with it, or the reader below would not find the Body.
  ASSERT_EQ(P.size(), 255u);
  TozrOBEXBodyResponse R;  // the reader walks a request as well
  ASSERT_EQ(ReadOBEXBodyResponse(P, R), TozrOBEXParseStatus::psOK);
  EXPECT_FALSE(R.HasLength);
  ASSERT_EQ(R.Bodies.size(), 1u);
  EXPECT_EQ(TozrBytes(R.Bodies[0].begin(), R.Bodies[0].end()), Data);
}

TEST(OBEXParsePacket, OneOrTwoTrailingBytesArePadding) {
  // One or two bytes left over are too few for any header with a length field or a four-byte
  // quantity, so they count as padding. The exception is the last row: 97 01 is a complete
  // one-byte header. Three left-over bytes are no longer padding: CB 00 00 is refused as an
  // overrun in the table of malformed packets.
  struct Case {
    const char* What;
    const char* Hex;
    size_t Headers;
    size_t Padding;
  } Cases[] = {
      {"one zero byte after End of Body", "A0 00 08 49 00 04 61 00", 1, 1},
      {"two zero bytes after End of Body", "A0 00 09 49 00 04 61 00 00", 1, 2},
      {"identifier alone", "90 00 04 48", 0, 1},
      {"identifier and half its length", "90 00 05 48 00", 0, 2},
      {"one byte of a one-byte quantity", "A0 00 04 97", 0, 1},
      {"two bytes of a four-byte quantity", "A0 00 09 49 00 04 61 CB 00", 1, 2},
      {"a whole one-byte quantity is a header", "A0 00 05 97 01", 1, 0},
  };
  for (auto& C : Cases) {
    const TozrBytes P = Hex(C.Hex);
    TozrOBEXPacketView V;
    ASSERT_EQ(ParseOBEXPacket(P, 0, V), TozrOBEXParseStatus::psOK) << C.What;
    EXPECT_EQ(V.Padding, C.Padding) << C.What;
    // The parser and the reader each report the padding and must agree on it. The padding must
    // also not turn the reader's final status into an error.
    TozrOBEXHeaderReader R(V.Headers);
    TozrOBEXHeader H;
    size_t N = 0;
    while (R.Next(H)) ++N;
    EXPECT_EQ(N, C.Headers) << C.What;
    EXPECT_EQ(R.Status(), TozrOBEXParseStatus::psOK) << C.What;
    EXPECT_EQ(R.Padding(), C.Padding) << C.What;
  }
}

TEST(OBEXFindHeader, ADamagedRegionYieldsNothingEvenAfterAMatch) {
  // Starts as true so that the false expected below has to be written by the function.
  bool Found = true;
  TozrOBEXHeader H;
  // The Connection Id at the front is intact and matches, but the Body behind it claims a length
  // of 1. The search therefore has to check the whole region before it reports a match, and cannot
  // stop at the first hit.
  EXPECT_EQ(FindOBEXHeader(Hex("CB 00 00 00 01 48 00 01"), OBEX_HDR_CONNECTION_ID, Found, H),
            TozrOBEXParseStatus::psBadHeaderLength);
  EXPECT_FALSE(Found);
  EXPECT_EQ(FindOBEXHeader(Hex("CB 00 00 00 01 48 00 09 00"), OBEX_HDR_CONNECTION_ID, Found, H),
            TozrOBEXParseStatus::psHeaderOverrun);
  EXPECT_FALSE(Found);
}

// Every strict prefix of a valid response is refused as truncated; none is read beyond.
TEST(OBEXPacketParse, EveryTruncatedPrefixOfAValidResponse) {
  struct Case {
    const char* Hex;
    size_t Fixed;
  } Cases[] = {{kConnectOK, 4}, {kGetContinue, 0}, {kGetFinal, 0}, {kNotFound, 0}};
  for (auto& C : Cases) {
    const TozrBytes Full = Hex(C.Hex);
    TozrOBEXPacketView V;
    ASSERT_EQ(ParseOBEXPacket(Full, C.Fixed, V), TozrOBEXParseStatus::psOK) << C.Hex;
    // Below 3 bytes the length field itself is incomplete; from 3 on it is intact and names more
    // bytes than there are. Both have to give psTruncated, even where the cut falls inside a
    // header, because the packet's size is checked before its headers.
    for (size_t N = 0; N < Full.size(); ++N) {
      // A copy of exactly N bytes, so that the sanitizers see any read past it.
      const TozrBytes Prefix(Full.begin(), Full.begin() + N);
      EXPECT_EQ(ParseOBEXPacket(Prefix, C.Fixed, V), TozrOBEXParseStatus::psTruncated) << C.Hex << " / " << N;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Requests of the OBEX client

namespace {

// A complete Type header: 0x19 is 25, made up of 3 bytes of frame, the 21 characters of
// x-obex/folder-listing and a zero byte.
const char* const kDirType = "42 00 19 78 2D 6F 62 65 78 2F 66 6F 6C 64 65 72 2D 6C 69 73 74 69 6E 67 00";
// Only the 16 bytes of the value. The rows put the identifier and length, 46 00 13, in front of
// it.
const char* const kFolderBrowsing = "F9 EC 7B C4 95 3C 11 D2 98 4E 52 54 00 DC 9E 09";
// Built from a count because a string made from a literal would end at the first zero byte and
// come out empty.
const std::string kNUL(1, '\0');

}  // namespace

TEST(OBEXRequests, EveryLayoutByteForByte) {
  const std::string FTP(OBEX_FOLDER_BROWSING_TARGET);
  // Several rules show across the rows. A connection id of 0 means no such header, and any other
  // value puts it before all other headers. Type ends in a zero byte, while Target and Who do not.
  // Dir sends an empty Name, 01 00 03, but a Get without a name sends none. SetPath sends an empty
  // Name for "\\" and for ".." no Name but the flags byte 03. Length is left out once the size
  // passes 0xFFFFFFFF.
  struct Case {
    const char* What;
    // Wraps one builder call with its arguments, so that builders with different signatures can
    // share a table. Rows that use FTP capture it by reference and must not outlive this test.
    std::function<TozrError(TozrBytes&)> Build;
    std::string Hex;
  } Cases[] = {
      {"Connect, File Transfer defaults",
       [&](TozrBytes& P) { return BuildOBEXConnectRequest(4096, FTP, false, "", false, P); },
       std::string("80 00 1A 10 00 10 00 46 00 13") + kFolderBrowsing},
      {"Connect, no Target or Who", [](TozrBytes& P) { return BuildOBEXConnectRequest(4096, "", true, "", true, P); },
       "80 00 07 10 00 10 00"},
      {"Connect, largest packet size", [](TozrBytes& P) { return BuildOBEXConnectRequest(0xFFFF, "", false, "", false, P); },
       "80 00 07 10 00 FF FF"},
      {"Connect, Target as text", [](TozrBytes& P) { return BuildOBEXConnectRequest(4096, "ABC", true, "", false, P); },
       "80 00 0D 10 00 10 00 46 00 06 41 42 43"},
      {"Connect, Target and Who as text",
       [&](TozrBytes& P) { return BuildOBEXConnectRequest(4096, FTP, false, "Telvora", true, P); },
       std::string("80 00 24 10 00 10 00 46 00 13") + kFolderBrowsing + "4A 00 0A 54 65 6C 76 6F 72 61"},
      {"Connect, Who in lower-case hex", [](TozrBytes& P) { return BuildOBEXConnectRequest(4096, "", false, "0a0b", false, P); },
       "80 00 0C 10 00 10 00 4A 00 05 0A 0B"},

      {"Delete", [](TozrBytes& P) { return BuildOBEXDeleteRequest("a.txt", 0, P); },
       "82 00 12 01 00 0F 00 61 00 2E 00 74 00 78 00 74 00 00"},
      {"Delete with CI", [](TozrBytes& P) { return BuildOBEXDeleteRequest("a.txt", 0x12345678, P); },
       "82 00 17 CB 12 34 56 78 01 00 0F 00 61 00 2E 00 74 00 78 00 74 00 00"},
      {"Delete of a name already ending in U+0000", [](TozrBytes& P) { return BuildOBEXDeleteRequest("ab" + kNUL, 0, P); },
       "82 00 0C 01 00 09 00 61 00 62 00 00"},
      {"Delete, non-ASCII name", [](TozrBytes& P) { return BuildOBEXDeleteRequest("\xC3\xA9", 0, P); },
       "82 00 0A 01 00 07 00 E9 00 00"},

      {"Dir", [](TozrBytes& P) { return BuildOBEXDirRequest(0, P); }, std::string("83 00 1F") + kDirType + "01 00 03"},
      {"Dir with CI", [](TozrBytes& P) { return BuildOBEXDirRequest(1, P); },
       std::string("83 00 24 CB 00 00 00 01") + kDirType + "01 00 03"},

      {"Get by name", [](TozrBytes& P) { return BuildOBEXGetRequest("a.txt", "", "", false, 0, P); },
       "83 00 12 01 00 0F 00 61 00 2E 00 74 00 78 00 74 00 00"},
      {"Get by type only: no Name header", [](TozrBytes& P) { return BuildOBEXGetRequest("", "text/x-vcard", "", false, 0, P); },
       "83 00 13 42 00 10 74 65 78 74 2F 78 2D 76 63 61 72 64 00"},
      {"Get with CI, Type, Who and Name",
       [](TozrBytes& P) { return BuildOBEXGetRequest("a", "image/jpeg", "Telvora", true, 7, P); },
       "83 00 27 CB 00 00 00 07 42 00 0E 69 6D 61 67 65 2F 6A 70 65 67 00 4A 00 0A 54 65 6C 76 6F 72 61 01 00 07 00 61 00 00"},
      {"Continuation", [](TozrBytes& P) { return BuildOBEXContinueRequest(0, P); }, "83 00 03"},
      {"Continuation with CI", [](TozrBytes& P) { return BuildOBEXContinueRequest(1, P); }, "83 00 08 CB 00 00 00 01"},

      {"Put opening", [](TozrBytes& P) { return BuildOBEXPutOpenRequest("a.txt", "", "", false, 10000, 0, P); },
       "02 00 17 C3 00 00 27 10 01 00 0F 00 61 00 2E 00 74 00 78 00 74 00 00"},
      {"Put opening with CI, Type, Who and no Name",
       [](TozrBytes& P) { return BuildOBEXPutOpenRequest("", "text/plain", "0102", false, 1, 1, P); },
       "02 00 20 CB 00 00 00 01 42 00 0E 74 65 78 74 2F 70 6C 61 69 6E 00 4A 00 05 01 02 C3 00 00 00 01"},
      {"Put opening, largest Length", [](TozrBytes& P) { return BuildOBEXPutOpenRequest("a", "", "", false, 0xFFFFFFFF, 0, P); },
       "02 00 0F C3 FF FF FF FF 01 00 07 00 61 00 00"},
      {"Put opening of 4 GiB: no Length header",
       [](TozrBytes& P) { return BuildOBEXPutOpenRequest("a", "", "", false, 0x100000000ull, 0, P); },
       "02 00 0A 01 00 07 00 61 00 00"},
      {"Put closing", [](TozrBytes& P) { return BuildOBEXPutCloseRequest(0, P); }, "82 00 06 49 00 03"},
      {"Put closing with CI", [](TozrBytes& P) { return BuildOBEXPutCloseRequest(1, P); }, "82 00 0B CB 00 00 00 01 49 00 03"},

      {"SetPath into a folder", [](TozrBytes& P) { return BuildOBEXSetPathRequest("a", 0, P); },
       "85 00 0C 02 00 01 00 07 00 61 00 00"},
      {"SetPath into a folder with CI", [](TozrBytes& P) { return BuildOBEXSetPathRequest("a", 1, P); },
       "85 00 11 02 00 CB 00 00 00 01 01 00 07 00 61 00 00"},
      {"SetPath to the root", [](TozrBytes& P) { return BuildOBEXSetPathRequest("\\", 0, P); }, "85 00 08 02 00 01 00 03"},
      {"SetPath to the root with CI", [](TozrBytes& P) { return BuildOBEXSetPathRequest("\\", 1, P); },
       "85 00 0D 02 00 CB 00 00 00 01 01 00 03"},
      {"SetPath to the parent", [](TozrBytes& P) { return BuildOBEXSetPathRequest("..", 0, P); }, "85 00 05 03 00"},
      {"SetPath to the parent with CI", [](TozrBytes& P) { return BuildOBEXSetPathRequest("..", 1, P); },
       "85 00 0A 03 00 CB 00 00 00 01"},
      {"MakeDir", [](TozrBytes& P) { return BuildOBEXMakeDirRequest("a", 0, P); }, "85 00 0C 00 00 01 00 07 00 61 00 00"},
      {"MakeDir with CI", [](TozrBytes& P) { return BuildOBEXMakeDirRequest("a", 1, P); },
       "85 00 11 00 00 CB 00 00 00 01 01 00 07 00 61 00 00"},
      {"Abort", [](TozrBytes& P) { return BuildOBEXAbortRequest(0, P); }, "FF 00 03"},
      {"Abort with CI", [](TozrBytes& P) { return BuildOBEXAbortRequest(0xFFFFFFFF, P); }, "FF 00 08 CB FF FF FF FF"},
  };
  for (auto& C : Cases) {
    TozrBytes Packet{0xEE, 0xEE};  // replaced, not appended to
    ASSERT_EQ(C.Build(Packet), OZR_ERROR_NONE) << C.What;
    EXPECT_EQ(ToHex(Packet), Norm(C.Hex)) << C.What;
    // Every request reads back as one well-formed packet whose length field is its size.
    TozrOBEXPacketView V;
    // The first byte picks the number of fixed bytes to skip: 4 for 0x80, 2 for 0x85 and 0 for the
    // other opcodes in the table. The ASSERT above stops the test before an empty packet could be
    // indexed.
    EXPECT_EQ(ParseOBEXPacket(Packet, OBEXRequestFieldsSize(Packet[0]), V), TozrOBEXParseStatus::psOK) << C.What;
    EXPECT_EQ(V.Length, Packet.size()) << C.What;
  }
}

TEST(OBEXRequests, RefusedValuesLeaveThePacketEmpty) {
  // Who and a connection id are not enough to say which object is meant, so a Get or Put needs a
  // Name or a Type. The name of 40000 letters fails on size alone: at two bytes each it takes
  // 80000 bytes before terminator and frame.
  struct Case {
    const char* What;
    std::function<TozrError(TozrBytes&)> Build;
    TozrError Error;
  } Cases[] = {
      {"Target with an odd digit count", [](TozrBytes& P) { return BuildOBEXConnectRequest(4096, "F9E", false, "", false, P); },
       OZR_ERROR_INVALID_ARGUMENT},
      {"Target with a non-digit", [](TozrBytes& P) { return BuildOBEXConnectRequest(4096, "F9EX", false, "", false, P); },
       OZR_ERROR_INVALID_ARGUMENT},
      {"Who with an odd digit count", [](TozrBytes& P) { return BuildOBEXGetRequest("a", "", "123", false, 0, P); },
       OZR_ERROR_INVALID_ARGUMENT},
      {"Who with a non-digit", [](TozrBytes& P) { return BuildOBEXPutOpenRequest("a", "", "zz", false, 1, 0, P); },
       OZR_ERROR_INVALID_ARGUMENT},
      {"Get with neither Name nor Type", [](TozrBytes& P) { return BuildOBEXGetRequest("", "", "AB", true, 1, P); },
       OZR_ERROR_INVALID_ARGUMENT},
      {"Put with neither Name nor Type", [](TozrBytes& P) { return BuildOBEXPutOpenRequest("", "", "", false, 5, 1, P); },
       OZR_ERROR_INVALID_ARGUMENT},
      {"Name that is not UTF-8", [](TozrBytes& P) { return BuildOBEXDeleteRequest("a\xFF", 0, P); }, OZR_ERROR_INVALID_ARGUMENT},
      {"Type that is not UTF-8", [](TozrBytes& P) { return BuildOBEXGetRequest("", "\xC3", "", false, 0, P); },
       OZR_ERROR_INVALID_ARGUMENT},
      {"Name too long for one packet", [](TozrBytes& P) { return BuildOBEXMakeDirRequest(std::string(40000, 'a'), 0, P); },
       OZR_ERROR_INVALID_ARGUMENT},
  };
  for (auto& C : Cases) {
    TozrBytes Packet{0xEE};
    EXPECT_EQ(C.Build(Packet), C.Error) << C.What;
    // The packet held a byte before the call, so a builder that only returns an error without
    // clearing it fails here.
    EXPECT_TRUE(Packet.empty()) << C.What;
  }
}

namespace {

// One packet of a simulated Put: its full length on the wire and how many bytes of the object it
// carried. Data is 0 for the closing packet.
struct SentPacket {
  size_t Length;
  size_t Data;
};

// Sends an object of N bytes as the Put engine does and records every packet after the
// opening one; checks that the data went out in order.
std::vector<SentPacket> SendObject(size_t N, uint16_t P, uint32_t ConnectionID) {
  TozrBytes Object(N);
  // The pattern repeats only every 256 bytes, since 7 is odd. A full chunk of 4085 bytes is no
  // multiple of 256, so a chunk that is repeated, skipped or swapped does not match the object.
  for (size_t I = 0; I < N; ++I) Object[I] = static_cast<uint8_t>(I * 7 + 3);
  std::vector<SentPacket> Out;
  TozrBytes Received;
  size_t Pos = 0;
  for (;;) {
    TozrBytes Packet;
    // A junk value: the builder has to set it in every case, also to 0 for the closing packet.
    size_t Taken = 99;
    // When Pos reaches N the remaining span is empty, and that is what makes the builder produce
    // the closing packet. EXPECT is used throughout because ASSERT works only in functions that
    // return void.
    EXPECT_EQ(BuildOBEXPutBodyRequest(TozrByteSpan(Object).subspan(Pos), P, ConnectionID, Packet, Taken), OZR_ERROR_NONE);
    // A refused request leaves the packet empty. As EXPECT does not stop the function, this ends
    // the loop before Packet[0] is read.
    if (Packet.empty()) break;
    Out.push_back({Packet.size(), Taken});
    EXPECT_LE(Packet.size(), P);
    TozrOBEXBodyResponse B;  // the same reader walks a request just as well
    EXPECT_EQ(ReadOBEXBodyResponse(Packet, B), TozrOBEXParseStatus::psOK);
    // Holds for the closing packet as well: its End-of-Body header is present though empty, so
    // there is one body of size 0.
    EXPECT_TRUE(B.HasBody);
    EXPECT_EQ(B.Bodies.size(), 1u);
    EXPECT_EQ(B.BodySize(), Taken);
    for (TozrByteSpan Body : B.Bodies) Received.insert(Received.end(), Body.begin(), Body.end());
    Pos += Taken;
    // Nothing taken means that all data had already gone out, so this has to be the final packet
    // with End-of-Body. The data itself travels in Body headers of packets that are not final.
    if (Taken == 0) {
      EXPECT_EQ(Packet[0], OBEX_OP_PUT_FINAL);
      EXPECT_TRUE(B.EndOfBody);
      break;
    }
    EXPECT_EQ(Packet[0], OBEX_OP_PUT);
    EXPECT_FALSE(B.EndOfBody);
    // Each data packet must carry at least one byte, so N data packets and one closing packet are
    // the most a correct run can need.
    if (Out.size() > N + 2) break;  // never loop forever on a broken rule
  }
  EXPECT_EQ(Received, Object);
  return Out;
}

}  // namespace

TEST(OBEXPutSizing, BodyPacketsFollowTheSizingRule) {
  // A packet carries the smaller of what is left and P - 11, where 11 stands for the frame (3),
  // the Connection Id (5) and the Body frame (3). For 10000 bytes at P 4096 that is 4085, 4085 and
  // the remaining 1830, then a closing packet. The 11 is subtracted even when no Connection Id is
  // sent, so full packets are then 4091 bytes long and not 4096.
  struct Case {
    const char* What;
    size_t N;
    uint16_t P;
    uint32_t CI;
    std::vector<std::pair<size_t, size_t>> Packets;  // length, data bytes
  } Cases[] = {
      {"10000 bytes, P 4096, with CI", 10000, 4096, 1, {{4096, 4085}, {4096, 4085}, {1841, 1830}, {11, 0}}},
      {"10000 bytes, P 4096, without CI", 10000, 4096, 0, {{4091, 4085}, {4091, 4085}, {1836, 1830}, {6, 0}}},
      {"exactly P - 11 bytes", 4085, 4096, 1, {{4096, 4085}, {11, 0}}},
      {"exactly P - 11 bytes without CI", 4085, 4096, 0, {{4091, 4085}, {6, 0}}},
      {"P - 10 bytes", 4086, 4096, 1, {{4096, 4085}, {12, 1}, {11, 0}}},
      {"one byte", 1, 4096, 1, {{12, 1}, {11, 0}}},
      {"smallest usable peer", 3, 12, 1, {{12, 1}, {12, 1}, {12, 1}, {11, 0}}},
      {"smallest usable peer without CI", 2, 12, 0, {{7, 1}, {7, 1}, {6, 0}}},
      {"largest peer", 70000, 65535, 1, {{65535, 65524}, {4487, 4476}, {11, 0}}},
  };
  for (auto& C : Cases) {
    auto Sent = SendObject(C.N, C.P, C.CI);
    std::vector<std::pair<size_t, size_t>> Got;
    for (auto& S : Sent) Got.push_back({S.Length, S.Data});
    EXPECT_EQ(Got, C.Packets) << C.What;
    // The chunk size worked out for the whole object must equal what the first packet really took.
    EXPECT_EQ(OBEXPutChunkSize(C.P, C.N), C.Packets[0].second) << C.What;
  }
}

TEST(OBEXPutSizing, BodyPacketBytes) {
  const TozrBytes Data = Hex("30 31 32 33 34 35 36 37 38 39");
  TozrBytes Packet;
  size_t Taken;
  // 16 - 11 leaves 5 data bytes, so only half of the ten are taken and the packet fills the 16
  // bytes (0x10) exactly. The caller moves on by Taken, as the subspan in the next call does.
  ASSERT_EQ(BuildOBEXPutBodyRequest(Data, 16, 1, Packet, Taken), OZR_ERROR_NONE);
  EXPECT_EQ(ToHex(Packet), "02 00 10 CB 00 00 00 01 48 00 08 30 31 32 33 34");
  EXPECT_EQ(Taken, 5u);
  ASSERT_EQ(BuildOBEXPutBodyRequest(TozrByteSpan(Data).subspan(5), 16, 0, Packet, Taken), OZR_ERROR_NONE);
  EXPECT_EQ(ToHex(Packet), "02 00 0B 48 00 08 35 36 37 38 39");
  ASSERT_EQ(BuildOBEXPutBodyRequest({}, 16, 1, Packet, Taken), OZR_ERROR_NONE);
  EXPECT_EQ(ToHex(Packet), "82 00 0B CB 00 00 00 01 49 00 03");
  EXPECT_EQ(Taken, 0u);
}

TEST(OBEXPutSizing, PeerPacketSizeBelow12IsRefused) {
  const TozrBytes Data(100, 1);
  // At 11 or less, P - 11 leaves no room for even one byte, and a transfer could never advance.
  // The builder refuses instead of sending packets without data.
  for (uint16_t P : {0, 1, 3, 6, 11}) {
    TozrBytes Packet{1};
    size_t Taken = 5;
    EXPECT_EQ(BuildOBEXPutBodyRequest(Data, P, 1, Packet, Taken), OZR_ERROR_NOT_SUPPORTED) << P;
    EXPECT_TRUE(Packet.empty());
    EXPECT_EQ(Taken, 0u);
    EXPECT_EQ(OBEXPutChunkSize(P, 100), 0u);
    // The closing packet needs no room for data.
    EXPECT_EQ(BuildOBEXPutBodyRequest({}, P, 0, Packet, Taken), OZR_ERROR_NONE);
    EXPECT_EQ(ToHex(Packet), "82 00 06 49 00 03");
  }
  EXPECT_EQ(OBEXPutChunkSize(12, 100), 1u);
  EXPECT_EQ(OBEXPutChunkSize(4096, 0), 0u);
  // The count of remaining bytes must stay 64 bits wide. The low 32 bits of 1 << 40 are all zero,
  // so a narrowed count would look like nothing left and give 0.
  EXPECT_EQ(OBEXPutChunkSize(4096, 1ull << 40), 4085u);
}

// ---------------------------------------------------------------------------------------
// Responses read by the OBEX client

TEST(OBEXConnectResponse, ReadsPeerPacketSizeAndConnectionId) {
  // A response without a Connection Id gives 0, the same value that makes the request builders
  // leave the header out. If there are two, the first counts, and it may stand behind other
  // headers. The packet size comes from the fixed fields: 04 00 is 0x400.
  struct Case {
    const char* What;
    const char* Hex;
    uint16_t PeerPacketSize;
    uint32_t ConnectionID;
  } Cases[] = {
      {"with Connection Id and Who", kConnectOK, 0xFFFE, 1},
      {"no headers", "A0 00 07 10 00 04 00", 0x400, 0},
      {"one-byte header before the Connection Id", "A0 00 0E 10 00 10 00 97 01 CB 00 00 00 2A", 0x1000, 0x2A},
      {"Who before the Connection Id, two Connection Ids",
       "A0 00 1B 10 00 01 00 4A 00 05 01 02 CB 12 34 56 78 CB 00 00 00 09 C0 00 00 00 01", 0x100, 0x12345678},
      {"Connection Id as the last bytes", "A0 00 0C 10 00 00 FF CB DE AD BE EF", 0xFF, 0xDEADBEEF},
  };
  for (auto& C : Cases) {
    TozrOBEXConnectResponse R;
    ASSERT_EQ(ReadOBEXConnectResponse(Hex(C.Hex), R), TozrOBEXParseStatus::psOK) << C.What;
    EXPECT_EQ(R.Code, OBEX_RSP_SUCCESS) << C.What;
    EXPECT_EQ(R.PeerPacketSize, C.PeerPacketSize) << C.What;
    EXPECT_EQ(R.ConnectionID, C.ConnectionID) << C.What;
  }
}

TEST(OBEXConnectResponse, DamagedResponsesYieldOnlyTheirCode) {
  using PS = TozrOBEXParseStatus;
  // The code survives damage as long as the three-byte frame is there, so a caller can still tell
  // a refusal such as C3 00 03 from a broken success. With two bytes even the code stays 0. This
  // differs from ParseOBEXPacket, which resets its view completely.
  struct Case {
    const char* What;
    const char* Hex;
    uint8_t Code;
    PS Status;
  } Cases[] = {
      {"refusal of 3 bytes", "C3 00 03", 0xC3, PS::psShortPacket},
      {"CONNECT response shorter than 7 bytes", "A0 00 06 10 00 10", 0xA0, PS::psShortPacket},
      {"fields cut off by the buffer", "A0 00 07 10 00", 0xA0, PS::psTruncated},
      {"Connection Id cut short", "A0 00 0B 10 00 10 00 CB 00 00 01", 0xA0, PS::psHeaderOverrun},
      {"header length below 3 after the Connection Id", "A0 00 0F 10 00 10 00 CB 00 00 00 01 4A 00 02",
       0xA0, PS::psBadHeaderLength},
      {"two bytes", "A0 00", 0, PS::psTruncated},
  };
  for (auto& C : Cases) {
    TozrOBEXConnectResponse R;
    // Stands for a value left from an earlier response: the reader has to clear it, or a failed
    // CONNECT would seem to have a connection.
    R.ConnectionID = 77;
    EXPECT_EQ(ReadOBEXConnectResponse(Hex(C.Hex), R), C.Status) << C.What;
    EXPECT_EQ(R.Code, C.Code) << C.What;
    EXPECT_EQ(R.PeerPacketSize, 0) << C.What;
    // In the row with the bad header length the Connection Id 1 was intact and came first, yet it
    // must not be reported, since a header after it is damaged.
    EXPECT_EQ(R.ConnectionID, 0u) << C.What;
  }
}

TEST(OBEXBodyResponse, TakesTheFirstLengthAndEveryBodyOrEndOfBody) {
  // HasLength and HasBody say that a header was there, not that its value is above zero. An empty
  // End-of-Body thus gives HasBody with one empty entry, while a bare Not Found gives no entry. Of
  // two Length headers the first counts: 00 00 01 00 is 256, and the later 9 is ignored. Body and
  // End-of-Body both add to the list, in packet order.
  struct Case {
    const char* What;
    const char* Hex;
    uint8_t Code;
    bool HasLength;
    uint32_t Length;
    bool HasBody;
    bool EndOfBody;
    std::vector<const char*> Bodies;
  } Cases[] = {
      {"continue with Length and Body", kGetContinue, 0x90, true, 6, true, false, {"61 62 63 64 65"}},
      {"final with End of Body", kGetFinal, 0xA0, false, 0, true, true, {"66 0A 0D 0A"}},
      {"not found", kNotFound, 0xC4, false, 0, false, false, {}},
      {"two Body headers: both, in order", "90 00 0D 48 00 05 61 62 48 00 05 63 64", 0x90, false, 0, true, false,
       {"61 62", "63 64"}},
      {"Body then End of Body", "A0 00 0B 48 00 04 61 49 00 04 62", 0xA0, false, 0, true, true, {"61", "62"}},
      {"empty End of Body", "A0 00 06 49 00 03", 0xA0, false, 0, true, true, {""}},
      {"Length after the Body, two Lengths", "90 00 14 48 00 04 61 C3 00 00 01 00 C3 00 00 00 09 01 00 03", 0x90,
       true, 256, true, false, {"61"}},
      {"other headers stepped over",
       "90 00 19 01 00 07 00 61 00 00 42 00 04 00 97 05 05 00 05 00 62 48 00 04 7A", 0x90, false, 0, true, false,
       {"7A"}},
      {"padding after the last header", "A0 00 08 49 00 04 61 00", 0xA0, false, 0, true, true, {"61"}},
  };
  for (auto& C : Cases) {
    // The packet needs a name of its own: a temporary would be gone before the bodies are compared
    // below.
    const TozrBytes Packet = Hex(C.Hex);  // R.Bodies point into it
    TozrOBEXBodyResponse R;
    ASSERT_EQ(ReadOBEXBodyResponse(Packet, R), TozrOBEXParseStatus::psOK) << C.What;
    EXPECT_EQ(R.Code, C.Code) << C.What;
    EXPECT_EQ(R.HasLength, C.HasLength) << C.What;
    EXPECT_EQ(R.Length, C.Length) << C.What;
    EXPECT_EQ(R.HasBody, C.HasBody) << C.What;
    EXPECT_EQ(R.EndOfBody, C.EndOfBody) << C.What;
    std::vector<std::string> Got, Want;
    for (TozrByteSpan B : R.Bodies) Got.push_back(ToHex(B));
    for (const char* B : C.Bodies) Want.push_back(Norm(B));
    EXPECT_EQ(Got, Want) << C.What;
  }
}

TEST(OBEXBodyResponse, ADamagedResponseYieldsNoData) {
  // In the first three rows a good Body with 61 62 comes before the damaged header. Its data must
  // be withheld too, so that no part of a broken response reaches the object being received.
  const char* Bad[] = {
      "90 00 0B 48 00 05 61 62 48 00 09",     // second header runs past the packet
      "90 00 0B 48 00 05 61 62 48 00 09 00",  // length field smaller than the buffer: header cut
      "90 00 0C 48 00 05 61 62 48 00 02 00",  // second header's length below 3
      "90 00 08 48 00 09 61 62 63",           // runs past the packet
  };
  for (auto* B : Bad) {
    TozrOBEXBodyResponse R;
    EXPECT_NE(ReadOBEXBodyResponse(Hex(B), R), TozrOBEXParseStatus::psOK) << B;
    // The code is still given, so the caller knows which answer was damaged.
    EXPECT_EQ(R.Code, 0x90) << B;
    EXPECT_FALSE(R.HasBody) << B;
    EXPECT_TRUE(R.Bodies.empty()) << B;
  }
  // Every strict prefix of valid responses, read by both readers.
  for (auto* Valid : {kConnectOK, kGetContinue, kGetFinal, kNotFound}) {
    const TozrBytes Full = Hex(Valid);
    // Stops before the full size, because the complete packet is valid. Each prefix is a copy of
    // exactly N bytes, so a read past its end leaves the allocation.
    for (size_t N = 0; N < Full.size(); ++N) {
      const TozrBytes Prefix(Full.begin(), Full.begin() + N);
      TozrOBEXBodyResponse R;
      EXPECT_NE(ReadOBEXBodyResponse(Prefix, R), TozrOBEXParseStatus::psOK) << Valid << " / " << N;
      EXPECT_FALSE(R.HasBody);
      TozrOBEXConnectResponse C;
      EXPECT_NE(ReadOBEXConnectResponse(Prefix, C), TozrOBEXParseStatus::psOK) << Valid << " / " << N;
      // From 12 bytes on, a prefix of the CONNECT response already holds the whole Connection Id
      // (7 bytes of frame and fields plus 5), yet it must not be handed out while the packet is
      // incomplete.
      EXPECT_EQ(C.ConnectionID, 0u);
    }
  }
}
