// The binary interface of infrared on this platform: the device-setup class
// enumeration the IrDA loader asks whether an adapter is installed, and the
// IrDA Winsock sockets (address family AF_IRDA) the IrDA transport opens.
//
// On Windows these are SetupAPI's and the IrDA Winsock provider's. The kernel
// here has no IrDA, so one stand-in library, "wshirda.dll" (found like a
// stack library, ozrLibrary.h), stands for both over the simulated world: it
// exports the SetupDi* calls below under their own names and the socket calls
// as "WS_<name>" with the signatures of OZR_WINSOCK_ENTRY_POINTS
// (ozrWinsockABI.h, whose socket contract holds for AF_IRDA as for AF_BTH;
// the name-space look-ups are not provided). It also announces its adapters
// being plugged in or out as USB device-interface changes
// (ozrDeviceNotify.h, class GUID_DEVINTERFACE_USB_DEVICE).
//
// Threading: every call may be made from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozrMicrosoftABI.h"  // GUID, BOOL, DWORD, WCHAR
#include "ozrWinsockABI.h"

namespace ozr::win {

inline constexpr const char* IRDA_LIBRARY_NAME = "wshirda.dll";

// ---- Device setup ----------------------------------------------------------------

// A set of devices; INVALID_HANDLE_VALUE when none could be made.
using HDEVINFO = void*;
inline HDEVINFO const INVALID_HANDLE_VALUE = reinterpret_cast<HDEVINFO>(~uintptr_t{0});

constexpr DWORD DIGCF_PRESENT = 0x00000002;  // only devices present now

// One element of a set. Its last field is pointer-sized, so the record
// takes this platform's pointer size as the Microsoft records do: 28 bytes
// on a 32-bit build, 32 here. The caller sets cbSize to sizeof the record;
// any other size fails.
struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  uintptr_t Reserved;
};
static_assert(offsetof(SP_DEVINFO_DATA, Reserved) == 24 && sizeof(SP_DEVINFO_DATA) == 24 + sizeof(void*));

// The infrared device setup class.
inline constexpr GUID GUID_DEVCLASS_INFRARED = {0x6BDD1FC5, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
// The USB device interface class, whose arrivals and removals the IrDA loader watches.
inline constexpr const char* GUID_DEVINTERFACE_USB_DEVICE = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

// SetupDiGetClassDevsW(class, enumerator, parent, flags): the devices of the
//   class (with DIGCF_PRESENT those present now: the plugged-in infrared
//   adapters for GUID_DEVCLASS_INFRARED; an empty set for other classes);
//   INVALID_HANDLE_VALUE for a null class.
// SetupDiEnumDeviceInfo(set, index, out element): TRUE and the element's
//   class and instance for an index below the set's size; FALSE past the end,
//   for an unknown set, or a cbSize that is not sizeof(SP_DEVINFO_DATA).
// SetupDiDestroyDeviceInfoList(set): frees it; FALSE for an unknown set.
#define OZR_SETUP_ENTRY_POINTS(X)                                                                    \
  X(SetupDiGetClassDevsW, HDEVINFO, (const GUID* ClassGuid, const WCHAR* Enumerator, HWND hwndParent, DWORD Flags)) \
  X(SetupDiEnumDeviceInfo, BOOL, (HDEVINFO DeviceInfoSet, DWORD MemberIndex, SP_DEVINFO_DATA* DeviceInfoData)) \
  X(SetupDiDestroyDeviceInfoList, BOOL, (HDEVINFO DeviceInfoSet))

#define OZR_SETUP_PFN(Name, Result, Params) using PFN_##Name = Result(*) Params;
OZR_SETUP_ENTRY_POINTS(OZR_SETUP_PFN)
#undef OZR_SETUP_PFN

// ---- IrDA sockets ----------------------------------------------------------------

// socket(WS_AF_IRDA, WS_SOCK_STREAM, 0); WS_ as the constants of ozrWinsockABI.h that
// <sys/socket.h> defines as macros.
constexpr int WS_AF_IRDA = 26;
// setsockopt level and option: 1 asks for nine-wire (IrCOMM) mode on the link.
constexpr int SOL_IRLMP = 255;
constexpr int IRLMP_9WIRE_MODE = 22;

// The infrared socket address: 32 bytes, zero-filled.
//   0 family (WS_AF_IRDA), 2 the device identifier, little-endian: the address
//   text "(AA:BB:CC:DD)" puts DD at offset 2 and AA at offset 5,
//   6 the service's name in the ANSI code page (UTF-8 here), zero-terminated
//   within its 25 bytes, 31 zero.
// connect() fails with WSAEINVAL for a name without its zero, and records in
// FD_CONNECT: 0 connected; WSAEADDRNOTAVAIL the device has no service of that
// name; WSAECONNREFUSED the service answers nothing; WSAETIMEDOUT the device
// is unknown or out of range; WSAENETDOWN no adapter is plugged in. FD_CLOSE
// carries WSAECONNABORTED when the device left or the last adapter went.
struct SOCKADDR_IRDA {
  uint16_t irdaAddressFamily;
  uint8_t irdaDeviceID[4];
  char irdaServiceName[25];
  uint8_t Reserved;
};
static_assert(sizeof(SOCKADDR_IRDA) == 32);
static_assert(offsetof(SOCKADDR_IRDA, irdaDeviceID) == 2);
static_assert(offsetof(SOCKADDR_IRDA, irdaServiceName) == 6);

}  // namespace ozr::win
