// The Microsoft stand-in's Winsock side (exported as "WS_<name>"): RFCOMM
// sockets over socket pairs whose far end the simulated world serves, event
// selection, and the NS_BTH look-ups for inquiry and service search.
//
// Each connected socket has one thread of the stack: it makes the connection
// (asking the authentication callbacks when it must pair), then watches the
// link and records FD_READ and FD_CLOSE as Winsock does.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "ozrMicrosoftStandin.h"
#include "ozrStackText.h"

using namespace ozr;
using namespace ozr::win;
using namespace ozr::standin;

namespace {

constexpr int WSAEALREADY = 10037;
constexpr int WSAENOPROTOOPT = 10042;
// The link's own buffer: large enough that any OBEX packet is accepted whole
// by one send, as Winsock accepts it (the kernel caps the value it takes).
constexpr int LinkBufferBytes = 4 * 1024 * 1024;

// Kept per thread, as Winsock does, so a failure on one thread does not change the code another
// thread reads.
thread_local int tLastError = 0;

// Sets the error code and yields the caller's failure value in one expression. Successful calls do
// not come through here, so they leave the previous code in place.
template <class T>
T Fail(int Error, T Result) {
  tLastError = Error;
  return Result;
}

// Turns a single event flag into its index in Codes: 1 << 3 gives 3. A value that is not exactly
// one of the FD_MAX_EVENTS flags gives 0.
int BitOf(int32_t Event) {
  for (int I = 0; I < FD_MAX_EVENTS; ++I)
    if (Event == (1 << I)) return I;
  return 0;
}

// A simulated RFCOMM socket, shared by the handle map, the calls in progress and the socket's own
// thread. State moves from ssNew to ssConnecting and then to ssConnected or ssFailed; nothing
// leads back, so a socket whose connect failed cannot be tried again. The descriptors close when
// the last shared pointer goes, which keeps their numbers from being reused while a call is still
// working with them.
struct TSocket {
  enum TState { ssNew, ssConnecting, ssConnected, ssFailed };

  std::mutex Lock;  // guards everything below but Wake, which never changes
  std::condition_variable Changed;
  TState State = ssNew;
  // Written by the socket's thread together with State, for a blocking connect that waits on
  // Changed.
  int ConnectCode = 0;
  // Set by closesocket. It ends the socket's thread at its next turn and tells MakeLink to shut
  // down a link that was finished after the close.
  bool Closed = false;
  bool Authenticate = false;
  int Near = -1;  // our end of the link; closed when the last user lets go
  // The socket's thread polls this next to the link, so a new event mask, a recv or a close can
  // get it out of a poll that has no time limit.
  const int Wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  WSAEVENT Event = WSA_INVALID_EVENT;
  int32_t Mask = 0;
  bool NonBlocking = false;
  // Events recorded since they were last fetched; the code of each is in Codes at the index BitOf
  // gives.
  int32_t Recorded = 0;
  int32_t Codes[FD_MAX_EVENTS] = {};
  bool ReadArmed = true;  // FD_READ may be recorded again (a recv came since the last)
  // Takes the link out of the poll once its end was found. An ended link stays readable, so the
  // thread would otherwise loop without pause.
  bool EndSeen = false;
  // Set by connect before the socket's thread starts and not changed afterwards, which is why that
  // thread reads it without the lock.
  TozrWorldAddress Peer{};

