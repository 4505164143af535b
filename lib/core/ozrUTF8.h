// UTF-8 and UTF-16 coding: the one place where the library and its tools decode,
// validate and encode text.
//
// Strict UTF-8 here is what RFC 3629 allows: no overlong forms, no encoded surrogates,
// nothing above U+10FFFF, no truncated sequence. Text from peers is never trusted: every
// function checks its input and reads only inside it. Pure functions, no I/O; callable
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ozr {

inline constexpr char32_t kLargestCodePoint = 0x10FFFF;
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

inline constexpr bool IsSurrogate(char32_t Code) { return Code >= 0xD800 && Code <= 0xDFFF; }
inline constexpr bool IsHighSurrogate(char32_t Code) { return Code >= 0xD800 && Code <= 0xDBFF; }
inline constexpr bool IsLowSurrogate(char32_t Code) { return Code >= 0xDC00 && Code <= 0xDFFF; }
// A Unicode scalar value: what UTF-8 and UTF-16 can carry.
inline constexpr bool IsScalarValue(char32_t Code) {
  return Code <= kLargestCodePoint && !IsSurrogate(Code);
}
// The character a UTF-16 surrogate pair stands for.
inline constexpr char32_t JoinSurrogates(char32_t High, char32_t Low) {
  return 0x10000 + ((High - 0xD800) << 10) + (Low - 0xDC00);
}

// The strict UTF-8 sequence that starts at Text[At]: its length (1 to 4) with its
// character in Code, or 0 when the bytes there are no such sequence (Code is then
// undefined). At must lie inside Text.
size_t DecodeUTF8(std::string_view Text, size_t At, char32_t& Code);

// True when all of Text is strict UTF-8 (the empty text is).
bool IsValidUTF8(std::string_view Text);

// Appends Code as UTF-8. Code must be a scalar value (IsScalarValue).
void AppendUTF8(std::string& Out, char32_t Code);

// Calls Emit(char16_t) for every UTF-16 code unit of strict UTF-8 Text. False at the
// first invalid sequence (units before it have been emitted).
template <typename F>
bool ForEachUTF16Unit(std::string_view Text, F&& Emit) {
  for (size_t I = 0; I < Text.size();) {
    char32_t Code;
    const size_t Length = DecodeUTF8(Text, I, Code);
    if (Length == 0) return false;
    I += Length;
    if (Code >= 0x10000) {
      Emit(static_cast<char16_t>(0xD800 + ((Code - 0x10000) >> 10)));
      Emit(static_cast<char16_t>(0xDC00 + ((Code - 0x10000) & 0x3FF)));
    } else {
      Emit(static_cast<char16_t>(Code));
    }
  }
  return true;
}

// Strict UTF-8 to UTF-16. Invalid input gives false with Out empty, or with
// ReplaceInvalid each byte that starts no valid sequence becomes U+FFFD and the rest is
// converted.
bool UTF8ToUTF16(std::string_view Text, std::u16string& Out, bool ReplaceInvalid = false);

// UTF-16 to UTF-8, surrogate pairs joined. An unpaired surrogate gives false with Out
// empty, or with ReplaceInvalid becomes U+FFFD and the rest is converted.
bool UTF16ToUTF8(std::u16string_view Units, std::string& Out, bool ReplaceInvalid = false);

// Text as Java phones write it ("modified UTF-8", CESU-8): a character above U+FFFF
// comes as its two UTF-16 surrogates, each encoded as a three-byte sequence. Such pairs
// are joined into the real character; everything else must be strict UTF-8. False (Out
// empty) when the text is neither; strict UTF-8 comes back unchanged.
bool CESU8ToUTF8(std::string_view Text, std::string& Out);

}  // namespace ozr
