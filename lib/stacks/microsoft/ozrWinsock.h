// The Winsock calls of the socket code (stream sockets, event selection,
// the NS_BTH name space), in Winsock's names and shapes.
//
// On Windows this would be Winsock itself, one library whose providers own
// each address family. Here each family's sockets belong to the stand-in
// library that simulates them, so a provider is an object: a TozrWinsock
// bound to the functions that library exports as "WS_<name>" (see
// ozrWinsockABI.h for the contract). Whoever owns the sockets hands its
// provider out: the Microsoft stack for AF_BTH (MicrosoftWinsock, bound
// with its table), the infrared stand-in for AF_IRDA (IrDAWinsock). A call
// whose function is missing fails as Winsock fails without a provider:
// INVALID_SOCKET / SOCKET_ERROR, last error WSAEOPNOTSUPP... The Bluetooth
// address conversions need no provider and are free functions.
//
// Threading: any thread, as in ozrWinsockABI.h; Bind and Unbind while no
// call of the provider is under way on another thread.
#pragma once

#include <atomic>
#include <string>

#include "ozrWinsockABI.h"

namespace ozr {
class TozrLibrary;
}  // namespace ozr

namespace ozr::win {

constexpr int WSAEOPNOTSUPP = 10045;

class TozrWinsock {
 public:
  // Fetches every "WS_<name>" entry point of Library (missing ones stay empty).
  void Bind(const ::ozr::TozrLibrary& Library);
  // Empties every entry point: each call fails with WSAEOPNOTSUPP.
  void Unbind();

  SOCKET socket(int af, int type, int protocol) const;
  int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) const;
  WSAEVENT WSACreateEvent() const;
  BOOL WSACloseEvent(WSAEVENT hEvent) const;
  int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, int32_t lNetworkEvents) const;
  int connect(SOCKET s, const sockaddr_ws* name, int namelen) const;
  int WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, WSANETWORKEVENTS* lpNetworkEvents) const;
  int send(SOCKET s, const char* buf, int len, int flags) const;
  int recv(SOCKET s, char* buf, int len, int flags) const;
  int closesocket(SOCKET s) const;
  // The calling thread's error of its last failed call through any provider.
  int WSAGetLastError() const;
  int WSALookupServiceBeginW(WSAQUERYSETW* lpqsRestrictions, DWORD dwControlFlags, HANDLE* lphLookup) const;
  int WSALookupServiceNextW(HANDLE hLookup, DWORD dwControlFlags, DWORD* lpdwBufferLength,
                            WSAQUERYSETW* lpqsResults) const;
  int WSALookupServiceEnd(HANDLE hLookup) const;
  BOOL CloseHandle(HANDLE hObject) const;

 private:
  // One pointer per exported function; written at bind/unbind, read anywhere.
#define OZR_WS_SLOT(Name, Result, Params) std::atomic<PFN_WS_##Name> F##Name{nullptr};
  OZR_WINSOCK_ENTRY_POINTS(OZR_WS_SLOT)
#undef OZR_WS_SLOT
};

// "(XX:XX:XX:XX:XX:XX)" (either case) into a SOCKADDR_BTH whose family and
// address it sets; 0, or SOCKET_ERROR (WSAEINVAL, read with any provider's
// WSAGetLastError) for another family, a length below 30 or a text that is
// not an address.
int WSAStringToAddressW(const WCHAR* AddressString, int AddressFamily, void* lpProtocolInfo, sockaddr_ws* lpAddress,
                        int* lpAddressLength);
// A SOCKADDR_BTH as "(XX:XX:XX:XX:XX:XX)", followed by ":<port>" when the
// port is not 0. *Length is the buffer's size in characters on entry and the
// text's length with its terminating zero on return; WSAEFAULT when it does
// not fit.
int WSAAddressToStringW(const sockaddr_ws* lpsaAddress, DWORD dwAddressLength, void* lpProtocolInfo,
                        WCHAR* lpszAddressString, DWORD* lpdwAddressStringLength);

// Waits until StopDescriptor (a TozrEvent's) or Event is signalled, at most
// TimeoutMs (negative: no limit). 0 stop, 1 socket event, 258 (WAIT_TIMEOUT)
// time-out, -1 failure. Stop wins when both are signalled.
constexpr int WAIT_TIMEOUT = 258;
int WaitForStopOrSocketEvent(int StopDescriptor, WSAEVENT Event, int TimeoutMs);

}  // namespace ozr::win

namespace ozr {
// The Microsoft stack's provider (AF_BTH sockets, NS_BTH look-ups, radio
// handles), bound by BindMicrosoftTable and emptied by UnbindMicrosoftTable.
win::TozrWinsock& MicrosoftWinsock();
}  // namespace ozr