  ~TSocket() {
    if (Near >= 0) ::close(Near);
    if (Wake >= 0) ::close(Wake);
  }
  // Adds to the eventfd's counter, so several wakes before the thread looks are taken by one read.
  void WakeUp() const {
    uint64_t One = 1;
    (void)!::write(Wake, &One, sizeof One);
  }
};

// Everything the calls share. Never destroyed, like the stack's other state.
struct TSockets {
  std::mutex Lock;  // guards the maps and sets; taken after a socket's lock, never before
  std::map<SOCKET, std::shared_ptr<TSocket>> Sockets;
  SOCKET Next = 0x100;  // handles are never reused
  std::set<WSAEVENT> Events;
  struct TResult {
    std::u16string Name;
    TozrWorldAddress Address{};
    uint8_t Port = 0;
    std::vector<uint8_t> Blob;
  };
  // One running look-up: the results, gathered in full when it begins, and the index of the next
  // one to hand out.
  struct TLookup {
    std::vector<TResult> Results;
    size_t Next = 0;
  };
  // The look-ups still open. A handle from the caller is searched for here by its pointer value
  // before it is dereferenced.
  std::set<TLookup*> Lookups;
};

TSockets& G() {
  static TSockets* Sockets = new TSockets;
  return *Sockets;
}

// Returns a shared pointer, so the socket outlives a closesocket on another thread while the
// caller uses it. An unknown or already closed handle gives null.
std::shared_ptr<TSocket> Find(SOCKET S) {
  std::lock_guard Guard(G().Lock);
  auto It = G().Sockets.find(S);
  return It == G().Sockets.end() ? nullptr : It->second;
}

void SignalEvent(WSAEVENT E) {
  std::lock_guard Guard(G().Lock);
  uint64_t One = 1;
  if (G().Events.count(E)) (void)!::write(E, &One, sizeof One);
}

// One read sets an eventfd's counter back to zero however often it was signalled. If it was not
// signalled, the non-blocking read fails and changes nothing.
void ResetEvent(WSAEVENT E) {
  std::lock_guard Guard(G().Lock);
  uint64_t Value;
  if (G().Events.count(E)) (void)!::read(E, &Value, sizeof Value);
}

// Called with the socket's lock held.
void Record(TSocket& S, int32_t Event, int Code) {
  // An event outside the mask is dropped, not kept for later. For reads and the link's end,
  // WSAEventSelect makes the thread look at the link again.
  if (!(S.Mask & Event)) return;
  S.Recorded |= Event;
  S.Codes[BitOf(Event)] = Code;
  if (S.Event != WSA_INVALID_EVENT) SignalEvent(S.Event);
}

// The code for lrNoService depends on how the channel was chosen. With port 0 the channel was to
// be found through the service class, so the result is WSAEADDRNOTAVAIL; with a given port such as
// 5 it is WSAECONNREFUSED.
int LinkError(TozrWorldLinkResult Result, uint32_t Port) {
  switch (Result) {
    case TozrWorldLinkResult::lrOpen: return 0;
    case TozrWorldLinkResult::lrNoRadio: return WSAENETDOWN;
    case TozrWorldLinkResult::lrUnreachable: return WSAETIMEDOUT;
    case TozrWorldLinkResult::lrNoService: return Port == 0 ? WSAEADDRNOTAVAIL : WSAECONNREFUSED;
    case TozrWorldLinkResult::lrRefused:
    case TozrWorldLinkResult::lrFailed: return WSAECONNREFUSED;
  }
  return WSAECONNREFUSED;
}

// Makes the link; on success the near end is stored in S. Runs on the socket's thread.
int MakeLink(TSocket& S, uint32_t Port, const TozrWorldUUID& Class, bool Authenticate) {
  // The socket's lock is not held during the checks, the pairing and the opening of the link, so
  // other calls on the socket go on however long these take. It is taken only to store the
  // finished link.
  if (World().Radios(Stack).empty()) return WSAENETDOWN;
  auto Device = World().Device(S.Peer);
  if (!Device || !Device->InRange) return WSAETIMEDOUT;
  if (Authenticate && !Device->Paired) {
    // A device that asks no PIN pairs at once; otherwise the callbacks are asked.
    switch (World().Pair(Stack, S.Peer, std::nullopt)) {
      case TozrWorldPairResult::prPaired:
      case TozrWorldPairResult::prAlreadyPaired: break;
      case TozrWorldPairResult::prUnreachable: return WSAETIMEDOUT;
      case TozrWorldPairResult::prWrongPin:
        // The attempt above offered no PIN, so a wrong PIN here means that the device wants one,
        // and only now are the callbacks asked.
        if (AskForPin(S.Peer, true) != TAuthOutcome::aoPaired) return WSAEACCES;
        break;
      default: return WSAEACCES;
    }
  }
  int Pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return WSAENETDOWN;
  for (int Fd : Pair) ::setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &LinkBufferBytes, sizeof LinkBufferBytes);
  int Error = LinkError(World().OpenLink(Stack, S.Peer, static_cast<uint8_t>(Port), Class, Pair[1]), Port);
  if (Error != 0) {
    ::close(Pair[0]);
    return Error;
  }
  std::lock_guard Guard(S.Lock);
  S.Near = Pair[0];
  // closesocket may have run while the link was being made, when Near was still -1 and there was
  // nothing to shut down. The shutdown is made up for here, so that the device sees the end.
  if (S.Closed) ::shutdown(S.Near, SHUT_RDWR);
  return 0;
}

