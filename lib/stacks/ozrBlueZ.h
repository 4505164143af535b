// BlueZ stack adapter: follows bluetoothd on the system D-Bus.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// later presence changes are posted; answers whether bluetoothd runs with a
// powered adapter now. Called by the API manager on its thread.
bool LoadBlueZ(HWND Window);
// Frees the singleton (if any); a later LoadBlueZ creates it anew.
void UnloadBlueZ();

}  // namespace ozr
