#include "ozrBluetoothDiscovery.h"

#include "ozrAPI.h"
#include "ozrBluetoothStack.h"

namespace ozr {

TozrBluetoothDiscovery::TozrBluetoothDiscovery() = default;

TozrBluetoothDiscovery::~TozrBluetoothDiscovery() { Terminate(); }

TozrError TozrBluetoothDiscovery::Discover(const TozrBluetoothRadio* Radio, uint8_t Timeout) {
  // Tested before Radio, so a null Radio during a running discovery gets this code and no
  // exception.
  if (Discovering()) return OZR_ERROR_DISCOVERY_ACTIVE;
  if (!Radio) throw ozrEInvalidArgument("Radio parameter is not valid.");
  if (!APIKindAvailable(akBluetooth)) return OZR_ERROR_TRANSPORT_NOT_AVAILABLE;
  if (!BluetoothAPIAvailable(Radio->API())) return OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
  TozrBluetoothStack* Stack = BluetoothStack(Radio->API());
  if (!Stack) return OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
  FWindow = CreateNotifyWindow(this);
  if (!FWindow) return OZR_ERROR_RESOURCES;
  RegisterNotifyWindow(FWindow);
  FRadio.SetAPI(Radio->API());
  FTimeout = Timeout;
  // The window must exist by now, since the stack reports to it. A refusal closes it again, and
  // the caller gets the error code without a completion event.
  TozrError Error = Stack->StartDiscovery(FWindow, FTimeout);
  if (Error) CloseWindow();
  return Error;
}

void TozrBluetoothDiscovery::CloseWindow() {
  UnregisterNotifyWindow(FWindow);
  DestroyNotifyWindow(FWindow);
}

TozrError TozrBluetoothDiscovery::Terminate() {
  if (!Discovering()) return OZR_ERROR_DISCOVERY_NOT_STARTED;
  // Kept because StopDiscovery needs the handle after CloseWindow has given the window up.
  HWND Window = FWindow;
  CloseWindow();
  if (TozrBluetoothStack* Stack = BluetoothStack(FRadio.API())) Stack->StopDiscovery(Window);
  if (OnDiscoveryComplete) OnDiscoveryComplete(this, &FRadio, nullptr);
  return OZR_ERROR_NONE;
}

TozrError TozrBluetoothDiscovery::EnumRadios(TozrBluetoothRadios* Radios) {
  if (!Radios) throw ozrEInvalidArgument("Radios parameter is not valid.");
  if (!APIKindAvailable(akBluetooth)) return OZR_ERROR_TRANSPORT_NOT_AVAILABLE;
  Radios->Clear();
  for (TozrBluetoothAPI API : {baBlueSoleil, baMicrosoft, baToshiba, baWidComm, baBlueZ})
    if (BluetoothAPIAvailable(API)) Radios->Add(new TozrBluetoothRadio(API));
  return OZR_ERROR_NONE;
}

void TozrBluetoothDiscovery::WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_OZR_API_UNLOADING:
      if (Discovering()) Terminate();
      break;
    case WM_OZR_API_CHANGED:
      if (Discovering() && (!APIKindAvailable(akBluetooth) || !BluetoothAPIAvailable(FRadio.API()))) Terminate();
      break;
    case WM_OZR_DISCOVERY_STARTED:
      if (Discovering() && OnDiscoveryStarted) OnDiscoveryStarted(this, &FRadio);
      break;
    case WM_OZR_DISCOVERY_COMPLETE:
      if (!Discovering()) break;
      if (TozrBluetoothStack* Stack = BluetoothStack(FRadio.API())) Stack->DiscoveryComplete(FWindow);
      if (auto* Found = reinterpret_cast<const TozrBluetoothDevices*>(WParam)) {
        // The sender frees its list once the send returns: keep a copy, finish later.
        FDevices.Assign(Found);
        PostMessage(FWindow, WM_OZR_DISCOVERY_DONE, 0, 0);
      } else {
        CloseWindow();
        if (OnDiscoveryComplete) OnDiscoveryComplete(this, &FRadio, nullptr);
      }
      break;
    case WM_OZR_DISCOVERY_DONE:
      if (!Discovering()) break;
      CloseWindow();
      if (OnDiscoveryComplete) OnDiscoveryComplete(this, &FRadio, &FDevices);
      break;
    default:
      if (Discovering())
        if (TozrBluetoothStack* Stack = BluetoothStack(FRadio.API()))
          Stack->HandleDiscoveryMessage(FWindow, Msg, WParam, LParam);
      break;
  }
}

}  // namespace ozr