// Why the link ended, as FD_CLOSE reports it.
int EndCode(const TozrWorldAddress& Peer) {
  // A missing radio, or a device that is unknown or out of range, counts as an aborted connection;
  // otherwise the end is an orderly one with code 0.
  auto Device = World().Device(Peer);
  if (World().Radios(Stack).empty() || !Device || !Device->InRange) return WSAECONNABORTED;
  return 0;
}

// Body of the socket's detached thread; the shared pointer taken by value keeps the socket alive
// until it returns. After publishing the connection result it repeats one cycle: read the state
// under the lock, poll without it, then record what was found under the lock again.
void RunSocket(std::shared_ptr<TSocket> S, uint32_t Port, TozrWorldUUID Class, bool Authenticate) {
  int Code = MakeLink(*S, Port, Class, Authenticate);
  {
    std::lock_guard Guard(S->Lock);
    // State, code and event change under one hold of the lock, so a caller woken by FD_CONNECT
    // already finds the socket connected.
    S->State = Code == 0 ? TSocket::ssConnected : TSocket::ssFailed;
    S->ConnectCode = Code;
    Record(*S, FD_CONNECT, Code);
  }
  S->Changed.notify_all();
  if (Code != 0) return;
  for (;;) {
    bool WatchLink;
    int Near;
    {
      std::lock_guard Guard(S->Lock);
      if (S->Closed) return;
      // After FD_READ was recorded the link is left out until a recv arms it again. Unread bytes
      // keep it readable, and polling it meanwhile would return at once each time.
      WatchLink = (S->Mask & (FD_READ | FD_CLOSE)) && S->ReadArmed && !S->EndSeen;
      Near = S->Near;
    }
    pollfd Fds[2] = {{S->Wake, POLLIN, 0}, {Near, POLLIN, 0}};
    if (::poll(Fds, WatchLink ? 2 : 1, -1) < 0 && errno != EINTR) return;
    if (Fds[0].revents) {
      uint64_t Value;
      (void)!::read(S->Wake, &Value, sizeof Value);
      // A wake means that the mask, the arming or Closed may have changed, so the state is read
      // afresh before the link is judged.
      continue;
    }
    if (!WatchLink || !Fds[1].revents) continue;
    // Poll reports the link readable both for data and for its end, and the count of waiting bytes
    // decides between them: 12 bytes give FD_READ, 0 gives FD_CLOSE.
    int Waiting = 0;
    ::ioctl(Near, FIONREAD, &Waiting);
    // Worked out before the lock is taken, so the simulated world is not called with the socket
    // locked.
    int End = Waiting > 0 ? 0 : EndCode(S->Peer);
    std::lock_guard Guard(S->Lock);
    if (Waiting > 0) {
      S->ReadArmed = false;
      Record(*S, FD_READ, 0);
    } else {
      // Only once everything that came before the end has been read.
      S->EndSeen = true;
      Record(*S, FD_CLOSE, End);
    }
  }
}

}  // namespace

