#include "ozrStandinComPorts.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ozrVirtualPorts.h"

namespace ozr::standin {

namespace {

void CloseFd(int& Fd) {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

// One direction of the relay: bytes read from From wait in Buffer until To takes them.
struct TWay {
  int From, To;
  bool ToSocket;
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(65536);
  size_t Pos = 0, Len = 0;
  bool Open = true;  // From has not ended
  bool Pending() const { return Pos < Len; }
};

}  // namespace

struct TozrStandinComPorts::TPort {
  int Master = -1;  // the relay's end of the pseudo-terminal
  int Hold = -1;    // the slave, held open so the master never sees a hang-up between openers
  int Near = -1;    // the relay's end of the world's link
  int Stop = -1;    // eventfd: Close asks the relay to end
  std::string SlavePath;
  std::atomic<uint32_t> ComPort{0};   // 0 once withdrawn
  std::atomic<bool> Withdrawn{false};
  bool Attaching = false;  // a link was made or is being made (guarded by the core's lock)
  std::mutex ThreadLock;   // guards Thread's start against Close, and Closed
  bool Closed = false;
  TozrComPortLost Lost;
  std::thread Thread;

  ~TPort() {
    for (int* Fd : {&Master, &Hold, &Near, &Stop}) CloseFd(*Fd);
  }

