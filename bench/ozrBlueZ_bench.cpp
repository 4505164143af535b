// The BlueZ stack over bluez-mock (a stand-in for bluetoothd on a private
// system bus, started here) and its RFCOMM link through a stand-in for the
// kernel's sockets (the link's one seam):
// - discovery: Discover to OnDiscoveryComplete, less the inquiry itself
//   (1.28 s for one unit), over the mock;
// - connect to first listing: Connect (bond check over D-Bus, our SDP query
//   answered from a canned record, the RFCOMM socket), OBEX CONNECT and the
//   root folder's listing, with telvora-phone on the far end;
// - a GET of SIZE MiB through the descriptor the link gets from the seam,
//   beside the same GET over a pseudo-terminal (the serial transport):
//   MB/s and the client's CPU time per MB (telvora-phone runs in its own
//   process, so only the client's own work is counted);
// - Disconnect while the link's pairing waits for the user (a numeric
//   comparison on screen): time until Disconnect returns;
// - Terminate of a discovery while bluetoothd does not answer (the mock's
//   process stopped while the inquiry ends): time until Terminate returns.
//
//   bench_bluez [--rounds N] [--size MiB]
//
// A plain program: one table, no statistics beyond min / median / max.
// Skipped (exit 0, with the reason) where bluez-mock cannot run; exit 1 when
// a measurement fails.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "ozrAPI.h"
#include "ozrAuthenticator.h"
#include "ozrBlueZLink.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDiscovery.h"
#include "ozrOBEX.h"

extern char** environ;

using namespace ozr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kPhone = "(55:00:00:00:00:01)";
constexpr uint8_t kChannel = 10;
constexpr uint32_t kSerialPort = 43;
constexpr double kInquirySeconds = 1.28;

// The attribute lists of one RFCOMM File Transfer record on channel 10.
const std::vector<uint8_t> kRecords = {
    0x35, 0x2D, 0x35, 0x2B, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x01, 0x09, 0x00, 0x01, 0x35,
    0x03, 0x19, 0x11, 0x06, 0x09, 0x00, 0x04, 0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05,
    0x19, 0x00, 0x03, 0x08, 0x0A, 0x09, 0x01, 0x00, 0x25, 0x05, 'F',  'i',  'l',  'e',  's',
};

double Seconds(Clock::time_point From) { return std::chrono::duration<double>(Clock::now() - From).count(); }

double CpuSeconds() {
  rusage U{};
  ::getrusage(RUSAGE_SELF, &U);
  return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

pid_t Spawn(std::vector<std::string> Args, int In, int Out, const fs::path& Log) {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  if (In >= 0) posix_spawn_file_actions_adddup2(&Actions, In, 0);
  if (Out >= 0) posix_spawn_file_actions_adddup2(&Actions, Out, 1);
  posix_spawn_file_actions_addopen(&Actions, 2, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (Out < 0) posix_spawn_file_actions_adddup2(&Actions, 2, 1);
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  if (posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) Pid = -1;
  posix_spawn_file_actions_destroy(&Actions);
  return Pid;
}

std::string ReadLog(const fs::path& Path) {
  std::string Text;
  if (FILE* F = std::fopen(Path.c_str(), "r")) {
    char Buffer[4096];
    for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, F)) > 0;) Text.append(Buffer, N);
    std::fclose(F);
  }
  return Text;
}