OZR_STANDIN_EXPORT SOCKET WS_socket(int af, int type, int protocol) {
  if (af != AF_BTH || type != WS_SOCK_STREAM || protocol != BTHPROTO_RFCOMM) return Fail(WSAEAFNOSUPPORT, INVALID_SOCKET);
  auto S = std::make_shared<TSocket>();
  if (S->Wake < 0) return Fail(WSAENETDOWN, INVALID_SOCKET);
  std::lock_guard Guard(G().Lock);
  SOCKET Handle = G().Next++;
  G().Sockets[Handle] = S;
  return Handle;
}

// Only the authentication option has an effect, and connect reads it when it starts the thread, so
// a later change does not touch an attempt already under way. Buffer sizes, address reuse and
// encryption are accepted and not stored.
OZR_STANDIN_EXPORT int WS_setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  if (!optval || optlen < 4) return Fail(WSAEFAULT, SOCKET_ERROR);
  int32_t Value;
  std::memcpy(&Value, optval, sizeof Value);
  std::lock_guard Guard(S->Lock);
  if (level == WS_SOL_SOCKET && (optname == WS_SO_RCVBUF || optname == WS_SO_SNDBUF))
    return Value > 0 ? 0 : Fail(WSAEINVAL, SOCKET_ERROR);  // the link's own buffer serves (LinkBufferBytes)
  if (level == WS_SOL_SOCKET && optname == WS_SO_REUSEADDR) return 0;
  if (level == SOL_RFCOMM && optname == SO_BTH_AUTHENTICATE) {
    S->Authenticate = Value != 0;
    return 0;
  }
  if (level == SOL_RFCOMM && optname == SO_BTH_ENCRYPT) return 0;  // the simulated air needs no cipher
  return Fail(WSAENOPROTOOPT, SOCKET_ERROR);
}

OZR_STANDIN_EXPORT WSAEVENT WS_WSACreateEvent() {
  int E = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (E < 0) return Fail(WSAENETDOWN, WSA_INVALID_EVENT);
  std::lock_guard Guard(G().Lock);
  G().Events.insert(E);
  return E;
}

OZR_STANDIN_EXPORT BOOL WS_WSACloseEvent(WSAEVENT hEvent) {
  std::lock_guard Guard(G().Lock);
  // Erasing and closing under the same lock keeps SignalEvent and ResetEvent from touching the
  // descriptor number after the system has given it to something else.
  if (!G().Events.erase(hEvent)) return Fail(WSAEINVAL, false);
  ::close(hEvent);
  return true;
}

// Replaces the socket's earlier selection. It also makes the socket non-blocking for good: a later
// call with no events does not bring blocking mode back.
OZR_STANDIN_EXPORT int WS_WSAEventSelect(SOCKET s, WSAEVENT hEventObject, int32_t lNetworkEvents) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  {
    std::lock_guard Guard(G().Lock);
    // The handle matters only when events are selected, so a mask of 0 is accepted with any
    // handle. The shared lock is released before the socket's lock is taken, because only the
    // opposite nesting is allowed.
    if (lNetworkEvents && !G().Events.count(hEventObject)) return Fail(WSAEINVAL, SOCKET_ERROR);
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
  // The thread may be in a poll that leaves the link out, and must be woken to apply the new mask.
  S->WakeUp();
  return 0;
}

