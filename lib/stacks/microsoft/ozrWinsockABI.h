// The Bluetooth side of Windows Sockets that the Microsoft stack's code uses:
// RFCOMM stream sockets (address family AF_BTH) with event selection, and the
// Bluetooth name space (NS_BTH) for device inquiry and service search.
//
// On Windows these calls are Winsock's. Here the library reaches them through
// its facade (ozrWinsock.h), which binds to functions that the Microsoft
// stand-in library exports under the name "WS_" + the Winsock name
// ("WS_socket", "WS_connect", "WS_WSALookupServiceBeginW", ...), each an
// extern "C" function of the signature in OZR_WINSOCK_ENTRY_POINTS. The
// prefix keeps them apart from the C library's socket(), connect(), send().
// The address text conversions (WSAStringToAddressW, WSAAddressToStringW) do
// not need the stack and are done by the facade itself.
//
// Differences from Winsock that both sides rely on:
// - WSAEVENT is a file descriptor owned by the stand-in that polls readable
//   while the event is signalled (manual reset). The library waits on it and
//   its own stop event together with poll(); there is no
//   WSAWaitForMultipleEvents. WSAEnumNetworkEvents resets it.
// - SOCKET handles are never reused within a process, so a call on a closed
//   socket fails with WSAENOTSOCK instead of reaching another socket.
// - No call ever raises SIGPIPE.
// - The constants that <sys/socket.h> defines as macros (SOL_SOCKET,
//   SO_SNDBUF, SOCK_STREAM...) carry a WS_ prefix here, so that both headers
//   can be included together.
//
// Threading: any thread. One socket is used by two threads at once: the
// connection's worker waits, enumerates events, reads and finally closes it;
// the owning thread sends on it meanwhile (and may still call send after the
// worker closed it). WSAGetLastError is per thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozrMicrosoftABI.h"

