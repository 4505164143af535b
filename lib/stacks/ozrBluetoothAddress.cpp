/*
 * Converts Bluetooth addresses and UUIDs between text, numbers and byte arrays. Address text is
 * read through HexPair, and the callers differ only in the order in which they store the six
 * bytes. Both other address formatters end in the one that takes bytes most significant first.
 * UUID text becomes a TGUID through ShortUUID for the short forms and through BytesToGUID for the
 * braced one.
 */
#include "ozrBluetoothAddress.h"

#include <cstdio>

namespace ozr {

namespace {

bool IsHex(char C) {
  return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
}

// Gives 0 for a character that is not a digit, so parsers that must reject bad text call IsHex
// first.
uint8_t HexValue(char C) {
  if (C >= '0' && C <= '9') return static_cast<uint8_t>(C - '0');
  if (C >= 'a' && C <= 'f') return static_cast<uint8_t>(C - 'a' + 10);
  if (C >= 'A' && C <= 'F') return static_cast<uint8_t>(C - 'A' + 10);
  return 0;
}

}  // namespace

bool ValidBluetoothAddress(const std::string& Text) {
  // The size test comes first because it keeps every index below in range.
  if (Text.size() != 19 || Text[0] != '(' || Text[18] != ')') return false;
  for (int Pair = 0; Pair < 6; ++Pair) {
    // Pairs start at indexes 1, 4, 7, 10, 13 and 16, each but the last followed by a colon.
    size_t At = 1 + 3 * Pair;
    if (!IsHex(Text[At]) || !IsHex(Text[At + 1])) return false;
    if (Pair < 5 && Text[At + 2] != ':') return false;
  }
  return true;
}

uint8_t HexPair(const std::string& Text, int Position) {
  size_t At = static_cast<size_t>(Position - 1);
  // Position 0 would wrap At to a huge value, so it is refused before At is used. Both characters
  // must exist, otherwise the result is 0.
  if (Position < 1 || At + 1 >= Text.size()) return 0;
  return static_cast<uint8_t>(HexValue(Text[At]) << 4 | HexValue(Text[At + 1]));
}

void AddressToBytes(const std::string& Text, uint8_t Bytes[6]) {
  for (int I = 0; I < 6; ++I) Bytes[I] = HexPair(Text, 2 + 3 * I);
}

// Info must have at least 14 writable bytes, as b1 goes to offset 13.
void AddressToMicrosoftInfo(const std::string& Text, uint8_t* Info) {
  for (int I = 0; I < 6; ++I) Info[8 + 5 - I] = HexPair(Text, 2 + 3 * I);
}

// Info must have at least 10 writable bytes, as b1 goes to offset 9.
void AddressToBlueSoleilInfo(const std::string& Text, uint8_t* Info) {
  for (int I = 0; I < 6; ++I) Info[4 + 5 - I] = HexPair(Text, 2 + 3 * I);
}

uint64_t AddressToValue(const std::string& Text) {
  uint64_t Value = 0;
  for (int I = 0; I < 6; ++I) Value = Value << 8 | HexPair(Text, 2 + 3 * I);
  return Value;
}

std::string FormatBluetoothAddress(const uint8_t Bytes[6]) {
  char Text[20];
  std::snprintf(Text, sizeof Text, "(%.2X:%.2X:%.2X:%.2X:%.2X:%.2X)", Bytes[0], Bytes[1], Bytes[2], Bytes[3],
                Bytes[4], Bytes[5]);
  return Text;
}

std::string FormatBluetoothAddressReversed(const uint8_t Bytes[6]) {
  const uint8_t Forward[6] = {Bytes[5], Bytes[4], Bytes[3], Bytes[2], Bytes[1], Bytes[0]};
  return FormatBluetoothAddress(Forward);
}

std::string FormatBluetoothAddress(uint64_t Value) {
  uint8_t Bytes[6];
  // Fills from the last byte backwards, taking the low 8 bits each time; bits 48 to 63 are
  // ignored.
  for (int I = 5; I >= 0; --I, Value >>= 8) Bytes[I] = static_cast<uint8_t>(Value);
  return FormatBluetoothAddress(Bytes);
}

void GUIDToBytes(const TGUID& GUID, uint8_t Bytes[16]) {
  for (int I = 0; I < 4; ++I) Bytes[I] = static_cast<uint8_t>(GUID.D1 >> (24 - 8 * I));
  Bytes[4] = static_cast<uint8_t>(GUID.D2 >> 8);
  Bytes[5] = static_cast<uint8_t>(GUID.D2);
  Bytes[6] = static_cast<uint8_t>(GUID.D3 >> 8);
  Bytes[7] = static_cast<uint8_t>(GUID.D3);
  for (int I = 0; I < 8; ++I) Bytes[8 + I] = GUID.D4[I];
}

TGUID BytesToGUID(const uint8_t Bytes[16]) {
  TGUID GUID;
  // Widened to unsigned first, since a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  GUID.D1 = uint32_t{Bytes[0]} << 24 | uint32_t{Bytes[1]} << 16 | uint32_t{Bytes[2]} << 8 | Bytes[3];
  GUID.D2 = static_cast<uint16_t>(Bytes[4] << 8 | Bytes[5]);
  GUID.D3 = static_cast<uint16_t>(Bytes[6] << 8 | Bytes[7]);
  for (int I = 0; I < 8; ++I) GUID.D4[I] = Bytes[8 + I];
  return GUID;
}

std::string GUIDToString(const TGUID& GUID) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}", GUID.D1, GUID.D2,
                GUID.D3, GUID.D4[0], GUID.D4[1], GUID.D4[2], GUID.D4[3], GUID.D4[4], GUID.D4[5], GUID.D4[6],
                GUID.D4[7]);
  return Text;
}

bool StringToGUID(const std::string& Text, TGUID& GUID) {
  // At most eight digits, so Value cannot overflow. "1106" gives 0x1106 and so
  // {00001106-0000-1000-8000-00805F9B34FB}.
  if (Text.size() == 4 || Text.size() == 8) {
    uint32_t Value = 0;
    for (char C : Text) {
      if (!IsHex(C)) return false;
      Value = Value << 4 | HexValue(C);
    }
    GUID = ShortUUID(Value);
    return true;
  }
  if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}') return false;
  uint8_t Bytes[16];
  int Count = 0;
  for (size_t At = 1; At < 37;) {
    // The dashes split the digits into groups of 8, 4, 4, 4 and 12, all even, so a pair never
    // straddles a dash and exactly 16 bytes are stored.
    if (At == 9 || At == 14 || At == 19 || At == 24) {
      if (Text[At] != '-') return false;
      ++At;
      continue;
    }
    if (!IsHex(Text[At]) || !IsHex(Text[At + 1])) return false;
    Bytes[Count++] = static_cast<uint8_t>(HexValue(Text[At]) << 4 | HexValue(Text[At + 1]));
    At += 2;
  }
  GUID = BytesToGUID(Bytes);
  return true;
}

TGUID ShortUUID(uint32_t Value) {
  return TGUID{Value, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

}  // namespace ozr
