#include "ozrAuthenticator.h"

#include <mutex>

#include "ozrAPI.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothStack.h"
#include "ozrStackText.h"

namespace ozr {

namespace {

// Serializes Open and Close of every authenticator; guards OpenStacks.
std::recursive_mutex gLock;
uint8_t OpenStacks = 0;  // bit n: stack n is served by an open authenticator

}  // namespace

TozrAuthenticator::TozrAuthenticator() = default;

TozrAuthenticator::~TozrAuthenticator() { Close(); }

void TozrAuthenticator::SetRadio(const TozrBluetoothRadio* Value) {
  if (Value && Value == FRadio.get()) return;
  if (Active()) throw ozrEAuthenticatorActive();
  FRadio.reset();
  if (Value) FRadio = std::make_unique<TozrBluetoothRadio>(Value->API());
}

TozrError TozrAuthenticator::Open() {
  if (!FRadio) return OZR_ERROR_INVALID_ARGUMENT;
  std::lock_guard Lock(gLock);
  if (Active() || (OpenStacks >> FRadio->API() & 1)) return OZR_ERROR_AUTHENTICATOR_ACTIVE;
  FWindow = CreateNotifyWindow(this);
  if (!FWindow) return OZR_ERROR_RESOURCES;
  RegisterNotifyWindow(FWindow);
  TozrBluetoothStack* Stack = BluetoothStack(FRadio->API());
  TozrError Error = Stack ? Stack->OpenAuthenticator(FWindow) : OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
  if (Error) {
    UnregisterNotifyWindow(FWindow);
    DestroyNotifyWindow(FWindow);
    return Error;
  }
  OpenStacks |= static_cast<uint8_t>(1u << FRadio->API());
  return OZR_ERROR_NONE;
}

void TozrAuthenticator::Close() {
  if (!Active()) return;
  std::lock_guard Lock(gLock);
  // The window goes first: a stack thread that is sending a PIN request to it
  // is released (with no PIN) instead of holding up the stack's unregistration,
  // which waits for that thread while this one handles no messages.
  UnregisterNotifyWindow(FWindow);
  DestroyNotifyWindow(FWindow);
  if (TozrBluetoothStack* Stack = BluetoothStack(FRadio->API())) Stack->CloseAuthenticator();
  OpenStacks &= static_cast<uint8_t>(~(1u << FRadio->API()));
}

void TozrAuthenticator::WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_OZR_API_UNLOADING:
      Close();
      break;
    case WM_OZR_API_CHANGED:
      if (Active() && (!APIKindAvailable(akBluetooth) || !BluetoothAPIAvailable(FRadio->API()))) Close();
      break;
    case WM_OZR_PIN_REQUEST: {
      auto* Request = reinterpret_cast<TozrAuthenticationRequest*>(WParam);
      if (!Request) break;
      TozrBluetoothDevice Device;
      std::string Address = StackUtf16ToUtf8(Request->Address);
      if (!ValidBluetoothAddress(Address)) break;  // refuses: the PIN stays empty
      Device.SetAddress(Address);
      std::string PIN;
      if (OnPINRequest) OnPINRequest(this, &Device, PIN);
      Request->PIN = StackUtf8ToUtf16(PIN);
      break;
    }
    case WM_OZR_PASSKEY_REQUEST: {
      auto* Request = reinterpret_cast<TozrPasskeyRequest*>(WParam);
      if (!Request) break;
      Request->Accept = false;
      std::string Address = StackUtf16ToUtf8(Request->Address);
      if (!ValidBluetoothAddress(Address)) break;
      TozrBluetoothDevice Device;
      Device.SetAddress(Address);
      bool Accept = false;
      const TozrPasskeyRequestEvent& Handler = Request->Display ? OnPasskeyDisplay : OnPasskeyRequest;
      if (Handler) Handler(this, &Device, Request->Passkey, Accept);
      Request->Accept = Accept;
      break;
    }
    case WM_OZR_PAIRING_CANCEL: {
      TozrBluetoothDevice Device;
      Device.SetAddress(FormatBluetoothAddress(static_cast<uint64_t>(WParam)));
      if (OnPairingCancel) OnPairingCancel(this, &Device);
      break;
    }
    default:
      if (Active())
        if (TozrBluetoothStack* Stack = BluetoothStack(FRadio->API()))
          Stack->HandleAuthenticatorMessage(FWindow, Msg, WParam, LParam);
      break;
  }
}

}  // namespace ozr
