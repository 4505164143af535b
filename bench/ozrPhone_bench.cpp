// Throughput of the phone server: telvora-phone --stdio on a socket pair, driven by a
// minimal raw OBEX client built on the shared codec. Counters give the server's own CPU
// time per MB and its peak resident memory (from wait4), which must stay far below the
// size of the files moved.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ozrOBEXPackets.h"
#include "ozrPhoneSession.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ozr;

// Decimal megabyte, 10^6 bytes, used both for object sizes and for the reported counters, so 64 *
// MB is 64,000,000 bytes, a little under 62 MiB.
constexpr uint64_t MB = 1000000;

// A scratch folder that lives as long as the object. It must outlive the server that uses it as
// its root, so the benchmarks declare it before any TPhone.
struct TTree {
  fs::path Root;
  TTree() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char Template[] = "/tmp/phone-bench-XXXXXX";
    if (::mkdtemp(Template) == nullptr) throw std::runtime_error("mkdtemp");
    Root = Template;
  }
  ~TTree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code E;
    fs::remove_all(Root, E);
  }
  void MakeFile(const std::string& Name, uint64_t Size) const {
    int Fd = ::open((Root / Name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<uint8_t> Block(1 << 20);
    // I * 131 alone repeats every 256 bytes in a uint8_t; the I >> 9 term shifts the pattern by
    // one for each further 512 bytes.
    for (size_t I = 0; I < Block.size(); ++I) Block[I] = static_cast<uint8_t>(I * 131 + (I >> 9));
    for (uint64_t Done = 0; Done < Size;) {
      // The last block is cut to fit: 64,000,000 bytes take 61 full blocks and then 36,864 bytes,
      // so the file has exactly the size that GetFile's result is compared with.
      size_t N = static_cast<size_t>(std::min<uint64_t>(Block.size(), Size - Done));
      if (::write(Fd, Block.data(), N) != static_cast<ssize_t>(N)) throw std::runtime_error("write");
      Done += N;
    }
    ::close(Fd);
  }
};

// telvora-phone --stdio with a socket pair as its standard input and output.
class TPhone {
 public:
  TPhone(const fs::path& Root, const std::vector<std::string>& Extra) {
    int Pair[2];
    // With SOCK_CLOEXEC the child keeps only the copies made by dup2 below. If it also inherited
    // Pair[0], closing that end here would never give it end of file.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) throw std::runtime_error("socketpair");
    std::vector<std::string> Args = {PHONE_EXECUTABLE, "--root", Root.string(), "--stdio"};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    std::vector<char*> Argv;
    // The pointers refer to the strings inside Args, so Extra has to be appended before this loop;
    // a later insertion could move them.
    for (auto& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pair[1], 0);
    posix_spawn_file_actions_adddup2(&Actions, Pair[1], 1);
    if (posix_spawn(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " PHONE_EXECUTABLE);
    }
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Pair[1]);
    FFd = Pair[0];
  }
  ~TPhone() {
    if (FFd >= 0) ::close(FFd);
    if (FPid > 0) Finish();
  }

  // Writes the whole packet, going on after short writes, since a stream socket may accept only
  // part of it.
  void Send(const TozrBytes& Packet) {
    for (size_t Done = 0; Done < Packet.size();) {
      ssize_t N = ::write(FFd, Packet.data() + Done, Packet.size() - Done);
      if (N <= 0) throw std::runtime_error("write to the phone failed");
      Done += static_cast<size_t>(N);
    }
  }
  // Reads one response into Packet.
  void Receive(TozrBytes& Packet) {
    // A packet starts with a code byte and a big-endian length that counts these three bytes too:
    // 0x10 0x00 means 4096, so 4093 more are read.
    Packet.resize(3);
    ReadExactly(Packet.data(), 3);
    uint16_t Length = static_cast<uint16_t>((Packet[1] << 8) | Packet[2]);
    // A smaller value would make Length - 3 negative, which turns into a huge size_t in
    // ReadExactly.
    if (Length < 3) throw std::runtime_error("bad response");
    Packet.resize(Length);
    ReadExactly(Packet.data() + 3, Length - 3);
  }
  // One request, one response, in strict turn. Response is overwritten by each call and its first
  // byte is the response code.
  uint8_t Request(const TozrBytes& Packet, TozrBytes& Response) {
    Send(Packet);
    Receive(Response);
    return Response[0];
  }
  // Waits for the server to exit; its resource usage.
  rusage Finish() {
    ::close(FFd);
    // Marks the descriptor as closed, so that the destructor leaves it alone after an explicit
    // Finish.
    FFd = -1;
    rusage Usage{};
    int Status;
    ::wait4(FPid, &Status, 0, &Usage);
    // The child has been reaped and its id may be reused, so the destructor must not wait for it
    // again.
    FPid = -1;
    return Usage;
  }

 private:
  // Loops because a read may return fewer bytes than asked for; 0 means the server closed its end
  // and is treated as a failure.
  void ReadExactly(uint8_t* Data, size_t N) {
    for (size_t Done = 0; Done < N;) {
      ssize_t R = ::read(FFd, Data + Done, N - Done);
      if (R <= 0) throw std::runtime_error("the phone closed the stream");
      Done += static_cast<size_t>(R);
    }
  }
  pid_t FPid = -1;
  int FFd = -1;
};

TozrBytes Build(TozrOBEXPacketWriter& W) {
  TozrBytes P;
  if (W.Finish(P) != OZR_ERROR_NONE) throw std::runtime_error("request could not be built");
  return P;
}

TozrBytes Connect() {
  TozrOBEXConnectFields F;
  // The largest value the 16-bit length field can hold, which lets the server use the largest
  // response packets.
  F.MaxPacketSize = 65535;
  TozrOBEXPacketWriter W(OBEX_OP_CONNECT, EncodeOBEXConnectFields(F));
  W.Bytes(OBEX_HDR_TARGET, TozrByteSpan(PhoneFolderBrowsingTarget));
  return Build(W);
}

// Size of the Body or End-of-Body data in a GET response.
size_t BodySize(const TozrBytes& Response) {
  TozrOBEXPacketView View;
  if (ParseOBEXPacket(Response, 0, View) != TozrOBEXParseStatus::psOK) throw std::runtime_error("malformed");
  bool Found;
  TozrOBEXHeader H;
  // Accepts either header id. A response with neither counts as 0 bytes, which is normal for one
  // that carries only a status.
  FindOBEXHeader(View.Headers, OBEX_HDR_BODY, OBEX_HDR_END_OF_BODY, Found, H);
  return Found ? H.Value.size() : 0;
}

// Runs a whole session, CONNECT to DISCONNECT, and returns the number of body bytes received; the
// content is not compared.
uint64_t GetFile(TPhone& Phone, const std::string& Name) {
  TozrBytes Response;
  if (Phone.Request(Connect(), Response) != OBEX_RSP_SUCCESS) throw std::runtime_error("CONNECT");
  TozrOBEXPacketWriter W(OBEX_OP_GET_FINAL);
  W.Text(OBEX_HDR_NAME, Name);
  TozrBytes Get = Build(W);
  TozrOBEXPacketWriter C(OBEX_OP_GET_FINAL);
  // Only the first request names the object. This empty one is built once and sent again for each
  // further part.
  TozrBytes Continue = Build(C);
  uint64_t Received = 0;
  uint8_t Code = Phone.Request(Get, Response);
  for (;;) {
    // Counted before the code is checked, because the last response, which no longer says
    // CONTINUE, can still carry data.
    Received += BodySize(Response);
    if (Code != OBEX_RSP_CONTINUE) break;
    Code = Phone.Request(Continue, Response);
  }
  if (Code != OBEX_RSP_SUCCESS) throw std::runtime_error("GET failed");
  TozrOBEXPacketWriter D(OBEX_OP_DISCONNECT);
  Phone.Request(Build(D), Response);
  return Received;
}

void Report(benchmark::State& State, uint64_t Bytes, double CpuSeconds, long PeakKb) {
  State.SetBytesProcessed(static_cast<int64_t>(Bytes));
  State.counters["server_cpu_ms_per_MB"] = CpuSeconds * 1000.0 / (double(Bytes) / MB);
  // ru_maxrss is in KiB on Linux, so 10,000 is shown as 10.24 MB.
  State.counters["server_peak_rss_MB"] = double(PeakKb) * 1024 / MB;
}

double Seconds(const timeval& T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; }

void BM_PhoneGet64MB(benchmark::State& State) {
  const uint64_t Size = 64 * MB;
  TTree Tree;
  Tree.MakeFile("big.bin", Size);
  uint64_t Bytes = 0;
  double Cpu = 0;
  long Peak = 0;
  for (auto _ : State) {
    // A new server for each iteration, since wait4 gives usage only once the process has ended.
    // The measured time therefore includes its start and exit.
    TPhone Phone(Tree.Root, {});
    if (GetFile(Phone, "big.bin") != Size) State.SkipWithError("short GET");
    rusage U = Phone.Finish();
    Bytes += Size;
    Cpu += Seconds(U.ru_utime) + Seconds(U.ru_stime);
    // The CPU time is summed over the servers, but the peak is the highest of them.
    Peak = std::max(Peak, U.ru_maxrss);
  }
  Report(State, Bytes, Cpu, Peak);
}
BENCHMARK(BM_PhoneGet64MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PhonePut64MB(benchmark::State& State) {
  const uint64_t Size = 64 * MB;
  TTree Tree;
  uint64_t Bytes = 0;
  double Cpu = 0;
  long Peak = 0;
  // Body packets of the largest size the server accepts: 65535 - 3 frame - 3 header.
  std::vector<uint8_t> Chunk(65535 - 6);
  for (size_t I = 0; I < Chunk.size(); ++I) Chunk[I] = static_cast<uint8_t>(I * 7);
  for (auto _ : State) {
    TPhone Phone(Tree.Root, {});
    TozrBytes Response;
    Phone.Request(Connect(), Response);
    TozrOBEXPacketWriter Open(OBEX_OP_PUT);
    // The opening request carries the name and the total length but no data; the server must
    // answer CONTINUE before the body follows.
    Open.Text(OBEX_HDR_NAME, "up.bin").FourBytes(OBEX_HDR_LENGTH, static_cast<uint32_t>(Size));
    uint8_t Code = Phone.Request(Build(Open), Response);
    // Sends 977 packets for 64,000,000 bytes, 976 of 65,529 and a last one of 43,696. Any answer
    // other than CONTINUE ends the loop and is reported below.
    for (uint64_t Sent = 0; Code == OBEX_RSP_CONTINUE && Sent < Size;) {
      size_t N = static_cast<size_t>(std::min<uint64_t>(Chunk.size(), Size - Sent));
      TozrOBEXPacketWriter W(OBEX_OP_PUT);
      W.Bytes(OBEX_HDR_BODY, TozrByteSpan(Chunk).first(N));
      Code = Phone.Request(Build(W), Response);
      Sent += N;
    }
    TozrOBEXPacketWriter Close(OBEX_OP_PUT_FINAL);
    Close.Bytes(OBEX_HDR_END_OF_BODY, {});
    // The order matters: the closing request is sent only if the body was accepted, and the file
    // size is read only after the server has confirmed the end of the object.
    if (Code != OBEX_RSP_CONTINUE || Phone.Request(Build(Close), Response) != OBEX_RSP_SUCCESS ||
        fs::file_size(Tree.Root / "up.bin") != Size) {
      State.SkipWithError("PUT failed");
    }
    TozrOBEXPacketWriter D(OBEX_OP_DISCONNECT);
    Phone.Request(Build(D), Response);
    rusage U = Phone.Finish();
    Bytes += Size;
    Cpu += Seconds(U.ru_utime) + Seconds(U.ru_stime);
    Peak = std::max(Peak, U.ru_maxrss);
    // Removing the file is left out of the timing, and the next iteration starts without an
    // up.bin.
    State.PauseTiming();
    fs::remove(Tree.Root / "up.bin");
    State.ResumeTiming();
  }
  Report(State, Bytes, Cpu, Peak);
}
BENCHMARK(BM_PhonePut64MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A 4 MB GET over an emulated Bluetooth link of 250000 bytes/s and 10 ms one-way delay,
// against the link's own limit (size / rate = 16 s).
void BM_PhoneGet4MBEmulatedLink(benchmark::State& State) {
  const uint64_t Size = 4 * MB;
  // Must equal the --rate argument below, or the limit counters would describe another link.
  const double Rate = 250000;
  TTree Tree;
  Tree.MakeFile("four.bin", Size);
  double Elapsed = 0;
  for (auto _ : State) {
    TPhone Phone(Tree.Root, {"--rate", "250000", "--delay", "10"});
    // Taken after the spawn call, so elapsed_s covers the session and not the creation of the
    // process, unlike the benchmark's own real time.
    auto Start = std::chrono::steady_clock::now();
    if (GetFile(Phone, "four.bin") != Size) State.SkipWithError("short GET");
    Elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  }
  State.SetBytesProcessed(static_cast<int64_t>(Size * State.iterations()));
  State.counters["link_limit_s"] = double(Size) / Rate;
  State.counters["elapsed_s"] = Elapsed / double(State.iterations());
  // A ratio of times where 1.0 means the link is fully used and more is slower: 20 s against 16 s
  // gives 1.25.
  State.counters["of_link_limit"] = (Elapsed / double(State.iterations())) / (double(Size) / Rate);
}
BENCHMARK(BM_PhoneGet4MBEmulatedLink)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
