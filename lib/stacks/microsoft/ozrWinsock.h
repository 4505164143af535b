// The Winsock calls of the Microsoft stack's code (RFCOMM sockets, event
// selection, the NS_BTH name space), in Winsock's names and shapes.
//
// On Windows this would be Winsock itself. Here each call goes to the
// function that the loaded Microsoft stack library exports as "WS_<name>"
// (see ozrWinsockABI.h for the contract), bound with the stack's table
// (BindMicrosoftTable). A call whose function is missing fails as Winsock
// fails without a provider: INVALID_SOCKET / SOCKET_ERROR, last error
// WSAEOPNOTSUPP... The two address conversions need no stack and are done here.
//
// Threading: any thread, as in ozrWinsockABI.h.
#pragma once

#include <string>

#include "ozrWinsockABI.h"

namespace ozr::win {

constexpr int WSAEOPNOTSUPP = 10045;

SOCKET socket(int af, int type, int protocol);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT hEvent);
int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, int32_t lNetworkEvents);
int connect(SOCKET s, const sockaddr_ws* name, int namelen);
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, WSANETWORKEVENTS* lpNetworkEvents);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int closesocket(SOCKET s);
int WSAGetLastError();
int WSALookupServiceBeginW(WSAQUERYSETW* lpqsRestrictions, DWORD dwControlFlags, HANDLE* lphLookup);
int WSALookupServiceNextW(HANDLE hLookup, DWORD dwControlFlags, DWORD* lpdwBufferLength, WSAQUERYSETW* lpqsResults);
int WSALookupServiceEnd(HANDLE hLookup);
BOOL CloseHandle(HANDLE hObject);

// "(XX:XX:XX:XX:XX:XX)" (either case) into a SOCKADDR_BTH whose family and
// address it sets; 0, or SOCKET_ERROR (WSAEINVAL) for another family, a
// length below 30 or a text that is not an address.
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
class TozrLibrary;
// Called by BindMicrosoftTable / UnbindMicrosoftTable only.
void BindWinsock(const TozrLibrary& Library);
void UnbindWinsock();
}  // namespace ozr
