#include "ozrWidCommRecords.h"

#include <algorithm>
#include <cstring>

#include "ozrBluetoothAddress.h"
#include "ozrStackText.h"

namespace ozr {

static_assert(sizeof(TGUID) == sizeof(wd::WD_GUID));

std::string ReadWidCommText(const uint8_t* Field, size_t Size) {
  const auto* End = std::find(Field, Field + Size, uint8_t{0});
  std::string_view Bytes(reinterpret_cast<const char*>(Field), static_cast<size_t>(End - Field));
  return StackUtf16ToUtf8(StackUtf8ToUtf16(Bytes));
}

std::vector<TozrWidCommService> ReadWidCommServices(const uint8_t* Buffer, size_t Size) {
  std::vector<TozrWidCommService> Services;
  if (!Buffer || Size < 4) return Services;
  uint32_t Count;
  std::memcpy(&Count, Buffer, sizeof Count);
  const size_t Room = std::min((Size - 4) / wd::WD_SERVICE_ENTRY_SIZE, wd::WD_MAX_SERVICES);
  Count = static_cast<uint32_t>(std::min<size_t>(Count, Room));
  for (uint32_t I = 0; I < Count; ++I) {
    const uint8_t* Entry = Buffer + 4 + I * wd::WD_SERVICE_ENTRY_SIZE;
    TozrWidCommService S;
    S.Channel = Entry[wd::WD_SERVICE_CHANNEL_OFFSET];
    std::memcpy(&S.UUID, Entry + wd::WD_SERVICE_UUID_OFFSET, sizeof S.UUID);
    S.Name = ReadWidCommText(Entry + wd::WD_SERVICE_NAME_OFFSET, wd::WD_SERVICE_NAME_SIZE);
    std::memcpy(&S.Handle, Entry + wd::WD_SERVICE_HANDLE_OFFSET, sizeof S.Handle);
    Services.push_back(std::move(S));
  }
  return Services;
}

std::vector<std::string> ReadWidCommAddresses(const uint8_t* Addresses, intptr_t Count) {
  std::vector<std::string> Texts;
  for (intptr_t I = 0; Addresses && I < Count; ++I) {
    const uint8_t* A = Addresses + I * wd::WD_ADDRESS_SIZE;
    if (std::all_of(A, A + wd::WD_ADDRESS_SIZE, [](uint8_t B) { return B == 0; })) continue;
    Texts.push_back(FormatBluetoothAddress(A));
  }
  return Texts;
}

bool WriteWidCommPin(const std::string& PIN, wd::WD_PIN_REQUEST& Block) {
  if (PIN.size() > wd::WD_PIN_SIZE) return false;
  std::memcpy(Block.PIN, PIN.data(), PIN.size());
  Block.PINLength = static_cast<uint32_t>(PIN.size());
  return true;
}

wd::WD_GUID ToWidCommGuid(const TGUID& UUID) {
  wd::WD_GUID G;
  std::memcpy(&G, &UUID, sizeof G);
  return G;
}

}  // namespace ozr
