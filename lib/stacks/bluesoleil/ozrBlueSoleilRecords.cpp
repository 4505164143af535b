#include "ozrBlueSoleilRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ozrBluetoothAddress.h"
#include "ozrStackText.h"

namespace ozr {

static_assert(sizeof(TGUID) == sizeof(bs::BT_GUID));

std::string ReadBlueSoleilText(const uint8_t* Field, size_t Size) {
  const auto* End = std::find(Field, Field + Size, uint8_t{0});
  std::string_view Bytes(reinterpret_cast<const char*>(Field), static_cast<size_t>(End - Field));
  return StackUtf16ToUtf8(StackUtf8ToUtf16(Bytes));
}

void BlueSoleilDeviceRecord(const std::string& Address, bs::BLUETOOTH_DEVICE_INFO& Record) {
  std::memset(&Record, 0, sizeof Record);
  Record.dwSize = sizeof Record;
  AddressToBlueSoleilInfo(Address, reinterpret_cast<uint8_t*>(&Record));
}

void BlueSoleilDeviceRecord(const std::string& Address, bs::BLUETOOTH_DEVICE_INFO_EX& Record) {
  std::memset(&Record, 0, sizeof Record);
  Record.dwSize = sizeof Record;
  AddressToBlueSoleilInfo(Address, reinterpret_cast<uint8_t*>(&Record));
}

void BlueSoleilServiceRecord(const TGUID& UUID, bs::SPPEX_SERVICE_INFO& Record) {
  std::memset(&Record, 0, sizeof Record);
  Record.dwSize = sizeof Record;
  Record.serviceClassUuid = ToBlueSoleilGuid(UUID);
}

TozrBlueSoleilService ReadBlueSoleilService(const bs::SPPEX_SERVICE_INFO& Record) {
  TozrBlueSoleilService S;
  S.Channel = Record.ucServiceChannel;
  S.Handle = Record.dwSDAPRecordHanlde;
  S.Name = ReadBlueSoleilText(Record.szServiceName, sizeof Record.szServiceName);
  std::memcpy(static_cast<void*>(&S.UUID), &Record.serviceClassUuid, sizeof S.UUID);
  return S;
}

size_t BlueSoleilRecordCount(uint64_t Size, size_t RecordSize, size_t Capacity) {
  const double Count = std::nearbyint(static_cast<double>(Size) / static_cast<double>(RecordSize));
  return static_cast<size_t>(std::min(Count, static_cast<double>(Capacity / RecordSize)));
}

std::vector<TozrBlueSoleilBrowseEntry> ReadBlueSoleilBrowse(const uint8_t* Buffer, size_t Capacity, uint64_t Size) {
  std::vector<TozrBlueSoleilBrowseEntry> Entries;
  if (!Buffer) return Entries;
  const size_t Count = BlueSoleilRecordCount(Size, sizeof(bs::GENERAL_SERVICE_INFO), Capacity);
  for (size_t I = 0; I < Count; ++I) {
    bs::GENERAL_SERVICE_INFO Entry;
    std::memcpy(&Entry, Buffer + I * sizeof Entry, sizeof Entry);
    Entries.push_back({Entry.wServiceClassUuid16, ReadBlueSoleilText(Entry.szServiceName, sizeof Entry.szServiceName)});
  }
  return Entries;
}

std::vector<std::string> ReadBlueSoleilInquiry(const uint8_t* Buffer, size_t Capacity, uint64_t Size) {
  std::vector<std::string> Texts;
  if (!Buffer) return Texts;
  const size_t Count = BlueSoleilRecordCount(Size, sizeof(bs::BLUETOOTH_DEVICE_INFO), Capacity);
  for (size_t I = 0; I < Count; ++I) {
    const uint8_t* A = Buffer + I * sizeof(bs::BLUETOOTH_DEVICE_INFO) + offsetof(bs::BLUETOOTH_DEVICE_INFO, address);
    // A record the stack left empty names no device.
    if (std::all_of(A, A + bs::BT_ADDRESS_SIZE, [](uint8_t B) { return B == 0; })) continue;
    Texts.push_back(BlueSoleilAddressText(A));
  }
  return Texts;
}

uint32_t BlueSoleilComPort(bool InfoRead, const bs::SPP_CONNECT_INFO& Info, const bs::SPPEX_SERVICE_INFO& Service) {
  if (InfoRead && Info.ucComPort != 0) return Info.ucComPort;
  return Service.ucComIndex;
}

bool WriteBlueSoleilPin(const std::string& PIN, uint8_t* Length, uint8_t* Buffer) {
  if (PIN.empty() || PIN.size() > bs::BT_MAX_PIN_LENGTH || !Length || !Buffer) return false;
  std::memcpy(Buffer, PIN.data(), PIN.size());
  Buffer[PIN.size()] = 0;
  *Length = static_cast<uint8_t>(PIN.size());
  return true;
}

std::string BlueSoleilAddressText(const uint8_t* Bytes) { return FormatBluetoothAddressReversed(Bytes); }

bs::BT_GUID ToBlueSoleilGuid(const TGUID& UUID) {
  bs::BT_GUID G;
  std::memcpy(&G, &UUID, sizeof G);
  return G;
}

}  // namespace ozr
