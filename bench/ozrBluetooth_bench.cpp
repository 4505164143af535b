// The library's Bluetooth path on the Microsoft stack, over the scripted stack
// library of the tests (tests/stacks/ozrFakeMicrosoftStack.cpp) with the
// phone server in process on the far end of the RFCOMM link:
// - discovery of 100 and 1,000 devices answered at once (Discover to
//   OnDiscoveryComplete: the library's own cost per device);
// - connect to first listing on a link without delay (Connect, OBEX CONNECT,
//   the root folder's listing);
// - 4 MB GET and PUT over a link of 250,000 bytes per second each way and
//   10 ms one-way delay, timed against the link's limit (size / rate).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ozrAPI.h"
#include "ozrBluetoothDiscovery.h"
#include "ozrLibrary.h"
#include "ozrOBEX.h"
#include "ozrPhoneServer.h"
#include "ozrRegistry.h"

using namespace ozr;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLinkRate = 250000;
constexpr uint32_t kLinkDelayMs = 10;
const std::string kPocket = "(00:1A:7D:DA:71:13)";

// The scripted stack, loaded and reset, with the API manager on it.
class Stack {
 public:
  Stack() {
    Dir = fs::temp_directory_path() / ("telvora-btbench-" + std::to_string(::getpid()));
    fs::create_directories(Dir / "phone");
    SetRegistryFile((Dir / "registry").string());
    SetLibrarySearchPath(OZR_SCRIPTED_MICROSOFT_DIR);
    Library = dlopen(OZR_SCRIPTED_MICROSOFT_DIR "/libozr-bthprops.so", RTLD_NOW);
    if (!Library) return;
    Control<void()>("FakeReset")();
    Control<void(int)>("FakeSetPaired")(1);
    Ok = API.Load() == 0 && BluetoothAPIAvailable(baMicrosoft);
  }
  ~Stack() {
    API.Unload();
    if (Library) dlclose(Library);
    fs::remove_all(Dir);
  }
  template <class T>
  T* Control(const char* Name) {
    return reinterpret_cast<T*>(dlsym(Library, Name));
  }

  fs::path Dir;
  void* Library = nullptr;
  TozrAPI API;
  bool Ok = false;
};

void BM_Discovery(benchmark::State& State) {
  Stack S;
  if (!S.Ok) return State.SkipWithError("the scripted stack did not load");
  std::vector<uint64_t> Addresses;
  for (int64_t I = 0; I < State.range(0); ++I) Addresses.push_back(0x001A7D000001 + I);
  S.Control<void(const uint64_t*, int, int)>("FakeSetInquiry")(Addresses.data(), int(Addresses.size()), 0);
  TozrBluetoothDiscovery Discovery;
  TozrBluetoothRadio Radio(baMicrosoft);
  int Found = -1;
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* D) { Found = D ? D->Count() : -2; };
  for (auto _ : State) {
    Found = -1;
    if (Discovery.Discover(&Radio, 0) != 0) return State.SkipWithError("Discover failed");
    RunMessagesUntil([&] { return Found != -1; }, 60000);
    if (Found != State.range(0)) return State.SkipWithError("wrong device count");
  }
  State.counters["us/device"] = benchmark::Counter(double(State.range(0)) * State.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Discovery)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A File Transfer client on the scripted stack; the phone answers each link.
class Session {
 public:
  Session(Stack& S, TozrPhoneOptions Options, uint16_t PacketSize) : FStack(S), FPhone(std::move(Options)) {
    TozrBluetoothRadio Radio(baMicrosoft);
    C.SetTransport(ctBluetooth);
    C.BluetoothParams()->SetAddress(kPocket);
    C.BluetoothParams()->SetRadio(&Radio);
    C.BluetoothParams()->SetChannel(10);
    C.OBEXParams()->SetPacketSize(PacketSize);
    C.OnConnect = [this](auto*, TozrError E) {
      if (!E) FPhone.StartStream(FStack.Control<int()>("FakeTakeFarEnd")());
      Done(E);
    };
    C.OnOBEXConnect = [this](auto*, TozrError E) { Done(E); };
    C.OnOBEXDirComplete = [this](auto*, TozrFileSystemObjects*, TozrError E) { Done(E); };
    C.OnOBEXGetComplete = [this](auto*, TozrError E, TozrStream*) { Done(E); };
    C.OnOBEXPutComplete = [this](auto*, TozrError E) { Done(E); };
  }
  ~Session() { C.Disconnect(); }

  TozrError Run(const std::function<TozrError()>& Start) {
    FDone = false;
    if (TozrError E = Start()) return E;
    RunMessagesUntil([&] { return FDone; }, 600000);
    return FDone ? FResult : -1;
  }
  TozrError OpenAndList() {
    if (TozrError E = Run([&] { return C.Connect(); })) return E;
    if (TozrError E = Run([&] { return C.OBEXConnect(); })) return E;
    return Run([&] { return C.Dir(); });
  }

  TozrFTPClient C;

 private:
  void Done(TozrError E) {
    FResult = E;
    FDone = true;
  }
  Stack& FStack;
  TozrPhoneServer FPhone;
  bool FDone = false;
  TozrError FResult = 0;
};

void BM_ConnectToFirstListing(benchmark::State& State) {
  Stack S;
  if (!S.Ok) return State.SkipWithError("the scripted stack did not load");
  for (int I = 0; I < 20; ++I) std::ofstream(S.Dir / "phone" / ("file" + std::to_string(I) + ".jpg")) << I;
  for (auto _ : State) {
    Session Phone(S, {.Root = (S.Dir / "phone").string()}, 65535);
    if (Phone.OpenAndList() != 0) return State.SkipWithError("the session failed");
  }
}
BENCHMARK(BM_ConnectToFirstListing)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): 0 GET, 1 PUT; range(1): packet size.
void BM_LinkTransfer(benchmark::State& State) {
  const bool IsPut = State.range(0) == 1;
  const size_t Size = 4 << 20;
  Stack S;
  if (!S.Ok) return State.SkipWithError("the scripted stack did not load");
  std::string Data(Size, '\0');
  for (size_t I = 0; I < Size; ++I) Data[I] = char(I * 131 % 251);
  std::ofstream(S.Dir / "phone" / "big.bin", std::ios::binary) << Data;
  Session Phone(S, {.Root = (S.Dir / "phone").string(), .Rate = kLinkRate, .DelayMs = kLinkDelayMs},
                static_cast<uint16_t>(State.range(1)));
  if (Phone.Run([&] { return Phone.C.Connect(); }) || Phone.Run([&] { return Phone.C.OBEXConnect(); }))
    return State.SkipWithError("the session failed");
  double Seconds = 0;
  for (auto _ : State) {
    TozrMemoryStream Stream;
    if (IsPut) Stream.Write(Data.data(), Data.size());
    auto T0 = std::chrono::steady_clock::now();
    TozrError E = IsPut ? Phone.Run([&] { return Phone.C.Put("up.bin", &Stream, ""); })
                        : Phone.Run([&] { return Phone.C.Get("big.bin", ""); });
    Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    if (E) return State.SkipWithError(("transfer failed: " + std::to_string(E)).c_str());
  }
  const double Limit = double(Size) / kLinkRate;
  State.counters["limit_s"] = Limit;
  State.counters["time_s"] = Seconds / State.iterations();
  State.counters["of_limit_%"] = 100 * Limit / (Seconds / State.iterations());
}
BENCHMARK(BM_LinkTransfer)
    ->ArgNames({"put", "packet"})
    ->Args({0, 65535})
    ->Args({1, 65535})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
