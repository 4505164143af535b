// BlueZ stack adapter: follows bluetoothd on the system D-Bus.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// What the BlueZ stack needs and, while it is absent, which of it is missing as far as
// the library can tell, in the order it is looked for.
enum TozrBlueZState : int {
  bzNotLoaded,     // the API manager has not loaded the stack's adapter
  bzNoSystemBus,   // no system D-Bus to reach bluetoothd on
  bzNoDaemon,      // no bluetoothd on the bus (or it does not answer)
  bzAccessDenied,  // the bus refuses this user's calls to bluetoothd
  bzNoAdapter,     // bluetoothd has no adapter
  bzAdapterOff,    // bluetoothd's adapters are all powered off
  bzPresent,       // bluetoothd with a powered adapter: the stack is present
};

// The loaded adapter's latest knowledge of the above. Any thread.
TozrBlueZState BlueZState();

// Creates the unit's singleton on first call and remembers Window, to which
// later presence changes are posted; answers whether bluetoothd runs with a
// powered adapter now. Called by the API manager on its thread.
bool LoadBlueZ(HWND Window);
// Frees the singleton (if any); a later LoadBlueZ creates it anew.
void UnloadBlueZ();

}  // namespace ozr
