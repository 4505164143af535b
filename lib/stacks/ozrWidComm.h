// WidComm stack adapter: binds the bridge library and follows the stack.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// later presence changes are posted; answers whether the API is present now.
// Called by the API manager on its thread.
bool LoadWidComm(HWND Window);
// Frees the singleton (if any); a later LoadWidComm creates it anew.
void UnloadWidComm();

}  // namespace ozr
