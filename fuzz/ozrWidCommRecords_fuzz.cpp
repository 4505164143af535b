// The WidComm bridge's records come from outside the library: any service
// buffer and any address list must read without going past their bytes, and
// what is read must hold together.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ozrBluetoothAddress.h"
#include "ozrWidCommRecords.h"

using namespace ozr;

namespace {

void Check(bool Ok) {
  if (!Ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // An exact copy, so that any read past the input's end is caught.
  std::vector<uint8_t> Buffer(Data, Data + Size);
  const auto Services = ReadWidCommServices(Buffer.data(), Buffer.size());
  Check(Services.size() <= wd::WD_MAX_SERVICES);
  Check(Services.empty() || 4 + Services.size() * wd::WD_SERVICE_ENTRY_SIZE <= Size);
  for (size_t I = 0; I < Services.size(); ++I) {
    const uint8_t* Entry = Buffer.data() + 4 + I * wd::WD_SERVICE_ENTRY_SIZE;
    Check(Services[I].Channel == Entry[wd::WD_SERVICE_CHANNEL_OFFSET]);
    Check(std::memcmp(&Services[I].UUID, Entry + wd::WD_SERVICE_UUID_OFFSET, 16) == 0);
    // A name never holds more than its field's bytes (each bad one becomes three).
    Check(Services[I].Name.size() <= 3 * wd::WD_SERVICE_NAME_SIZE);
  }

  // The same bytes as an inquiry's address list.
  const intptr_t Count = static_cast<intptr_t>(Size / wd::WD_ADDRESS_SIZE);
  const auto Addresses = ReadWidCommAddresses(Buffer.data(), Count);
  Check(Addresses.size() <= static_cast<size_t>(Count));
  for (const auto& A : Addresses) Check(ValidBluetoothAddress(A) && A != NoBluetoothAddress);
  return 0;
}
