// The Toshiba stack's lists come from outside the library: any block read as
// an analysed service list, a discovery list or a paired-device list must
// read without going past its bytes or following a pointer out of it.
//
// Pointers in the input are offsets into it: a record's pointer fields, and
// the entries of a protocol list that lies inside the block, are turned into
// addresses within the copy before reading, so the fuzzer can build lists
// that hold together; an offset beyond the block is turned into an address
// outside it, which the reader must refuse without following.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ozrBluetoothAddress.h"
#include "ozrToshibaRecords.h"

using namespace ozr;
using namespace ozr::tb;

namespace {

void Check(bool Ok) {
  if (!Ok) __builtin_trap();
}

uint8_t* gBlock;
size_t gSize;

bool Inside(const void* P, size_t Length) {
  const auto A = reinterpret_cast<uintptr_t>(P), B = reinterpret_cast<uintptr_t>(gBlock);
  return A >= B && A - B <= gSize && Length <= gSize - (A - B);
}

// The stored value as an offset into the block.
template <typename T>
T* Relocate(T* Stored) {
  const auto Offset = reinterpret_cast<uintptr_t>(Stored);
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(gBlock) + Offset);
}

// What the stack's analysis would read: the entry's bytes, inside the block.
bool ChannelOf(const void* Entry, uint8_t& Channel) {
  Check(Inside(Entry, sizeof(BTPROTOCOLENTRY)));
  BTPROTOCOLENTRY E;
  std::memcpy(&E, Entry, sizeof E);
  if (E.Protocol != 0x0003) return false;
  Channel = static_cast<uint8_t>(E.Parameters[0]);
  return true;
}

void RelocateProtocols(const uint8_t* List) {
  if (!List || !Inside(List, 4)) return;
  uint32_t Count;
  std::memcpy(&Count, List, 4);
  for (uint32_t I = 0; I < Count && Inside(List + 4 + size_t{I} * sizeof(void*), sizeof(void*)); ++I) {
    uint8_t* Slot = const_cast<uint8_t*>(List) + 4 + size_t{I} * sizeof(void*);
    const void* Entry;
    std::memcpy(&Entry, Slot, sizeof Entry);
    if (!Entry) continue;
    Entry = Relocate(Entry);
    std::memcpy(Slot, &Entry, sizeof Entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // An exact copy, so that any read past the input's end is caught.
  std::vector<uint8_t> Buffer(Data, Data + Size);
  gBlock = Buffer.data();
  gSize = Buffer.size();

  // As a discovery list, and as a paired list of every count that could fit.
  std::vector<std::string> Addresses;
  if (ReadToshibaDiscoveryList(Buffer.data(), Buffer.size(), Addresses)) {
    Check(Size >= 4 + Addresses.size() * BT_DEVICE_ENTRY_SIZE);
    for (const auto& A : Addresses) Check(ValidBluetoothAddress(A) && A != NoBluetoothAddress);
  }
  bool Paired = false;
  const uint8_t Wanted[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
  for (uint32_t Count : {0u, 1u, static_cast<uint32_t>(Size / BT_DEVICE_ENTRY_SIZE), 0xFFFFFFFFu})
    Check(ReadToshibaPairedList(Buffer.data(), Buffer.size(), Count, Wanted, Paired) ==
          (Count == 0 || Count <= Size / BT_DEVICE_ENTRY_SIZE));

  // As an analysed list, its pointers placed in the copy.
  if (Size >= 4) {
    uint32_t Count;
    std::memcpy(&Count, Buffer.data(), 4);
    for (uint32_t I = 0; I < Count && 4 + (size_t{I} + 1) * sizeof(BTANALYZEDATTR2) <= Size; ++I) {
      uint8_t* At = Buffer.data() + 4 + size_t{I} * sizeof(BTANALYZEDATTR2);
      BTANALYZEDATTR2 R;
      std::memcpy(&R, At, sizeof R);
      if (R.ClassIDList) R.ClassIDList = Relocate(R.ClassIDList);
      if (R.ProtocolLists) R.ProtocolLists = Relocate(R.ProtocolLists);
      if (R.Name) R.Name = Relocate(R.Name);
      if (R.Description) R.Description = Relocate(R.Description);
      std::memcpy(At, &R, sizeof R);
    }
    for (uint32_t I = 0; I < Count && 4 + (size_t{I} + 1) * sizeof(BTANALYZEDATTR2) <= Size; ++I) {
      BTANALYZEDATTR2 R;
      std::memcpy(&R, Buffer.data() + 4 + size_t{I} * sizeof R, sizeof R);
      RelocateProtocols(R.ProtocolLists);
    }
  }
  std::vector<TozrToshibaService> Services;
  if (ReadToshibaServices(Buffer.data(), Buffer.size(), ChannelOf, Services)) {
    Check(4 + Services.size() * sizeof(BTANALYZEDATTR2) <= Size);
    // A text never holds more than the block's bytes (each bad one becomes three).
    for (const auto& S : Services) Check(S.Name.size() <= 3 * Size && S.Description.size() <= 3 * Size);
  } else {
    Check(Services.empty());
  }
  return 0;
}