// Starts the socket's thread and waits for its result. On a non-blocking socket it returns
// WSAEWOULDBLOCK at once instead, and the result arrives as FD_CONNECT.
OZR_STANDIN_EXPORT int WS_connect(SOCKET s, const sockaddr_ws* name, int namelen) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  if (!name || namelen < static_cast<int>(sizeof(SOCKADDR_BTH))) return Fail(WSAEFAULT, SOCKET_ERROR);
  SOCKADDR_BTH Address;
  std::memcpy(&Address, name, sizeof Address);
  if (Address.addressFamily != AF_BTH) return Fail(WSAEAFNOSUPPORT, SOCKET_ERROR);
  // RFCOMM server channels run from 1 to 30; 0 is let through too and leaves the channel to be
  // found by the service class.
  if (Address.port > 30) return Fail(WSAEINVAL, SOCKET_ERROR);
  // Held from the state check until the thread is started, so of two simultaneous connects only
  // one starts a thread. The new thread needs this lock to publish its result and gets it when
  // this call returns or waits.
  std::unique_lock Guard(S->Lock);
  switch (S->State) {
    case TSocket::ssConnecting: return Fail(WSAEALREADY, SOCKET_ERROR);
    case TSocket::ssConnected: return Fail(WSAEISCONN, SOCKET_ERROR);
    case TSocket::ssFailed: return Fail(WSAEINVAL, SOCKET_ERROR);
    case TSocket::ssNew: break;
  }
  S->State = TSocket::ssConnecting;
  S->Peer = FromBth(Address.btAddr);
  GUID Class;  // out of the packed record before it is used
  std::memcpy(&Class, &Address.serviceClassId, sizeof Class);
  uint32_t Port = Address.port;
  try {
    std::thread(RunSocket, S, Port, FromGuid(Class), S->Authenticate).detach();
  } catch (const std::system_error&) {
    // The system could not start a thread, so nothing else would ever move the socket out of
    // ssConnecting.
    S->State = TSocket::ssFailed;
    return Fail(WSAENETDOWN, SOCKET_ERROR);
  }
  if (S->NonBlocking) return Fail(WSAEWOULDBLOCK, SOCKET_ERROR);
  S->Changed.wait(Guard, [&] { return S->State != TSocket::ssConnecting; });
  return S->ConnectCode == 0 ? 0 : Fail(S->ConnectCode, SOCKET_ERROR);
}

OZR_STANDIN_EXPORT int WS_WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, WSANETWORKEVENTS* lpNetworkEvents) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  if (!lpNetworkEvents) return Fail(WSAEFAULT, SOCKET_ERROR);
  // Fetching, clearing and resetting the event happen under the lock that Record needs. An event
  // arriving meanwhile is therefore either part of this answer or signals again after the reset,
  // and is not lost in between.
  std::lock_guard Guard(S->Lock);
  lpNetworkEvents->lNetworkEvents = S->Recorded;
  std::memcpy(lpNetworkEvents->iErrorCode, S->Codes, sizeof S->Codes);
  S->Recorded = 0;
  std::memset(S->Codes, 0, sizeof S->Codes);
  if (hEventObject != WSA_INVALID_EVENT) ResetEvent(hEventObject);
  return 0;
}

namespace {

// The connected socket's link descriptor and blocking mode, or an error.
int Connected(TSocket& S, int& Near, bool& NonBlocking) {
  // The values are copied out so that send and recv can block without holding the lock. The
  // caller's shared pointer keeps the descriptor open during that time.
  std::lock_guard Guard(S.Lock);
  if (S.State != TSocket::ssConnected) return WSAENOTCONN;
  Near = S.Near;
  NonBlocking = S.NonBlocking;
  return 0;
}

int IoError(int Errno) {
  if (Errno == EAGAIN || Errno == EWOULDBLOCK) return WSAEWOULDBLOCK;
  if (Errno == ECONNRESET) return WSAECONNRESET;
  return WSAECONNABORTED;
}

}  // namespace

OZR_STANDIN_EXPORT int WS_send(SOCKET s, const char* buf, int len, int flags) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  if (len < 0 || (len > 0 && !buf)) return Fail(WSAEFAULT, SOCKET_ERROR);
  int Near;
  bool NonBlocking;
  if (int Error = Connected(*S, Near, NonBlocking)) return Fail(Error, SOCKET_ERROR);
  // MSG_NOSIGNAL turns a send on an ended link into an error return; otherwise SIGPIPE could end
  // the process. The descriptor itself stays in blocking mode, so non-blocking behaviour is asked
  // for on each call.
  ssize_t Sent = ::send(Near, buf, static_cast<size_t>(len), MSG_NOSIGNAL | (NonBlocking ? MSG_DONTWAIT : 0));
  if (Sent < 0) return Fail(IoError(errno), SOCKET_ERROR);
  return static_cast<int>(Sent);
}

