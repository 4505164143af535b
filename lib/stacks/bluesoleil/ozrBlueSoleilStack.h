// Internal: the BlueSoleil stack's device operations, discovery and
// authenticator hooks (TozrBluetoothStack), through the libraries' wrappers:
// the SDK while BlueSoleilSDKReady(), the function library otherwise.
#pragma once

#include "ozrBluetoothStack.h"

namespace ozr {

TozrBluetoothStack* BlueSoleilBluetoothStack();

}  // namespace ozr
