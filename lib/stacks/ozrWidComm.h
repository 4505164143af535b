// WidComm stack adapter: binds the bridge library and follows the stack.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// the bridge posts later presence changes and the unit its idle report;
// answers whether the stack is usable now, asking the bridge on every call.
// Called by the API manager on its thread.
bool LoadWidComm(HWND Window);
// Frees the singleton (if any) and forgets the window; a later LoadWidComm
// creates it anew.
void UnloadWidComm();

// The count of the bridge's client objects (RFCOMM clients, the PIN
// handler) that are open, and of its service look-ups under way. Release posts WM_OZR_WIDCOMM_IDLE to the API
// manager's window when the count falls to 0, so that a reload the manager
// keeps pending happens only once nothing uses the bridge. Any thread.
void WidCommAddRef();
void WidCommRelease();

}  // namespace ozr