OZR_STANDIN_EXPORT int WS_recv(SOCKET s, char* buf, int len, int flags) {
  auto S = Find(s);
  if (!S) return Fail(WSAENOTSOCK, SOCKET_ERROR);
  if (len < 0 || (len > 0 && !buf)) return Fail(WSAEFAULT, SOCKET_ERROR);
  int Near;
  bool NonBlocking;
  if (int Error = Connected(*S, Near, NonBlocking)) return Fail(Error, SOCKET_ERROR);
  ssize_t Got = ::recv(Near, buf, static_cast<size_t>(len), NonBlocking ? MSG_DONTWAIT : 0);
  // Saved at once, because the write in WakeUp may overwrite errno before it is looked at.
  int Errno = errno;
  {
    std::lock_guard Guard(S->Lock);
    // Armed after the read, also after a failed one, so the thread judges what is left. With 10
    // bytes waiting and a recv of 4, the other 6 bring another FD_READ if the mask selects it.
    S->ReadArmed = true;
  }
  S->WakeUp();
  if (Got < 0) return Fail(IoError(Errno), SOCKET_ERROR);
  return static_cast<int>(Got);
}

OZR_STANDIN_EXPORT int WS_closesocket(SOCKET s) {
  std::shared_ptr<TSocket> S;
  {
    std::lock_guard Guard(G().Lock);
    auto It = G().Sockets.find(s);
    if (It == G().Sockets.end()) return Fail(WSAENOTSOCK, SOCKET_ERROR);
    // The handle leaves the map first, so later calls with it, a second close included, get
    // WSAENOTSOCK. Calls already in progress keep their own pointer and are ended by the shutdown
    // below.
    S = It->second;
    G().Sockets.erase(It);
  }
  {
    std::lock_guard Guard(S->Lock);
    S->Closed = true;
    // The device sees the link end now; the descriptor goes with the last user.
    if (S->Near >= 0) ::shutdown(S->Near, SHUT_RDWR);
  }
  S->WakeUp();
  return 0;
}

OZR_STANDIN_EXPORT int WS_WSAGetLastError() { return tLastError; }

// ---- The NS_BTH name space ----------------------------------------------------------

