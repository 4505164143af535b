// BlueSoleil stack adapter: binds the stack's libraries and polls their readiness.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// later presence changes are posted; answers whether the API is present now.
// Called by the API manager on its thread.
bool LoadBlueSoleil(HWND Window);
// Frees the singleton (if any); a later LoadBlueSoleil creates it anew.
void UnloadBlueSoleil();

}  // namespace ozr
