// The WidComm bridge's function table and its wrappers.
//
// The adapter binds the table when it loads the bridge and clears it when it
// unloads; everything else calls the wrappers, which have the entry points'
// names and parameters and return the fixed "missing" result without calling
// anything when the bridge lacks the entry point (or none is bound).
//
// The wrappers of the calls that open and close the bridge's client objects
// keep the unit's client count (ozrWidComm.h): a created RFCOMM client and a
// set PIN handler count, a destroyed client and a removed handler no longer.
//
// Threading: the wrappers may be called from any thread (the owning thread,
// connection workers). Bind and Unbind run on the API manager's thread while
// no operation of the stack is under way.
#pragma once

#include "ozrWidCommABI.h"

namespace ozr {

// Missing result: 0. Non-zero: started.
wd::WD_BOOL WD_Init(HWND APIWindow, const char16_t* LibraryVersion);
// Missing: 0.
wd::WD_BOOL WD_Uninit();
// Missing: 0. Non-zero: the stack is usable.
wd::WD_BOOL WD_IsDeviceReady();
// Missing: OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE (each WD_RESULT below too).
wd::WD_RESULT WD_BondQuery(const uint8_t* Address, wd::WD_BOOL* Bonded);
wd::WD_RESULT WD_Bond(const uint8_t* Address, const char* PIN);
wd::WD_RESULT WD_Discovery(HWND Window);
// Missing: nothing.
void WD_Terminate(int32_t Reserved);
// Missing: 0. Non-zero: Name (WD_NAME_SIZE bytes) holds the UTF-8 name.
wd::WD_BOOL WD_GetRemoteDeviceName(const uint8_t* Address, uint8_t* Name);
// Missing: 0. Non-zero: Buffer (WD_SERVICES_BUFFER_SIZE bytes) holds the entries.
wd::WD_BOOL WD_EnumServices(const uint8_t* Address, const wd::WD_GUID* UUID, uint8_t* Buffer);
// Missing: 0. A non-zero handle counts as a client.
wd::WD_HANDLE WD_CreateRfCommClient(HWND Window);
wd::WD_RESULT WD_OpenRfCommClient(wd::WD_HANDLE Client, const uint8_t* Address, uint8_t Channel, wd::WD_GUID UUID,
                                  const char* ServiceName, wd::WD_BOOL Authentication, wd::WD_BOOL Encryption);
// Missing: 0. Non-zero: written.
wd::WD_BOOL WD_WriteRfCommClient(wd::WD_HANDLE Client, const void* Data, uint32_t Length);
// Missing: nothing.
void WD_CloseRfCommClient(wd::WD_HANDLE Client);
// Missing: nothing; when present the client no longer counts.
void WD_DestroyRfCommClient(wd::WD_HANDLE Client);
// Missing: 0. Non-zero: PIN requests reach Window; the handler counts as a client.
wd::WD_BOOL WD_SetAuthHandler(HWND Window);
// Missing: nothing; when present the handler no longer counts.
void WD_RemoveAuthHandler(int32_t Reserved);

}  // namespace ozr
