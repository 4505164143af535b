// The Microsoft stack library reduced to its radio search, under its older
// name only, with controls for the test: how many radios are attached, how
// often the search ran, how many radio handles are still open.
#include <atomic>
#include <cstdint>

namespace {
std::atomic<int> gRadios{0};
std::atomic<int> gChecks{0};
std::atomic<int> gOpenHandles{0};
int gFind;  // the find handle's address
int gRadio;
}  // namespace

extern "C" {
void* BluetoothFindFirstRadio(const uint32_t* Params, void** Radio) {
  ++gChecks;
  if (!Params || *Params != 4 || gRadios.load() == 0) return nullptr;
  ++gOpenHandles;
  *Radio = &gRadio;
  return &gFind;
}
int32_t BluetoothFindRadioClose(void* Find) { return Find == &gFind; }
int32_t WS_CloseHandle(void* Handle) {
  if (Handle != &gRadio) return 0;
  --gOpenHandles;
  return 1;
}

void FakeMicrosoftSetRadios(int Count) { gRadios = Count; }
int FakeMicrosoftChecks() { return gChecks.load(); }
int FakeMicrosoftOpenHandles() { return gOpenHandles.load(); }
}
