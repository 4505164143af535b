// UTF-8 and UTF-16 coding: one table of byte sequences with what each must decode to.
#include "ozrUTF8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ozr;

namespace {

struct Row {
  const char* What;
  std::string Bytes;
  bool Valid;                // strict UTF-8
  std::u16string UTF16;      // when Valid
  std::string FromCESU8;     // CESU8ToUTF8's result; empty: refused (or Bytes when Valid)
};

// The row that starts with a NUL byte passes its lengths, since a plain literal would end there: 1
// + 2 + 3 + 4 = 10 bytes and 1 + 1 + 1 + 2 = 5 UTF-16 units.
const std::vector<Row> kRows = {
    {"empty", "", true, u"", ""},
    {"ASCII", "a.txt", true, u"a.txt", ""},
    {"two bytes", "\xC3\xBC", true, u"\u00FC", ""},
    {"three bytes", "\xE6\x97\xA5", true, u"\u65E5", ""},
    {"four bytes", "\xF0\x9F\x98\x80", true, u"\U0001F600", ""},
    {"smallest of each length", std::string("\x00\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", 10), true,
     std::u16string(u"\0\u0080\u0800\U00010000", 5), ""},
    {"largest code point", "\xF4\x8F\xBF\xBF", true, u"\U0010FFFF", ""},
    {"above the largest code point", "\xF4\x90\x80\x80", false, u"", ""},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", false, u"", ""},
    {"lead bytes FE FF", "\xFE\xFF", false, u"", ""},
    {"last before the surrogates", "\xED\x9F\xBF", true, u"\uD7FF", ""},
    {"first after the surrogates", "\xEE\x80\x80", true, u"\uE000", ""},
    {"overlong slash, two bytes", "\xC0\xAF", false, u"", ""},
    {"overlong NUL (Java's modified UTF-8)", "\xC0\x80", false, u"", ""},
    {"overlong, three bytes", "\xE0\x9F\xBF", false, u"", ""},
    {"overlong, four bytes", "\xF0\x8F\xBF\xBF", false, u"", ""},
    {"encoded high surrogate alone", "\xED\xA0\x80", false, u"", ""},
    {"encoded low surrogate alone", "\xED\xBF\xBF", false, u"", ""},
    {"surrogate pair in CESU-8", "a\xED\xA0\xBD\xED\xB8\x80z", false, u"", "a\xF0\x9F\x98\x80z"},
    {"CESU-8 pair reversed", "\xED\xB8\x80\xED\xA0\xBD", false, u"", ""},
    {"CESU-8 high surrogate cut short", "\xED\xA0\xBD\xED\xB8", false, u"", ""},
    {"truncated two-byte", "\xC3", false, u"", ""},
    {"truncated three-byte", "ab\xE6\x97", false, u"", ""},
    {"truncated four-byte", "\xF0\x9F\x98", false, u"", ""},
    {"stray continuation byte", "a\x80", false, u"", ""},
    {"lead without continuation", "\xC3z", false, u"", ""},
    {"Latin-1", "M\xFCsik", false, u"", ""},
};

TEST(UTF8, Table) {
  for (const Row& R : kRows) {
    SCOPED_TRACE(R.What);
    EXPECT_EQ(IsValidUTF8(R.Bytes), R.Valid);
    // Filled beforehand to show that a refusal empties the output instead of leaving old text:
    // UTF16 is empty in the invalid rows.
    std::u16string Units = u"stale";
    EXPECT_EQ(UTF8ToUTF16(R.Bytes, Units), R.Valid);
    EXPECT_EQ(Units, R.UTF16);
    std::string Back = "stale";
    if (R.Valid) {
      ASSERT_TRUE(UTF16ToUTF8(Units, Back));
      EXPECT_EQ(Back, R.Bytes);
      // Character by character, re-encoded.
      std::string Again;
      for (size_t I = 0; I < R.Bytes.size();) {
        char32_t Code;
        const size_t Length = DecodeUTF8(R.Bytes, I, Code);
        ASSERT_GT(Length, 0u);
        AppendUTF8(Again, Code);
        I += Length;
      }
      EXPECT_EQ(Again, R.Bytes);
    }
    // Valid text passes through unchanged. In the CESU-8 pair row the units D83D and DE00 join to
    // 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, written as four bytes; the other invalid rows are
    // refused with an empty result.
    const std::string Expected = R.Valid ? R.Bytes : R.FromCESU8;
    EXPECT_EQ(CESU8ToUTF8(R.Bytes, Back), R.Valid || !R.FromCESU8.empty());
    EXPECT_EQ(Back, Expected);
  }
}

TEST(UTF8, ValidationStepsOverLongASCIIRuns) {
  // The eight-byte fast path must still see a bad byte at any position.
  for (size_t At = 0; At < 20; ++At) {
    std::string Text(20, 'x');
    Text[At] = '\xFF';
    EXPECT_FALSE(IsValidUTF8(Text)) << At;
  }
}

TEST(UTF8, InvalidBytesReplacedOneByOne) {
  std::u16string Units;
  // With replacement on, the call succeeds. C3 lacks its continuation and costs one U+FFFD while z
  // is kept; the encoded surrogate ED A0 80 costs three, one per byte.
  EXPECT_TRUE(UTF8ToUTF16("a\xC3z\xF0\x9F\x98\x80\xED\xA0\x80", Units, true));
  EXPECT_EQ(Units, u"a\uFFFDz\U0001F600\uFFFD\uFFFD\uFFFD");
}

TEST(UTF16, UnpairedSurrogatesAreRefusedOrReplaced) {
  // EF BF BD is U+FFFD in UTF-8. The literals are split after \xBD because a following a or b
  // would be read as another hex digit.
  struct Case {
    std::u16string Units;
    std::string Replaced;
  } Cases[] = {
      {std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},
      {std::u16string(1, char16_t(0xDE00)) + u"a", "\xEF\xBF\xBD" "a"},
      {u"a" + std::u16string(1, char16_t(0xD83D)) + u"b", "a\xEF\xBF\xBD" "b"},
      // Low before high: two lone surrogates, not a pair.
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& C : Cases) {
    std::string Out = "stale";
    EXPECT_FALSE(UTF16ToUTF8(C.Units, Out));
    EXPECT_EQ(Out, "");
    // The same units succeed once replacement is asked for; each lone surrogate becomes one U+FFFD
    // and its neighbours stay.
    EXPECT_TRUE(UTF16ToUTF8(C.Units, Out, true));
    EXPECT_EQ(Out, C.Replaced);
  }
}

}  // namespace
