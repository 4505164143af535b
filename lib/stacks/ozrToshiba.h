// Toshiba stack adapter: binds the stack's library and follows its presence.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// later presence changes are posted; answers whether the API is present now.
// Called by the API manager on its thread.
bool LoadToshiba(HWND Window);
// Frees the singleton (if any); a later LoadToshiba creates it anew.
void UnloadToshiba();

}  // namespace ozr
