// Bluetooth address text and the byte layouts in which each stack takes it.
//
// The text form is 19 characters, "(00:1A:7D:DA:71:13)": six two-digit
// hexadecimal bytes b1..b6, most significant first, in parentheses. The
// library makes it upper-case; either case is accepted. "(00:00:00:00:00:00)"
// stands for no address.
//
// Pure functions, no I/O, any thread. The conversions do not validate again:
// pass only a text that ValidBluetoothAddress accepted (or the default).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ozrTypes.h"

namespace ozr {

constexpr const char* NoBluetoothAddress = "(00:00:00:00:00:00)";

bool ValidBluetoothAddress(const std::string& Text);
// The two characters at 1-based Position and Position + 1 as a hexadecimal number.
uint8_t HexPair(const std::string& Text, int Position);
// b1..b6: the six bytes most significant first (Toshiba, WidComm).
void AddressToBytes(const std::string& Text, uint8_t Bytes[6]);
// The Microsoft device record (560 bytes): offset 8 = b6 ... offset 13 = b1.
// Writes those six bytes only.
void AddressToMicrosoftInfo(const std::string& Text, uint8_t* Info);
// The BlueSoleil device-information record: offset 4 = b6 ... offset 9 = b1.
void AddressToBlueSoleilInfo(const std::string& Text, uint8_t* Info);
// The 48-bit value (b1 in bits 40..47), as Winsock's BTH_ADDR holds it.
uint64_t AddressToValue(const std::string& Text);

// "(%.2X:%.2X:%.2X:%.2X:%.2X:%.2X)" over b1..b6.
std::string FormatBluetoothAddress(const uint8_t Bytes[6]);
// The text of bytes stored least significant first (Microsoft, BlueSoleil).
std::string FormatBluetoothAddressReversed(const uint8_t Bytes[6]);
std::string FormatBluetoothAddress(uint64_t Value);

// The 16 bytes of the UUID in big-endian order, as sent on the air.
void GUIDToBytes(const TGUID& GUID, uint8_t Bytes[16]);
// The inverse: 16 big-endian bytes as a GUID.
TGUID BytesToGUID(const uint8_t Bytes[16]);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GUIDToString(const TGUID& GUID);
// Parses the braced form, or a bare 4- or 8-digit short UUID on the Bluetooth
// base ("1106"). False (GUID untouched) for anything else.
bool StringToGUID(const std::string& Text, TGUID& GUID);
// The base UUID with Value in its first 32-bit part.
TGUID ShortUUID(uint32_t Value);

}  // namespace ozr
