// The library's Bluetooth path on each stack's stand-in over a simulated
// world (standins/), whose phones are served by the phone server in process;
// every benchmark's first argument is the stack (its TozrBluetoothAPI value:
// 0 BlueSoleil, 1 Microsoft, 2 Toshiba, 3 WidComm):
// - discovery of 100 and 1,000 devices with inquirySeconds 0 (Discover to
//   OnDiscoveryComplete: the library's and the stand-in's cost per device;
//   BlueSoleil through its SDK);
// - connect to first listing on a link without delay (Connect, OBEX CONNECT,
//   the root folder's listing); on Toshiba that holds the COM port's fixed
//   settle of 1 s, given as fixed_wait_ms;
// - 4 MB GET and PUT over a link of 250,000 bytes per second each way and
//   10 ms one-way delay, timed against the link's limit (size / rate), with
//   the process's CPU time per MB (on BlueSoleil the bytes also cross the
//   COM port's pseudo-terminal: the difference to the other stacks is its cost);
// - the same GET and PUT over infrared on the infrared stand-in (beside a
//   Microsoft radio), at SIR speed: 115,200 bytes per second each way, 10 ms
//   one-way delay;
// - a 4 MB Object Push of a file to a tablet's inbox over the Bluetooth link.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "ozrAPI.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDiscovery.h"
#include "ozrBluetoothRadio.h"
#include "ozrLibrary.h"
#include "ozrOBEX.h"
#include "ozrRegistry.h"
#include "ozrWorld.h"

using namespace ozr;
namespace fs = std::filesystem;

namespace {

// User and system time of every thread of the process so far.
double ProcessCpuSeconds() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  auto Seconds = [](const timeval& T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; };
  return Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
}

constexpr uint32_t kLinkRate = 250000;
constexpr uint32_t kIrDALinkRate = 115200;
constexpr uint32_t kLinkDelayMs = 10;
const std::string kPocket = "(00:1A:7D:DA:71:13)";
const std::string kOldPhone = "(A1:B2:C3:D4)";

// The stacks with a stand-in, in the order their rows print.
const std::vector<int64_t> kStacks = {baMicrosoft, baWidComm, baToshiba, baBlueSoleil};

// Size bytes of a repeating pattern of 251 values, the files the transfers carry.
std::string PatternData(size_t Size) {
  std::string Data(Size, '\0');
  for (size_t I = 0; I < Size; ++I) Data[I] = char(I * 131 % 251);
  return Data;
}

// A world with one radio of Stack and Devices (JSON objects, comma
// separated) and IrDA (the "irda" section, or empty for none), loaded in a
// fresh folder with "phone/" in it, and the API manager on the stand-ins.
class World {
 public:
  World(int64_t Stack, const std::string& Devices, const std::string& IrDA = "") {
    const auto API = static_cast<TozrBluetoothAPI>(Stack);
    Dir = fs::temp_directory_path() / ("telvora-btbench-" + std::to_string(::getpid()));
    fs::create_directories(Dir / "phone");
    SetRegistryFile((Dir / "registry").string());
    // A BlueSoleil version that the SDK works with: discovery goes through the
    // SDK, whose inquiry is not held to the function library's 100 records.
    if (API == baBlueSoleil)
      RegistryWriteString("SOFTWARE\\IVT Corporation\\BlueSoleil\\Install", "ProductVersion", "6.4.236.0");
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    const std::string Json = R"J({"radios": [{"stack": ")J" + std::string(kBluetoothStackNames[API]) +
                             R"J(", "address": "(00:10:60:AA:BB:CC)"}],
                                   "inquirySeconds": 0, "devices": [)J" + Devices + "]" +
                             (IrDA.empty() ? "" : R"J(, "irda": )J" + IrDA) + "}";
    if (!TozrWorld::Instance().LoadText(Json, Dir.string(), "bench-world.json", &Error)) return;
    Ok = Manager.Load() == 0 && BluetoothAPIAvailable(API) && (IrDA.empty() || APIKindAvailable(akIrDA));
    if (!Ok) Error = "the stand-ins did not load from " OZR_STACK_LIBRARY_DIR;
  }
  ~World() {
    Manager.Unload();
    SetLibrarySearchPath("");
    TozrWorld::Instance().LoadText("{}", ".", "empty");
    fs::remove_all(Dir);
  }

  fs::path Dir;
  TozrAPI Manager;
  bool Ok = false;
  std::string Error;
};

