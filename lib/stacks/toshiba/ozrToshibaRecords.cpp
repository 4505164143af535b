#include "ozrToshibaRecords.h"

#include <algorithm>
#include <cstring>

#include "ozrBluetoothAddress.h"
#include "ozrStackText.h"

namespace ozr {

namespace {

// The block a list lives in; every reading stays inside it.
struct TBlock {
  const uint8_t* Start;
  size_t Size;
  // Whether Length bytes at P lie inside the block (P may be anywhere).
  bool Holds(const void* P, size_t Length) const {
    const auto Address = reinterpret_cast<uintptr_t>(P);
    const auto Begin = reinterpret_cast<uintptr_t>(Start);
    return Address >= Begin && Address - Begin <= Size && Length <= Size - (Address - Begin);
  }
  uint32_t Read32(const uint8_t* P) const {
    uint32_t V;
    std::memcpy(&V, P, sizeof V);
    return V;
  }
};

bool AllZero(const uint8_t* A) {
  return std::all_of(A, A + tb::BT_ADDRESS_SIZE, [](uint8_t B) { return B == 0; });
}

// Up to the first zero byte within Length bytes.
std::string Text(const uint8_t* Bytes, size_t Length) {
  const uint8_t* End = std::find(Bytes, Bytes + Length, uint8_t{0});
  std::string_view View(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(End - Bytes));
  return StackUtf16ToUtf8(StackUtf8ToUtf16(View));
}

// A text field: present when flagged, its pointer set and its length not 0.
bool ReadText(const TBlock& Block, bool Flagged, const uint8_t* Bytes, uint32_t Length, std::string& Out) {
  if (!Flagged || !Bytes || Length == 0) return true;
  if (!Block.Holds(Bytes, Length)) return false;
  Out = Text(Bytes, Length);
  return true;
}

// The class from the first entry of a class ID list.
bool ReadClass(const TBlock& Block, const uint8_t* List, TGUID& UUID) {
  if (!Block.Holds(List, 4)) return false;
  const uint32_t Count = Block.Read32(List);
  if (Count == 0) return true;
  const uint8_t* Entry = List + 4;
  if (!Block.Holds(Entry, sizeof(tb::BTUUIDINFO))) return false;
  tb::BTUUIDINFO Info;
  std::memcpy(&Info, Entry, sizeof Info);
  if (Info.SizeInBits == 16 || Info.SizeInBits == 32)
    UUID = ShortUUID(static_cast<uint32_t>(Info.UUID[2]) << 8 | Info.UUID[3]);
  else if (Info.SizeInBits == 128)
    UUID = BytesToGUID(Info.UUID);
  return true;
}

// The channel of a protocol list: the last entry that gives one.
bool ReadChannel(const TBlock& Block, const uint8_t* List, const TozrToshibaChannelOf& ChannelOf, uint8_t& Channel) {
  if (!Block.Holds(List, 4)) return false;
  const uint32_t Count = Block.Read32(List);
  if (Count > (Block.Size - 4) / sizeof(void*) || !Block.Holds(List + 4, size_t{Count} * sizeof(void*))) return false;
  for (uint32_t I = 0; I < Count; ++I) {
    const void* Entry;
    std::memcpy(&Entry, List + 4 + size_t{I} * sizeof(void*), sizeof Entry);
    if (!Entry) continue;
    if (!Block.Holds(Entry, sizeof(tb::BTPROTOCOLENTRY))) return false;
    uint8_t Found = 0;
    if (ChannelOf && ChannelOf(Entry, Found)) Channel = Found;
  }
  return true;
}

}  // namespace

std::string ReadToshibaText(const uint8_t* Field, size_t Size) { return Text(Field, Size); }

bool ReadToshibaPairedList(const uint8_t* List, size_t Size, uint32_t Count, const uint8_t* Address, bool& Paired) {
  if (Count == 0) {
    Paired = false;
    return true;
  }
  if (!List || Count > Size / tb::BT_DEVICE_ENTRY_SIZE) return false;
  Paired = false;
  for (uint32_t I = 0; I < Count; ++I)
    if (std::memcmp(List + size_t{I} * tb::BT_DEVICE_ENTRY_SIZE + tb::BT_DEVICE_ADDRESS_OFFSET, Address,
                    tb::BT_ADDRESS_SIZE) == 0)
      Paired = true;
  return true;
}

bool ReadToshibaDiscoveryList(const uint8_t* List, size_t Size, std::vector<std::string>& Addresses) {
  Addresses.clear();
  if (!List || Size < tb::BT_DISCOVERY_ENTRIES_OFFSET) return false;
  uint32_t Count;
  std::memcpy(&Count, List, sizeof Count);
  if (Count > (Size - tb::BT_DISCOVERY_ENTRIES_OFFSET) / tb::BT_DEVICE_ENTRY_SIZE) return false;
  for (uint32_t I = 0; I < Count; ++I) {
    const uint8_t* A =
        List + tb::BT_DISCOVERY_ENTRIES_OFFSET + size_t{I} * tb::BT_DEVICE_ENTRY_SIZE + tb::BT_DEVICE_ADDRESS_OFFSET;
    if (!AllZero(A)) Addresses.push_back(FormatBluetoothAddress(A));
  }
  return true;
}

static bool ReadServices(const uint8_t* List, size_t Size, const TozrToshibaChannelOf& ChannelOf,
                         std::vector<TozrToshibaService>& Services) {
  Services.clear();
  const TBlock Block{List, Size};
  if (!List || Size < 4) return false;
  const uint32_t Count = Block.Read32(List);
  if (Count > (Size - 4) / sizeof(tb::BTANALYZEDATTR2)) return false;
  for (uint32_t I = 0; I < Count; ++I) {
    tb::BTANALYZEDATTR2 R;
    std::memcpy(&R, List + 4 + size_t{I} * sizeof R, sizeof R);
    TozrToshibaService S;
    S.UUID = ShortUUID(0);  // the base UUID
    if ((R.Flags0 & tb::BT_HAS_CLASSES) && R.ClassIDList && !ReadClass(Block, R.ClassIDList, S.UUID)) return false;
    if (!ReadText(Block, R.Flags1 & tb::BT_HAS_NAME, R.Name, R.NameLength, S.Name)) return false;
    if (!ReadText(Block, R.Flags1 & tb::BT_HAS_DESCRIPTION, R.Description, R.DescriptionLength, S.Description))
      return false;
    if (R.Flags0 & tb::BT_HAS_HANDLE) S.Handle = R.Handle;
    if ((R.Flags0 & tb::BT_HAS_PROTOCOLS) && R.ProtocolLists && !ReadChannel(Block, R.ProtocolLists, ChannelOf, S.Channel))
      return false;
    // The record's flag asks for a second pass over the lists when the first found no channel.
    if (S.Channel == 0 && (R.Flags2 & tb::BT_MORE_PROTOCOLS) && R.ProtocolLists &&
        !ReadChannel(Block, R.ProtocolLists, ChannelOf, S.Channel))
      return false;
    Services.push_back(std::move(S));
  }
  return true;
}

bool ReadToshibaServices(const uint8_t* List, size_t Size, const TozrToshibaChannelOf& ChannelOf,
                         std::vector<TozrToshibaService>& Services) {
  // A malformed list yields nothing, not the records before the fault.
  if (ReadServices(List, Size, ChannelOf, Services)) return true;
  Services.clear();
  return false;
}

tb::BTUUIDLIST1 ToshibaUUIDList(const TGUID& UUID) {
  tb::BTUUIDLIST1 List{};
  List.Count = 1;
  List.Entries[0].SizeInBits = 128;
  GUIDToBytes(UUID, List.Entries[0].UUID);
  return List;
}

}  // namespace ozr
