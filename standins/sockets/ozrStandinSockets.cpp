/*
 * Emulates Winsock stream sockets and event objects on Linux: a link is a Unix socket pair, an
 * event is an eventfd whose descriptor doubles as its handle. Connect starts a detached thread in
 * Run, which makes the link, publishes the result under the socket's lock and then polls the link
 * and a private wake descriptor. Record turns what it finds into event bits and codes, signals the
 * selected event, and EnumNetworkEvents collects them. EventSelect, Recv and Close change the
 * socket's state first and wake the thread afterwards, so that it looks at the new state.
 */
#include "ozrStandinSockets.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

namespace ozr::standin {

using namespace ozr::win;

namespace {

constexpr int WSAEALREADY = 10037;
constexpr int WSAENOPROTOOPT = 10042;

thread_local int tLastError = 0;

// The index in Codes for a single-bit event: 16 is 1 << 4 and gives 4. A value that is no single
// bit in range falls back to 0.
int BitOf(int32_t Event) {
  for (int I = 0; I < FD_MAX_EVENTS; ++I)
    if (Event == (1 << I)) return I;
  return 0;
}

// Any other errno, such as EPIPE from a send after the far end closed, becomes WSAECONNABORTED.
int IoError(int Errno) {
  if (Errno == EAGAIN || Errno == EWOULDBLOCK) return WSAEWOULDBLOCK;
  if (Errno == ECONNRESET) return WSAECONNRESET;
  return WSAECONNABORTED;
}

}  // namespace

struct TozrStandinSockets::TSocket {
  enum TState { ssNew, ssConnecting, ssConnected, ssFailed };

  std::mutex Lock;  // guards everything below but Wake, which never changes
  std::condition_variable Changed;
  TState State = ssNew;
  int ConnectCode = 0;
  bool Closed = false;
  TozrSocketOptions Options;
  int Near = -1;  // our end of the link; closed when the last user lets go
  // Several wake-ups add up in the counter and one read clears them all.
  const int Wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  WSAEVENT Event = WSA_INVALID_EVENT;
  int32_t Mask = 0;
  bool NonBlocking = false;
  int32_t Recorded = 0;
  int32_t Codes[FD_MAX_EVENTS] = {};
  bool ReadArmed = true;  // FD_READ may be recorded again (a recv came since the last)
  // Stops the polling of a link at its end, which stays readable and would otherwise report
  // FD_CLOSE over and over.
  bool EndSeen = false;

  // Runs when the map, the calls in progress and the thread have all dropped their references, so
  // a descriptor in use is never closed under a blocked recv.
  ~TSocket() {
    if (Near >= 0) ::close(Near);
    if (Wake >= 0) ::close(Wake);
  }
  void WakeUp() const {
    uint64_t One = 1;
    (void)!::write(Wake, &One, sizeof One);
  }
  // The connected socket's link descriptor and blocking mode, or an error.
  int Connected(int& NearEnd, bool& IsNonBlocking) {
    // The values are copied out so that the caller can block in send or recv without holding the
    // lock; its own reference to the socket keeps the descriptor open.
    std::lock_guard Guard(Lock);
    if (State != ssConnected) return WSAENOTCONN;
    NearEnd = Near;
    IsNonBlocking = NonBlocking;
    return 0;
  }
};

int TozrStandinSockets::MakeLinkPair(const std::function<int(int Far)>& Open, int& Near) {
  int Pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return WSAENETDOWN;
  for (int Fd : Pair) ::setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &kLinkBufferBytes, sizeof kLinkBufferBytes);
  // On failure only the near end is closed here, because the far end belongs to the world even
  // then.
  if (int Error = Open(Pair[1])) {
    ::close(Pair[0]);
    return Error;
  }
  Near = Pair[0];
  return 0;
}

int TozrStandinSockets::LastError() { return tLastError; }

void TozrStandinSockets::SetLastError(int Error) { tLastError = Error; }

std::shared_ptr<TozrStandinSockets::TSocket> TozrStandinSockets::Find(SOCKET S) {
  std::lock_guard Guard(FLock);
  auto It = FSockets.find(S);
  return It == FSockets.end() ? nullptr : It->second;
}

void TozrStandinSockets::SignalEvent(WSAEVENT E) {
  std::lock_guard Guard(FLock);
  uint64_t One = 1;
  // The lookup and the write share one lock, so a closed event's descriptor number, perhaps
  // already reused, is not written to.
  if (FEvents.count(E)) (void)!::write(E, &One, sizeof One);
}

void TozrStandinSockets::ResetEvent(WSAEVENT E) {
  std::lock_guard Guard(FLock);
  uint64_t Value;
  // One read sets the whole count to zero; on an unsignalled event it fails at once instead of
  // blocking.
  if (FEvents.count(E)) (void)!::read(E, &Value, sizeof Value);
}

// Called with the socket's lock held.
void TozrStandinSockets::Record(TSocket& S, int32_t Event, int Code) {
  // An event outside the selection is dropped, not kept for a later one.
  if (!(S.Mask & Event)) return;
  S.Recorded |= Event;
  S.Codes[BitOf(Event)] = Code;
  if (S.Event != WSA_INVALID_EVENT) SignalEvent(S.Event);
}

