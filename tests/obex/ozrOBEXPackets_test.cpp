#include "ozrOBEXPackets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace ozr;

namespace {

// "80 00 1A 10" -> bytes; spaces are ignored.
TozrBytes Hex(std::string_view Text) {
  TozrBytes Out;
  std::string Digits;
  for (char C : Text)
    if (C != ' ' && C != '\n') Digits += C;
  EXPECT_EQ(EncodeOBEXHex(Digits, Out), OZR_ERROR_NONE) << Text;
  return Out;
}

std::string ToHex(TozrByteSpan Bytes) {
  std::string Out;
  char Buf[4];
  for (size_t I = 0; I < Bytes.size(); ++I) {
    std::snprintf(Buf, sizeof Buf, I ? " %02X" : "%02X", Bytes[I]);
    Out += Buf;
  }
  return Out;
}

std::string ToHex(const TozrBytes& Bytes) { return ToHex(TozrByteSpan(Bytes)); }

// Canonical form of a hex text for comparisons with ToHex.
std::string Norm(std::string_view Text) { return ToHex(Hex(Text)); }

}  // namespace

// ---------------------------------------------------------------------------------------
// General layer: identifiers and value encoders

TEST(OBEXHeaderKinds, TopTwoBitsOfTheIdentifier) {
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
  for (auto& C : Cases) EXPECT_EQ(OBEXHeaderKind(C.Id), C.Kind) << int(C.Id);
  EXPECT_EQ(OBEXRequestFieldsSize(OBEX_OP_CONNECT), 4u);
  EXPECT_EQ(OBEXRequestFieldsSize(OBEX_OP_SETPATH), 2u);
  EXPECT_EQ(OBEXRequestFieldsSize(0x05), 2u);
  EXPECT_EQ(OBEXRequestFieldsSize(OBEX_OP_GET_FINAL), 0u);
  EXPECT_EQ(OBEXRequestFieldsSize(OBEX_OP_PUT), 0u);
  EXPECT_EQ(OBEXRequestFieldsSize(OBEX_OP_ABORT), 0u);
}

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
    TozrBytes Out{0xEE};  // appends
    EXPECT_EQ(EncodeOBEXUnicode(C.Utf8, Out), OZR_ERROR_NONE) << C.Hex;
    EXPECT_EQ(ToHex(Out), Norm(std::string("EE") + C.Hex));
  }
}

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
    EXPECT_EQ(EncodeOBEXUnicode(B, Out), OZR_ERROR_INVALID_ARGUMENT) << ToHex(TozrBytes(B.begin(), B.end()));
    EXPECT_EQ(Out, (TozrBytes{1, 2}));
    EXPECT_EQ(EncodeOBEXLowBytes(B, true, Out), OZR_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(Out, (TozrBytes{1, 2}));
  }
}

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
    std::string Out = "previous";
    EXPECT_EQ(DecodeOBEXUnicode(Hex(C.Hex), Out), OZR_ERROR_NONE) << C.Hex;
    EXPECT_EQ(Out, C.Utf8) << C.Hex;
    // And back: the encoder always terminates non-empty text.
    TozrBytes Again;
    ASSERT_EQ(EncodeOBEXUnicode(Out, Again), OZR_ERROR_NONE);
    std::string Round;
    ASSERT_EQ(DecodeOBEXUnicode(Again, Round), OZR_ERROR_NONE);
    EXPECT_EQ(Round, C.Utf8);
  }
}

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
    EXPECT_EQ(Out, "");
  }
}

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
    EXPECT_EQ(EncodeOBEXLowBytes(C.Utf8, C.Terminate, Out), OZR_ERROR_NONE);
    EXPECT_EQ(ToHex(Out), Norm(C.Hex)) << C.Utf8;
  }
}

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

TEST(OBEXHex, MalformedTargetTextIsRefused) {
  const char* Bad[] = {"F", "F9E", "0G", "G0", "F9 EC", "F9-EC", "0x12", "\xC3\xA9"};
  for (auto* B : Bad) {
    TozrBytes Out{7};
    EXPECT_EQ(EncodeOBEXHex(B, Out), OZR_ERROR_INVALID_ARGUMENT) << B;
    EXPECT_EQ(Out, TozrBytes{7});
  }
}

