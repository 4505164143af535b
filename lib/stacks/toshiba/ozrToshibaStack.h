// Internal: the Toshiba stack's device operations, discovery and
// authenticator hooks (TozrBluetoothStack), through the library's wrappers.
#pragma once

#include "ozrBluetoothStack.h"

namespace ozr {

TozrBluetoothStack* ToshibaBluetoothStack();

}  // namespace ozr
