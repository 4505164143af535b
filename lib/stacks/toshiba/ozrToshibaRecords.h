// Reading the Toshiba stack's lists and records (ozrToshibaABI.h): its
// remote device lists, the analysed service records, and the UUID list of a
// service search. The stack lies outside the library, so nothing it hands in
// is trusted: every list is read within the bytes its block holds (the
// stack's BtMemSize), a count beyond them, or a pointer that leads outside
// the block, rejects the whole list; a name ends at its first zero byte, at
// its length, or at the block's end, whichever comes first; bytes that are
// not UTF-8 become U+FFFD.
//
// Pure functions, no I/O, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ozrToshibaABI.h"
#include "ozrTypes.h"

namespace ozr {

// A text field of Size bytes: up to its first zero byte, or all of it.
std::string ReadToshibaText(const uint8_t* Field, size_t Size);

// BtGetRemoteDeviceList2's block of Size bytes with Count entries: whether
// one of them holds Address. False when Count entries do not fit.
bool ReadToshibaPairedList(const uint8_t* List, size_t Size, uint32_t Count, const uint8_t* Address, bool& Paired);

// BtDiscoverRemoteDevice2's block of Size bytes: the address texts of its
// entries in order, the all-zero address left out. False when the block is
// too small for its count.
bool ReadToshibaDiscoveryList(const uint8_t* List, size_t Size, std::vector<std::string>& Addresses);

struct TozrToshibaService {
  uint8_t Channel = 0;
  TGUID UUID;  // the base UUID unless the record names a class
  std::string Name;
  std::string Description;
  uint32_t Handle = 0;
};

// Finds the RFCOMM channel of one protocol entry (the stack's
// BtAnalyzeProtocolParameter2): true with Channel when the entry gives one.
using TozrToshibaChannelOf = std::function<bool(const void* Entry, uint8_t& Channel)>;

// The services of an analysed list (a block of Size bytes that holds its
// records and everything they point to). False (and nothing in Services) for a malformed list.
bool ReadToshibaServices(const uint8_t* List, size_t Size, const TozrToshibaChannelOf& ChannelOf,
                         std::vector<TozrToshibaService>& Services);

// The one-entry UUID list of a service search for UUID (128 bits, big-endian).
tb::BTUUIDLIST1 ToshibaUUIDList(const TGUID& UUID);

}  // namespace ozr
