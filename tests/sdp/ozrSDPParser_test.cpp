#include "ozrSDPParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ozrErrors.h"

using namespace ozr;

namespace {

using Bytes = std::vector<uint8_t>;

// Hex bytes separated by blanks; 'quoted' runs are ASCII text.
Bytes Hex(const std::string& S) {
  Bytes Out;
  for (size_t I = 0; I < S.size();) {
    if (S[I] == ' ' || S[I] == '\n') {
      ++I;
    } else if (S[I] == '\'') {
      size_t End = S.find('\'', I + 1);
      Out.insert(Out.end(), S.begin() + I + 1, S.begin() + End);
      I = End + 1;
    } else {
      Out.push_back(static_cast<uint8_t>(std::stoi(S.substr(I, 2), nullptr, 16)));
      I += 2;
    }
  }
  return Out;
}

const char* StatusName(TozrSDPParseStatus S) {
  switch (S) {
    case psOK: return "ok";
    case psAttributeBeforeRecord: return "beforerecord";
    case psTruncated: return "truncated";
    case psBadLength: return "badlength";
  }
  return "?";
}

// "type:data": data as hex, texts and URLs as quoted text.
std::string DumpElement(const TozrSDPElement& E) {
  std::string S = std::to_string(E.ElementType()) + ":";
  if (E.ElementType() == 4 || E.ElementType() == 8) {
    S += '"' + std::string(E.Data().begin(), E.Data().end()) + '"';
  } else {
    char Buf[3];
    for (uint8_t B : E.Data()) {
      std::snprintf(Buf, sizeof Buf, "%02X", B);
      S += Buf;
    }
  }
  return S;
}

std::string DumpAttribute(const TozrSDPAttribute& A) {
  char Buf[8];
  std::snprintf(Buf, sizeof Buf, "%04X[", A.ID());
  std::string S = Buf;
  for (int I = 0; I < A.Elements().Count(); ++I)
    S += (I ? " " : "") + DumpElement(A.Elements().Items(I));
  return S + "]";
}

// Records as R<handle>{attributes}, then "!status@offset" unless all went well.
std::string Dump(const TozrSDPParser& P) {
  std::string S;
  for (const auto& R : P.Records()) {
    char Buf[16];
    std::snprintf(Buf, sizeof Buf, "R%08X{", R.Handle());
    S += (S.empty() ? "" : " ") + std::string(Buf);
    bool First = true;
    for (const auto& A : R.Attributes()) {
      S += (First ? "" : " ") + DumpAttribute(A);
      First = false;
    }
    S += "}";
  }
  if (P.Status() != psOK)
    S += (S.empty() ? "!" : " !") + std::string(StatusName(P.Status())) + "@" +
         std::to_string(P.ErrorOffset());
  return S;
}

std::string Dump(const Bytes& B) { return Dump(TozrSDPParser(B)); }

// OBEX File Transfer: class 0x1106, L2CAP / RFCOMM channel 10 / OBEX, UTF-8
// language base, profile FTP 1.0, name. As a 1-byte-length sequence.
const char* const FTP_RECORD =
    "35 60"
    " 09 00 00 0A 00 01 00 05"
    " 09 00 01 35 03 19 11 06"
    " 09 00 04 35 11 35 03 19 01 00 35 05 19 00 03 08 0A 35 03 19 00 08"
    " 09 00 05 35 03 19 10 02"
    " 09 00 06 35 09 09 65 6E 09 00 6A 09 01 00"
    " 09 00 09 35 08 35 06 19 11 06 09 01 00"
    " 09 01 00 25 12 'OBEX File Transfer'";
const char* const FTP_DUMP =
    "R00010005{0001[3:1106] 0004[3:0100 3:0003 1:0A 3:0008] 0005[3:1002]"
    " 0006[1:656E 1:006A 1:0100] 0009[3:1106 1:0100] 0100[4:\"OBEX File Transfer\"]}";

// OBEX Object Push on channel 12 with its supported formats, as a
// 2-byte-length sequence.
const char* const OPP_RECORD =
    "36 00 6B"
    " 09 00 00 0A 00 01 00 06"
    " 09 00 01 35 03 19 11 05"
    " 09 00 04 35 11 35 03 19 01 00 35 05 19 00 03 08 0C 35 03 19 00 08"
    " 09 00 05 35 03 19 10 02"
    " 09 00 06 35 09 09 65 6E 09 00 6A 09 01 00"
    " 09 00 09 35 08 35 06 19 11 05 09 01 02"
    " 09 01 00 25 10 'OBEX Object Push'"
    " 09 03 03 35 08 08 01 08 02 08 03 08 FF";
const char* const OPP_DUMP =
    "R00010006{0001[3:1105] 0004[3:0100 3:0003 1:0C 3:0008] 0005[3:1002]"
    " 0006[1:656E 1:006A 1:0100] 0009[3:1105 1:0102] 0100[4:\"OBEX Object Push\"]"
    " 0303[1:01 1:02 1:03 1:FF]}";

// A vendor service: 128-bit class UUID, 32-bit protocol UUIDs with the channel
// two sequences deep, a name with a 2-byte length, and one value holding nil,
// Boolean, signed integer, URL, a 4-byte-length sequence and an alternative.
const char* const VENDOR_RECORD =
    "35 60"
    " 09 00 00 0A 00 01 00 0A"
    " 09 00 01 35 11 1C 00 00 50 05 00 00 10 00 80 00 00 02 EE 00 00 01"
    " 09 00 04 35 12 35 05 1A 00 00 01 00 35 09 1A 00 00 00 03 35 02 08 0F"
    " 09 01 00 26 00 0B 'File Access'"
    " 09 03 00 35 15 00 28 01 10 FF 45 03 'x.y' 37 00 00 00 02 08 01 3D 02 08 02";
const char* const VENDOR_DUMP =
    "R0001000A{0001[3:000050050000100080000002EE000001] 0004[3:00000100 3:00000003 1:0F]"
    " 0100[4:\"File Access\"] 0300[0: 5:01 2:FF 8:\"x.y\" 6:0801 7:0802]}";

// Two records in one attribute-list sequence, as a service search with
// several matches returns them.
const char* const TWO_RECORDS =
    "35 2D"
    " 35 10 09 00 00 0A 00 01 00 05 09 00 01 35 03 19 11 06"
    " 35 19 09 00 00 0A 00 01 00 06 09 00 01 35 03 19 11 05 09 01 00 25 04 'Push'";
const char* const TWO_DUMP =
    "R00010005{0001[3:1106]} R00010006{0001[3:1105] 0100[4:\"Push\"]}";

struct Case {
  const char* Name;
  const char* Hex;
  const char* Dump;
};

TEST(SDPParser, RealShapedRecords) {
  const Case Cases[] = {
      {"ftp", FTP_RECORD, FTP_DUMP},
      {"opp", OPP_RECORD, OPP_DUMP},
      {"vendor uuid32/uuid128, nested", VENDOR_RECORD, VENDOR_DUMP},
      {"two records in a list", TWO_RECORDS, TWO_DUMP},
      {"empty", "", ""},
      // A record without any enclosing sequence header.
      {"bare record", "09 00 00 0A 12 34 56 78 09 00 01 35 03 19 11 01", "R12345678{0001[3:1101]}"},
      // A whole value that is a leaf, and an empty text.
      {"leaf values", "09 00 00 0A 00 00 00 01 09 02 00 09 01 00 09 01 01 25 00",
       "R00000001{0200[1:0100] 0101[4:\"\"]}"},
      // An empty profile descriptor list is an attribute with no elements.
      {"empty sequence value", "09 00 00 0A 00 00 00 01 09 00 09 35 00 09 00 01 35 03 19 11 06",
       "R00000001{0009[] 0001[3:1106]}"},
      // A nil element inside a value takes no data bytes.
      {"nil inside", "09 00 00 0A 00 00 00 01 09 00 04 35 04 00 19 01 00",
       "R00000001{0004[0: 3:0100]}"},
      // 64- and 128-bit integers keep their bytes.
      {"wide integers",
       "09 00 00 0A 00 00 00 01 09 02 00 35 1A 0B 01 02 03 04 05 06 07 08"
       " 14 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
       "R00000001{0200[1:0102030405060708 2:000102030405060708090A0B0C0D0E0F]}"},
      // A record list with a 4-byte length is entered like the shorter forms.
      {"4-byte-length record sequence", "37 00 00 00 10 09 00 00 0A 00 01 00 05 09 00 01 35 03 19 11 06",
       "R00010005{0001[3:1106]}"},
      // Bytes that are neither an attribute ID nor a sequence header are passed
      // over three at a time.
      {"bytes between records", "00 AA BB 09 00 00 0A 00 00 00 03", "R00000003{}"},
      {"second handle starts a second record",
       "09 00 00 0A 00 00 00 01 09 01 00 25 01 'a' 09 00 00 0A 00 00 00 02 09 01 00 25 01 'b'",
       "R00000001{0100[4:\"a\"]} R00000002{0100[4:\"b\"]}"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Dump(Hex(C.Hex)), C.Dump) << C.Name;
}

// One named case per kind of malformed input. What was complete before the
// fault is kept; the attribute it was in never is.
TEST(SDPParser, MalformedInput) {
  const Case Cases[] = {
      {"value length past the end", "09 00 00 0A 00 00 00 01 09 01 00 25 10 'short'",
       "R00000001{} !truncated@11"},
      {"value length field cut", "09 00 00 0A 00 00 00 01 09 01 00 26 00",
       "R00000001{} !truncated@11"},
      {"32-bit length does not wrap", "09 00 00 0A 00 00 00 01 09 01 00 27 FF FF FF FF 'ab'",
       "R00000001{} !truncated@11"},
      {"handle cut", "09 00 00 0A 00 01", "!truncated@0"},
      {"attribute ID cut", "09 00 00 0A 00 00 00 01 09 00", "R00000001{} !truncated@8"},
      {"attribute without value", "09 00 00 0A 00 00 00 01 09 01 00", "R00000001{} !truncated@8"},
      {"record sequence header cut", "36 00", "!truncated@0"},
      {"record sequence promises more", "35 20 09 00 00 0A 00 01 00 05 09 00 01 35 03 19 11 06",
       "R00010005{0001[3:1106]} !truncated@0"},
      {"element longer than its value",
       "09 00 00 0A 00 00 00 01 09 00 01 35 03 19 11 06 09 00 04 35 02 19 01 00 09 01 00 25 01 'X'",
       "R00000001{0001[3:1106]} !badlength@21"},
      // Only the value's own length bounds the walk: a nested sequence that
      // overstates its content loses neither its elements nor what follows.
      {"inner sequence longer than its value",
       "09 00 00 0A 00 00 00 01 09 00 04 35 05 35 09 19 01 00 08",
       "R00000001{0004[3:0100]} !badlength@13"},
      {"RFCOMM protocol list with a nested length that overstates, then the name",
       "09 00 00 0A 00 00 00 01 09 00 04 35 0C 35 03 19 01 00 35 30 19 00 03 08 0C "
       "09 01 00 25 03 'FTP'",
       "R00000001{0004[3:0100 3:0003 1:0C] 0100[4:\"FTP\"]} !badlength@18"},
      {"inner length field cut by its value", "09 00 00 0A 00 00 00 01 09 01 00 35 01 25",
       "R00000001{} !badlength@13"},
      {"inner 32-bit length does not wrap",
       "09 00 00 0A 00 00 00 01 09 01 00 36 00 06 27 FF FF FF F0 00",
       "R00000001{} !badlength@14"},
      {"attributes before any record",
       "09 01 00 25 03 'abc' 09 00 00 0A 00 00 00 02 09 00 01 35 03 19 11 06",
       "R00000002{0001[3:1106]} !beforerecord@0"},
      {"attribute before any record, cut", "09 01 00 25 09 'ab'", "!truncated@3"},
      {"skip then stop: the stop is reported",
       "09 01 00 25 01 'a' 09 00 00 0A 00 00 00 02 09 01 00 25 05",
       "R00000002{} !truncated@17"},
      // Reserved types and odd size indexes are still delimited by the size
      // index, so they are kept as they came and the walk goes on.
      {"reserved types", "09 00 00 0A 00 00 00 01 09 02 00 35 07 48 AA F8 BB 01 CC DD",
       "R00000001{0200[9:AA 31:BB 0:CCDD]}"},
      {"attribute ID in another integer form is passed over", "09 00 00 0A 00 00 00 01 0A 00 01 00 00 35 00",
       "R00000001{}"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Dump(Hex(C.Hex)), C.Dump) << C.Name;
}

// Every proper prefix of a real record is reported as cut short, and keeps
// only whole attributes, each equal to the full parse's.
TEST(SDPParser, EveryPrefixIsTruncatedAndKeepsOnlyWholeAttributes) {
  for (const char* Record : {FTP_RECORD, OPP_RECORD, VENDOR_RECORD, TWO_RECORDS}) {
    const Bytes Full = Hex(Record);
    const TozrSDPParser Whole(Full);
    ASSERT_EQ(Whole.Status(), psOK);
    for (size_t Len = 1; Len < Full.size(); ++Len) {
      const TozrSDPParser Part(Full.data(), Len);
      SCOPED_TRACE(Dump(Whole) + " cut to " + std::to_string(Len));
      EXPECT_EQ(Part.Status(), psTruncated);
      ASSERT_LE(Part.Records().Count(), Whole.Records().Count());
      for (int R = 0; R < Part.Records().Count(); ++R) {
        const auto& Got = Part.Records().Items(R);
        const auto& Want = Whole.Records().Items(R);
        EXPECT_EQ(Got.Handle(), Want.Handle());
        ASSERT_LE(Got.Attributes().Count(), Want.Attributes().Count());
        for (int A = 0; A < Got.Attributes().Count(); ++A)
          EXPECT_EQ(DumpAttribute(Got.Attributes().Items(A)), DumpAttribute(Want.Attributes().Items(A)));
      }
    }
  }
}

// Nesting costs no stack: the walk is flat however deep the sequences go.
TEST(SDPParser, DeepNestingIsFlattened) {
  const size_t Depth = 20000;
  Bytes Value = {0x08, 0x2A};
  Bytes B = Hex("09 00 00 0A 00 00 00 01 09 00 04");
  Bytes Headers;
  size_t Inner = Value.size();
  std::vector<size_t> Lengths;
  for (size_t I = 0; I < Depth; ++I) {
    Lengths.push_back(Inner);
    Inner += 3;
  }
  for (size_t I = Depth; I-- > 0;) {
    B.push_back(0x36);
    B.push_back(static_cast<uint8_t>(Lengths[I] >> 8));
    B.push_back(static_cast<uint8_t>(Lengths[I]));
  }
  B.insert(B.end(), Value.begin(), Value.end());
  ASSERT_LT(Inner, 0x10000u);
  EXPECT_EQ(Dump(B), "R00000001{0004[1:2A]}");

  // The same depth cut short inside the headers.
  B.resize(B.size() - 30001);
  EXPECT_EQ(Dump(B), "R00000001{} !truncated@11");
}

TEST(SDPParser, ConsumerReadsChannelNameAndClass) {
  const TozrSDPParser P(Hex(FTP_RECORD));
  ASSERT_EQ(P.Records().Count(), 1);
  const auto& R = P.Records().Items(0);
  EXPECT_EQ(R.Handle(), 0x00010005u);

  const auto* Protocols = R.AttributeByID(0x0004);
  ASSERT_NE(Protocols, nullptr);
  ASSERT_GT(Protocols->Elements().Count(), 2);
  EXPECT_EQ(Protocols->Elements().Items(2).AsByte(), 10);
  EXPECT_EQ(Protocols->Elements().Items(1).AsWord(), 0x0003);

  const auto* Language = R.AttributeByID(0x0006);
  ASSERT_NE(Language, nullptr);
  EXPECT_EQ(Language->Elements().Items(1).AsWord(), 106);

  const auto* Profile = R.AttributeByID(0x0009);
  ASSERT_NE(Profile, nullptr);
  EXPECT_EQ(Profile->Elements().Items(0).ElementType(), 3);
  EXPECT_EQ(Profile->Elements().Items(0).Size(), 2u);
  EXPECT_EQ(Profile->Elements().Items(0).AsWord(), 0x1106);

  const auto& Name = R.AttributeByID(0x0100)->Elements().Items(0);
  EXPECT_EQ(Name.ElementType(), 4);
  EXPECT_EQ(std::string(Name.Data().begin(), Name.Data().end()), "OBEX File Transfer");

  EXPECT_EQ(R.AttributeByID(0x0101), nullptr);
  EXPECT_EQ(R.AttributeByID(0x0000), nullptr);  // the handle is not an attribute
}

TEST(SDPParser, AttributeByIDReturnsTheFirstOfTwo) {
  const TozrSDPParser P(Hex("09 00 00 0A 00 00 00 01 09 01 00 25 01 'a' 09 01 00 25 01 'b'"));
  const auto& R = P.Records().Items(0);
  ASSERT_EQ(R.Attributes().Count(), 2);
  EXPECT_EQ(R.AttributeByID(0x0100), &R.Attributes().Items(0));
}

TEST(SDPParser, AccessorsReadBigEndianAndMissingBytesAsZero) {
  const TozrSDPParser P(Hex("09 00 00 0A 00 00 00 01 09 02 00 35 0B 0A 12 34 56 78 08 0C 00 19 AB CD"));
  const auto& E = P.Records().Items(0).AttributeByID(0x0200)->Elements();
  ASSERT_EQ(E.Count(), 4);
  EXPECT_EQ(E.Items(0).AsByte(), 0x12);
  EXPECT_EQ(E.Items(0).AsWord(), 0x1234);
  EXPECT_EQ(E.Items(0).AsCardinal(), 0x12345678u);
  // Shorter elements: the bytes they lack read as 0, never from elsewhere.
  EXPECT_EQ(E.Items(1).AsByte(), 0x0C);
  EXPECT_EQ(E.Items(1).AsWord(), 0x0C00);
  EXPECT_EQ(E.Items(2).Size(), 0u);
  EXPECT_TRUE(E.Items(2).Data().empty());
  EXPECT_EQ(E.Items(2).AsByte(), 0);
  EXPECT_EQ(E.Items(3).AsCardinal(), 0xABCD0000u);
}

TEST(SDPParser, ListsRaiseOutsideTheirRange) {
  const TozrSDPParser P(Hex(FTP_RECORD));
  const auto& R = P.Records().Items(0);
  EXPECT_THROW(P.Records().Items(1), ozrEIndexOutOfBounds);
  EXPECT_THROW(R.Attributes().Items(-1), ozrEIndexOutOfBounds);
  try {
    R.AttributeByID(0x0004)->Elements().Items(4);
    FAIL() << "no exception";
  } catch (const ozrEIndexOutOfBounds& E) {
    EXPECT_STREQ(E.what(), "Index out of bounds (4).");
  }
}

TEST(SDPParser, KeepsItsOwnCopyOfTheBytes) {
  Bytes B = Hex(OPP_RECORD);
  const TozrSDPParser P(B.data(), B.size());
  std::fill(B.begin(), B.end(), 0xEE);
  B.clear();
  B.shrink_to_fit();
  EXPECT_EQ(Dump(P), OPP_DUMP);
}

TEST(SDPParser, NullDataOnlyWithZeroSize) {
  EXPECT_EQ(TozrSDPParser(nullptr, 0).Records().Count(), 0);
  EXPECT_EQ(TozrSDPParser(nullptr, 0).Status(), psOK);
  EXPECT_THROW(TozrSDPParser(nullptr, 4), ozrEInvalidArgument);
}

}  // namespace
