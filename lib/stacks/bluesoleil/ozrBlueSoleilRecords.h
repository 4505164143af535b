// Reading and writing the BlueSoleil stack's records (ozrBlueSoleilABI.h):
// the device records of inquiries and look-ups, the serial port profile
// service record, the browse buffer and the connection information. The
// stack lies outside the library, so nothing it hands back is trusted: a
// size or count beyond the buffer is cut to the whole records that fit, a
// text without its terminating zero ends at its field's end, bytes that are
// not UTF-8 become U+FFFD.
//
// Pure functions, no I/O, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ozrBlueSoleilABI.h"
#include "ozrTypes.h"

namespace ozr {

struct TozrBlueSoleilService {
  uint8_t Channel = 0;
  TGUID UUID;
  std::string Name;
  uint32_t Handle = 0;
};

struct TozrBlueSoleilBrowseEntry {
  uint16_t Class = 0;
  std::string Name;
};

// A text field of Size bytes: up to its first zero byte, or all of it.
std::string ReadBlueSoleilText(const uint8_t* Field, size_t Size);

// A device record (84 bytes) with dwSize set and the address filled in.
void BlueSoleilDeviceRecord(const std::string& Address, bs::BLUETOOTH_DEVICE_INFO& Record);
// The long form (132 bytes).
void BlueSoleilDeviceRecord(const std::string& Address, bs::BLUETOOTH_DEVICE_INFO_EX& Record);
// A zeroed service record with dwSize and the class set.
void BlueSoleilServiceRecord(const TGUID& UUID, bs::SPPEX_SERVICE_INFO& Record);

// What a found service record says.
TozrBlueSoleilService ReadBlueSoleilService(const bs::SPPEX_SERVICE_INFO& Record);

// The number of whole records of RecordSize that a stack-reported byte Size
// stands for (rounded to the nearest, ties to even), never more than
// Capacity bytes hold.
size_t BlueSoleilRecordCount(uint64_t Size, size_t RecordSize, size_t Capacity);

// The entries of a browse buffer of Capacity bytes whose filled size the
// stack reported as Size.
std::vector<TozrBlueSoleilBrowseEntry> ReadBlueSoleilBrowse(const uint8_t* Buffer, size_t Capacity, uint64_t Size);

// The address texts of an inquiry buffer of Capacity bytes whose filled size
// the stack reported as Size, in order; the all-zero address is left out.
std::vector<std::string> ReadBlueSoleilInquiry(const uint8_t* Buffer, size_t Capacity, uint64_t Size);

// The COM port a connect names: the connection information's port, else the
// service record's COM index; 0 when neither names one.
uint32_t BlueSoleilComPort(bool InfoRead, const bs::SPP_CONNECT_INFO& Info, const bs::SPPEX_SERVICE_INFO& Service);

// Writes the PIN's bytes, a zero after them and its length for the stack's
// PIN request; false (nothing written, which refuses the request) for an
// empty PIN or one longer than bs::BT_MAX_PIN_LENGTH bytes.
bool WriteBlueSoleilPin(const std::string& PIN, uint8_t* Length, uint8_t* Buffer);

// The address text of six bytes least significant first (the SDK's order).
std::string BlueSoleilAddressText(const uint8_t* Bytes);

bs::BT_GUID ToBlueSoleilGuid(const TGUID& UUID);

}  // namespace ozr
