/*
 * Stands between the stack's code and its Winsock provider. Member functions forward through
 * atomic pointers that Bind fills and Unbind clears, and fail with a fixed result while a pointer
 * is empty. The two address conversions work locally without the provider. Failures that arise
 * here are kept in a per-thread error, which WSAGetLastError reports ahead of the provider's own,
 * so callers handle both kinds alike.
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

// The error of a call that found no provider, per thread as Winsock's.
thread_local int gMissingError = 0;

// Calls the bound function, or fails with MissingResult when there is none.
template <class TFunction, class TResult, class... TArgs>
TResult Call(const std::atomic<TFunction>& Slot, TResult MissingResult, TArgs... Args) {
  // One load serves both the test and the call, so a concurrent Unbind cannot put a null between
  // them. TResult comes from MissingResult, so the type of that constant sets the return type.
  TFunction F = Slot.load();
  if (!F) {
    gMissingError = win::WSAEOPNOTSUPP;
    return MissingResult;
  }
  // Without this reset an error left by an earlier missing call would hide the provider's error
  // for this one.
  gMissingError = 0;
  return F(Args...);
}

}  // namespace

win::TozrWinsock& MicrosoftWinsock() {
  static win::TozrWinsock Provider;
  return Provider;
}

namespace win {

void TozrWinsock::Bind(const TozrLibrary& Library) {
// The library's names carry a prefix that the members lack: send is looked up as "WS_send" and
// stored in Fsend.
#define OZR_WS_BIND(Name, Result, Params) \
  F##Name.store(reinterpret_cast<PFN_WS_##Name>(Library.Entry("WS_" #Name)));
  OZR_WINSOCK_ENTRY_POINTS(OZR_WS_BIND)
#undef OZR_WS_BIND
}

void TozrWinsock::Unbind() {
#define OZR_WS_CLEAR(Name, Result, Params) F##Name.store(nullptr);
  OZR_WINSOCK_ENTRY_POINTS(OZR_WS_CLEAR)
#undef OZR_WS_CLEAR
}

SOCKET TozrWinsock::socket(int af, int type, int protocol) const {
  return Call(Fsocket, INVALID_SOCKET, af, type, protocol);
}

int TozrWinsock::setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) const {
  return Call(Fsetsockopt, SOCKET_ERROR, s, level, optname, optval, optlen);
}

WSAEVENT TozrWinsock::WSACreateEvent() const {
  return Call(FWSACreateEvent, WSA_INVALID_EVENT);
}

BOOL TozrWinsock::WSACloseEvent(WSAEVENT hEvent) const {
  return Call(FWSACloseEvent, BOOL{0}, hEvent);
}

int TozrWinsock::WSAEventSelect(SOCKET s, WSAEVENT hEventObject, int32_t lNetworkEvents) const {
  return Call(FWSAEventSelect, SOCKET_ERROR, s, hEventObject, lNetworkEvents);
}

int TozrWinsock::connect(SOCKET s, const sockaddr_ws* name, int namelen) const {
  return Call(Fconnect, SOCKET_ERROR, s, name, namelen);
}

int TozrWinsock::WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, WSANETWORKEVENTS* lpNetworkEvents) const {
  return Call(FWSAEnumNetworkEvents, SOCKET_ERROR, s, hEventObject, lpNetworkEvents);
}

int TozrWinsock::send(SOCKET s, const char* buf, int len, int flags) const {
  return Call(Fsend, SOCKET_ERROR, s, buf, len, flags);
}

int TozrWinsock::recv(SOCKET s, char* buf, int len, int flags) const {
  return Call(Frecv, SOCKET_ERROR, s, buf, len, flags);
}

int TozrWinsock::closesocket(SOCKET s) const {
  return Call(Fclosesocket, SOCKET_ERROR, s);
}

int TozrWinsock::WSAGetLastError() const {
  // This does not go through Call, which would clear gMissingError before it could be read.
  auto* F = FWSAGetLastError.load();
  if (gMissingError) {
    int Error = gMissingError;
    // A local error is handed out once; the next query goes to the provider again.
    gMissingError = 0;
    return Error;
  }
  return F ? F() : WSAEOPNOTSUPP;
}

int TozrWinsock::WSALookupServiceBeginW(WSAQUERYSETW* lpqsRestrictions, DWORD dwControlFlags, HANDLE* lphLookup) const {
  return Call(FWSALookupServiceBeginW, SOCKET_ERROR, lpqsRestrictions, dwControlFlags, lphLookup);
}

int TozrWinsock::WSALookupServiceNextW(HANDLE hLookup, DWORD dwControlFlags, DWORD* lpdwBufferLength, WSAQUERYSETW* lpqsResults) const {
  return Call(FWSALookupServiceNextW, SOCKET_ERROR, hLookup, dwControlFlags, lpdwBufferLength, lpqsResults);
}

int TozrWinsock::WSALookupServiceEnd(HANDLE hLookup) const {
  return Call(FWSALookupServiceEnd, SOCKET_ERROR, hLookup);
}

BOOL TozrWinsock::CloseHandle(HANDLE hObject) const {
  return Call(FCloseHandle, BOOL{0}, hObject);
}

int WSAStringToAddressW(const WCHAR* AddressString, int AddressFamily, void* lpProtocolInfo, sockaddr_ws* lpAddress,
                        int* lpAddressLength) {
  std::string Text;
  // Reading stops at 20 characters, one more than the 19 of "(12:34:56:78:9A:BC)", so an overlong
  // text stays too long for the check below. Characters outside ASCII become '?', and a null
  // string leaves Text empty.
  for (const WCHAR* C = AddressString; C && *C && Text.size() < 20; ++C)
    Text += *C < 0x80 ? static_cast<char>(*C) : '?';
  if (AddressFamily != AF_BTH || !lpAddress || !lpAddressLength ||
      *lpAddressLength < static_cast<int>(sizeof(SOCKADDR_BTH)) || !ValidBluetoothAddress(Text)) {
    // Recording the code here lets the caller fetch it through WSAGetLastError like a provider
    // error.
    gMissingError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  SOCKADDR_BTH Address;
  // Starting from the caller's structure preserves its port and service class; only the family and
  // the device address are replaced.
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
  // The mask keeps the 48 bits that form a Bluetooth address.
  std::string Text = FormatBluetoothAddress(Address.btAddr & 0xFFFFFFFFFFFFull);
  if (Address.port) Text += ":" + std::to_string(Address.port);
  // The count includes the terminating null: "(12:34:56:78:9A:BC):5" has 21 characters and needs
  // 22. The same count is returned on success and when the buffer is too small, so a caller can
  // retry with the right size.
  DWORD Needed = static_cast<DWORD>(Text.size() + 1);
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

// Answers 0 for stop, 1 for the socket event, WAIT_TIMEOUT when time runs out and -1 on failure.
int WaitForStopOrSocketEvent(int StopDescriptor, WSAEVENT Event, int TimeoutMs) {
  pollfd Fds[2] = {{StopDescriptor, POLLIN, 0}, {Event, POLLIN, 0}};
  for (;;) {
    int Ready = ::poll(Fds, 2, TimeoutMs);
    // An interrupted wait starts over with the full TimeoutMs, so the total can exceed it.
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready < 0) return -1;
    if (Ready == 0) return WAIT_TIMEOUT;
    // Stop is tested first and wins when both are ready. Any flag on its descriptor counts, errors
    // included, so a broken stop event ends the wait too.
    if (Fds[0].revents) return 0;
    if (Fds[1].revents & POLLIN) return 1;
    return -1;  // the event's descriptor failed
  }
}

}  // namespace win

}  // namespace ozr