  // Relay thread. True when the link ended by itself, false on a stop.
  bool Relay() {
    TWay Ways[2] = {{Master, Near, true}, {Near, Master, false}};
    for (;;) {
      // The device's side ending ends the port once what it sent is on the
      // pseudo-terminal; the master cannot end while the slave is held.
      if (!Ways[1].Open && !Ways[1].Pending()) return true;
      if (!Ways[0].Open) return true;
      pollfd Fds[3];
      int Index[2] = {-1, -1};
      nfds_t N = 0;
      Fds[N++] = {Stop, POLLIN, 0};
      for (int I = 0; I < 2; ++I) {
        TWay& W = Ways[I];
        if (W.Pending()) {
          Index[I] = static_cast<int>(N);
          Fds[N++] = {W.To, POLLOUT, 0};
        } else if (W.Open) {
          Index[I] = static_cast<int>(N);
          Fds[N++] = {W.From, POLLIN, 0};
        }
      }
      if (::poll(Fds, N, -1) < 0) {
        if (errno == EINTR) continue;
        return true;
      }
      if (Fds[0].revents) return false;
      for (int I = 0; I < 2; ++I) {
        TWay& W = Ways[I];
        if (Index[I] < 0 || Fds[Index[I]].revents == 0) continue;
        if (W.Pending()) {
          ssize_t Sent = W.ToSocket ? ::send(W.To, W.Buffer.data() + W.Pos, W.Len - W.Pos, MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : ::write(W.To, W.Buffer.data() + W.Pos, W.Len - W.Pos);
          if (Sent > 0)
            W.Pos += static_cast<size_t>(Sent);
          else if (Sent < 0 && errno != EAGAIN && errno != EINTR)
            return true;  // the link (or the pseudo-terminal) is broken
        } else {
          ssize_t Got = W.ToSocket ? ::read(W.From, W.Buffer.data(), W.Buffer.size())
                                   : ::recv(W.From, W.Buffer.data(), W.Buffer.size(), MSG_DONTWAIT);
          if (Got > 0) {
            W.Pos = 0;
            W.Len = static_cast<size_t>(Got);
          } else if (Got == 0 || (errno != EAGAIN && errno != EINTR)) {
            W.Open = false;
          }
        }
      }
    }
  }

  // The link ended by itself: the port leaves the table before the stack
  // hears of it, so a new connect never finds the dead port. The terminal
  // stays up until the stack closes the port, as a stack's COM port outlives
  // its link: what is written to it goes nowhere, nothing more arrives, and
  // the loss reaches the connection from the stack, not as a hang-up.
  void EndLink(uint32_t Handle) {
    if (!Withdrawn.exchange(true)) RemoveVirtualComPort(ComPort.exchange(0));
    ::shutdown(Near, SHUT_RDWR);
    CloseFd(Near);
    if (Lost) Lost(Handle);
    Discard();
  }

  // Until Close: the terminal's output is read and dropped.
  void Discard() {
    std::vector<uint8_t> Scratch(65536);
    for (;;) {
      pollfd Fds[2] = {{Stop, POLLIN, 0}, {Master, POLLIN, 0}};
      if (::poll(Fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (Fds[0].revents) return;
      if (Fds[1].revents && ::read(Master, Scratch.data(), Scratch.size()) < 0 && errno != EAGAIN && errno != EINTR)
        return;
    }
  }
};

namespace {

// A pseudo-terminal in raw mode with its slave held open; false on any failure
// (nothing left open).
bool MakePty(TozrStandinComPorts::TPort& P) {
  P.Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char Name[128];
  if (P.Master < 0 || ::grantpt(P.Master) != 0 || ::unlockpt(P.Master) != 0 ||
      ::ptsname_r(P.Master, Name, sizeof Name) != 0)
    return false;
  P.SlavePath = Name;
  P.Hold = ::open(Name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (P.Hold < 0) return false;
  termios T{};
  if (::tcgetattr(P.Hold, &T) != 0) return false;
  ::cfmakeraw(&T);
  if (::tcsetattr(P.Hold, TCSANOW, &T) != 0) return false;
  int Flags = ::fcntl(P.Master, F_GETFL);
  return Flags >= 0 && ::fcntl(P.Master, F_SETFL, Flags | O_NONBLOCK) == 0;
}

}  // namespace

TozrStandinComPorts::~TozrStandinComPorts() {
  std::vector<uint32_t> Handles;
  {
    std::lock_guard Guard(FLock);
    for (const auto& [Handle, Port] : FPorts) Handles.push_back(Handle);
  }
  for (uint32_t Handle : Handles) Close(Handle);
}

TozrWorldLinkResult TozrStandinComPorts::Link(const std::shared_ptr<TPort>& P, uint32_t Handle,
                                              const TozrComLinkOpener& OpenLink) {
  int Pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return TozrWorldLinkResult::lrFailed;
  TozrWorldLinkResult Result = OpenLink(Pair[1]);
  if (Result != TozrWorldLinkResult::lrOpen) {
    ::close(Pair[0]);
    return Result;
  }
  std::lock_guard Guard(P->ThreadLock);
  P->Near = Pair[0];
  try {
    // A Close that came while the link was being made wins: no relay starts.
    if (P->Closed) throw std::system_error(std::make_error_code(std::errc::operation_canceled));
    P->Thread = std::thread([P, Handle] {
      if (P->Relay()) P->EndLink(Handle);
    });
  } catch (const std::system_error&) {
    CloseFd(P->Near);  // the world reads the end of its link
    return TozrWorldLinkResult::lrFailed;
  }
  return TozrWorldLinkResult::lrOpen;
}

TozrWorldLinkResult TozrStandinComPorts::Open(const TozrComLinkOpener& OpenLink, TozrComPortLost Lost,
                                              uint32_t& Handle, uint32_t& ComPort) {
  Handle = ComPort = 0;
  auto P = std::make_shared<TPort>();
  P->Lost = std::move(Lost);
  if (!MakePty(*P) || (P->Stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) return TozrWorldLinkResult::lrFailed;
  uint32_t Id;
  {
    std::lock_guard Guard(FLock);
    Id = FNext++;
  }
  // The port is named only once its link runs, so a failed connect leaves nothing.
  TozrWorldLinkResult Result = Link(P, Id, OpenLink);
  if (Result != TozrWorldLinkResult::lrOpen) return Result;
  uint32_t Number = AddVirtualComPort(P->SlavePath);
  P->ComPort = Number;
  {
    std::lock_guard Guard(FLock);
    FPorts[Id] = P;
  }
  if (Number == 0) {
    Close(Id);
    return TozrWorldLinkResult::lrFailed;
  }
  Handle = Id;
  ComPort = Number;
  return TozrWorldLinkResult::lrOpen;
}

bool TozrStandinComPorts::Create(uint32_t ComPort, uint32_t& Handle) {
  Handle = 0;
  auto P = std::make_shared<TPort>();
  if (ComPort == 0 || !MakePty(*P) || (P->Stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0 ||
      !AddVirtualComPortAt(ComPort, P->SlavePath))
    return false;
  P->ComPort = ComPort;
  std::lock_guard Guard(FLock);
  Handle = FNext++;
  FPorts[Handle] = P;
  return true;
}

TozrWorldLinkResult TozrStandinComPorts::Attach(uint32_t Handle, const TozrComLinkOpener& OpenLink,
                                                TozrComPortLost Lost) {
  std::shared_ptr<TPort> P;
  {
    std::lock_guard Guard(FLock);
    auto It = FPorts.find(Handle);
    if (It == FPorts.end() || It->second->Attaching) return TozrWorldLinkResult::lrFailed;
    P = It->second;
    P->Attaching = true;  // one Attach per port, even when two race
  }
  P->Lost = std::move(Lost);
  TozrWorldLinkResult Result = Link(P, Handle, OpenLink);
  if (Result != TozrWorldLinkResult::lrOpen) {
    std::lock_guard Guard(FLock);
    P->Attaching = false;
  }
  return Result;
}

bool TozrStandinComPorts::Close(uint32_t Handle) {
  std::shared_ptr<TPort> P;
  {
    std::lock_guard Guard(FLock);
    auto It = FPorts.find(Handle);
    if (It == FPorts.end()) return false;
    P = std::move(It->second);
    FPorts.erase(It);
  }
  uint64_t One = 1;
  (void)!::write(P->Stop, &One, sizeof One);
  {
    std::lock_guard Guard(P->ThreadLock);
    P->Closed = true;
  }
  if (P->Thread.get_id() == std::this_thread::get_id())
    P->Thread.detach();  // Close from the port's own Lost: the relay is over and ends on return
  else if (P->Thread.joinable())
    P->Thread.join();
  if (!P->Withdrawn.exchange(true)) RemoveVirtualComPort(P->ComPort.exchange(0));
  // The descriptors go with the last reference (here, or the detached relay's).
  return true;
}

uint32_t TozrStandinComPorts::ComPort(uint32_t Handle) const {
  std::lock_guard Guard(FLock);
  auto It = FPorts.find(Handle);
  return It == FPorts.end() ? 0 : It->second->ComPort.load();
}

std::string TozrStandinComPorts::SlavePath(uint32_t Handle) const {
  std::lock_guard Guard(FLock);
  auto It = FPorts.find(Handle);
  return It == FPorts.end() ? std::string() : It->second->SlavePath;
}

size_t TozrStandinComPorts::Count() const {
  std::lock_guard Guard(FLock);
  return FPorts.size();
}

}  // namespace ozr::standin
