// RAPI presence loader: follows handhelds connected through desktop
// synchronisation (ozrRAPIABI.h). Absent on a computer without the
// synchronisation software, which on this platform means without the
// stand-ins' libraries.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// WM_OZR_KIND_CHANGED (wParam 1, the message's code for RAPI; lParam 1
// connected / 0 disconnected) is posted from the connection manager's thread
// as handhelds come and go; answers whether one is connected now. Called by
// the API manager on its thread.
bool LoadRAPI(HWND Window);
// Stops the singleton (if any): nothing is posted afterwards, and a later
// LoadRAPI creates it anew. The object itself goes when the connection
// manager lets go of it.
void UnloadRAPI();

}  // namespace ozr
