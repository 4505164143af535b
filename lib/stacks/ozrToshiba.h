// Toshiba stack adapter: opens the stack's interface under the application's
// name, registers its window for the stack's state reports and follows them.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// later presence changes are posted (only when the stack's state changes);
// answers whether the stack's local device is available. Called by the API
// manager on its thread.
bool LoadToshiba(HWND Window);
// Closes the interface and frees the singleton (if any); a later LoadToshiba
// creates it anew.
void UnloadToshiba();

}  // namespace ozr
