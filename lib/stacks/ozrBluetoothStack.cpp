// The one place that knows which stacks have an implementation.
#include "ozrBluetoothStack.h"

#include "ozrAPIProviders.h"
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

}  // namespace ozr
