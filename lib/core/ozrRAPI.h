// RAPI presence loader: follows handhelds connected through desktop synchronisation.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// later presence changes are posted; answers whether the API is present now.
// Called by the API manager on its thread.
bool LoadRAPI(HWND Window);
// Frees the singleton (if any); a later LoadRAPI creates it anew.
void UnloadRAPI();

}  // namespace ozr
