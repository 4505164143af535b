// Reading and writing the WidComm bridge's records (ozrWidCommABI.h): the
// service search's buffer, an inquiry's address list and the PIN request's
// block. The bridge lies outside the library, so nothing it hands in is
// trusted: a count beyond the buffer's room is cut to what fits, a name
// without its terminating zero ends at its field's end, bytes that are not
// UTF-8 become U+FFFD.
//
// Pure functions, no I/O, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ozrTypes.h"
#include "ozrWidCommABI.h"

namespace ozr {

struct TozrWidCommService {
  uint8_t Channel = 0;
  TGUID UUID;
  std::string Name;
  uint32_t Handle = 0;
};

// A text field of Size bytes: up to its first zero byte, or all of it.
std::string ReadWidCommText(const uint8_t* Field, size_t Size);

// The entries of a service search's buffer of Size bytes (the bridge's is
// WD_SERVICES_BUFFER_SIZE): at most WD_MAX_SERVICES, and never more than
// whole entries that fit in Size.
std::vector<TozrWidCommService> ReadWidCommServices(const uint8_t* Buffer, size_t Size);

// The address texts of an inquiry's list of Count six-byte addresses, in
// order; the all-zero address is left out, a negative Count reads as none.
std::vector<std::string> ReadWidCommAddresses(const uint8_t* Addresses, intptr_t Count);

// Writes the PIN's bytes and its length into the block; false (the block
// untouched, which refuses the request) for a PIN longer than the block holds.
bool WriteWidCommPin(const std::string& PIN, wd::WD_PIN_REQUEST& Block);

// The bridge's form of a UUID (Windows' memory layout, as TGUID's).
wd::WD_GUID ToWidCommGuid(const TGUID& UUID);

}  // namespace ozr
