/*
 * Converts between UTF-8, UTF-16 and CESU-8 on top of one strict decoder, DecodeUTF8, and one
 * encoder, AppendUTF8. The converters walk the input one sequence at a time and clear Out before
 * they start. DecodeUTF8 reports a bad sequence as length 0, and each caller decides whether that
 * means failure, a replacement character or a try at an encoded surrogate.
 */
#include "ozrUTF8.h"

#include <cstring>

namespace ozr {

namespace {

// The three-byte encoding of a surrogate at Text[At] (ED A0..BF xx), as CESU-8 writes
// it, with the surrogate in Code; false for anything else.
bool DecodeEncodedSurrogate(std::string_view Text, size_t At, char32_t& Code) {
  if (Text.size() - At < 3) return false;
  const auto B0 = static_cast<unsigned char>(Text[At]);
  const auto B1 = static_cast<unsigned char>(Text[At + 1]);
  const auto B2 = static_cast<unsigned char>(Text[At + 2]);
  if (B0 != 0xED || B1 < 0xA0 || B1 > 0xBF || (B2 & 0xC0) != 0x80) return false;
  // ED A0 BD gives 0xD000 | 0x800 | 0x3D, which is the high surrogate D83D.
  Code = 0xD000 | (char32_t{B1 & 0x3Fu} << 6) | (B2 & 0x3Fu);
  return true;
}

}  // namespace

size_t DecodeUTF8(std::string_view Text, size_t At, char32_t& Code) {
  const size_t Left = Text.size() - At;
  const auto B0 = static_cast<unsigned char>(Text[At]);
  if (B0 < 0x80) {
    Code = B0;
    return 1;
  }
  size_t Length;
  char32_t Min;
  if ((B0 & 0xE0) == 0xC0) {
    Length = 2, Min = 0x80, Code = B0 & 0x1F;
  } else if ((B0 & 0xF0) == 0xE0) {
    Length = 3, Min = 0x800, Code = B0 & 0x0F;
  } else if ((B0 & 0xF8) == 0xF0) {
    Length = 4, Min = 0x10000, Code = B0 & 0x07;
  } else {
    return 0;  // a continuation byte, or a lead byte no sequence has
  }
  // Checked before the loop, which would otherwise read past the end of a cut-off sequence.
  if (Left < Length) return 0;
  for (size_t K = 1; K < Length; ++K) {
    const auto B = static_cast<unsigned char>(Text[At + K]);
    if ((B & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    Code = (Code << 6) | (B & 0x3F);
  }
  // Min refuses overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte sequence must reach.
  if (Code < Min || !IsScalarValue(Code)) return 0;
  return Length;
}

bool IsValidUTF8(std::string_view Text) {
  const size_t N = Text.size();
  size_t I = 0;
  while (I < N) {
    // Names are mostly ASCII: eight such bytes are stepped over at a time.
    while (N - I >= 8) {
      uint64_t Word;
      // memcpy allows any alignment. The mask tests the top bit of all eight bytes, so byte order
      // doesn't matter.
      std::memcpy(&Word, Text.data() + I, 8);
      if (Word & 0x8080808080808080ull) break;
      I += 8;
    }
    // The eight-byte steps can land exactly on the end, where DecodeUTF8 must not be called.
    if (I == N) break;
    char32_t Code;
    const size_t Length = DecodeUTF8(Text, I, Code);
    if (Length == 0) return false;
    I += Length;
  }
  return true;
}

void AppendUTF8(std::string& Out, char32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    const char Bytes[2] = {static_cast<char>(0xC0 | (Code >> 6)), static_cast<char>(0x80 | (Code & 0x3F))};
    Out.append(Bytes, 2);
  } else if (Code < 0x10000) {
    const char Bytes[3] = {static_cast<char>(0xE0 | (Code >> 12)), static_cast<char>(0x80 | ((Code >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (Code & 0x3F))};
    Out.append(Bytes, 3);
  } else {
    const char Bytes[4] = {static_cast<char>(0xF0 | (Code >> 18)), static_cast<char>(0x80 | ((Code >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((Code >> 6) & 0x3F)), static_cast<char>(0x80 | (Code & 0x3F))};
    Out.append(Bytes, 4);
  }
}

bool UTF8ToUTF16(std::string_view Text, std::u16string& Out, bool ReplaceInvalid) {
  Out.clear();
  // Enough for any input, as no sequence yields more units than it has bytes.
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    char32_t Code;
    const size_t Length = DecodeUTF8(Text, I, Code);
    if (Length == 0) {
      if (!ReplaceInvalid) {
        Out.clear();
        return false;
      }
      Code = kReplacementCharacter;
    }
    // An invalid sequence advances by one byte only, so E2 82 41 becomes two replacement
    // characters and then "A".
    I += Length == 0 ? 1 : Length;
    if (Code >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: the upper ten bits give D83D, the lower ten DE00.
      Out += static_cast<char16_t>(0xD800 + ((Code - 0x10000) >> 10));
      Out += static_cast<char16_t>(0xDC00 + ((Code - 0x10000) & 0x3FF));
    } else {
      Out += static_cast<char16_t>(Code);
    }
  }
  return true;
}

bool UTF16ToUTF8(std::u16string_view Units, std::string& Out, bool ReplaceInvalid) {
  Out.clear();
  Out.reserve(Units.size());
  for (size_t I = 0; I < Units.size(); ++I) {
    char32_t Code = Units[I];
    if (IsHighSurrogate(Code) && I + 1 < Units.size() && IsLowSurrogate(Units[I + 1])) {
      // The increment consumes the low surrogate, so the loop doesn't meet it again as an unpaired
      // one.
      Code = JoinSurrogates(Code, Units[++I]);
    } else if (IsSurrogate(Code)) {
      if (!ReplaceInvalid) {
        Out.clear();
        return false;
      }
      Code = kReplacementCharacter;
    }
    AppendUTF8(Out, Code);
  }
  return true;
}

bool CESU8ToUTF8(std::string_view Text, std::string& Out) {
  Out.clear();
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    char32_t Code, Low;
    if (const size_t Length = DecodeUTF8(Text, I, Code)) {
      Out.append(Text.data() + I, Length);
      I += Length;
    } else if (DecodeEncodedSurrogate(Text, I, Code) && IsHighSurrogate(Code) &&
               DecodeEncodedSurrogate(Text, I + 3, Low) && IsLowSurrogate(Low)) {
      // The first decode proved three bytes at I, so I + 3 is at most the size and the second
      // length check can't wrap. ED A0 BD ED B8 80 gives D83D and DE00, joined to U+1F600.
      AppendUTF8(Out, JoinSurrogates(Code, Low));
      I += 6;
    } else {
      // A lone or wrongly ordered surrogate also ends here and fails the whole text.
      Out.clear();
      return false;
    }
  }
  return true;
}

}  // namespace ozr