int Wait(pid_t Pid) {
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// ---- The stand-in for the kernel's sockets ----

struct TFakeKernel {
  std::mutex Lock;  // guards all below
  std::vector<std::thread> Servers;
  std::vector<pid_t> Phones;
  fs::path Root, Log;
} gKernel;

// Answers each SDP request on Socket with the whole record, until the other end closes.
void ServeSDP(int Socket) {
  uint8_t Request[512];
  for (;;) {
    ssize_t N = ::recv(Socket, Request, sizeof Request, 0);
    if (N < 13 || Request[0] != 0x06) break;
    const size_t Parameters = 2 + kRecords.size() + 1;
    std::vector<uint8_t> R = {0x07, Request[1], Request[2], uint8_t(Parameters >> 8), uint8_t(Parameters),
                              uint8_t(kRecords.size() >> 8), uint8_t(kRecords.size())};
    R.insert(R.end(), kRecords.begin(), kRecords.end());
    R.push_back(0);
    if (::send(Socket, R.data(), R.size(), MSG_NOSIGNAL) < 0) break;
  }
  ::close(Socket);
}

int FakeConnect(bool L2CAP, const std::string&, uint16_t, const TozrBlueZSocketOptions&) {
  int Fds[2];
  if (::socketpair(AF_UNIX, (L2CAP ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_CLOEXEC, 0, Fds) != 0) return -1;
  std::lock_guard Lock(gKernel.Lock);
  if (L2CAP) {
    gKernel.Servers.emplace_back(ServeSDP, Fds[1]);
  } else {
    gKernel.Phones.push_back(
        Spawn({PHONE_EXECUTABLE, "--root", gKernel.Root.string(), "--stdio"}, Fds[1], Fds[1], gKernel.Log));
    ::close(Fds[1]);
  }
  ::fcntl(Fds[0], F_SETFL, ::fcntl(Fds[0], F_GETFL) | O_NONBLOCK);
  return Fds[0];
}

void EndPhones() {
  std::lock_guard Lock(gKernel.Lock);
  for (std::thread& T : gKernel.Servers) T.join();
  gKernel.Servers.clear();
  for (pid_t P : gKernel.Phones) {
    ::kill(P, SIGTERM);
    Wait(P);
  }
  gKernel.Phones.clear();
}

// ---- A client ----

// Discards what it is given, counting it: the transfer without the disk.
class TCountingStream : public TozrStream {
 public:
  uint64_t Size() const override { return FSize; }
  uint64_t Position() const override { return FPosition; }
  bool Seek(uint64_t Position) override {
    if (Position > FSize) return false;
    FPosition = Position;
    return true;
  }
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t Count) override {
    FPosition += Count;
    FSize = std::max(FSize, FPosition);
    return Count;
  }

 private:
  uint64_t FSize = 0, FPosition = 0;
};

class TSession {
 public:
  TozrFTPClient C;
  TSession() {
    C.OnConnect = [this](auto*, TozrError E) { Finish(E); };
    C.OnOBEXConnect = [this](auto*, TozrError E) { Finish(E); };
    C.OnOBEXDirComplete = [this](auto*, TozrFileSystemObjects* L, TozrError E) {
      Listed = L ? L->Count() : -1;
      Finish(E);
    };
    C.OnOBEXGetComplete = [this](auto*, TozrError E, TozrStream*) { Finish(E); };
    C.OBEXParams()->SetPacketSize(65535);
  }
  TozrError Run(const std::function<TozrError()>& Start) {
    Done = false;
    if (TozrError E = Start()) return E;
    RunMessagesUntil([&] { return Done; }, 600000);
    return Done ? Result : -1;
  }
  TozrError OpenAndList() {
    if (TozrError E = Run([&] { return C.Connect(); })) return E;
    if (TozrError E = Run([&] { return C.OBEXConnect(); })) return E;
    return Run([&] { return C.Dir(); });
  }
  void Close() {
    C.Disconnect();
    RunMessagesUntil([&] { return C.State() == csDisconnected; }, 5000);
  }
  int Listed = 0;

 private:
  void Finish(TozrError E) {
    Result = E;
    Done = true;
  }
  bool Done = false;
  TozrError Result = 0;
};

struct TStats {
  double Min, Median, Max;
};
TStats Stats(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return {V.front(), V[V.size() / 2], V.back()};
}

struct TTransfer {
  double MBps = 0, CpuMsPerMB = 0;
  bool Ok = false;
};

// One GET of Size bytes on an open session; the rate and the client's CPU per MB.
TTransfer Get(TSession& S, uint64_t Size) {
  TTransfer T;
  TCountingStream Sink;
  const double Cpu0 = CpuSeconds();
  const auto T0 = Clock::now();
  TozrError E = S.Run([&] { return S.C.Get("big.bin", "", &Sink); });
  const double Wall = Seconds(T0), Cpu = CpuSeconds() - Cpu0;
  T.Ok = E == 0 && Sink.Size() == Size;
  T.MBps = Size / 1e6 / Wall;
  T.CpuMsPerMB = Cpu * 1000 / (Size / 1e6);
  return T;
}

// The mock's own process (the first of the PIDs its start wrote), or -1.
pid_t MockProcess(const fs::path& Run) {
  const std::string Env = ReadLog(Run / "env");
  const std::string Key = "BLUEZ_MOCK_PIDS='";
  size_t At = Env.find(Key);
  return At == std::string::npos ? -1 : std::atoi(Env.c_str() + At + Key.size());
}

template <typename... Args>
void MockCall(sdbus::IProxy& Mock, const std::string& Method, const Args&... Arguments) {
  Mock.callMethod(Method).onInterface("org.bluez.Mock").withArguments(Arguments...);
}

}  // namespace

