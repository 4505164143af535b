// The socket core shared by the stand-ins that own Winsock sockets (the
// Microsoft stack's RFCOMM sockets, the infrared stand-in's IrDA sockets):
// stream sockets over socket pairs whose far end the simulated world serves,
// event selection with FD_CONNECT, FD_READ and FD_CLOSE recorded as Winsock
// records them, non-blocking send and receive, and the per-thread last error.
//
// A stand-in keeps one TozrStandinSockets and exports each "WS_<name>" call
// of ozrWinsockABI.h through it; what is its family's own (the socket
// triple, its option levels, parsing the address and making the link) it
// passes in.
//
// Each connected socket has one thread of the stand-in: it makes the link,
// then watches it and records FD_READ and FD_CLOSE.
//
// Threading: every member may be called from any thread, and concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "ozrWinsockABI.h"

namespace ozr::standin {

// Options a socket was given beyond the common SOL_SOCKET ones, by (level, name).
using TozrSocketOptions = std::map<std::pair<int, int>, int32_t>;

// Makes the link of a connect, on the socket's thread: 0 with the near end of
// a connected stream socket in Near (the core owns it from then on), or the
// Winsock error that FD_CONNECT reports.
using TozrLinkMaker = std::function<int(const TozrSocketOptions& Options, int& Near)>;
// Why an established link ended, as FD_CLOSE reports it: 0 for an orderly
// close by the device, else WSAECONNABORTED / WSAECONNRESET.
using TozrLinkEnd = std::function<int()>;

class TozrStandinSockets {
 public:
  // The link's own buffer: large enough that any OBEX packet is accepted whole
  // by one send, as Winsock accepts it (the kernel caps the value it takes).
  static constexpr int kLinkBufferBytes = 4 * 1024 * 1024;

  // A link maker's socket pair, both ends with kLinkBufferBytes to send: Open
  // gets the far end (the world's to keep either way, as OpenLink takes it)
  // and answers 0 or a Winsock error. 0 with the near end in Near, or Open's
  // error (WSAENETDOWN when no pair could be made) with nothing left open.
  static int MakeLinkPair(const std::function<int(int Far)>& Open, int& Near);

  // The calling thread's error of its last failed call.
  static int LastError();
  // Records Error as the last error and returns Result.
  template <class T>
  static T Fail(int Error, T Result) {
    SetLastError(Error);
    return Result;
  }

  // A new unconnected socket.
  win::SOCKET Open();
  // SOL_SOCKET's SO_RCVBUF, SO_SNDBUF (> 0) and SO_REUSEADDR are the core's;
  // any other (level, name) for which FamilyOption is true is kept for the
  // link maker; the rest fail with WSAENOPROTOOPT.
  int SetOption(win::SOCKET s, int level, int optname, const char* optval, int optlen,
                const std::function<bool(int Level, int Name)>& FamilyOption);
  win::WSAEVENT CreateEvent();
  win::BOOL CloseEvent(win::WSAEVENT hEvent);
  int EventSelect(win::SOCKET s, win::WSAEVENT hEventObject, int32_t lNetworkEvents);
  // After the family checked the address: starts the socket's thread, which
  // runs Make and then watches the link. Non-blocking (event selection on)
  // it fails with WSAEWOULDBLOCK and FD_CONNECT follows; blocking it waits.
  int Connect(win::SOCKET s, TozrLinkMaker Make, TozrLinkEnd End);
  int EnumNetworkEvents(win::SOCKET s, win::WSAEVENT hEventObject, win::WSANETWORKEVENTS* lpNetworkEvents);
  int Send(win::SOCKET s, const char* buf, int len, int flags);
  int Recv(win::SOCKET s, char* buf, int len, int flags);
  int Close(win::SOCKET s);

  struct TSocket;

 private:
  static void SetLastError(int Error);
  std::shared_ptr<TSocket> Find(win::SOCKET S);
  void SignalEvent(win::WSAEVENT E);
  void ResetEvent(win::WSAEVENT E);
  void Record(TSocket& S, int32_t Event, int Code);
  void Run(std::shared_ptr<TSocket> S, TozrLinkMaker Make, TozrLinkEnd End);

  std::mutex FLock;  // guards the map and the set; taken after a socket's lock, never before
  std::map<win::SOCKET, std::shared_ptr<TSocket>> FSockets;
  win::SOCKET FNext = 0x100;  // handles are never reused
  std::set<win::WSAEVENT> FEvents;
};

}  // namespace ozr::standin

// The exports that only hand the call to the core, the same in every
// family's stand-in: WS_WSACreateEvent, WS_WSACloseEvent, WS_WSAEventSelect,
// WS_WSAEnumNetworkEvents, WS_send, WS_recv, WS_closesocket and
// WS_WSAGetLastError. EXPORT is the stand-in's export prefix, CORE() its
// TozrStandinSockets.
#define OZR_STANDIN_CORE_SOCKET_EXPORTS(EXPORT, CORE)                                                          \
  EXPORT ::ozr::win::WSAEVENT WS_WSACreateEvent() { return CORE().CreateEvent(); }                            \
  EXPORT ::ozr::win::BOOL WS_WSACloseEvent(::ozr::win::WSAEVENT hEvent) { return CORE().CloseEvent(hEvent); } \
  EXPORT int WS_WSAEventSelect(::ozr::win::SOCKET s, ::ozr::win::WSAEVENT hEventObject, int32_t lNetworkEvents) { \
    return CORE().EventSelect(s, hEventObject, lNetworkEvents);                                              \
  }                                                                                                            \
  EXPORT int WS_WSAEnumNetworkEvents(::ozr::win::SOCKET s, ::ozr::win::WSAEVENT hEventObject,                  \
                                     ::ozr::win::WSANETWORKEVENTS* lpNetworkEvents) {                          \
    return CORE().EnumNetworkEvents(s, hEventObject, lpNetworkEvents);                                       \
  }                                                                                                            \
  EXPORT int WS_send(::ozr::win::SOCKET s, const char* buf, int len, int flags) {                              \
    return CORE().Send(s, buf, len, flags);                                                                  \
  }                                                                                                            \
  EXPORT int WS_recv(::ozr::win::SOCKET s, char* buf, int len, int flags) { return CORE().Recv(s, buf, len, flags); } \
  EXPORT int WS_closesocket(::ozr::win::SOCKET s) { return CORE().Close(s); }                                 \
  EXPORT int WS_WSAGetLastError() { return ::ozr::standin::TozrStandinSockets::LastError(); }
