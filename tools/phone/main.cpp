// telvora-phone: an OBEX File Transfer server that serves a folder, standing in for a
// phone. See Usage below.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "ozrPhoneServer.h"

namespace {

const char Usage[] =
    "usage: telvora-phone --root DIR (--stdio | --tcp PORT | --pty PATH) [options]\n"
    "  --root DIR          the folder served; nothing outside it is ever touched\n"
    "  --inbox DIR         where objects pushed without the folder-browsing target go\n"
    "                      (default: the root); an existing file is never replaced, the\n"
    "                      object takes a numbered name instead\n"
    "  --max-object BYTES  refuse any uploaded or pushed object larger than this\n"
    "                      (default: no limit)\n"
    "  --stdio             one session on standard input and output\n"
    "  --tcp PORT          sessions on 127.0.0.1:PORT, one per connection (0: any free port)\n"
    "  --pty PATH          a pseudo-terminal linked at PATH, one session after another\n"
    "  --max-packet N      the largest packet accepted, announced in CONNECT (255-65535,\n"
    "                      default 65535)\n"
    "  --rate BYTES_PER_S  emulate a link of this rate in each direction (default: off)\n"
    "  --delay MS          emulate this one-way delay in each direction (default: off)\n"
    "  --max-sessions N    with --tcp: serve at most N sessions at once; more connections\n"
    "                      are closed at once (1-1024, default 16)\n"
    "  --idle-timeout S    with --tcp: end a session after S seconds without traffic\n"
    "                      (0: never, default 300)\n"
    "  --verbose           one line per request on standard error\n";

// Accepts Text only if it is a whole decimal number up to Max. An empty text, a sign, trailing
// characters such as "80x" or a value beyond 64 bits all fail. Value may already be overwritten
// when the result is false, so callers use it only after success.
bool ParseNumber(std::string_view Text, uint64_t Max, uint64_t& Value) {
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Error == std::errc() && End == Text.data() + Text.size() && Value <= Max;
}

// Reports a command-line mistake with the usage text and returns 2 for main to exit with; failures
// while starting or serving exit with 1.
int Fail(const std::string& Message) {
  std::fprintf(stderr, "telvora-phone: %s\n%s", Message.c_str(), Usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ozr::TozrPhoneOptions Options;
  enum { None, Stdio, Tcp, Pty } Mode = None;
  uint64_t Port = 0;
  std::string PtyPath;
  bool Verbose = false;
  for (int I = 1; I < argc; ++I) {
    std::string_view Arg = argv[I];
    auto Value = [&](std::string_view& Out) {
      if (I + 1 >= argc) return false;
      Out = argv[++I];
      return true;
    };
    std::string_view V;
    uint64_t N;
    if (Arg == "--help" || Arg == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (Arg == "--root") {
      if (!Value(V)) return Fail("--root needs a folder");
      Options.Root = std::string(V);
    } else if (Arg == "--inbox") {
      if (!Value(V) || V.empty()) return Fail("--inbox needs a folder");
      Options.Inbox = std::string(V);
    } else if (Arg == "--max-object") {
      if (!Value(V) || !ParseNumber(V, UINT64_MAX, N) || N < 1) return Fail("--max-object needs a number of bytes");
      Options.MaxObject = N;
    } else if (Arg == "--stdio") {
      if (Mode != None) return Fail("choose one of --stdio, --tcp, --pty");
      Mode = Stdio;
    } else if (Arg == "--tcp") {
      if (Mode != None) return Fail("choose one of --stdio, --tcp, --pty");
      if (!Value(V) || !ParseNumber(V, 65535, Port)) return Fail("--tcp needs a port (0-65535)");
      Mode = Tcp;
    } else if (Arg == "--pty") {
      if (Mode != None) return Fail("choose one of --stdio, --tcp, --pty");
      if (!Value(V) || V.empty()) return Fail("--pty needs a path");
      PtyPath = std::string(V);
      Mode = Pty;
    } else if (Arg == "--max-packet") {
      if (!Value(V) || !ParseNumber(V, 65535, N) || N < 255) {
        return Fail("--max-packet needs a number from 255 to 65535");
      }
      Options.MaxPacket = static_cast<uint16_t>(N);
    } else if (Arg == "--rate") {
      if (!Value(V) || !ParseNumber(V, UINT32_MAX, N)) return Fail("--rate needs bytes per second");
      Options.Rate = static_cast<uint32_t>(N);
    } else if (Arg == "--delay") {
      if (!Value(V) || !ParseNumber(V, 600000, N)) return Fail("--delay needs milliseconds");
      Options.DelayMs = static_cast<uint32_t>(N);
    } else if (Arg == "--max-sessions") {
      if (!Value(V) || !ParseNumber(V, 1024, N) || N < 1) return Fail("--max-sessions needs a number from 1 to 1024");
      Options.MaxSessions = static_cast<size_t>(N);
    } else if (Arg == "--idle-timeout") {
      if (!Value(V) || !ParseNumber(V, 86400, N)) return Fail("--idle-timeout needs seconds (0-86400)");
      Options.IdleTimeoutMs = static_cast<uint32_t>(N * 1000);
    } else if (Arg == "--verbose") {
      Verbose = true;
    } else {
      return Fail("unknown option " + std::string(Arg));
    }
  }
  if (Options.Root.empty()) return Fail("--root is required");
  if (Mode == None) return Fail("choose one of --stdio, --tcp, --pty");

  static std::mutex LogLock;
  if (Verbose) {
    Options.Log = [](const std::string& Line) {
      std::lock_guard<std::mutex> Guard(LogLock);
      std::fprintf(stderr, "%s\n", Line.c_str());
    };
  }
  ::signal(SIGPIPE, SIG_IGN);

  // The server's threads inherit this mask; only sigwait or the signal descriptor below
  // takes the signals, so a stop ends the sessions (discarding unfinished uploads).
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGINT);
  sigaddset(&Signals, SIGTERM);
  sigaddset(&Signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);
  try {
    if (Mode == Stdio) {
      int StopFd = ::signalfd(-1, &Signals, SFD_CLOEXEC);
      if (StopFd < 0) {
        std::perror("telvora-phone: signalfd");
        return 1;
      }
      // An upload that a killed server left is no one's (the TCP and pseudo-terminal
      // servers do this as they start).
      ozr::RemoveStaleUploads(Options.Root);
      if (!Options.Inbox.empty()) ozr::RemoveStaleUploads(Options.Inbox);
      ozr::TozrPhoneSession Session(Options);
      ozr::ServePhoneStream(Session, STDIN_FILENO, STDOUT_FILENO, Options, StopFd);
      ::close(StopFd);
      return 0;
    }
    ozr::TozrPhoneServer Server(Options);
    if (Mode == Tcp) {
      uint16_t Bound = Server.StartTcp(static_cast<uint16_t>(Port));
      std::fprintf(stderr, "telvora-phone: listening on 127.0.0.1:%u\n", Bound);
    } else {
      std::string Slave = Server.StartPty(PtyPath);
      std::fprintf(stderr, "telvora-phone: serving on %s (%s)\n", PtyPath.c_str(), Slave.c_str());
    }
    int Signal = 0;
    sigwait(&Signals, &Signal);
    Server.Stop();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "telvora-phone: %s\n", E.what());
    return 1;
  }
  return 0;
}
