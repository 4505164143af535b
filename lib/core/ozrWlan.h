// WiFi presence loader: whether the wireless LAN service answers; here,
// whether the computer has a wireless interface (ozrWireless.h), switched on
// or off. The answer holds until the next load; nothing is posted later.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call, reading the sysfs root
// (TELVORA_SYSFS_ROOT, default /sys) once; answers whether the API is
// present. Called by the API manager on its thread.
bool LoadWiFi(HWND Window);
// Frees the singleton (if any); a later LoadWiFi creates it anew.
void UnloadWiFi();

}  // namespace ozr
