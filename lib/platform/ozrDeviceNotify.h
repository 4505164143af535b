// Device-interface change notifications (arrival and removal of a device of
// an interface class, such as a Bluetooth radio).
#pragma once

#include <cstdint>
#include <string>

#include "ozrWindows.h"

namespace ozr {

constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

// What lParam of WM_DEVICECHANGE points to; valid only during the handler.
struct TozrDeviceInterface {
  std::string ClassGuid;   // the interface class, e.g. "{0850302A-B344-4FDA-9BE9-90576B8D46F0}"
  std::string DevicePath;
};

using HDEVNOTIFY = uintptr_t;

// Whether two interface class texts name the same class (letter case aside),
// as a handler compares the class a notification carries with its own.
bool SameInterfaceClass(const std::string& A, const std::string& B);

// Window receives WM_DEVICECHANGE for devices of InterfaceClassGuid (compared
// without regard to case). Any thread. Returns 0 if Window does not exist.
HDEVNOTIFY RegisterDeviceNotification(HWND Window, const std::string& InterfaceClassGuid);
bool UnregisterDeviceNotification(HDEVNOTIFY Handle);

// Reports a change to every registered window, sending WM_DEVICECHANGE with
// wParam DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE. Called by whatever
// watches devices (the simulated world's radios). Any thread; blocks until
// each window's owner has handled it.
void BroadcastDeviceChange(bool Arrival, const std::string& InterfaceClassGuid, const std::string& DevicePath);

}  // namespace ozr
