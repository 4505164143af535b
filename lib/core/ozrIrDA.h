// IrDA presence loader: whether an infrared adapter is installed, following
// adapters as they are plugged in and out; and the IrDA sockets' provider.
#pragma once

#include "ozrWindows.h"
#include "ozrWinsock.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// WM_OZR_KIND_CHANGED (akIrDA, 1 present / 0 absent) is posted on every USB
// device arrival or removal; answers whether an adapter is present now.
// Called by the API manager on its thread.
bool LoadIrDA(HWND Window);
// Frees the singleton (if any); a later LoadIrDA creates it anew.
void UnloadIrDA();

// The provider of AF_IRDA sockets: the infrared library's, bound while the
// loader exists (from LoadIrDA to UnloadIrDA); its calls fail otherwise.
win::TozrWinsock& IrDAWinsock();

}  // namespace ozr
