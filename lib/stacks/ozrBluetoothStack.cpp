// The one place that knows which stacks have an implementation; and the
// inquiry worker the blocking stacks share.
#include "ozrBluetoothStack.h"

#include <new>

#include "ozrAPIProviders.h"
#include "ozrBluetoothDevice.h"
#include "ozrBlueSoleilStack.h"
#include "ozrBlueZStack.h"
#include "ozrMicrosoftStack.h"
#include "ozrToshibaStack.h"
#include "ozrWidCommStack.h"

namespace ozr {

namespace {

using TStackGetter = TozrBluetoothStack* (*)();

// Each stack's implementation, by TozrBluetoothAPI; a stack without one
// answers as an absent stack does.
const TStackGetter kStacks[kStackCount] = {
    BlueSoleilBluetoothStack,  // baBlueSoleil
    MicrosoftBluetoothStack,  // baMicrosoft
    ToshibaBluetoothStack,  // baToshiba
    WidCommBluetoothStack,  // baWidComm
    BlueZBluetoothStack,  // baBlueZ
};

}  // namespace

TozrBluetoothStack* BluetoothStack(TozrBluetoothAPI API) {
  if (API >= kStackCount || !kStacks[API]) return nullptr;
  return kStacks[API]();
}

void RunInquiry(HWND Window, const std::function<std::unique_ptr<TozrBluetoothDevices>()>& Inquire) {
  SendMessage(Window, WM_OZR_DISCOVERY_STARTED, 0, 0);
  std::unique_ptr<TozrBluetoothDevices> Devices;
  try {
    Devices = Inquire();
  } catch (const std::bad_alloc&) {
    // reported as a failed discovery
  }
  SendMessage(Window, WM_OZR_DISCOVERY_COMPLETE, reinterpret_cast<WPARAM>(Devices.get()), 0);
}

}  // namespace ozr
