// The BlueSoleil stack's records come from outside the library: any browse or
// inquiry buffer with any size the stack reports, any service record, any
// connection information must read without going past their bytes, and what
// is read must hold together. The input: the stack's reported size (4 bytes,
// little-endian), then the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ozrBlueSoleilRecords.h"
#include "ozrBluetoothAddress.h"

using namespace ozr;

namespace {

void Check(bool Ok) {
  if (!Ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  uint32_t Reported;
  std::memcpy(&Reported, Data, 4);
  // An exact copy, so that any read past the buffer's end is caught.
  std::vector<uint8_t> Buffer(Data + 4, Data + Size);
  const size_t Room = Buffer.size();

  const auto Entries = ReadBlueSoleilBrowse(Buffer.data(), Room, Reported);
  Check(Entries.size() * sizeof(bs::GENERAL_SERVICE_INFO) <= Room);
  for (size_t I = 0; I < Entries.size(); ++I) {
    bs::GENERAL_SERVICE_INFO Entry;
    std::memcpy(&Entry, Buffer.data() + I * sizeof Entry, sizeof Entry);
    Check(Entries[I].Class == Entry.wServiceClassUuid16);
    Check(Entries[I].Name.size() <= 3 * bs::BT_SERVICE_NAME_SIZE);
  }

  const auto Addresses = ReadBlueSoleilInquiry(Buffer.data(), Room, Reported);
  Check(Addresses.size() * sizeof(bs::BLUETOOTH_DEVICE_INFO) <= Room);
  for (const auto& A : Addresses) Check(ValidBluetoothAddress(A) && A != NoBluetoothAddress);

  if (Room >= sizeof(bs::SPPEX_SERVICE_INFO) + sizeof(bs::SPP_CONNECT_INFO)) {
    bs::SPPEX_SERVICE_INFO Service;
    bs::SPP_CONNECT_INFO Info;
    std::memcpy(&Service, Buffer.data(), sizeof Service);
    std::memcpy(&Info, Buffer.data() + sizeof Service, sizeof Info);
    const TozrBlueSoleilService S = ReadBlueSoleilService(Service);
    Check(S.Channel == Service.ucServiceChannel && S.Name.size() <= 3 * bs::BT_SERVICE_NAME_SIZE);
    const uint32_t Port = BlueSoleilComPort(Reported & 1, Info, Service);
    Check(Port <= 255);
    Check(Port == 0 || Port == Info.ucComPort || Port == Service.ucComIndex);
  }
  if (Room >= sizeof(bs::BLUETOOTH_DEVICE_INFO_EX)) {
    bs::BLUETOOTH_DEVICE_INFO_EX Device;
    std::memcpy(&Device, Buffer.data(), sizeof Device);
    Check(ReadBlueSoleilText(Device.szName, sizeof Device.szName).size() <= 3 * bs::BT_DEVICE_NAME_SIZE);
  }
  return 0;
}