int main(int argc, char** argv) {
  int Rounds = 10;
  uint64_t SizeMiB = 64;
  for (int I = 1; I + 1 < argc; I += 2) {
    const std::string A = argv[I];
    if (A == "--rounds") Rounds = std::max(1, std::atoi(argv[I + 1]));
    else if (A == "--size") SizeMiB = std::max(1, std::atoi(argv[I + 1]));
  }
  const std::string Mock = std::string(OZR_PEERS_DIR) + "/bluez-mock";
  if (::access((Mock + "/start").c_str(), X_OK) != 0) {
    std::printf("bench_bluez: skipped, %s/start is missing\n", Mock.c_str());
    return 0;
  }
  char Template[] = "/tmp/bluez-bench-XXXXXX";
  if (!::mkdtemp(Template)) return 3;
  const fs::path Dir = Template;
  gKernel.Root = Dir / "phone";
  gKernel.Log = Dir / "log";
  fs::create_directories(gKernel.Root);
  const uint64_t Size = SizeMiB << 20;
  {
    std::vector<char> Block(1 << 20);
    for (size_t I = 0; I < Block.size(); ++I) Block[I] = char(I * 131 + (I >> 9) + 1);
    FILE* F = std::fopen((gKernel.Root / "big.bin").c_str(), "wb");
    for (uint64_t Done = 0; F && Done < Size; Done += Block.size()) std::fwrite(Block.data(), 1, Block.size(), F);
    if (F) std::fclose(F);
    for (int I = 0; I < 20; ++I) std::fclose(std::fopen((gKernel.Root / ("file" + std::to_string(I) + ".jpg")).c_str(), "w"));
  }

  // The mock on a private system bus, for this process only.
  const fs::path Run = Dir / "mock";
  pid_t Start = Spawn({Mock + "/start", Run.string()}, -1, -1, gKernel.Log);
  if (Start < 0 || Wait(Start) != 0) {
    // Its packages missing, say (it names them): the other benchmarks go on.
    std::error_code E;
    std::printf("bench_bluez: skipped, bluez-mock did not start:\n%s", ReadLog(gKernel.Log).c_str());
    fs::remove_all(Dir, E);
    return 0;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (Run / "bus").string()).c_str(), 1);
  int Failed = 0;
  {
    auto Bus = sdbus::createSystemBusConnection();
    auto Proxy = sdbus::createProxy(*Bus, "org.bluez", "/");
    TozrAPI API;
    API.Load();
    MockCall(*Proxy, "AddAdapter", std::string("hci0"), std::string("bench"));
    RunMessagesUntil([] { return BluetoothAPIAvailable(baBlueZ); }, 5000);
    TozrBluetoothRadio Radio(baBlueZ);

    std::printf("%-34s %10s %10s %10s  %s\n", "BlueZ over bluez-mock", "min", "median", "max", "");
    // Discovery: three new phones each round.
    {
      TozrBluetoothDiscovery Discovery;
      int Found = -1;
      Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* D) { Found = D ? D->Count() : -2; };
      std::vector<double> Overhead;
      for (int R = 0; R < Rounds; ++R) {
        for (int I = 0; I < 3; ++I) {
          char Address[24];
          std::snprintf(Address, sizeof Address, "44:00:00:00:%02X:%02X", R & 0xFF, I);
          MockCall(*Proxy, "QueueDiscoverableDevice", std::string("hci0"), std::string(Address), std::string("Phone"));
        }
        Found = -1;
        const auto T0 = Clock::now();
        if (Discovery.Discover(&Radio, 1) != 0) break;
        RunMessagesUntil([&] { return Found != -1; }, 10000);
        if (Found < 3) break;
        Overhead.push_back((Seconds(T0) - kInquirySeconds) * 1000);
      }
      if (int(Overhead.size()) == Rounds) {
        TStats S = Stats(Overhead);
        std::printf("%-34s %10.1f %10.1f %10.1f  ms beyond the 1.28 s inquiry\n", "Discover to OnDiscoveryComplete",
                    S.Min, S.Median, S.Max);
      } else {
        std::printf("%-34s failed\n", "Discover to OnDiscoveryComplete");
        ++Failed;
      }
    }

    // The phone, paired before: the link checks the bond, asks SDP, opens RFCOMM.
    MockCall(*Proxy, "AddDevice", std::string("hci0"), std::string("55:00:00:00:00:01"), std::string("Phone"));
    auto Device = sdbus::createProxy(*Bus, "org.bluez", "/org/bluez/hci0/dev_55_00_00_00_00_01");
    Device->callMethod("UpdateProperties")
        .onInterface("org.freedesktop.DBus.Mock")
        .withArguments(std::string("org.bluez.Device1"),
                       std::map<std::string, sdbus::Variant>{{"Paired", sdbus::Variant(true)}});
    SetBlueZSockets({FakeConnect});
    {
      std::vector<double> Times;
      for (int R = 0; R < Rounds; ++R) {
        TSession S;
        S.C.SetTransport(ctBluetooth);
        S.C.BluetoothParams()->SetAddress(kPhone);
        S.C.BluetoothParams()->SetRadio(&Radio);
        S.C.BluetoothParams()->SetUUID(ShortUUID(0x1106));
        const auto T0 = Clock::now();
        const bool Ok = S.OpenAndList() == 0 && S.Listed == 21;
        const double T = Seconds(T0) * 1000;
        S.Close();
        EndPhones();
        if (!Ok) break;
        Times.push_back(T);
      }
      if (int(Times.size()) == Rounds) {
        TStats S = Stats(Times);
        std::printf("%-34s %10.1f %10.1f %10.1f  ms\n", "Connect to first listing", S.Min, S.Median, S.Max);
      } else {
        std::printf("%-34s failed\n", "Connect to first listing");
        ++Failed;
      }
    }

    // Disconnect while the pairing step waits for the user's answer: the
    // handler of the question (the user's dialog) disconnects.
    {
      const std::string Address = "55:00:00:00:00:02";
      MockCall(*Proxy, "AddDevice", std::string("hci0"), Address, std::string("Phone"));
      MockCall(*Proxy, "SetDevicePairing", sdbus::ObjectPath("/org/bluez/hci0/dev_55_00_00_00_00_02"),
               std::string("confirm"), std::string("123456"));
      TozrAuthenticator Authenticator;
      Authenticator.SetRadio(&Radio);
      TSession S;
      std::vector<double> Times;
      bool Asked = false;
      Authenticator.OnPasskeyRequest = [&](auto*, auto*, uint32_t, bool& Accept) {
        Asked = true;
        const auto T0 = Clock::now();
        S.C.Disconnect();
        Times.push_back(Seconds(T0) * 1000);
        Accept = false;
      };
      Authenticator.Open();
      const int PairRounds = std::min(Rounds, 5);
      for (int R = 0; R < PairRounds; ++R) {
        S.C.SetTransport(ctBluetooth);
        S.C.BluetoothParams()->SetAddress("(" + Address + ")");
        S.C.BluetoothParams()->SetRadio(&Radio);
        S.C.BluetoothParams()->SetUUID(ShortUUID(0x1106));
        Asked = false;
        if (S.C.Connect() != 0) break;
        RunMessagesUntil([&] { return Asked && S.C.State() == csDisconnected; }, 60000);
        // The question's thread and the mock settle before the next round.
        RunMessagesUntil([] { return false; }, 300);
        if (!Asked) break;
      }
      Authenticator.Close();
      EndPhones();
      if (int(Times.size()) == PairRounds) {
        TStats St = Stats(Times);
        std::printf("%-34s %10.1f %10.1f %10.1f  ms\n", "Disconnect during pairing", St.Min, St.Median, St.Max);
      } else {
        std::printf("%-34s failed\n", "Disconnect during pairing");
        ++Failed;
      }
    }

    // Terminate while bluetoothd hangs: the inquiry of 1.28 s ends while the
    // mock's process is stopped, so each of the worker's closing calls (the
    // objects, then StopDiscovery) waits for its 1.5 s limit; Terminate comes
    // 3 s after the start, inside the second.
    if (pid_t MockPid = MockProcess(Run); MockPid > 0) {
      TozrBluetoothDiscovery Discovery;
      bool Started = false, Completed = false;
      Discovery.OnDiscoveryStarted = [&](auto*, auto*) { Started = true; };
      Discovery.OnDiscoveryComplete = [&](auto*, auto*, auto*) { Completed = true; };
      std::vector<double> Times;
      const int TerminateRounds = std::min(Rounds, 3);
      for (int R = 0; R < TerminateRounds; ++R) {
        Started = Completed = false;
        const auto T0 = Clock::now();
        if (Discovery.Discover(&Radio, 1) != 0) break;
        RunMessagesUntil([&] { return Started; }, 5000);
        RunMessagesUntil([] { return false; }, 1000);
        ::kill(MockPid, SIGSTOP);
        RunMessagesUntil([] { return false; }, std::max(0, 3000 - int(Seconds(T0) * 1000)));
        const auto T1 = Clock::now();
        const bool Ok = Discovery.Terminate() == 0 && Completed;
        Times.push_back(Seconds(T1) * 1000);
        ::kill(MockPid, SIGCONT);
        // The worker's calls end before the next round.
        RunMessagesUntil([] { return false; }, 2000);
        if (!Ok) break;
      }
      if (int(Times.size()) == TerminateRounds) {
        TStats St = Stats(Times);
        std::printf("%-34s %10.1f %10.1f %10.1f  ms, bluetoothd not answering\n", "Terminate of a discovery", St.Min,
                    St.Median, St.Max);
      } else {
        std::printf("%-34s failed\n", "Terminate of a discovery");
        ++Failed;
      }
    }

    // The GET, through the seam's socket and through a pseudo-terminal.
    std::printf("\n%-34s %10s %10s  %s\n", ("GET " + std::to_string(SizeMiB) + " MiB").c_str(), "MB/s", "CPU ms/MB", "(client; median of rounds)");
    const int TransferRounds = std::min(Rounds, 5);
    // Connects S and runs the rounds; fewer results than rounds when one failed.
    auto Transfers = [&](TSession& S) {
      std::vector<TTransfer> All;
      if (S.Run([&] { return S.C.Connect(); }) == 0 && S.Run([&] { return S.C.OBEXConnect(); }) == 0)
        for (int R = 0; R < TransferRounds; ++R) {
          TTransfer T = Get(S, Size);
          if (!T.Ok) break;
          All.push_back(T);
        }
      return All;
    };
    auto Report = [&](const char* Label, const std::vector<TTransfer>& All) {
      if (int(All.size()) != TransferRounds) {
        std::printf("%-34s failed\n", Label);
        ++Failed;
        return;
      }
      std::vector<double> Rates, Cpu;
      for (const TTransfer& T : All) Rates.push_back(T.MBps), Cpu.push_back(T.CpuMsPerMB);
      std::printf("%-34s %10.0f %10.2f\n", Label, Stats(Rates).Median, Stats(Cpu).Median);
    };
    {
      TSession S;
      S.C.SetTransport(ctBluetooth);
      S.C.BluetoothParams()->SetAddress(kPhone);
      S.C.BluetoothParams()->SetRadio(&Radio);
      S.C.BluetoothParams()->SetChannel(kChannel);
      const std::vector<TTransfer> All = Transfers(S);
      S.Close();
      EndPhones();
      Report("BlueZ link (seam's socket)", All);
    }
    {
      const std::string Tty = (Dir / "tty").string();
      pid_t Phone = Spawn({PHONE_EXECUTABLE, "--root", gKernel.Root.string(), "--pty", Tty}, -1, -1, gKernel.Log);
      for (int I = 0; I < 500 && !fs::exists(Tty); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::setenv(("TELVORA_COM" + std::to_string(kSerialPort)).c_str(), Tty.c_str(), 1);
      TSession S;
      S.C.SetTransport(ctSerial);
      S.C.SerialParams()->SetPort(kSerialPort);
      const std::vector<TTransfer> All = Transfers(S);
      S.Close();
      if (Phone > 0) {
        ::kill(Phone, SIGTERM);
        Wait(Phone);
      }
      Report("serial (pseudo-terminal)", All);
    }
    SetBlueZSockets(KernelBlueZSockets());
    API.Unload();
  }
  pid_t Stop = Spawn({Mock + "/stop", Run.string()}, -1, -1, gKernel.Log);
  if (Stop > 0) Wait(Stop);
  std::error_code E;
  fs::remove_all(Dir, E);
  return Failed ? 1 : 0;
}
