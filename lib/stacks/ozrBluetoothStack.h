// What each Bluetooth stack does for the device model, discovery and the
// authenticator. One implementation per stack (lib/stacks/<stack>/), looked
// up by the radio's stack; shared code never switches on the stack.
//
// Each method states its thread. Addresses are valid address texts; texts
// are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ozrErrors.h"
#include "ozrTypes.h"
#include "ozrWindows.h"

namespace ozr {

class TozrBluetoothDevices;
class TozrBluetoothServices;

class TozrBluetoothStack {
 public:
  virtual ~TozrBluetoothStack() = default;

  // Device operations (the caller's thread; see TozrBluetoothDevice).
  virtual TozrError GetName(const std::string& Address, std::string& Name) = 0;
  virtual TozrError GetPaired(const std::string& Address, bool& Paired) = 0;
  virtual TozrError Pair(const std::string& Address, const std::string& PIN) = 0;
  virtual TozrError EnumServices(const std::string& Address, TozrBluetoothServices& Services,
                                 const TGUID* UUID) = 0;

  // Discovery (the discovery's owning thread). Starts an inquiry of length
  // Timeout whose outcome is sent to Window: WM_OZR_DISCOVERY_STARTED, then
  // WM_OZR_DISCOVERY_COMPLETE with a TozrBluetoothDevices* (0 on failure)
  // that the sender frees after the send. 0 = started.
  virtual TozrError StartDiscovery(HWND Window, uint8_t Timeout) = 0;
  // Stops the inquiry started for Window; nothing of it may reach Window later.
  virtual void StopDiscovery(HWND Window) = 0;
  // The result of the inquiry started for Window has arrived (its
  // WM_OZR_DISCOVERY_COMPLETE while the discovery runs): the stack lets go of
  // what it held for that inquiry. By default nothing.
  virtual void DiscoveryComplete(HWND Window) {}

  // Authenticator (its owning thread): route the stack's PIN requests to
  // Window as sent WM_OZR_PIN_REQUEST. 0, or OZR_ERROR_AUTHENTICATOR_CALLBACK
  // when the stack refuses.
  virtual TozrError OpenAuthenticator(HWND Window) = 0;
  virtual void CloseAuthenticator() = 0;

  // A message of a discovery's window (Window) or of the authenticator's
  // window that the shared component does not know: the stack's own reports
  // (an inquiry's result, a PIN request in the stack's own form). True when
  // handled. The stack turns its report into the shared form by sending it to
  // Window (WM_OZR_DISCOVERY_COMPLETE, WM_OZR_PIN_REQUEST), which on the own
  // thread is handled at once. By default no message is the stack's. The
  // component's owning thread, from its message loop.
  virtual bool HandleDiscoveryMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) { return false; }
  virtual bool HandleAuthenticatorMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) { return false; }
};

// The implementation of API, or nullptr for a stack this build does not
// implement (its operations answer OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE).
// Any thread.
TozrBluetoothStack* BluetoothStack(TozrBluetoothAPI API);

// The body of a discovery worker for a stack whose inquiry blocks: sends
// Window WM_OZR_DISCOVERY_STARTED, runs Inquire and sends its devices as
// WM_OZR_DISCOVERY_COMPLETE (0 when the inquiry failed or memory ran out),
// then frees them. The worker's thread.
void RunInquiry(HWND Window, const std::function<std::unique_ptr<TozrBluetoothDevices>()>& Inquire);

}  // namespace ozr
