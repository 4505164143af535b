// The binary interface of the WidComm bridge library ("ozr2wbt.dll"), the
// library's own bridge to the WidComm stack, as the library calls it; and the
// stack's probe library ("wbtapi.dll"), which is only loaded to learn that
// the stack is installed.
//
// Two sides include this header: the WidComm adapter, which loads the bridge
// by name and fetches every entry point listed in OZR_WIDCOMM_ENTRY_POINTS,
// and the stand-in bridge over the simulated world (standins/widcomm/), which
// exports each of them as an extern "C" function of exactly this signature.
//
// Addresses are six bytes, most significant first ("(00:1A:7D:DA:71:13)" is
// 00 1A 7D DA 71 13). Functions that return a WD_RESULT answer an error code
// of the library's own list (0 success); the others answer a WD_BOOL
// (non-zero true) or a handle (0: none). Texts the bridge hands back are
// UTF-8 bytes, zero-terminated within their buffer when they are shorter.
//
// What the bridge reports, and how (every message goes to a window the
// library handed in):
//   - to the API manager's window given to WD_Init: WM_OZR_STACK_CHANGED
//     (posted) with wParam 4 and lParam 1 when the stack became usable, 0 when
//     it went away;
//   - to a discovery's window given to WD_Discovery: WM_OZR_DISCOVERY_STARTED,
//     then WM_OZR_WIDCOMM_DEVICES (sent) with wParam a pointer to the found
//     addresses (6 bytes each; 0 when the inquiry failed) and lParam their
//     count;
//   - to the authenticator's window given to WD_SetAuthHandler:
//     WM_OZR_WIDCOMM_PIN_REQUEST (sent) with lParam a WD_PIN_REQUEST;
//   - to a connection's window given to WD_CreateRfCommClient:
//     WM_OZR_CONNECT_RESULT with the open's error code, WM_OZR_WIDCOMM_DATA
//     with wParam the received bytes and lParam their count, and
//     WM_OZR_WIDCOMM_CLOSED when the link ends. Nothing is reported for a
//     client after it was closed or destroyed.
// Data handed in a message is valid only while that message is handled: the
// receiver copies what it keeps.
//
// Threading: every entry point may be called from any thread, and
// concurrently. WD_WriteRfCommClient never waits for the reports of its own
// client to be handled, so it may be called from inside their handling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozrWindows.h"  // HWND

namespace ozr::wd {

using HWND = ::ozr::HWND;
using WD_BOOL = int32_t;    // 0 false; true is all bits set where the library passes it
using WD_RESULT = int32_t;  // an error code of the library's list
using WD_HANDLE = uintptr_t;  // a client or server object; 0 is none

constexpr const char* PROBE_LIBRARY_NAME = "wbtapi.dll";
constexpr const char* BRIDGE_LIBRARY_NAME = "ozr2wbt.dll";

constexpr WD_BOOL WD_TRUE = -1;

// A UUID in Windows' memory layout (Data1..3 little-endian on this machine).
struct WD_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(WD_GUID) == 16);

constexpr size_t WD_ADDRESS_SIZE = 6;
constexpr size_t WD_NAME_SIZE = 248;  // bytes of a device name buffer

// WD_EnumServices fills a buffer of WD_SERVICES_BUFFER_SIZE bytes: a 32-bit
// count, then packed entries of WD_SERVICE_ENTRY_SIZE bytes, at most
// WD_MAX_SERVICES of them:
//   0   channel (byte; 0 when the record names none)
//   1   service class UUID (16 bytes, WD_GUID layout)
//   17  name (WD_SERVICE_NAME_SIZE bytes, UTF-8, zero-terminated when shorter)
//   118 record handle (32-bit)
constexpr size_t WD_SERVICE_NAME_SIZE = 101;
constexpr size_t WD_SERVICE_ENTRY_SIZE = 122;
constexpr size_t WD_MAX_SERVICES = 100;
constexpr size_t WD_SERVICES_BUFFER_SIZE = 4 + WD_MAX_SERVICES * WD_SERVICE_ENTRY_SIZE;
static_assert(WD_SERVICES_BUFFER_SIZE == 12204);

constexpr size_t WD_SERVICE_CHANNEL_OFFSET = 0;
constexpr size_t WD_SERVICE_UUID_OFFSET = 1;
constexpr size_t WD_SERVICE_NAME_OFFSET = 17;
constexpr size_t WD_SERVICE_HANDLE_OFFSET = 118;

