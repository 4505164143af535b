// IrDA presence loader: follows infrared adapters.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// later presence changes are posted; answers whether the API is present now.
// Called by the API manager on its thread.
bool LoadIrDA(HWND Window);
// Frees the singleton (if any); a later LoadIrDA creates it anew.
void UnloadIrDA();

}  // namespace ozr
