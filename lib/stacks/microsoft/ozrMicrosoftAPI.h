// The Microsoft stack's function table and its wrappers.
//
// The adapter binds the table when it loads the stack's library and clears it
// when it unloads; everything else calls the wrappers, which have the entry
// points' names and parameters and return the fixed "missing" result without
// calling anything when the library lacks the entry point (or none is bound).
//
// Threading: the wrappers may be called from any thread (the owning thread,
// connection workers, the stack's callback thread). Bind and Unbind run on
// the API manager's thread while no operation of the stack is under way.
#pragma once

#include <string>

#include "ozrErrors.h"
#include "ozrMicrosoftABI.h"
#include "ozrWindows.h"

namespace ozr {

class TozrLibrary;

// Fetches the 29 entry points and the Winsock facade's from Library.
void BindMicrosoftTable(const TozrLibrary& Library);
// Empties every pointer of the table and the facade.
void UnbindMicrosoftTable();

// Missing result: 0 (no find handle).
win::HBLUETOOTH_RADIO_FIND BluetoothFindFirstRadio(const win::BLUETOOTH_FIND_RADIO_PARAMS* pbtfrp,
                                                   win::HANDLE* phRadio);
// Missing result: 0.
win::BOOL BluetoothFindRadioClose(win::HBLUETOOTH_RADIO_FIND hFind);
// Missing result: 1.
win::DWORD BluetoothGetDeviceInfo(win::HANDLE hRadio, win::BLUETOOTH_DEVICE_INFO* pbtdi);
// Missing result: 1.
win::DWORD BluetoothAuthenticateDevice(HWND hwndParent, win::HANDLE hRadio, win::BLUETOOTH_DEVICE_INFO* pbtbi,
                                       win::WCHAR* pszPasskey, win::ULONG ulPasskeyLength);
// Missing result: 1.
win::DWORD BluetoothRegisterForAuthentication(const win::BLUETOOTH_DEVICE_INFO* pbtdi,
                                              win::HBLUETOOTH_AUTHENTICATION_REGISTRATION* phRegHandle,
                                              win::PFN_AUTHENTICATION_CALLBACK pfnCallback, void* pvParam);
// Missing result: 0.
win::BOOL BluetoothUnregisterAuthentication(win::HBLUETOOTH_AUTHENTICATION_REGISTRATION hRegHandle);
// Missing result: 1.
win::DWORD BluetoothSendAuthenticationResponse(win::HANDLE hRadio, const win::BLUETOOTH_DEVICE_INFO* pbtdi,
                                               const win::WCHAR* pszPasskey);

// The window that answers the library's own PIN requests for this stack
// (the open authenticator's), or NullWindow. Set by the authenticator on its
// thread; read from any thread.
void SetMicrosoftPINWindow(HWND Window);
HWND MicrosoftPINWindow();

// The stack's answer to BluetoothAuthenticateDevice as an error code:
// 0, OZR_ERROR_ACCESS_DENIED, OZR_ERROR_ALREADY_PAIRED, OZR_ERROR_CANCELLED,
// OZR_ERROR_AUTHENTICATION_FAILED, else OZR_ERROR_DRIVER.
TozrError MicrosoftAuthenticationResult(win::DWORD Result);

// Builds the 560-byte record for Address (zeroed, dwSize and address set).
void MicrosoftDeviceInfo(const std::string& Address, win::BLUETOOTH_DEVICE_INFO& Info);

// Pairs with Address, asking the PIN window for the PIN (no window: no PIN,
// the stack asks by itself; an empty answer: a zero-length PIN). Returns the
// mapped result. Any thread; blocks until the user and the stack answered.
TozrError MicrosoftAuthenticate(win::BLUETOOTH_DEVICE_INFO& Info);

// MicrosoftAuthenticate for a step that needs a bond before it goes on (a
// connect, a service search): a bond made meanwhile, which the stack
// answers as "already paired", is what the step wanted, and answers 0.
TozrError MicrosoftEnsureBond(win::BLUETOOTH_DEVICE_INFO& Info);

}  // namespace ozr
