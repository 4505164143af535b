/*
 * Forwards calls to the stack's library through a table of atomic pointers, which one bind step
 * fills by name and one unbind step clears. On top of the wrappers sit the pairing helpers: a
 * device record is built from an address, the PIN window is asked for a PIN, and the stack's
 * answer is mapped to the library's error codes. The table and the PIN window's handle are the
 * shared state, and both can be read from several threads.
 */
#include "ozrMicrosoftAPI.h"

#include <atomic>
#include <cstring>

#include "ozrBluetoothAddress.h"
#include "ozrLibrary.h"
#include "ozrTypes.h"
#include "ozrWinsock.h"

namespace ozr {

namespace {

// The unit's table: one pointer per entry point, shared by all its code.
#define OZR_MS_SLOT(Name, Result, Params) std::atomic<win::PFN_##Name> Name{nullptr};
// The entry point list generates the fields here, the lookups in Bind and the resets in Unbind, so
// a new entry in the list reaches all three. Each field bears the exact name that is looked up in
// the library.
struct TMicrosoftTable {
  OZR_MICROSOFT_ENTRY_POINTS(OZR_MS_SLOT)
};
#undef OZR_MS_SLOT

TMicrosoftTable gTable;
std::atomic<HWND> gPINWindow{NullWindow};

}  // namespace

void BindMicrosoftTable(const TozrLibrary& Library) {
#define OZR_MS_BIND(Name, Result, Params) \
  gTable.Name.store(reinterpret_cast<win::PFN_##Name>(Library.Entry(#Name)));
  OZR_MICROSOFT_ENTRY_POINTS(OZR_MS_BIND)
#undef OZR_MS_BIND
  MicrosoftWinsock().Bind(Library);
}

void UnbindMicrosoftTable() {
#define OZR_MS_CLEAR(Name, Result, Params) gTable.Name.store(nullptr);
  OZR_MICROSOFT_ENTRY_POINTS(OZR_MS_CLEAR)
#undef OZR_MS_CLEAR
  MicrosoftWinsock().Unbind();
}

win::HBLUETOOTH_RADIO_FIND BluetoothFindFirstRadio(const win::BLUETOOTH_FIND_RADIO_PARAMS* pbtfrp,
                                                   win::HANDLE* phRadio) {
  // The pointer is loaded once, so the test and the call use the same value even if the table is
  // cleared in between. The library itself must still stay loaded until the call returns.
  auto* F = gTable.BluetoothFindFirstRadio.load();
  return F ? F(pbtfrp, phRadio) : nullptr;
}

win::BOOL BluetoothFindRadioClose(win::HBLUETOOTH_RADIO_FIND hFind) {
  auto* F = gTable.BluetoothFindRadioClose.load();
  return F ? F(hFind) : 0;
}

win::DWORD BluetoothGetDeviceInfo(win::HANDLE hRadio, win::BLUETOOTH_DEVICE_INFO* pbtdi) {
  auto* F = gTable.BluetoothGetDeviceInfo.load();
  return F ? F(hRadio, pbtdi) : 1;
}

win::DWORD BluetoothAuthenticateDevice(HWND hwndParent, win::HANDLE hRadio, win::BLUETOOTH_DEVICE_INFO* pbtbi,
                                       win::WCHAR* pszPasskey, win::ULONG ulPasskeyLength) {
  auto* F = gTable.BluetoothAuthenticateDevice.load();
  // The fallback 1 matches none of the codes MicrosoftAuthenticationResult knows, so a missing
  // entry point surfaces as OZR_ERROR_DRIVER.
  return F ? F(hwndParent, hRadio, pbtbi, pszPasskey, ulPasskeyLength) : 1;
}

win::DWORD BluetoothRegisterForAuthentication(const win::BLUETOOTH_DEVICE_INFO* pbtdi,
                                              win::HBLUETOOTH_AUTHENTICATION_REGISTRATION* phRegHandle,
                                              win::PFN_AUTHENTICATION_CALLBACK pfnCallback, void* pvParam) {
  auto* F = gTable.BluetoothRegisterForAuthentication.load();
  return F ? F(pbtdi, phRegHandle, pfnCallback, pvParam) : 1;
}

win::BOOL BluetoothUnregisterAuthentication(win::HBLUETOOTH_AUTHENTICATION_REGISTRATION hRegHandle) {
  auto* F = gTable.BluetoothUnregisterAuthentication.load();
  return F ? F(hRegHandle) : 0;
}

win::DWORD BluetoothSendAuthenticationResponse(win::HANDLE hRadio, const win::BLUETOOTH_DEVICE_INFO* pbtdi,
                                               const win::WCHAR* pszPasskey) {
  auto* F = gTable.BluetoothSendAuthenticationResponse.load();
  return F ? F(hRadio, pbtdi, pszPasskey) : 1;
}

void SetMicrosoftPINWindow(HWND Window) { gPINWindow.store(Window); }

HWND MicrosoftPINWindow() { return gPINWindow.load(); }

TozrError MicrosoftAuthenticationResult(win::DWORD Result) {
  switch (Result) {
    case win::ERROR_SUCCESS: return OZR_ERROR_NONE;
    case win::ERROR_ACCESS_DENIED: return OZR_ERROR_ACCESS_DENIED;
    case win::ERROR_NO_MORE_ITEMS: return OZR_ERROR_ALREADY_PAIRED;
    case win::ERROR_CANCELLED: return OZR_ERROR_CANCELLED;
    case win::ERROR_NOT_AUTHENTICATED: return OZR_ERROR_AUTHENTICATION_FAILED;
    default: return OZR_ERROR_DRIVER;
  }
}

void MicrosoftDeviceInfo(const std::string& Address, win::BLUETOOTH_DEVICE_INFO& Info) {
  // Zeroing has to come first, as it would wipe the size and the address set below.
  std::memset(&Info, 0, sizeof Info);
  Info.dwSize = win::BLUETOOTH_DEVICE_INFO_SIZE;
  AddressToMicrosoftInfo(Address, reinterpret_cast<uint8_t*>(&Info));
}

TozrError MicrosoftAuthenticate(win::BLUETOOTH_DEVICE_INFO& Info) {
  uint8_t Bytes[6];
  std::memcpy(Bytes, Info.Address.rgBytes, 6);
  TozrAuthenticationRequest Request;
  // Widening char by char is enough because a formatted address is plain ASCII.
  for (char C : FormatBluetoothAddressReversed(Bytes)) Request.Address += static_cast<char16_t>(C);
  HWND Window = MicrosoftPINWindow();
  if (!Window) return MicrosoftAuthenticationResult(BluetoothAuthenticateDevice(0, nullptr, &Info, nullptr, 0));
  // SendMessage returns only after the window has handled the message, so Request can live on this
  // stack frame and its PIN can be read right after.
  SendMessage(Window, WM_OZR_PIN_REQUEST, reinterpret_cast<WPARAM>(&Request), 0);
  std::u16string PIN = Request.PIN;  // an empty answer is passed as a zero-length PIN
  return MicrosoftAuthenticationResult(BluetoothAuthenticateDevice(
      0, nullptr, &Info, PIN.data(), static_cast<win::ULONG>(PIN.size())));
}

TozrError MicrosoftEnsureBond(win::BLUETOOTH_DEVICE_INFO& Info) {
  TozrError Result = MicrosoftAuthenticate(Info);
  // Only "already paired" is turned into success; other errors reach the caller unchanged.
  return Result == OZR_ERROR_ALREADY_PAIRED ? OZR_ERROR_NONE : Result;
}

}  // namespace ozr
