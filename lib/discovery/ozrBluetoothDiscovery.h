// The discovery component: finds the devices in range through one radio's
// stack, and lists the radios of the loaded stacks.
//
// Threads: the component belongs to the thread that creates it, whose message
// loop must run; both events are raised there. A stack's inquiry runs on its
// own thread and reaches the component only by sending to its window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ozrBluetoothDevice.h"
#include "ozrNotifyWindow.h"

namespace ozr {

class TozrBluetoothDiscovery;

using TozrBluetoothDiscoveryStartedEvent =
    std::function<void(TozrBluetoothDiscovery* Sender, const TozrBluetoothRadio* Radio)>;
// Devices is nullptr when the discovery failed or was stopped; it belongs to
// the component (valid during the call).
using TozrBluetoothDiscoveryCompleteEvent = std::function<void(
    TozrBluetoothDiscovery* Sender, const TozrBluetoothRadio* Radio, const TozrBluetoothDevices* Devices)>;

class TozrBluetoothDiscovery : private TozrWindowOwner {
 public:
  TozrBluetoothDiscovery();
  // Terminates a running discovery (raising OnDiscoveryComplete with nullptr).
  ~TozrBluetoothDiscovery() override;
  TozrBluetoothDiscovery(const TozrBluetoothDiscovery&) = delete;
  TozrBluetoothDiscovery& operator=(const TozrBluetoothDiscovery&) = delete;

  // Starts a discovery of inquiry length Timeout on Radio's stack. 0: started,
  // OnDiscoveryStarted (at most once) and exactly one OnDiscoveryComplete
  // follow. OZR_ERROR_DISCOVERY_ACTIVE while one runs,
  // OZR_ERROR_TRANSPORT_NOT_AVAILABLE without Bluetooth,
  // OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE when Radio's stack is not loaded,
  // OZR_ERROR_RESOURCES; nil Radio raises "Radio parameter is not valid.".
  TozrError Discover(const TozrBluetoothRadio* Radio, uint8_t Timeout);
  // Stops a running discovery: OnDiscoveryComplete(nullptr) at once, nothing
  // of that inquiry later. OZR_ERROR_DISCOVERY_NOT_STARTED when none runs.
  TozrError Terminate();
  bool Discovering() const { return FWindow != NullWindow; }
  // One radio per loaded stack (BlueSoleil, Microsoft, Toshiba, WidComm,
  // BlueZ order). OZR_ERROR_TRANSPORT_NOT_AVAILABLE without Bluetooth (Radios untouched); nil raises
  // "Radios parameter is not valid.".
  TozrError EnumRadios(TozrBluetoothRadios* Radios);

  // The result of the last completed discovery.
  const TozrBluetoothDevices& Devices() const { return FDevices; }

  TozrBluetoothDiscoveryStartedEvent OnDiscoveryStarted;
  TozrBluetoothDiscoveryCompleteEvent OnDiscoveryComplete;

 private:
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override;
  void CloseWindow();

  TozrBluetoothRadio FRadio;
  uint8_t FTimeout = 0;
  HWND FWindow = NullWindow;
  TozrBluetoothDevices FDevices;
};

}  // namespace ozr
