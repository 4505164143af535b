// Internal: the WidComm stack's device operations, discovery and
// authenticator hooks (TozrBluetoothStack), through the bridge's wrappers.
#pragma once

#include "ozrBluetoothStack.h"

namespace ozr {

TozrBluetoothStack* WidCommBluetoothStack();

}  // namespace ozr