SOCKET TozrStandinSockets::Open() {
  auto S = std::make_shared<TSocket>();
  if (S->Wake < 0) return Fail(WSAENETDOWN, INVALID_SOCKET);
  std::lock_guard Guard(FLock);
  SOCKET Handle = FNext++;
  FSockets[Handle] = S;
  return Handle;
}

int TozrStandinSockets::SetOption(SOCKET s, int level, int optname, const char* optval, int optlen,
                                  const std::function<bool(int Level, int Name)>& FamilyOption) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  if (!optval || optlen < 4) return Fail(WSAEFAULT, SOCKET_ERROR);
  int32_t Value;
  std::memcpy(&Value, optval, sizeof Value);
  std::lock_guard Guard(S->Lock);
  if (level == WS_SOL_SOCKET && (optname == WS_SO_RCVBUF || optname == WS_SO_SNDBUF))
    return Value > 0 ? 0 : Fail(WSAEINVAL, SOCKET_ERROR);  // the link's own buffer serves (kLinkBufferBytes)
  if (level == WS_SOL_SOCKET && optname == WS_SO_REUSEADDR) return 0;
  if (!FamilyOption || !FamilyOption(level, optname)) return Fail(WSAENOPROTOOPT, SOCKET_ERROR);
  // Run copies the options as the connect starts, so a value set after that does not reach the
  // link maker.
  S->Options[{level, optname}] = Value;
  return 0;
}

WSAEVENT TozrStandinSockets::CreateEvent() {
  int E = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (E < 0) return Fail(WSAENETDOWN, WSA_INVALID_EVENT);
  std::lock_guard Guard(FLock);
  FEvents.insert(E);
  return E;
}

BOOL TozrStandinSockets::CloseEvent(WSAEVENT hEvent) {
  std::lock_guard Guard(FLock);
  if (!FEvents.erase(hEvent)) return Fail(WSAEINVAL, BOOL{0});
  ::close(hEvent);
  return 1;
}

int TozrStandinSockets::EventSelect(SOCKET s, WSAEVENT hEventObject, int32_t lNetworkEvents) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  {
    std::lock_guard Guard(FLock);
    // An empty mask cancels the selection and needs no valid event; the socket stays non-blocking
    // all the same.
    if (lNetworkEvents && !FEvents.count(hEventObject)) return Fail(WSAEINVAL, SOCKET_ERROR);
  }
  {
    std::lock_guard Guard(S->Lock);
    S->Event = hEventObject;
    S->Mask = lNetworkEvents;
    S->NonBlocking = true;
    // A new selection starts a new record; what already holds is recorded again.
    S->Recorded = 0;
    std::memset(S->Codes, 0, sizeof S->Codes);
    S->ReadArmed = true;
    S->EndSeen = false;
  }
  S->WakeUp();
  return 0;
}

// Holds its own reference, so the socket outlives Close until the thread ends. Nothing joins the
// thread, so the core object must outlive it too.
void TozrStandinSockets::Run(std::shared_ptr<TSocket> S, TozrLinkMaker Make, TozrLinkEnd End) {
  TozrSocketOptions Options;
  {
    std::lock_guard Guard(S->Lock);
    Options = S->Options;
  }
  int Near = -1;
  int Code = Make(Options, Near);
  {
    std::lock_guard Guard(S->Lock);
    if (Code == 0) {
      S->Near = Near;
      // A Close during Make found no descriptor to shut down, so the shutdown is made up for here.
      if (S->Closed) ::shutdown(S->Near, SHUT_RDWR);
    }
    S->State = Code == 0 ? TSocket::ssConnected : TSocket::ssFailed;
    S->ConnectCode = Code;
    Record(*S, FD_CONNECT, Code);
  }
  S->Changed.notify_all();
  if (Code != 0) return;
  for (;;) {
    bool WatchLink;
    {
      std::lock_guard Guard(S->Lock);
      if (S->Closed) return;
      // After FD_READ the link is left out of the poll until a Recv re-arms it; unread data would
      // otherwise make every poll return at once.
      WatchLink = (S->Mask & (FD_READ | FD_CLOSE)) && S->ReadArmed && !S->EndSeen;
    }
    pollfd Fds[2] = {{S->Wake, POLLIN, 0}, {Near, POLLIN, 0}};
    if (::poll(Fds, WatchLink ? 2 : 1, -1) < 0 && errno != EINTR) return;
    // A wake-up goes first: the mask, the arming or Closed may have changed, so all are read again
    // before the link is judged.
    if (Fds[0].revents) {
      uint64_t Value;
      (void)!::read(S->Wake, &Value, sizeof Value);
      continue;
    }
    if (!WatchLink || !Fds[1].revents) continue;
    int Waiting = 0;
    ::ioctl(Near, FIONREAD, &Waiting);
    // Readable with nothing waiting is taken as the end. If 12 bytes arrive and the far end
    // closes, FD_READ is recorded first, and FD_CLOSE after a Recv has taken the 12. End is called
    // without the socket's lock.
    int EndCode = Waiting > 0 ? 0 : End();
    std::lock_guard Guard(S->Lock);
    if (Waiting > 0) {
      S->ReadArmed = false;
      Record(*S, FD_READ, 0);
    } else {
      // Only once everything that came before the end has been read.
      S->EndSeen = true;
      Record(*S, FD_CLOSE, EndCode);
    }
  }
}

