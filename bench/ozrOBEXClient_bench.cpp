// The File Transfer client against the telvora-phone executable over a pseudo-terminal:
// GET and PUT of large objects (rate, client CPU per MB, client peak memory), and GET and
// PUT on an emulated Bluetooth link, timed against the link's own limit (size / rate).
//
// The phone runs in its own process, so the CPU and memory figures are the client's alone
// (its reader thread included). Peak memory is the process's peak resident set during the
// transfers (VmHWM, reset before them).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ozrAPI.h"
#include "ozrOBEX.h"
#include "ozrRegistry.h"

extern char** environ;

using namespace ozr;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPort = 43;
constexpr uint32_t kLinkRate = 250000;  // bytes per second each way
constexpr uint32_t kLinkDelayMs = 10;   // one way

double CpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_utime.tv_sec + U.ru_stime.tv_sec + (U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// VmHWM in bytes.
double PeakMemory() {
  std::ifstream In("/proc/self/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind("VmHWM:", 0) == 0) return std::atof(Line.c_str() + 6) * 1024;
  return 0;
}

void WritePattern(const fs::path& Path, size_t Size) {
  std::ofstream Out(Path, std::ios::binary);
  std::vector<char> Chunk(1 << 20);
  for (size_t I = 0; I < Chunk.size(); ++I) Chunk[I] = char(I * 131 % 251);
  for (size_t Done = 0; Done < Size; Done += Chunk.size())
    Out.write(Chunk.data(), std::streamsize(std::min(Chunk.size(), Size - Done)));
}

// A scratch folder, a phone serving it on a pseudo-terminal and a connected client.
class Rig {
 public:
  Rig(uint16_t PacketSize, bool Link, size_t ObjectSize) : FSize(ObjectSize) {
    FDir = fs::temp_directory_path() / ("ozr-obex-bench-" + std::to_string(getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir / "root");
    SetRegistryFile((FDir / "registry").string());
    WritePattern(FDir / "root" / "object.bin", ObjectSize);
    WritePattern(FDir / "upload.bin", ObjectSize);
    const std::string Tty = (FDir / "tty").string();
    std::vector<std::string> Args = {PHONE_EXECUTABLE, "--root", (FDir / "root").string(), "--pty", Tty,
                                     "--max-packet", std::to_string(std::max<uint16_t>(PacketSize, 255))};
    if (Link) Args.insert(Args.end(), {"--rate", std::to_string(kLinkRate), "--delay", std::to_string(kLinkDelayMs)});
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    posix_spawn(&FPhone, Argv[0], nullptr, nullptr, Argv.data(), environ);
    for (int I = 0; I < 1000 && !fs::exists(Tty); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setenv(("TELVORA_COM" + std::to_string(kPort)).c_str(), Tty.c_str(), 1);
    FAPI.Load();

    C.SetTransport(ctSerial);
    C.SerialParams()->SetPort(kPort);
    C.OBEXParams()->SetPacketSize(PacketSize);
    C.OnConnect = [this](TozrCustomClientConnection*, TozrError E) { Done(E); };
    C.OnOBEXConnect = [this](TozrCustomOBEXClient*, TozrError E) { Done(E); };
    C.OnOBEXPutComplete = [this](TozrCustomOBEXClient*, TozrError E) { Done(E); };
    C.OnOBEXGetComplete = [this](TozrCustomOBEXClient*, TozrError E, TozrStream* S) {
      if (S && S->Size() != FSize) E = -2;
      Done(E);
    };
    FOk = Run([&] { return C.Connect(); }) == 0 && Run([&] { return C.OBEXConnect(); }) == 0;
  }
  ~Rig() {
    C.Disconnect();
    FAPI.Unload();
    if (FPhone > 0) {
      kill(FPhone, SIGTERM);
      waitpid(FPhone, nullptr, 0);
    }
    fs::remove_all(FDir);
  }
  bool Ok() const { return FOk; }

  TozrError Get() { return Run([&] { return C.Get("object.bin", ""); }); }
  TozrError Put() {
    // From a file: the client holds the object once, in its own copy.
    TozrFileStream File((FDir / "upload.bin").string(), TozrFileStream::fmRead);
    return Run([&] { return C.Put("upload.bin", &File, ""); });
  }

 private:
  TozrError Run(const std::function<TozrError()>& Start) {
    FDone = false;
    if (TozrError E = Start()) return E;
    RunMessagesUntil([&] { return FDone; }, 600000);
    return FDone ? FResult : -1;
  }
  void Done(TozrError E) {
    FResult = E;
    FDone = true;
  }

  TozrFTPClient C;
  TozrAPI FAPI;
  fs::path FDir;
  size_t FSize;
  pid_t FPhone = -1;
  bool FOk = false;
  bool FDone = false;
  TozrError FResult = 0;
};

// range(0): 0 GET, 1 PUT; range(1): packet size; range(2): object size; range(3): 1 on
// the emulated link.
void BM_Transfer(benchmark::State& State) {
  const bool IsPut = State.range(0) == 1;
  const uint16_t PacketSize = static_cast<uint16_t>(State.range(1));
  const size_t Size = static_cast<size_t>(State.range(2));
  const bool Link = State.range(3) == 1;
  Rig R(PacketSize, Link, Size);
  if (!R.Ok()) {
    State.SkipWithError("the phone or the session did not start");
    return;
  }
  ResetPeakMemory();
  const double Cpu0 = CpuSeconds();
  double Seconds = 0;
  for (auto _ : State) {
    auto T0 = std::chrono::steady_clock::now();
    TozrError E = IsPut ? R.Put() : R.Get();
    Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    if (E) {
      State.SkipWithError(("transfer failed: " + std::to_string(E)).c_str());
      return;
    }
  }
  const double MB = double(Size) * State.iterations() / 1e6;
  State.SetBytesProcessed(int64_t(Size) * State.iterations());
  State.counters["MB/s"] = MB / Seconds;
  State.counters["cpu_ms/MB"] = (CpuSeconds() - Cpu0) * 1000 / MB;
  State.counters["peak_MiB"] = PeakMemory() / 1048576;
  State.counters["object_MiB"] = double(Size) / 1048576;
  if (Link) {
    const double Limit = double(Size) / kLinkRate;
    State.counters["limit_s"] = Limit;
    State.counters["time_s"] = Seconds / State.iterations();
    State.counters["of_limit_%"] = 100 * Limit / (Seconds / State.iterations());
  }
}

constexpr int64_t k64MB = 64 << 20;
constexpr int64_t k4MB = 4 << 20;

BENCHMARK(BM_Transfer)
    ->ArgNames({"put", "packet", "size", "link"})
    ->Args({0, 4096, k64MB, 0})
    ->Args({0, 65535, k64MB, 0})
    ->Args({1, 4096, k64MB, 0})
    ->Args({1, 65535, k64MB, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Transfer)
    ->ArgNames({"put", "packet", "size", "link"})
    ->Args({0, 4096, k4MB, 1})
    ->Args({0, 65535, k4MB, 1})
    ->Args({1, 4096, k4MB, 1})
    ->Args({1, 65535, k4MB, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