// The block of a PIN request (lParam of WM_OZR_WIDCOMM_PIN_REQUEST): the
// bridge fills Address and zeroes the rest; the answer writes the PIN's
// bytes (without a terminating zero) and its length. Length 0: refused.
constexpr size_t WD_PIN_SIZE = 256;
#pragma pack(push, 1)
struct WD_PIN_REQUEST {
  uint8_t Address[WD_ADDRESS_SIZE];  // offset 0
  uint8_t PIN[WD_PIN_SIZE];          // offset 6
  uint32_t PINLength;                // offset 262
};
#pragma pack(pop)
static_assert(sizeof(WD_PIN_REQUEST) == 266);
static_assert(offsetof(WD_PIN_REQUEST, PINLength) == 262);

// The local radio's version, for WD_GetLocalDeviceVersionInfo.
struct WD_VERSION_INFO {
  uint8_t HCIVersion;
  uint16_t HCIRevision;
  uint8_t LMPVersion;
  uint16_t Manufacturer;
  uint16_t LMPSubversion;
};

// Every entry point of the bridge, in the adapter's table order:
// X(Name, Result, (Parameters)).
#define OZR_WIDCOMM_ENTRY_POINTS(X)                                                                          \
  X(WD_Init, WD_BOOL, (HWND APIWindow, const char16_t* LibraryVersion))                                     \
  X(WD_Uninit, WD_BOOL, ())                                                                                  \
  X(WD_IsDeviceReady, WD_BOOL, ())                                                                           \
  X(WD_GetLocalDeviceVersionInfo, WD_BOOL, (WD_VERSION_INFO * Info))                                        \
  X(WD_GetLocalDeviceName, WD_BOOL, (uint8_t * Name))                                                        \
  X(WD_BondQuery, WD_RESULT, (const uint8_t* Address, WD_BOOL* Bonded))                                      \
  X(WD_Bond, WD_RESULT, (const uint8_t* Address, const char* PIN))                                           \
  X(WD_UnBond, WD_RESULT, (const uint8_t* Address))                                                          \
  X(WD_Discovery, WD_RESULT, (HWND Window))                                                                  \
  X(WD_Terminate, void, (int32_t Reserved))                                                                  \
  X(WD_GetRemoteDeviceName, WD_BOOL, (const uint8_t* Address, uint8_t* Name))                                \
  X(WD_GetRemoteDeviceCOD, WD_BOOL, (const uint8_t* Address, uint32_t* ClassOfDevice))                      \
  X(WD_EnumServices, WD_BOOL, (const uint8_t* Address, const WD_GUID* UUID, uint8_t* Buffer))               \
  X(WD_CreateCOMPortAssociation, WD_RESULT,                                                                  \
    (const uint8_t* Address, const WD_GUID* UUID, const char* ServiceName, uint8_t Channel, uint16_t* Port)) \
  X(WD_RemoveCOMPortAssociation, WD_RESULT, (uint16_t Port))                                                 \
  X(WD_SetAuthHandler, WD_BOOL, (HWND Window))                                                               \
  X(WD_RemoveAuthHandler, void, (int32_t Reserved))                                                          \
  X(WD_SetLocalDeviceName, WD_BOOL, (const uint8_t* Name))                                                   \
  X(WD_CreateRfCommClient, WD_HANDLE, (HWND Window))                                                         \
  X(WD_DestroyRfCommClient, void, (WD_HANDLE Client))                                                        \
  X(WD_OpenRfCommClient, WD_RESULT,                                                                          \
    (WD_HANDLE Client, const uint8_t* Address, uint8_t Channel, WD_GUID UUID, const char* ServiceName,       \
     WD_BOOL Authentication, WD_BOOL Encryption))                                                            \
  X(WD_CloseRfCommClient, void, (WD_HANDLE Client))                                                          \
  X(WD_WriteRfCommClient, WD_BOOL, (WD_HANDLE Client, const void* Data, uint32_t Length))                   \
  X(WD_CreateRfCommServer, WD_HANDLE, (HWND Window))                                                         \
  X(WD_DestroyRfCommServer, void, (WD_HANDLE Server))                                                        \
  X(WD_OpenRfCommServer, WD_RESULT,                                                                          \
    (WD_HANDLE Server, WD_GUID UUID, const char* ServiceName, WD_BOOL Authentication, WD_BOOL Encryption))   \
  X(WD_CloseRfCommServer, void, (WD_HANDLE Server))                                                          \
  X(WD_WriteRfCommServer, WD_BOOL, (WD_HANDLE Server, const void* Data, uint32_t Length))

#define OZR_WD_PFN(Name, Result, Params) using PFN_##Name = Result(*) Params;
OZR_WIDCOMM_ENTRY_POINTS(OZR_WD_PFN)
#undef OZR_WD_PFN

}  // namespace ozr::wd