// Pocket, paired and asking no PIN, with File Transfer on channel 10 served
// from "phone/" with Serve's extra fields.
std::string Pocket(const std::string& Serve = "") {
  return R"J({"address": ")J" + kPocket + R"J(", "name": "Pocket", "paired": true, "services": [
                {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": {"folder": "phone")J" +
         Serve + "}}]}";
}

void BM_Discovery(benchmark::State& State) {
  std::string Devices;
  for (int64_t I = 0; I < State.range(1); ++I) {
    char Address[24];
    std::snprintf(Address, sizeof Address, "(00:1A:7D:00:%02X:%02X)", unsigned(I >> 8), unsigned(I & 0xFF));
    Devices += std::string(I ? "," : "") + R"J({"address": ")J" + Address + R"J(", "name": "Phone )J" +
               std::to_string(I) + R"J("})J";
  }
  World W(State.range(0), Devices);
  if (!W.Ok) return State.SkipWithError(W.Error.c_str());
  TozrBluetoothDiscovery Discovery;
  TozrBluetoothRadio Radio(static_cast<TozrBluetoothAPI>(State.range(0)));
  int Found = -1;
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* D) { Found = D ? D->Count() : -2; };
  for (auto _ : State) {
    Found = -1;
    if (Discovery.Discover(&Radio, 15) != 0) return State.SkipWithError("Discover failed");
    RunMessagesUntil([&] { return Found != -1; }, 60000);
    if (Found != State.range(1)) return State.SkipWithError("wrong device count");
  }
  State.counters["us/device"] = benchmark::Counter(double(State.range(1)) * State.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Discovery)
    ->ArgNames({"stack", "devices"})
    ->ArgsProduct({kStacks, {100, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A File Transfer client to Pocket's File Transfer service, or an Object Push
// client to the service on Channel; with IrDA instead to Old Phone's "OBEX"
// service over infrared.
template <class TClient = TozrFTPClient>
class Session {
 public:
  Session(int64_t Stack, uint16_t PacketSize, uint8_t Channel = 10, bool IrDA = false) {
    TozrBluetoothRadio Radio(static_cast<TozrBluetoothAPI>(Stack));
    if (IrDA) {
      C.SetTransport(ctIrDA);
      C.IrDAParams()->SetAddress(kOldPhone);
      C.IrDAParams()->SetService("OBEX");
    } else {
      C.SetTransport(ctBluetooth);
      C.BluetoothParams()->SetAddress(kPocket);
      C.BluetoothParams()->SetRadio(&Radio);
      C.BluetoothParams()->SetChannel(Channel);
      if constexpr (std::is_base_of_v<TozrFTPClient, TClient>) C.BluetoothParams()->SetUUID(ShortUUID(0x1106));
    }
    C.OBEXParams()->SetPacketSize(PacketSize);
    C.OnConnect = [this](auto*, TozrError E) { Done(E); };
    C.OnOBEXConnect = [this](auto*, TozrError E) { Done(E); };
    if constexpr (std::is_base_of_v<TozrFTPClient, TClient>)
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
  TozrError Open() {
    if (TozrError E = Run([&] { return C.Connect(); })) return E;
    return Run([&] { return C.OBEXConnect(); });
  }

  TClient C;

 private:
  void Done(TozrError E) {
    FResult = E;
    FDone = true;
  }
  bool FDone = false;
  TozrError FResult = 0;
};

void BM_ConnectToFirstListing(benchmark::State& State) {
  World W(State.range(0), Pocket());
  if (!W.Ok) return State.SkipWithError(W.Error.c_str());
  for (int I = 0; I < 20; ++I) std::ofstream(W.Dir / "phone" / ("file" + std::to_string(I) + ".jpg")) << I;
  for (auto _ : State) {
    Session<> Phone(State.range(0), 65535);
    if (Phone.Open() != 0 || Phone.Run([&] { return Phone.C.Dir(); }) != 0)
      return State.SkipWithError("the session failed");
  }
  // The Toshiba transport waits 500 ms, hands messages out, and waits 500 ms
  // more once the stack reports the port connected, whatever the link.
  State.counters["fixed_wait_ms"] = State.range(0) == baToshiba ? 1000 : 0;
}
BENCHMARK(BM_ConnectToFirstListing)
    ->ArgName("stack")
    ->ArgsProduct({kStacks})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// range(0): the stack; range(1): 0 GET, 1 PUT; range(2): packet size;
// IrDA: over infrared instead of the stack's radio.
void LinkTransfer(benchmark::State& State, bool IrDA) {
  const bool IsPut = State.range(1) == 1;
  const size_t Size = 4 << 20;
  const uint32_t Rate = IrDA ? kIrDALinkRate : kLinkRate;
  const std::string Serve = R"(, "maxPacket": 65535, "rate": )" + std::to_string(Rate) + R"(, "delay": )" +
                            std::to_string(kLinkDelayMs);
  World W(State.range(0), Pocket(Serve),
          IrDA ? R"J({"adapters": [{"name": "USB IrDA"}], "devices": [{"address": ")J" + kOldPhone +
                     R"J(", "services": [{"name": "OBEX", "serve": {"folder": "phone")J" + Serve + "}}]}]}"
               : "");
  if (!W.Ok) return State.SkipWithError(W.Error.c_str());
  const std::string Data = PatternData(Size);
  std::ofstream(W.Dir / "phone" / "big.bin", std::ios::binary) << Data;
  Session<> Phone(State.range(0), static_cast<uint16_t>(State.range(2)), 10, IrDA);
  if (Phone.Open() != 0) return State.SkipWithError("the session failed");
  double Seconds = 0, Cpu = 0;
  for (auto _ : State) {
    TozrMemoryStream Stream;
    if (IsPut) Stream.Write(Data.data(), Data.size());
    const double Cpu0 = ProcessCpuSeconds();
    auto T0 = std::chrono::steady_clock::now();
    TozrError E = IsPut ? Phone.Run([&] { return Phone.C.Put("up.bin", &Stream, ""); })
                        : Phone.Run([&] { return Phone.C.Get("big.bin", ""); });
    Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    Cpu += ProcessCpuSeconds() - Cpu0;
    if (E) return State.SkipWithError(("transfer failed: " + std::to_string(E)).c_str());
  }
  const double Limit = double(Size) / Rate;
  State.counters["limit_s"] = Limit;
  State.counters["time_s"] = Seconds / State.iterations();
  State.counters["of_limit_%"] = 100 * Limit / (Seconds / State.iterations());
  // Every thread of the process: library, stand-in, COM port relay and phone server.
  State.counters["cpu_ms/MB"] = 1000 * Cpu / State.iterations() / (double(Size) / (1 << 20));
}
void BM_LinkTransfer(benchmark::State& State) { LinkTransfer(State, false); }
BENCHMARK(BM_LinkTransfer)
    ->ArgNames({"stack", "put", "packet"})
    ->ArgsProduct({kStacks, {0, 1}, {65535}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Over infrared; the stack argument only names the world's radio.
void BM_IrDALinkTransfer(benchmark::State& State) { LinkTransfer(State, true); }
BENCHMARK(BM_IrDALinkTransfer)
    ->ArgNames({"stack", "put", "packet"})
    ->ArgsProduct({{baMicrosoft}, {0, 1}, {65535}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 4 MB picture pushed from a file (as the application sends it) into the
// inbox of a device with Object Push only; range(0): the stack; range(1):
// packet size.
void BM_ObjectPush(benchmark::State& State) {
  const size_t Size = 4 << 20;
  const std::string Tablet = R"J({"address": ")J" + kPocket + R"J(", "name": "Slate", "services": [
      {"uuid": "1105", "name": "OBEX Object Push", "channel": 12, "serve": {"folder": "phone", "rate": )J" +
                             std::to_string(kLinkRate) + R"J(, "delay": )J" + std::to_string(kLinkDelayMs) + "}}]}";
  World W(State.range(0), Tablet);
  if (!W.Ok) return State.SkipWithError(W.Error.c_str());
  const std::string Data = PatternData(Size);
  const fs::path Picture = W.Dir / "picture.jpg";
  std::ofstream(Picture, std::ios::binary) << Data;
  Session<TozrOPPClient> Phone(State.range(0), static_cast<uint16_t>(State.range(1)), 12);
  if (Phone.Open() != 0) return State.SkipWithError("the session failed");
  double Seconds = 0;
  for (auto _ : State) {
    TozrFileStream File(Picture.string(), TozrFileStream::fmRead);
    auto T0 = std::chrono::steady_clock::now();
    TozrError E = Phone.Run([&] { return Phone.C.Put("picture.jpg", &File, "image/jpeg"); });
    Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    if (E) return State.SkipWithError(("push failed: " + std::to_string(E)).c_str());
    if (fs::file_size(W.Dir / "phone" / "picture.jpg") != Size) return State.SkipWithError("the inbox holds another size");
    fs::remove(W.Dir / "phone" / "picture.jpg");
  }
  const double Limit = double(Size) / kLinkRate;
  State.counters["limit_s"] = Limit;
  State.counters["time_s"] = Seconds / State.iterations();
  State.counters["of_limit_%"] = 100 * Limit / (Seconds / State.iterations());
}
BENCHMARK(BM_ObjectPush)
    ->ArgNames({"stack", "packet"})
    ->ArgsProduct({{baMicrosoft, baWidComm}, {65535, 4096}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