OZR_STANDIN_EXPORT int WS_WSALookupServiceBeginW(WSAQUERYSETW* lpqsRestrictions, DWORD dwControlFlags,
                                                 HANDLE* lphLookup) {
  if (!lpqsRestrictions || !lphLookup) return Fail(WSAEFAULT, SOCKET_ERROR);
  if (lpqsRestrictions->dwSize != sizeof(WSAQUERYSETW) || lpqsRestrictions->dwNameSpace != NS_BTH)
    return Fail(WSAEINVAL, SOCKET_ERROR);
  // The whole search runs in this call, and the next calls only hand out its results one by one.
  // Until the end the record is owned here, so each early return frees it.
  auto Lookup = std::make_unique<TSockets::TLookup>();
  if (dwControlFlags & LUP_CONTAINERS) {
    // However long an inquiry was asked for, it lasts as long as the world says.
    auto Found = World().Inquiry(Stack);
    if (!Found) return Fail(WSASERVICE_NOT_FOUND, SOCKET_ERROR);
    for (const auto& Address : *Found) {
      auto Device = World().Device(Address);
      Lookup->Results.push_back({StackUtf8ToUtf16(Device ? Device->Name : ""), Address, 0, {}});
    }
  } else if (dwControlFlags & LUP_RES_SERVICE) {
    if (!lpqsRestrictions->lpszContext) return Fail(WSAEINVAL, SOCKET_ERROR);
    auto Address = ParseWorldAddress(StackUtf16ToUtf8(lpqsRestrictions->lpszContext));
    if (!Address) return Fail(WSAEINVAL, SOCKET_ERROR);
    auto Device = World().Device(*Address);
    // A phone that wants a PIN shows its records only to a bonded computer, unless the world says otherwise.
    if (!Device || (Device->PinKind != TozrWorldPin::wpNone && !Device->Paired && !Device->ShowsServicesUnpaired))
      return Fail(WSASERVICE_NOT_FOUND, SOCKET_ERROR);
    // Stays empty when the caller names no service class.
    std::optional<TozrWorldUUID> Pattern;
    if (lpqsRestrictions->lpServiceClassId) Pattern = FromGuid(*lpqsRestrictions->lpServiceClassId);
    auto Services = World().Services(Stack, *Address, Pattern);
    if (!Services) return Fail(WSASERVICE_NOT_FOUND, SOCKET_ERROR);
    for (const auto& Service : *Services)
      Lookup->Results.push_back({StackUtf8ToUtf16(Service.Name), *Address, Service.Channel, Service.Record});
  } else {
    return Fail(WSAEINVAL, SOCKET_ERROR);
  }
  std::lock_guard Guard(G().Lock);
  // Entered in the set before ownership passes to the caller, so the record is still freed if the
  // insertion throws.
  G().Lookups.insert(Lookup.get());
  *lphLookup = Lookup.release();
  return 0;
}

namespace {

// Rounds up to a multiple of 8 by adding 7 and clearing the low three bits: 61 becomes 68 and then
// 64, while 64 stays 64.
size_t Align(size_t Offset) { return (Offset + 7) & ~size_t(7); }

SOCKADDR_BTH BthAddress(const TozrWorldAddress& Address, uint8_t Port) {
  SOCKADDR_BTH A{};
  A.addressFamily = AF_BTH;
  A.btAddr = ToBth(Address);
  A.port = Port;
  return A;
}

}  // namespace

