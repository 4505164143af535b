// Byte helpers of the OBEX tests: packets written and compared as hex text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "ozrOBEXPackets.h"

namespace ozr::test {

// "80 00 1A 10" -> bytes; spaces and line breaks are ignored. Text that is not hex fails
// the calling test (and gives what was decoded).
inline TozrBytes Hex(std::string_view Text) {
  TozrBytes Out;
  std::string Digits;
  for (char C : Text)
    if (C != ' ' && C != '\n') Digits += C;
  EXPECT_EQ(EncodeOBEXHex(Digits, Out), OZR_ERROR_NONE) << Text;
  return Out;
}

// Bytes as "80 00 1A": upper-case pairs separated by single spaces.
inline std::string ToHex(TozrByteSpan Bytes) {
  std::string Out;
  char Buf[4];
  for (size_t I = 0; I < Bytes.size(); ++I) {
    std::snprintf(Buf, sizeof Buf, I ? " %02X" : "%02X", Bytes[I]);
    Out += Buf;
  }
  return Out;
}

inline std::string ToHex(const TozrBytes& Bytes) { return ToHex(TozrByteSpan(Bytes)); }

}  // namespace ozr::test