int TozrStandinSockets::Connect(SOCKET s, TozrLinkMaker Make, TozrLinkEnd End) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  // A socket gets one connect attempt; a failed one cannot be retried. The lock stays held while
  // the thread starts, so Run stalls at its first lock until this call waits or returns.
  std::unique_lock Guard(S->Lock);
  switch (S->State) {
    case TSocket::ssConnecting: return Fail(WSAEALREADY, SOCKET_ERROR);
    case TSocket::ssConnected: return Fail(WSAEISCONN, SOCKET_ERROR);
    case TSocket::ssFailed: return Fail(WSAEINVAL, SOCKET_ERROR);
    case TSocket::ssNew: break;
  }
  S->State = TSocket::ssConnecting;
  try {
    std::thread(&TozrStandinSockets::Run, this, S, std::move(Make), std::move(End)).detach();
  } catch (const std::system_error&) {
    S->State = TSocket::ssFailed;
    return Fail(WSAENETDOWN, SOCKET_ERROR);
  }
  if (S->NonBlocking) return Fail(WSAEWOULDBLOCK, SOCKET_ERROR);
  S->Changed.wait(Guard, [&] { return S->State != TSocket::ssConnecting; });
  return S->ConnectCode == 0 ? 0 : Fail(S->ConnectCode, SOCKET_ERROR);
}

int TozrStandinSockets::EnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, WSANETWORKEVENTS* lpNetworkEvents) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  if (!lpNetworkEvents) return Fail(WSAEFAULT, SOCKET_ERROR);
  std::lock_guard Guard(S->Lock);
  lpNetworkEvents->lNetworkEvents = S->Recorded;
  std::memcpy(lpNetworkEvents->iErrorCode, S->Codes, sizeof S->Codes);
  S->Recorded = 0;
  std::memset(S->Codes, 0, sizeof S->Codes);
  // Reset under the socket's lock, so that an event recorded just after the copy cannot lose its
  // signal.
  if (hEventObject != WSA_INVALID_EVENT) ResetEvent(hEventObject);
  return 0;
}

int TozrStandinSockets::Send(SOCKET s, const char* buf, int len, int flags) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  if (len < 0 || (len > 0 && !buf)) return Fail(WSAEFAULT, SOCKET_ERROR);
  int Near;
  bool NonBlocking;
  if (int Error = S->Connected(Near, NonBlocking)) return Fail(Error, SOCKET_ERROR);
  // MSG_NOSIGNAL turns a write to a closed link into an error instead of a SIGPIPE, which by
  // default ends the process.
  ssize_t Sent = ::send(Near, buf, static_cast<size_t>(len), MSG_NOSIGNAL | (NonBlocking ? MSG_DONTWAIT : 0));
  if (Sent < 0) return Fail(IoError(errno), SOCKET_ERROR);
  return static_cast<int>(Sent);
}

int TozrStandinSockets::Recv(SOCKET s, char* buf, int len, int flags) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  if (len < 0 || (len > 0 && !buf)) return Fail(WSAEFAULT, SOCKET_ERROR);
  int Near;
  bool NonBlocking;
  if (int Error = S->Connected(Near, NonBlocking)) return Fail(Error, SOCKET_ERROR);
  ssize_t Got = ::recv(Near, buf, static_cast<size_t>(len), NonBlocking ? MSG_DONTWAIT : 0);
  // Saved now, because the write in WakeUp may overwrite errno.
  int Errno = errno;
  {
    std::lock_guard Guard(S->Lock);
    // Re-armed even if the recv failed or left data: of 10 bytes with 4 taken, the remaining 6
    // bring a new FD_READ.
    S->ReadArmed = true;
  }
  S->WakeUp();
  if (Got < 0) return Fail(IoError(Errno), SOCKET_ERROR);
  return static_cast<int>(Got);
}

int TozrStandinSockets::Close(SOCKET s) {
  std::shared_ptr<TSocket> S;
  {
    std::lock_guard Guard(FLock);
    auto It = FSockets.find(s);
    if (It == FSockets.end()) return Fail(WSAENOTSOCK, SOCKET_ERROR);
    S = It->second;
    // From here the handle is unknown, so a second Close fails with WSAENOTSOCK.
    FSockets.erase(It);
  }
  {
    std::lock_guard Guard(S->Lock);
    S->Closed = true;
    // The device sees the link end now; the descriptor goes with the last user.
    if (S->Near >= 0) ::shutdown(S->Near, SHUT_RDWR);
  }
  // Lets the thread see Closed, return and give up its reference.
  S->WakeUp();
  return 0;
}

}  // namespace ozr::standin