TEST(OBEXConnectFields, EncodeAndDecode) {
  TozrOBEXConnectFields F;
  F.MaxPacketSize = 0x1000;
  auto Bytes = EncodeOBEXConnectFields(F);
  EXPECT_EQ(ToHex(TozrByteSpan(Bytes)), "10 00 10 00");
  TozrOBEXConnectFields G;
  ASSERT_TRUE(DecodeOBEXConnectFields(Hex("11 01 FF FE"), G));
  EXPECT_EQ(G.Version, 0x11);
  EXPECT_EQ(G.Flags, 0x01);
  EXPECT_EQ(G.MaxPacketSize, 0xFFFE);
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

  struct Case {
    const char* What;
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
  ASSERT_EQ(TozrOBEXPacketWriter(OBEX_RSP_SUCCESS, ConnectFields)
                .FourBytes(OBEX_HDR_CONNECTION_ID, 1)
                .Bytes(OBEX_HDR_WHO, FolderBrowsing)
                .Finish(Cases[0].Packet),
            OZR_ERROR_NONE);
  ASSERT_EQ(TozrOBEXPacketWriter(OBEX_RSP_CONTINUE).Bytes(OBEX_HDR_BODY, Data).Finish(Cases[1].Packet),
            OZR_ERROR_NONE);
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

TEST(OBEXPacketWriter, RefusesWrongKindsOversizeAndBadTextWithStickyError) {
  TozrBytes Packet{9};
  // Body is a byte sequence, not a four-byte quantity; the later good call changes nothing.
  EXPECT_EQ(TozrOBEXPacketWriter(OBEX_RSP_SUCCESS).FourBytes(OBEX_HDR_BODY, 1).Byte(0x97, 1).Finish(Packet),
            OZR_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(Packet.empty());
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
  EXPECT_EQ(ToHex(TozrByteSpan(Packet).first(6)), "90 FF FF 48 FF FC");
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

struct WalkedHeader {
  uint8_t Id;
  size_t Size;
  std::string Value;
};

std::vector<WalkedHeader> Walk(TozrByteSpan Headers, TozrOBEXParseStatus& Status) {
  std::vector<WalkedHeader> Out;
  TozrOBEXHeaderReader R(Headers);
  TozrOBEXHeader H;
  while (R.Next(H)) Out.push_back({H.Id, H.Size, ToHex(H.Value)});
  Status = R.Status();
  return Out;
}

// Response shapes as a folder-browsing server sends them.
const char* const kConnectOK =
    "A0 00 1F 10 00 FF FE CB 00 00 00 01 4A 00 13 F9 EC 7B C4 95 3C 11 D2 98 4E 52 54 00 DC 9E 09";
const char* const kGetContinue = "90 00 10 C3 00 00 00 06 48 00 08 61 62 63 64 65";
const char* const kGetFinal = "A0 00 0A 49 00 07 66 0A 0D 0A";
const char* const kNotFound = "C4 00 03";

}  // namespace

TEST(OBEXPacketParse, SplitsFrameFixedFieldsAndHeaders) {
  TozrOBEXPacketView V;
  TozrBytes P = Hex(kConnectOK);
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
  ASSERT_EQ(ParseOBEXPacket(P, OBEXRequestFieldsSize(P[0]), V), TozrOBEXParseStatus::psOK);
  EXPECT_EQ(ToHex(V.FixedFields), "02 00");
  H = Walk(V.Headers, S);
  ASSERT_EQ(H.size(), 1u);
  std::string Name;
  TozrOBEXHeader Found;
  bool Has;
  ASSERT_EQ(FindOBEXHeader(V.Headers, OBEX_HDR_NAME, Has, Found), TozrOBEXParseStatus::psOK);
  ASSERT_TRUE(Has);
  EXPECT_EQ(DecodeOBEXUnicode(Found.Value, Name), OZR_ERROR_NONE);
  EXPECT_EQ(Name, "a");

  // Bytes past the length field belong to the next packet.
  P = Hex(std::string(kNotFound) + "A0 00 03");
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
  TozrOBEXHeaderReader R(V.Headers);
  TozrOBEXHeader X;
  const uint32_t Quantities[] = {0x2A, 0, 0x12345678, 0, 7};
  const size_t Offsets[] = {0, 2, 9, 14, 19};
  for (int I = 0; I < 5; ++I) {
    ASSERT_TRUE(R.Next(X));
    EXPECT_EQ(X.Quantity(), Quantities[I]) << I;
    EXPECT_EQ(X.Offset, Offsets[I]) << I;
  }
  EXPECT_FALSE(R.Next(X));
  EXPECT_EQ(R.Status(), TozrOBEXParseStatus::psOK);
}

TEST(OBEXFindHeader, FirstMatchOfOneOrTwoIdentifiers) {
  TozrOBEXPacketView V;
  TozrBytes P = Hex("90 00 12 48 00 05 61 62 49 00 04 63 48 00 04 64 CB 00");
  // ^ deliberately broken at the end: a Connection Id cut short.
  EXPECT_EQ(ParseOBEXPacket(P, 0, V), TozrOBEXParseStatus::psHeaderOverrun);
  P = Hex("90 00 10 48 00 05 61 62 49 00 04 63 48 00 04 64");
  ASSERT_EQ(ParseOBEXPacket(P, 0, V), TozrOBEXParseStatus::psOK);
  bool Found;
  TozrOBEXHeader H;
  ASSERT_EQ(FindOBEXHeader(V.Headers, OBEX_HDR_END_OF_BODY, Found, H), TozrOBEXParseStatus::psOK);
  ASSERT_TRUE(Found);
  EXPECT_EQ(ToHex(H.Value), "63");
  ASSERT_EQ(FindOBEXHeader(V.Headers, OBEX_HDR_BODY, OBEX_HDR_END_OF_BODY, Found, H), TozrOBEXParseStatus::psOK);
  ASSERT_TRUE(Found);
  EXPECT_EQ(ToHex(H.Value), "61 62");
  ASSERT_EQ(FindOBEXHeader(V.Headers, OBEX_HDR_LENGTH, Found, H), TozrOBEXParseStatus::psOK);
  EXPECT_FALSE(Found);
}

// One named case per class of malformed input.
TEST(OBEXPacketParse, MalformedPacketsAreRefusedWithTheirClass) {
  using PS = TozrOBEXParseStatus;
  struct Case {
    const char* What;
    const char* Hex;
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
      {"header length bytes cut", "90 00 05 48 00", 0, PS::psHeaderOverrun},
      {"header id alone", "90 00 04 48", 0, PS::psHeaderOverrun},
      {"four-byte quantity cut", "A0 00 07 CB 00 00 00", 0, PS::psHeaderOverrun},
      {"one-byte quantity cut", "A0 00 04 97", 0, PS::psHeaderOverrun},
      {"header past its packet into the next one", "90 00 06 48 00 06 A0 00 03", 0, PS::psHeaderOverrun},
  };
  for (auto& C : Cases) {
    TozrOBEXPacketView V;
    V.Code = 0x55;
    EXPECT_EQ(ParseOBEXPacket(Hex(C.Hex), C.Fixed, V), C.Status) << C.What;
    EXPECT_EQ(V.Code, 0) << C.What << ": the view is reset on failure";
  }
}

TEST(OBEXFindHeader, ADamagedRegionYieldsNothingEvenAfterAMatch) {
  bool Found = true;
  TozrOBEXHeader H;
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
    for (size_t N = 0; N < Full.size(); ++N) {
      // A copy of exactly N bytes, so that the sanitizers see any read past it.
      const TozrBytes Prefix(Full.begin(), Full.begin() + N);
      EXPECT_EQ(ParseOBEXPacket(Prefix, C.Fixed, V), TozrOBEXParseStatus::psTruncated) << C.Hex << " / " << N;
    }
  }
}
