// The serial transport over pseudo-terminals.
//
// SerialToOnData and CatThroughPty move the same bytes through identical
// pseudo-terminal pairs: into the master, out of the slave. The first ends in
// a connection's OnData on this thread's message loop; the second is `cat`
// reading the slave and writing a pipe that this process drains. Their
// times side by side show what the connection's reader, lock and message
// path cost over a plain read/write loop.
//
// IdleConnectedCpu: CPU time of the whole process while one serial
// connection sits connected and idle for ten seconds.
// DisconnectLatency: how long Disconnect takes to stop the reader and close.
// AppendBurst: held bytes growing by many small appends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ozrConnections.h"

extern char** environ;

using namespace ozr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kPort = 41;

struct Pty {
  int Master = -1;
  std::string Slave;
  Pty() {
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(Master);
    unlockpt(Master);
    char Name[128] = {};
    ptsname_r(Master, Name, sizeof Name);
    Slave = Name;
  }
  ~Pty() {
    if (Master >= 0) close(Master);
  }
};

// Writes Size bytes into Fd in 64 KiB pieces.
void Feed(int Fd, size_t Size) {
  static const std::string Chunk(65536, 'z');
  for (size_t Done = 0; Done < Size;) {
    ssize_t N = write(Fd, Chunk.data(), std::min(Chunk.size(), Size - Done));
    if (N <= 0) return;
    Done += static_cast<size_t>(N);
  }
}

struct Connected {
  Pty Device;
  TozrCustomClientConnection Client;
  size_t Received = 0;
  bool Up = false;

  Connected() {
    setenv(("TELVORA_COM" + std::to_string(kPort)).c_str(), Device.Slave.c_str(), 1);
    Client.SetTransport(ctSerial);
    Client.SerialParams()->SetPort(kPort);
    Client.OnConnect = [this](TozrCustomClientConnection*, TozrError E) { Up = E == 0; };
    Client.OnData = [this](TozrCustomConnection*, const uint8_t*, uint32_t N) { Received += N; };
    if (Client.Connect() == 0) RunMessagesUntil([this] { return Up; }, 5000);
  }
};

void BM_SerialToOnData(benchmark::State& State) {
  TozrAPI API;
  API.Load();
  Connected C;
  if (!C.Up) {
    State.SkipWithError("serial connection did not open");
    return;
  }
  const size_t Size = static_cast<size_t>(State.range(0));
  for (auto _ : State) {
    C.Received = 0;
    auto Start = Clock::now();
    std::thread Writer(Feed, C.Device.Master, Size);
    RunMessagesUntil([&] { return C.Received >= Size; }, 60000);
    auto End = Clock::now();
    Writer.join();
    State.SetIterationTime(std::chrono::duration<double>(End - Start).count());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Size));
}
BENCHMARK(BM_SerialToOnData)->Arg(16 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CatThroughPty(benchmark::State& State) {
  const size_t Size = static_cast<size_t>(State.range(0));
  for (auto _ : State) {
    Pty Device;
    int In = open(Device.Slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios T{};
    tcgetattr(In, &T);
    cfmakeraw(&T);
    tcsetattr(In, TCSANOW, &T);
    int Out[2];
    if (In < 0 || pipe2(Out, O_CLOEXEC) != 0) {
      State.SkipWithError("no pty or pipe");
      return;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, In, 0);
    posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
    // cat reports the hang-up that ends it; that is no news here.
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    char Cat[] = "cat";
    char* Argv[] = {Cat, nullptr};
    pid_t Pid = -1;
    int Spawned = posix_spawnp(&Pid, "cat", &Actions, nullptr, Argv, environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(In);
    close(Out[1]);
    if (Spawned != 0) {
      close(Out[0]);
      State.SkipWithError("cannot start cat");
      return;
    }
    std::vector<char> Buf(1 << 16);
    size_t Got = 0;
    auto Start = Clock::now();
    std::thread Writer(Feed, Device.Master, Size);
    while (Got < Size) {
      ssize_t N = read(Out[0], Buf.data(), Buf.size());
      if (N <= 0) break;
      Got += static_cast<size_t>(N);
    }
    auto End = Clock::now();
    Writer.join();
    close(Device.Master);  // cat sees the hang-up and ends
    Device.Master = -1;
    close(Out[0]);
    waitpid(Pid, nullptr, 0);
    State.SetIterationTime(std::chrono::duration<double>(End - Start).count());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Size));
}
BENCHMARK(BM_CatThroughPty)->Arg(16 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

double CpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
         static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

void BM_IdleConnectedCpu(benchmark::State& State) {
  TozrAPI API;
  API.Load();
  Connected C;
  if (!C.Up) {
    State.SkipWithError("serial connection did not open");
    return;
  }
  double CpuMs = 0;
  for (auto _ : State) {
    double Before = CpuSeconds();
    RunMessagesUntil([] { return false; }, 10000);  // the owning thread idles in its loop
    CpuMs = (CpuSeconds() - Before) * 1000;
  }
  State.counters["cpu_ms_per_10s"] = CpuMs;
}
BENCHMARK(BM_IdleConnectedCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_DisconnectLatency(benchmark::State& State) {
  TozrAPI API;
  API.Load();
  Pty Device;
  setenv(("TELVORA_COM" + std::to_string(kPort)).c_str(), Device.Slave.c_str(), 1);
  TozrCustomClientConnection Client;
  Client.SetTransport(ctSerial);
  Client.SerialParams()->SetPort(kPort);
  bool Up = false;
  Client.OnConnect = [&](TozrCustomClientConnection*, TozrError E) { Up = E == 0; };
  for (auto _ : State) {
    State.PauseTiming();
    Up = false;
    if (Client.Connect() != 0 || !RunMessagesUntil([&] { return Up; }, 5000)) {
      State.SkipWithError("serial connection did not open");
      return;
    }
    State.ResumeTiming();
    Client.Disconnect();
  }
}
BENCHMARK(BM_DisconnectLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A burst of small reads held while the owning thread is busy: the time per
// append stays flat as the burst grows (amortised growth, not a copy of the
// whole held block each time).
class HeldConnection : public TozrCustomConnection {
 public:
  bool IsIdle() const override { return false; }
  uint8_t GetTransportKind() const override { return 3; }
  bool IsConnected() const override { return true; }
  using TozrCustomConnection::AppendReceived;
  using TozrCustomConnection::ExtractReceived;
};

void BM_AppendBurst(benchmark::State& State) {
  HeldConnection C;
  const int64_t Count = State.range(0);
  const uint8_t Piece[16] = {};
  for (auto _ : State) {
    for (int64_t I = 0; I < Count; ++I) C.AppendReceived(Piece, sizeof Piece);
    benchmark::DoNotOptimize(C.ExtractReceived());
  }
  State.SetItemsProcessed(State.iterations() * Count);
}
BENCHMARK(BM_AppendBurst)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
