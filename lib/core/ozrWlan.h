// WiFi presence loader: whether the wireless LAN service answers.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// later presence changes are posted; answers whether the API is present now.
// Called by the API manager on its thread.
bool LoadWiFi(HWND Window);
// Frees the singleton (if any); a later LoadWiFi creates it anew.
void UnloadWiFi();

}  // namespace ozr
