/*
 * Routes Winsock-style calls to function pointers taken from the loaded stack library. BindWinsock
 * fills a table of atomic slots and UnbindWinsock empties it. The wrappers in between go through
 * Call, which fails on an empty slot, while the two address conversions and the poll-based wait
 * run here without the table. Errors raised on this side are kept in a per-thread variable that
 * WSAGetLastError consults before it asks the library.
 */
#include "ozrWinsock.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "ozrBluetoothAddress.h"
#include "ozrLibrary.h"

namespace ozr {

namespace {

// One pointer per exported function; written at bind/unbind, read anywhere.
#define OZR_WS_SLOT(Name, Result, Params) std::atomic<win::PFN_WS_##Name> Name{nullptr};
// The slots start null, so a call made before BindWinsock fails in the same way as one made after
// UnbindWinsock.
struct TWinsockTable {
  OZR_WINSOCK_ENTRY_POINTS(OZR_WS_SLOT)
};
#undef OZR_WS_SLOT

TWinsockTable gWinsock;

// The error of a call that found no provider, per thread as Winsock's.
thread_local int gMissingError = 0;

// Calls the bound function, or fails with MissingResult when there is none.
template <class TFunction, class TResult, class... TArgs>
TResult Call(const std::atomic<TFunction>& Slot, TResult MissingResult, TArgs... Args) {
  // Read once, so that the null test and the call use the same pointer even if UnbindWinsock
  // clears the slot in between.
  TFunction F = Slot.load();
  if (!F) {
    gMissingError = win::WSAEOPNOTSUPP;
    return MissingResult;
  }
  // Drops an older local error, so that WSAGetLastError asks the library about this call.
  gMissingError = 0;
  return F(Args...);
}

}  // namespace

// The slots are stored one by one, so a call running at the same time may find its own slot filled
// while others are still empty.
void BindWinsock(const TozrLibrary& Library) {
#define OZR_WS_BIND(Name, Result, Params) \
  gWinsock.Name.store(reinterpret_cast<win::PFN_WS_##Name>(Library.Entry("WS_" #Name)));
  OZR_WINSOCK_ENTRY_POINTS(OZR_WS_BIND)
#undef OZR_WS_BIND
}

void UnbindWinsock() {
#define OZR_WS_CLEAR(Name, Result, Params) gWinsock.Name.store(nullptr);
  OZR_WINSOCK_ENTRY_POINTS(OZR_WS_CLEAR)
#undef OZR_WS_CLEAR
}

namespace win {

SOCKET socket(int af, int type, int protocol) {
  return Call(gWinsock.socket, INVALID_SOCKET, af, type, protocol);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  return Call(gWinsock.setsockopt, SOCKET_ERROR, s, level, optname, optval, optlen);
}

WSAEVENT WSACreateEvent() {
  return Call(gWinsock.WSACreateEvent, WSA_INVALID_EVENT);
}

// BOOL{0} rather than a plain 0, because Call deduces its result type from this argument.
BOOL WSACloseEvent(WSAEVENT hEvent) {
  return Call(gWinsock.WSACloseEvent, BOOL{0}, hEvent);
}

int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, int32_t lNetworkEvents) {
  return Call(gWinsock.WSAEventSelect, SOCKET_ERROR, s, hEventObject, lNetworkEvents);
}

int connect(SOCKET s, const sockaddr_ws* name, int namelen) {
  return Call(gWinsock.connect, SOCKET_ERROR, s, name, namelen);
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, WSANETWORKEVENTS* lpNetworkEvents) {
  return Call(gWinsock.WSAEnumNetworkEvents, SOCKET_ERROR, s, hEventObject, lpNetworkEvents);
}

int send(SOCKET s, const char* buf, int len, int flags) {
  return Call(gWinsock.send, SOCKET_ERROR, s, buf, len, flags);
}

int recv(SOCKET s, char* buf, int len, int flags) {
  return Call(gWinsock.recv, SOCKET_ERROR, s, buf, len, flags);
}

int closesocket(SOCKET s) {
  return Call(gWinsock.closesocket, SOCKET_ERROR, s);
}

// Does not go through Call, which would clear gMissingError before it could be read. A local error
// is handed out once: after a call on an empty slot the first query returns WSAEOPNOTSUPP and
// resets the variable, and the next one asks the library if it is bound.
int WSAGetLastError() {
  auto* F = gWinsock.WSAGetLastError.load();
  if (gMissingError) {
    int Error = gMissingError;
    gMissingError = 0;
    return Error;
  }
  return F ? F() : WSAEOPNOTSUPP;
}

int WSALookupServiceBeginW(WSAQUERYSETW* lpqsRestrictions, DWORD dwControlFlags, HANDLE* lphLookup) {
  return Call(gWinsock.WSALookupServiceBeginW, SOCKET_ERROR, lpqsRestrictions, dwControlFlags, lphLookup);
}

int WSALookupServiceNextW(HANDLE hLookup, DWORD dwControlFlags, DWORD* lpdwBufferLength, WSAQUERYSETW* lpqsResults) {
  return Call(gWinsock.WSALookupServiceNextW, SOCKET_ERROR, hLookup, dwControlFlags, lpdwBufferLength, lpqsResults);
}

int WSALookupServiceEnd(HANDLE hLookup) {
  return Call(gWinsock.WSALookupServiceEnd, SOCKET_ERROR, hLookup);
}

BOOL CloseHandle(HANDLE hObject) {
  return Call(gWinsock.CloseHandle, BOOL{0}, hObject);
}

int WSAStringToAddressW(const WCHAR* AddressString, int AddressFamily, void* lpProtocolInfo, sockaddr_ws* lpAddress,
                        int* lpAddressLength) {
  std::string Text;
  // A valid address has 19 characters, so stopping at 20 is enough for a longer text to fail the
  // size check. Characters outside ASCII become '?', which the validation rejects, and a null
  // AddressString gives an empty text, rejected too.
  for (const WCHAR* C = AddressString; C && *C && Text.size() < 20; ++C)
    Text += *C < 0x80 ? static_cast<char>(*C) : '?';
  if (AddressFamily != AF_BTH || !lpAddress || !lpAddressLength ||
      *lpAddressLength < static_cast<int>(sizeof(SOCKADDR_BTH)) || !ValidBluetoothAddress(Text)) {
    gMissingError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  SOCKADDR_BTH Address;
  // Copying the record in and out keeps the caller's serviceClassId and port, and avoids accessing
  // the 30-byte packed record through the smaller sockaddr_ws type.
  std::memcpy(&Address, lpAddress, sizeof Address);
  Address.addressFamily = AF_BTH;
  Address.btAddr = AddressToValue(Text);
  std::memcpy(lpAddress, &Address, sizeof Address);
  *lpAddressLength = sizeof(SOCKADDR_BTH);
  return 0;
}

int WSAAddressToStringW(const sockaddr_ws* lpsaAddress, DWORD dwAddressLength, void* lpProtocolInfo,
                        WCHAR* lpszAddressString, DWORD* lpdwAddressStringLength) {
  if (!lpsaAddress || dwAddressLength < sizeof(SOCKADDR_BTH) || !lpdwAddressStringLength) {
    gMissingError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  SOCKADDR_BTH Address;
  std::memcpy(&Address, lpsaAddress, sizeof Address);
  if (Address.addressFamily != AF_BTH) {
    gMissingError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  std::string Text = FormatBluetoothAddress(Address.btAddr & 0xFFFFFFFFFFFFull);
  if (Address.port) Text += ":" + std::to_string(Address.port);
  // Counts the terminating zero: "(00:1A:7D:DA:71:13):5" has 21 characters and needs 22.
  DWORD Needed = static_cast<DWORD>(Text.size() + 1);
  // A null buffer is treated like a short one, so a caller can pass null to learn the size it
  // needs.
  if (!lpszAddressString || *lpdwAddressStringLength < Needed) {
    *lpdwAddressStringLength = Needed;
    gMissingError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  for (size_t I = 0; I < Text.size(); ++I) lpszAddressString[I] = static_cast<WCHAR>(Text[I]);
  lpszAddressString[Text.size()] = 0;
  *lpdwAddressStringLength = Needed;
  return 0;
}

// Neither descriptor is read or reset here, so a signalled one makes the next wait return at once
// until its owner resets it. poll ignores negative descriptors, so with WSA_INVALID_EVENT only the
// stop or the time-out can end the wait.
int WaitForStopOrSocketEvent(int StopDescriptor, WSAEVENT Event, int TimeoutMs) {
  pollfd Fds[2] = {{StopDescriptor, POLLIN, 0}, {Event, POLLIN, 0}};
  for (;;) {
    int Ready = ::poll(Fds, 2, TimeoutMs);
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready < 0) return -1;
    if (Ready == 0) return WAIT_TIMEOUT;
    // Any condition on the stop descriptor counts as stop, errors included, whereas the socket
    // event must be readable.
    if (Fds[0].revents) return 0;
    if (Fds[1].revents & POLLIN) return 1;
    return -1;  // the event's descriptor failed
  }
}

}  // namespace win

}  // namespace ozr
