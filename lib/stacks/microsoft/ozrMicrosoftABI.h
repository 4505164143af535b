// The binary interface of the Microsoft Bluetooth stack's library
// ("bthprops.cpl", or the older "irprops.cpl"), as the library calls it.
//
// Two sides include this header: the Microsoft stack adapter, which loads the
// library by name and fetches every entry point listed in
// OZR_MICROSOFT_ENTRY_POINTS, and the stand-in library that stands for the
// stack on platforms without it (standins/), which exports each of them as an
// extern "C" function of exactly this signature. Nothing else is shared: the
// library never links the stand-in and the stand-in never calls the library
// except through the authentication callback below.
//
// Layouts are the Windows ones where they hold no pointers (the 560-byte
// device record is byte-exact); records that hold pointers or handles use the
// platform's own pointer size and their dwSize is sizeof the record here.
// Wide characters are 16-bit UTF-16 code units (WCHAR = char16_t); every wide
// string passed either way is zero-terminated unless a length is given.
//
// Threading: every entry point may be called from any thread, and concurrently
// (the main thread asks names while a connection worker pairs and the stack's
// own thread answers authentication). Calls that wait for the simulated air
// (authentication) block their caller only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozrWindows.h"  // HWND

// Windows names and records, kept apart from the library's own names.
namespace ozr::win {

using HWND = ::ozr::HWND;
using BOOL = int32_t;     // 0 false, anything else true
using DWORD = uint32_t;
using ULONG = uint32_t;   // a Windows long is 32 bits wide
using USHORT = uint16_t;
using UCHAR = uint8_t;
using WCHAR = char16_t;
using HANDLE = void*;     // stack-owned handle; radio handles are closed with CloseHandle

// Results the library relies on (Windows error numbers).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_ACCESS_DENIED = 5;          // pairing not allowed
constexpr DWORD ERROR_INVALID_PARAMETER = 87;     // e.g. a dwSize that is not the record's size
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;        // authenticate: a bond already exists
constexpr DWORD ERROR_NOT_FOUND = 1168;           // device unknown to the stack
constexpr DWORD ERROR_CANCELLED = 1223;           // authenticate: the user cancelled
constexpr DWORD ERROR_NOT_AUTHENTICATED = 1244;   // authenticate: wrong PIN or refused
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;  // device out of range

constexpr size_t BLUETOOTH_MAX_NAME_SIZE = 248;  // characters of a name buffer

// 16 bytes in Windows' memory layout (Data1..3 little-endian on this machine).
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

// Windows SYSTEMTIME, 8 words.
struct SYSTEMTIME {
  uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// A device address: the 48-bit value in the low bits of ullLong. rgBytes[0]
// is the least significant byte, so for "(00:1A:7D:DA:71:13)" the bytes are
// 13 71 DA 7D 1A 00.
union BLUETOOTH_ADDRESS {
  uint64_t ullLong;
  uint8_t rgBytes[6];
};
static_assert(sizeof(BLUETOOTH_ADDRESS) == 8);

// The device record: 560 bytes, dwSize = 560. The caller zero-fills it and
// sets dwSize and Address (offset 8, least significant byte first); the stack
// fills the rest. Offsets are fixed:
//   0 dwSize, 8 Address, 16 ulClassofDevice, 20 fConnected, 24 fRemembered,
//   28 fAuthenticated (non-zero: a bond exists), 32 stLastSeen,
//   48 stLastUsed, 64 szName (248 WCHARs, zero-terminated; empty if unknown).
struct BLUETOOTH_DEVICE_INFO {
  DWORD dwSize;
  BLUETOOTH_ADDRESS Address;
  ULONG ulClassofDevice;
  BOOL fConnected;
  BOOL fRemembered;
  BOOL fAuthenticated;
  SYSTEMTIME stLastSeen;
  SYSTEMTIME stLastUsed;
  WCHAR szName[BLUETOOTH_MAX_NAME_SIZE];
};
static_assert(sizeof(BLUETOOTH_DEVICE_INFO) == 560);
static_assert(offsetof(BLUETOOTH_DEVICE_INFO, Address) == 8);
static_assert(offsetof(BLUETOOTH_DEVICE_INFO, fAuthenticated) == 28);
static_assert(offsetof(BLUETOOTH_DEVICE_INFO, szName) == 64);
constexpr DWORD BLUETOOTH_DEVICE_INFO_SIZE = 560;

// dwSize = 4.
struct BLUETOOTH_FIND_RADIO_PARAMS {
  DWORD dwSize;
};
static_assert(sizeof(BLUETOOTH_FIND_RADIO_PARAMS) == 4);

// Local radio: 520 bytes. Address at 8, szName at 16, ulClassofDevice at 512.
struct BLUETOOTH_RADIO_INFO {
  DWORD dwSize;
  BLUETOOTH_ADDRESS address;
  WCHAR szName[BLUETOOTH_MAX_NAME_SIZE];
  ULONG ulClassofDevice;
  USHORT lmpSubversion;
  USHORT manufacturer;
};
static_assert(sizeof(BLUETOOTH_RADIO_INFO) == 520);

// Device search parameters (fetched, never called by the library); dwSize =
// sizeof (40 here: it holds a handle).
struct BLUETOOTH_DEVICE_SEARCH_PARAMS {
  DWORD dwSize;
  BOOL fReturnAuthenticated;
  BOOL fReturnRemembered;
  BOOL fReturnUnknown;
  BOOL fReturnConnected;
  BOOL fIssueInquiry;
  UCHAR cTimeoutMultiplier;  // inquiry length in units of 1.28 s
  HANDLE hRadio;
};

// Records of entry points that the library fetches but never calls; the
// stand-in may leave their bodies as "not supported" results.
struct BLUETOOTH_SELECT_DEVICE_PARAMS;
struct SDP_ELEMENT_DATA;
struct SDP_STRING_TYPE_DATA;

using HBLUETOOTH_RADIO_FIND = void*;   // 0: none found
using HBLUETOOTH_DEVICE_FIND = void*;
using HBLUETOOTH_AUTHENTICATION_REGISTRATION = void*;
using HBLUETOOTH_CONTAINER_ELEMENT = void*;

// The authentication callback. The stack calls it on a thread of its own
// (never inside the call that registered it, and never on a thread of the
// library) when a device needs a PIN and no PIN was given: a remote device
// asks to pair, BluetoothAuthenticateDevice was called without a PIN, or an
// RFCOMM connect asked for authentication of a device that has no bond.
// pvParam is the context given at registration; pDevice is the stack's record
// of the asking device (Address filled), valid until the callback returns.
// The callback answers by calling BluetoothSendAuthenticationResponse with
// that record and a PIN (it may do so before it returns) and returns TRUE, or
// returns FALSE to refuse. The stack waits for the callback to return (the
// library's callback waits for the user), so it must not hold a lock the
// library's calls need while it runs.
using PFN_AUTHENTICATION_CALLBACK = BOOL (*)(void* pvParam, BLUETOOTH_DEVICE_INFO* pDevice);
using PFN_BLUETOOTH_ENUM_ATTRIBUTES_CALLBACK = BOOL (*)(ULONG uAttribId, uint8_t* pValueStream,
                                                       ULONG cbStreamSize, void* pvParam);

// The 29 entry points in table order: X(Name, ResultType, (Parameters)).
// What the library relies on for the seven it calls:
//
// BluetoothFindFirstRadio(params with dwSize 4, out radio handle):
//   non-zero find handle when at least one radio of this stack is attached;
//   *phRadio then holds a radio handle that the caller closes with
//   CloseHandle (exported by the stand-in beside the Winsock facade), and the
//   find handle is closed with BluetoothFindRadioClose. 0 when none.
// BluetoothGetDeviceInfo(radio 0 = any radio, record with dwSize 560 and
//   Address): 0 and szName/fAuthenticated filled for a device the stack
//   knows; ERROR_NOT_FOUND for one it does not; ERROR_INVALID_PARAMETER for a
//   wrong dwSize. Does not need the device in range for a known device.
// BluetoothAuthenticateDevice(parent 0, radio 0, record, PIN or nullptr,
//   PIN length in characters): pairs, blocking the caller until done.
//   0 paired; ERROR_NO_MORE_ITEMS a bond exists already; ERROR_NOT_AUTHENTICATED
//   the PIN does not match the device's; ERROR_CANCELLED a zero-length PIN
//   (the user dismissed the prompt), or no PIN given and no registered
//   callback answered; ERROR_ACCESS_DENIED the device refuses pairing;
//   ERROR_DEVICE_NOT_CONNECTED the device is out of range. With a nullptr PIN
//   the stack asks the registered authentication callback(s) on its own
//   thread, as described at PFN_AUTHENTICATION_CALLBACK.
// BluetoothRegisterForAuthentication(nullptr filter, out registration,
//   callback, context): 0 registered.
// BluetoothUnregisterAuthentication(registration): after it returns the
//   callback is not running and is never called again for that registration.
// BluetoothSendAuthenticationResponse(radio 0, the record the callback got,
//   PIN): 0 accepted (the PIN matches and the bond now exists);
//   ERROR_NOT_AUTHENTICATED otherwise.
// BluetoothFindRadioClose(find handle): TRUE.
#define OZR_MICROSOFT_ENTRY_POINTS(X)                                                                 \
  X(BluetoothFindFirstRadio, HBLUETOOTH_RADIO_FIND,                                                   \
    (const BLUETOOTH_FIND_RADIO_PARAMS* pbtfrp, HANDLE* phRadio))                                     \
  X(BluetoothFindNextRadio, BOOL, (HBLUETOOTH_RADIO_FIND hFind, HANDLE* phRadio))                    \
  X(BluetoothFindRadioClose, BOOL, (HBLUETOOTH_RADIO_FIND hFind))                                    \
  X(BluetoothGetRadioInfo, DWORD, (HANDLE hRadio, BLUETOOTH_RADIO_INFO* pRadioInfo))                 \
  X(BluetoothFindFirstDevice, HBLUETOOTH_DEVICE_FIND,                                                 \
    (const BLUETOOTH_DEVICE_SEARCH_PARAMS* pbtsp, BLUETOOTH_DEVICE_INFO* pbtdi))                      \
  X(BluetoothFindNextDevice, BOOL, (HBLUETOOTH_DEVICE_FIND hFind, BLUETOOTH_DEVICE_INFO* pbtdi))     \
  X(BluetoothFindDeviceClose, BOOL, (HBLUETOOTH_DEVICE_FIND hFind))                                  \
  X(BluetoothGetDeviceInfo, DWORD, (HANDLE hRadio, BLUETOOTH_DEVICE_INFO* pbtdi))                    \
  X(BluetoothUpdateDeviceRecord, DWORD, (const BLUETOOTH_DEVICE_INFO* pbtdi))                        \
  X(BluetoothRemoveDevice, DWORD, (const BLUETOOTH_ADDRESS* pAddress))                               \
  X(BluetoothSelectDevices, BOOL, (BLUETOOTH_SELECT_DEVICE_PARAMS* pbtsdp))                          \
  X(BluetoothSelectDevicesFree, BOOL, (BLUETOOTH_SELECT_DEVICE_PARAMS* pbtsdp))                      \
  X(BluetoothDisplayDeviceProperties, BOOL, (HWND hwndParent, BLUETOOTH_DEVICE_INFO* pbtdi))         \
  X(BluetoothAuthenticateDevice, DWORD,                                                               \
    (HWND hwndParent, HANDLE hRadio, BLUETOOTH_DEVICE_INFO* pbtbi, WCHAR* pszPasskey,                 \
     ULONG ulPasskeyLength))                                                                          \
  X(BluetoothAuthenticateMultipleDevices, DWORD,                                                      \
    (HWND hwndParent, HANDLE hRadio, DWORD cDevices, BLUETOOTH_DEVICE_INFO* rgbtdi))                  \
  X(BluetoothSetServiceState, DWORD,                                                                  \
    (HANDLE hRadio, const BLUETOOTH_DEVICE_INFO* pbtdi, const GUID* pGuidService,                     \
     DWORD dwServiceFlags))                                                                           \
  X(BluetoothEnumerateInstalledServices, DWORD,                                                       \
    (HANDLE hRadio, const BLUETOOTH_DEVICE_INFO* pbtdi, DWORD* pcServiceInout, GUID* pGuidServices))  \
  X(BluetoothEnableDiscovery, BOOL, (HANDLE hRadio, BOOL fEnabled))                                  \
  X(BluetoothIsDiscoverable, BOOL, (HANDLE hRadio))                                                  \
  X(BluetoothEnableIncomingConnections, BOOL, (HANDLE hRadio, BOOL fEnabled))                        \
  X(BluetoothIsConnectable, BOOL, (HANDLE hRadio))                                                   \
  X(BluetoothRegisterForAuthentication, DWORD,                                                        \
    (const BLUETOOTH_DEVICE_INFO* pbtdi, HBLUETOOTH_AUTHENTICATION_REGISTRATION* phRegHandle,         \
     PFN_AUTHENTICATION_CALLBACK pfnCallback, void* pvParam))                                         \
  X(BluetoothUnregisterAuthentication, BOOL, (HBLUETOOTH_AUTHENTICATION_REGISTRATION hRegHandle))    \
  X(BluetoothSendAuthenticationResponse, DWORD,                                                       \
    (HANDLE hRadio, const BLUETOOTH_DEVICE_INFO* pbtdi, const WCHAR* pszPasskey))                     \
  X(BluetoothSdpGetElementData, DWORD,                                                                \
    (uint8_t* pSdpStream, ULONG cbSdpStreamLength, SDP_ELEMENT_DATA* pData))                          \
  X(BluetoothSdpGetContainerElementData, DWORD,                                                       \
    (uint8_t* pContainerStream, ULONG cbContainerLength, HBLUETOOTH_CONTAINER_ELEMENT* pElement,      \
     SDP_ELEMENT_DATA* pData))                                                                        \
  X(BluetoothSdpGetAttributeValue, DWORD,                                                             \
    (uint8_t* pRecordStream, ULONG cbRecordLength, USHORT usAttributeId,                              \
     SDP_ELEMENT_DATA* pAttributeData))                                                               \
  X(BluetoothSdpGetString, DWORD,                                                                     \
    (uint8_t* pRecordStream, ULONG cbRecordLength, const SDP_STRING_TYPE_DATA* pStringData,           \
     USHORT usStringOffset, WCHAR* pszString, ULONG* pcchStringLength))                               \
  X(BluetoothSdpEnumAttributes, BOOL,                                                                 \
    (uint8_t* pSDPStream, ULONG cbStreamSize, PFN_BLUETOOTH_ENUM_ATTRIBUTES_CALLBACK pfnCallback,     \
     void* pvParam))

// Function-pointer types PFN_<Name> of the entry points, for the adapter's
// table and for a stand-in's compile-time check of its own signatures:
//   static_assert(std::is_same_v<decltype(&::BluetoothGetDeviceInfo),
//                                ozr::win::PFN_BluetoothGetDeviceInfo>);
#define OZR_MICROSOFT_PFN(Name, Result, Params) using PFN_##Name = Result(*) Params;
OZR_MICROSOFT_ENTRY_POINTS(OZR_MICROSOFT_PFN)
#undef OZR_MICROSOFT_PFN

// The interface class of an attached radio, as device-change notifications
// name it (see ozrDeviceNotify.h). The stand-in broadcasts an arrival or a
// removal with this class when a radio of this stack is attached or removed.
constexpr const char* GUID_BTHPORT_DEVICE_INTERFACE = "{0850302A-B344-4FDA-9BE9-90576B8D46F0}";

// The library names the adapter loads, in order.
constexpr const char* MICROSOFT_LIBRARY_NAME = "bthprops.cpl";
constexpr const char* MICROSOFT_OLDER_LIBRARY_NAME = "irprops.cpl";

}  // namespace ozr::win
