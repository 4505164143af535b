// telvora-cli against telvora-phone through a pseudo-terminal, as a user runs them: GET and
// PUT of objects of several sizes, with the wall-clock rate and the peak resident memory
// of the client and of the server (ru_maxrss from wait4). Memory must stay flat whatever
// the size.
//
//   bench_cli_transfer [--cli PATH] [--phone PATH] [--sizes MiB,MiB,...]
//
// --cli and --phone measure other builds of the two programs (an older one, for a
// comparison); the defaults are this build's.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint64_t MiB = 1 << 20;

void MakeFile(const fs::path& Path, uint64_t Size) {
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<uint8_t> Block(MiB);
  for (size_t I = 0; I < Block.size(); ++I) Block[I] = static_cast<uint8_t>(I * 131 + (I >> 9) + 1);
  for (uint64_t Done = 0; Done < Size; Done += Block.size())
    if (::write(Fd, Block.data(), Block.size()) != ssize_t(Block.size())) std::exit(3);
  ::close(Fd);
}

pid_t Spawn(std::vector<std::string> Args, const fs::path& Log) {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  if (posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) Pid = -1;
  posix_spawn_file_actions_destroy(&Actions);
  return Pid;
}

// Waits for Pid; its exit status and peak resident memory in MiB.
int Wait(pid_t Pid, double& PeakMiB) {
  int Status = 0;
  rusage U{};
  ::wait4(Pid, &Status, 0, &U);
  PeakMiB = U.ru_maxrss / 1024.0;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

struct Result {
  double Seconds = 0, ClientMiB = 0, PhoneMiB = 0;
  bool Ok = false;
};

Result Transfer(const std::string& Cli, const std::string& Phone, const fs::path& Dir, bool Get, uint64_t Size) {
  const fs::path Root = Dir / "root", Local = Dir / "local";
  const std::string Tty = (Dir / "tty").string();
  fs::remove(Tty);
  Result R;
  const pid_t Server = Spawn({Phone, "--root", Root.string(), "--pty", Tty}, Dir / "phone.log");
  for (int I = 0; I < 500 && !fs::exists(Tty); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Client = Get ? Spawn({Cli, "--serial", Tty, "--output", Local.string(), "get", "object.bin"}, Dir / "cli.log")
                           : Spawn({Cli, "--serial", Tty, "put", (Local / "upload.bin").string()}, Dir / "cli.log");
  const int Exit = Wait(Client, R.ClientMiB);
  R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  ::kill(Server, SIGTERM);
  Wait(Server, R.PhoneMiB);
  const fs::path Made = Get ? Local / "object.bin" : Root / "upload.bin";
  std::error_code E;
  R.Ok = Exit == 0 && fs::file_size(Made, E) == Size;
  fs::remove(Made, E);
  return R;
}

}  // namespace

int main(int argc, char** argv) {
  std::string Cli = CLI_EXECUTABLE, Phone = PHONE_EXECUTABLE, Sizes = "64,256,1024";
  for (int I = 1; I + 1 < argc; I += 2) {
    const std::string A = argv[I];
    if (A == "--cli") Cli = argv[I + 1];
    else if (A == "--phone") Phone = argv[I + 1];
    else if (A == "--sizes") Sizes = argv[I + 1];
  }
  char Template[] = "/tmp/cli-bench-XXXXXX";
  if (!::mkdtemp(Template)) return 3;
  const fs::path Dir = Template;
  fs::create_directories(Dir / "root");
  fs::create_directories(Dir / "local");
  std::printf("%-4s %9s %9s %12s %12s  %s\n", "op", "MiB", "MB/s", "client MiB", "phone MiB", "ok");
  std::stringstream List(Sizes);
  std::string Item;
  int Failed = 0;
  while (std::getline(List, Item, ',')) {
    const uint64_t Size = std::stoull(Item) * MiB;
    MakeFile(Dir / "root" / "object.bin", Size);
    MakeFile(Dir / "local" / "upload.bin", Size);
    ::sync();
    for (bool Get : {true, false}) {
      const Result R = Transfer(Cli, Phone, Dir, Get, Size);
      std::printf("%-4s %9llu %9.0f %12.1f %12.1f  %s\n", Get ? "GET" : "PUT", (unsigned long long)(Size / MiB),
                  Size / 1e6 / R.Seconds, R.ClientMiB, R.PhoneMiB, R.Ok ? "yes" : "NO");
      std::fflush(stdout);
      Failed += !R.Ok;
    }
  }
  std::error_code E;
  fs::remove_all(Dir, E);
  return Failed ? 1 : 0;
}