namespace ozr::win {

using SOCKET = intptr_t;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
using WSAEVENT = int;  // a pollable descriptor, see above
constexpr WSAEVENT WSA_INVALID_EVENT = -1;

// Winsock error numbers (WSAGetLastError, and FD_CONNECT / FD_CLOSE codes).
constexpr int WSAEACCES = 10013;          // connect: authentication asked and failed
constexpr int WSAEFAULT = 10014;          // lookup next: result buffer too small
constexpr int WSAEINVAL = 10022;
constexpr int WSAEWOULDBLOCK = 10035;     // non-blocking call cannot complete now
constexpr int WSAENOTSOCK = 10038;        // not a socket (or already closed)
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;   // connect: no service of that class (port 0)
constexpr int WSAENETDOWN = 10050;        // no radio attached
constexpr int WSAECONNABORTED = 10053;    // link dropped (radio removed, out of range)
constexpr int WSAECONNRESET = 10054;      // the device closed the link abruptly
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAETIMEDOUT = 10060;       // connect: the device does not answer
constexpr int WSAECONNREFUSED = 10061;    // connect: nothing listens on that channel
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSA_E_NO_MORE = 10110;      // lookup next: no more results
constexpr int WSASERVICE_NOT_FOUND = 10108;  // lookup begin: nothing to search / no SDP answer

// socket() arguments.
constexpr int AF_BTH = 32;
constexpr int WS_SOCK_STREAM = 1;
constexpr int BTHPROTO_RFCOMM = 3;

// setsockopt() levels and options. Option values are 32-bit ints (ULONG for
// the RFCOMM ones): 0 or 1 for flags, a byte count for the buffers.
constexpr int WS_SOL_SOCKET = 0xFFFF;
constexpr int WS_SO_REUSEADDR = 4;      // may fail; callers ignore the result
constexpr int WS_SO_SNDBUF = 0x1001;    // how many unsent bytes send() accepts
constexpr int WS_SO_RCVBUF = 0x1002;
constexpr int SOL_RFCOMM = 3;
constexpr int SO_BTH_ENCRYPT = 2;
constexpr int SO_BTH_AUTHENTICATE = static_cast<int>(0x80000001u);

// Network events (WSAEventSelect masks) and their bit numbers in iErrorCode.
constexpr int32_t FD_READ = 0x01;
constexpr int32_t FD_WRITE = 0x02;
constexpr int32_t FD_CONNECT = 0x10;
constexpr int32_t FD_CLOSE = 0x20;
constexpr int FD_READ_BIT = 0;
constexpr int FD_WRITE_BIT = 1;
constexpr int FD_CONNECT_BIT = 4;
constexpr int FD_CLOSE_BIT = 5;
constexpr int FD_MAX_EVENTS = 10;

struct WSANETWORKEVENTS {
  int32_t lNetworkEvents;             // FD_* recorded since the last enumeration
  int32_t iErrorCode[FD_MAX_EVENTS];  // per bit: 0 or a Winsock error number
};

// Bluetooth socket address: 30 bytes, packed, little-endian fields.
//   0 addressFamily (AF_BTH), 2 btAddr (the 48-bit address in the low bits:
//   "(00:1A:7D:DA:71:13)" is 0x001A7DDA7113), 10 serviceClassId,
//   26 port (the RFCOMM channel, 1..30; 0 = find it by serviceClassId).
#pragma pack(push, 1)
struct SOCKADDR_BTH {
  uint16_t addressFamily;
  uint64_t btAddr;
  GUID serviceClassId;
  uint32_t port;
};
#pragma pack(pop)
static_assert(sizeof(SOCKADDR_BTH) == 30);
static_assert(offsetof(SOCKADDR_BTH, btAddr) == 2);
static_assert(offsetof(SOCKADDR_BTH, serviceClassId) == 10);
static_assert(offsetof(SOCKADDR_BTH, port) == 26);

// Generic address record, as connect() takes it; for AF_BTH it is a SOCKADDR_BTH.
struct sockaddr_ws {
  uint16_t sa_family;
  char sa_data[14];
};

// Name-space look-up records. They hold pointers, so their layout is the
// platform's own: dwSize is sizeof(WSAQUERYSETW) here (60 only on 32-bit Windows).
struct BLOB {
  ULONG cbSize;
  uint8_t* pBlobData;
};

struct SOCKET_ADDRESS {
  sockaddr_ws* lpSockaddr;  // a SOCKADDR_BTH for NS_BTH results
  int iSockaddrLength;      // 30
};

struct CSADDR_INFO {
  SOCKET_ADDRESS LocalAddr;
  SOCKET_ADDRESS RemoteAddr;
  int iSocketType;
  int iProtocol;
};

struct WSAQUERYSETW {
  DWORD dwSize;
  WCHAR* lpszServiceInstanceName;  // result: the device's or the service's name
  GUID* lpServiceClassId;          // service search: the class to match
  void* lpVersion;
  WCHAR* lpszComment;
  DWORD dwNameSpace;               // NS_BTH
  GUID* lpNSProviderId;
  WCHAR* lpszContext;              // service search: the device's address text
  DWORD dwNumberOfProtocols;
  void* lpafpProtocols;
  WCHAR* lpszQueryString;
  DWORD dwNumberOfCsAddrs;         // result: 1
  CSADDR_INFO* lpcsaBuffer;        // result: RemoteAddr is the device (port = channel)
  DWORD dwOutputFlags;
  BLOB* lpBlob;                    // query: BTH_QUERY_DEVICE; service result: one SDP record
};

constexpr DWORD NS_BTH = 16;

// WSALookupServiceBeginW / NextW control flags.
constexpr DWORD LUP_CONTAINERS = 0x0002;      // device inquiry
constexpr DWORD LUP_RETURN_NAME = 0x0010;
constexpr DWORD LUP_RETURN_TYPE = 0x0020;
constexpr DWORD LUP_RETURN_COMMENT = 0x0080;
constexpr DWORD LUP_RETURN_ADDR = 0x0100;
constexpr DWORD LUP_RETURN_BLOB = 0x0200;
constexpr DWORD LUP_FLUSHCACHE = 0x1000;
constexpr DWORD LUP_RES_SERVICE = 0x8000;     // service search

// Device inquiry blob: 5 bytes, packed. length is the inquiry length in
// units of 1.28 s (the world may shorten it).
#pragma pack(push, 1)
struct BTH_QUERY_DEVICE {
  ULONG LAP;       // 0: the general inquiry access code
  uint8_t length;
};
#pragma pack(pop)
static_assert(sizeof(BTH_QUERY_DEVICE) == 5);

// The stand-in's exports, X(Name, ResultType, (Parameters)); exported as "WS_" #Name.
//
// socket(AF_BTH, WS_SOCK_STREAM, BTHPROTO_RFCOMM): a new unconnected socket, or
//   INVALID_SOCKET (other triples: WSAEAFNOSUPPORT).
// setsockopt(s, level, name, value, length): the options above; 0 or SOCKET_ERROR.
// WSACreateEvent(): a non-signalled event, or WSA_INVALID_EVENT.
// WSACloseEvent(e): frees it; TRUE.
// WSAEventSelect(s, e, mask): from now on the socket is non-blocking and
//   records the masked network events, signalling e when one is recorded.
//   Selecting a new mask replaces the old one; a mask of 0 stops recording.
//   FD_READ is recorded whenever data waits: at selection if data waits
//   already, on arrival, and again after a recv() that left data behind.
// connect(s, SOCKADDR_BTH, 30): non-blocking (after WSAEventSelect) it fails
//   with WSAEWOULDBLOCK and later records FD_CONNECT with the outcome in
//   iErrorCode[FD_CONNECT_BIT]: 0 connected; WSAECONNREFUSED no service on
//   the channel; WSAEADDRNOTAVAIL port 0 and no service of serviceClassId;
//   WSAETIMEDOUT the device is out of range or unknown; WSAEACCES
//   SO_BTH_AUTHENTICATE was set and the device has no bond and pairing
//   failed (the stack asks the registered authentication callback first).
//   A blocking connect returns 0 or SOCKET_ERROR with the same codes.
// WSAEnumNetworkEvents(s, e, out): the events recorded since the last call
//   (then forgotten), resetting e. 0 or SOCKET_ERROR.
// send(s, buffer, length, 0): the count accepted (all of it while the unsent
//   bytes stay within WS_SO_SNDBUF; the link then drains them at its own rate),
//   or SOCKET_ERROR: WSAEWOULDBLOCK nothing fits now, WSAENOTCONN,
//   WSAECONNABORTED / WSAECONNRESET the link is gone.
// recv(s, buffer, length, 0): bytes read (> 0); 0 the device closed the link
//   and nothing is left; SOCKET_ERROR with WSAEWOULDBLOCK when nothing waits.
//   Bytes that arrived before the link ended stay readable after FD_CLOSE.
//   FD_CLOSE is recorded once when the link ends for any reason, with 0
//   (orderly close by the device), WSAECONNRESET or WSAECONNABORTED (link
//   dropped, device out of range, radio removed) in iErrorCode[FD_CLOSE_BIT].
// closesocket(s): ends the link (the device sees it closed) and frees the
//   handle; 0, or SOCKET_ERROR with WSAENOTSOCK for an unknown handle.
// WSAGetLastError(): the calling thread's error of its last failed call.
// WSALookupServiceBeginW(query, flags, out handle):
//   device inquiry (flags with LUP_CONTAINERS, lpBlob -> BLOB of a
//     BTH_QUERY_DEVICE): runs the inquiry, blocking for as long as the
//     simulated inquiry lasts; fails with WSASERVICE_NOT_FOUND when no radio
//     of this stack is attached. The results are the devices in range.
//   service search (flags with LUP_RES_SERVICE, lpszContext the device's
//     address text in either letter case, lpServiceClassId the class):
//     fails with WSASERVICE_NOT_FOUND when the device is unknown, out of
//     range, or has no bond while it needs a PIN. The results are the
//     device's service records that contain the class UUID anywhere (16- and
//     32-bit UUIDs compared on the base UUID; L2CAP 0x0100 matches them all).
//   0 or SOCKET_ERROR.
// WSALookupServiceNextW(handle, flags, in/out buffer length, buffer): writes
//   the next result as a WSAQUERYSETW at the start of the buffer, with every
//   string, address and blob it points to inside the same buffer:
//   lpszServiceInstanceName the name, lpcsaBuffer one CSADDR_INFO whose
//   RemoteAddr is a SOCKADDR_BTH of the device (port = the service's channel,
//   0 for inquiry results), dwNumberOfCsAddrs 1, and for a service search
//   lpBlob the record's SDP bytes: one data element sequence of attribute
//   ID / value pairs in ascending ID order, 0x0000 (the record handle) first.
//   SOCKET_ERROR with WSAEFAULT and *length set to the size needed when the
//   buffer is too small (the result is kept for the next call), or
//   WSA_E_NO_MORE at the end.
// WSALookupServiceEnd(handle): 0.
// CloseHandle(h): closes a radio handle of BluetoothFindFirstRadio (this is
//   kernel32's on Windows; exported as "WS_CloseHandle"); TRUE.
#define OZR_WINSOCK_ENTRY_POINTS(X)                                                                 \
  X(socket, SOCKET, (int af, int type, int protocol))                                               \
  X(setsockopt, int, (SOCKET s, int level, int optname, const char* optval, int optlen))           \
  X(WSACreateEvent, WSAEVENT, ())                                                                    \
  X(WSACloseEvent, BOOL, (WSAEVENT hEvent))                                                          \
  X(WSAEventSelect, int, (SOCKET s, WSAEVENT hEventObject, int32_t lNetworkEvents))                \
  X(connect, int, (SOCKET s, const sockaddr_ws* name, int namelen))                                 \
  X(WSAEnumNetworkEvents, int, (SOCKET s, WSAEVENT hEventObject, WSANETWORKEVENTS* lpNetworkEvents)) \
  X(send, int, (SOCKET s, const char* buf, int len, int flags))                                     \
  X(recv, int, (SOCKET s, char* buf, int len, int flags))                                           \
  X(closesocket, int, (SOCKET s))                                                                    \
  X(WSAGetLastError, int, ())                                                                        \
  X(WSALookupServiceBeginW, int, (WSAQUERYSETW* lpqsRestrictions, DWORD dwControlFlags, HANDLE* lphLookup)) \
  X(WSALookupServiceNextW, int,                                                                      \
    (HANDLE hLookup, DWORD dwControlFlags, DWORD* lpdwBufferLength, WSAQUERYSETW* lpqsResults))      \
  X(WSALookupServiceEnd, int, (HANDLE hLookup))                                                      \
  X(CloseHandle, BOOL, (HANDLE hObject))

// PFN_WS_<Name>: the exported function's type, for the facade's table and a
// stand-in's compile-time check of its exports.
#define OZR_WINSOCK_PFN(Name, Result, Params) using PFN_WS_##Name = Result(*) Params;
OZR_WINSOCK_ENTRY_POINTS(OZR_WINSOCK_PFN)
#undef OZR_WINSOCK_PFN

}  // namespace ozr::win