OZR_STANDIN_EXPORT int WS_WSALookupServiceNextW(HANDLE hLookup, DWORD dwControlFlags, DWORD* lpdwBufferLength,
                                                WSAQUERYSETW* lpqsResults) {
  // Held for the whole call, so an end on another thread cannot delete the look-up while it is
  // read, and two simultaneous calls do not return the same result.
  std::lock_guard Guard(G().Lock);
  auto* Lookup = static_cast<TSockets::TLookup*>(hLookup);
  if (!G().Lookups.count(Lookup)) return Fail(WSAEINVAL, SOCKET_ERROR);
  if (!lpdwBufferLength) return Fail(WSAEFAULT, SOCKET_ERROR);
  if (Lookup->Next >= Lookup->Results.size()) return Fail(WSA_E_NO_MORE, SOCKET_ERROR);
  const auto& R = Lookup->Results[Lookup->Next];

  // Everything the result points to lies in the caller's buffer after the record.
  bool Name = dwControlFlags & LUP_RETURN_NAME, Addr = dwControlFlags & LUP_RETURN_ADDR,
       Blob = (dwControlFlags & LUP_RETURN_BLOB) && !R.Blob.empty();
  // Lays the parts out in order: record, name, address info with its two addresses, then blob
  // header and bytes. A part that is not returned takes no room; a name of 5 characters takes six
  // WCHARs with its terminator, and the next offset is rounded up to 8.
  size_t NameAt = sizeof(WSAQUERYSETW);
  size_t AddrAt = Align(NameAt + (Name ? (R.Name.size() + 1) * sizeof(WCHAR) : 0));
  size_t BlobAt = Align(AddrAt + (Addr ? Align(sizeof(CSADDR_INFO)) + 2 * Align(sizeof(SOCKADDR_BTH)) : 0));
  size_t Needed = BlobAt + (Blob ? Align(sizeof(BLOB)) + R.Blob.size() : 0);
  // Reports the size needed and leaves Next where it is, so the caller can repeat the call with a
  // larger buffer and get the same result.
  if (*lpdwBufferLength < Needed || !lpqsResults) {
    *lpdwBufferLength = static_cast<DWORD>(Needed);
    return Fail(WSAEFAULT, SOCKET_ERROR);
  }
  auto* Base = reinterpret_cast<uint8_t*>(lpqsResults);
  // The zeroes also serve as the name's terminator and as null pointers for the parts that are not
  // returned.
  std::memset(Base, 0, Needed);
  lpqsResults->dwSize = sizeof(WSAQUERYSETW);
  lpqsResults->dwNameSpace = NS_BTH;
  if (Name) {
    auto* Text = reinterpret_cast<WCHAR*>(Base + NameAt);
    std::copy(R.Name.begin(), R.Name.end(), Text);
    lpqsResults->lpszServiceInstanceName = Text;
  }
  if (Addr) {
    auto* Info = reinterpret_cast<CSADDR_INFO*>(Base + AddrAt);
    uint8_t* Local = Base + AddrAt + Align(sizeof(CSADDR_INFO));
    uint8_t* Remote = Local + Align(sizeof(SOCKADDR_BTH));
    auto Radios = World().Radios(Stack);
    SOCKADDR_BTH L = BthAddress(Radios.empty() ? TozrWorldAddress{} : Radios[0].Address, 0);
    SOCKADDR_BTH RA = BthAddress(R.Address, R.Port);
    std::memcpy(Local, &L, sizeof L);
    std::memcpy(Remote, &RA, sizeof RA);
    Info->LocalAddr = {reinterpret_cast<sockaddr_ws*>(Local), static_cast<int>(sizeof(SOCKADDR_BTH))};
    Info->RemoteAddr = {reinterpret_cast<sockaddr_ws*>(Remote), static_cast<int>(sizeof(SOCKADDR_BTH))};
    Info->iSocketType = WS_SOCK_STREAM;
    Info->iProtocol = BTHPROTO_RFCOMM;
    lpqsResults->dwNumberOfCsAddrs = 1;
    lpqsResults->lpcsaBuffer = Info;
  }
  if (Blob) {
    auto* B = reinterpret_cast<BLOB*>(Base + BlobAt);
    uint8_t* Bytes = Base + BlobAt + Align(sizeof(BLOB));
    std::memcpy(Bytes, R.Blob.data(), R.Blob.size());
    B->cbSize = static_cast<ULONG>(R.Blob.size());
    B->pBlobData = Bytes;
    lpqsResults->lpBlob = B;
  }
  // Reached only after the result was written in full, so a failed call does not skip one.
  ++Lookup->Next;
  return 0;
}

OZR_STANDIN_EXPORT int WS_WSALookupServiceEnd(HANDLE hLookup) {
  std::lock_guard Guard(G().Lock);
  auto* Lookup = static_cast<TSockets::TLookup*>(hLookup);
  // Erasing both checks the handle and retires it, so a second end with the same handle fails
  // instead of deleting twice.
  if (!G().Lookups.erase(Lookup)) return Fail(WSAEINVAL, SOCKET_ERROR);
  delete Lookup;
  return 0;
}

// Every export has exactly the signature the library's facade expects.
OZR_STANDIN_EXPORT BOOL WS_CloseHandle(HANDLE hObject);
#define OZR_CHECK_SIGNATURE(Name, Result, Params) \
  static_assert(std::is_same_v<decltype(&::WS_##Name), PFN_WS_##Name>);
// Expands to one static_assert per entry point in the list, so an export whose signature drifts
// stops the build instead of being called through a mismatched pointer type.
OZR_WINSOCK_ENTRY_POINTS(OZR_CHECK_SIGNATURE)
#undef OZR_CHECK_SIGNATURE
