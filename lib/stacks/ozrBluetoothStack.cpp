#include "ozrBluetoothStack.h"

#include "ozrBlueZStack.h"
#include "ozrMicrosoftStack.h"

namespace ozr {

TozrBluetoothStack* BluetoothStack(TozrBluetoothAPI API) {
  switch (API) {
    case baMicrosoft: return MicrosoftBluetoothStack();
    case baBlueZ: return BlueZBluetoothStack();
    // BlueSoleil, Toshiba and WidComm have no implementation in this build yet.
    default: return nullptr;
  }
}

}  // namespace ozr
