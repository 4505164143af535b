/*
 * Keeps one process-wide table of windows and the interface class each asked for, and sends every
 * matching window a message when a device comes or goes. Class texts are stored and looked up in
 * upper case, so a plain comparison ignores case. One mutex guards the table and the handle
 * counter.
 */
#include "ozrDeviceNotify.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <vector>

namespace ozr {

namespace {

struct Registration {
  HWND Window;
  std::string ClassGuid;
};

std::mutex gMutex;
std::map<HDEVNOTIFY, Registration> gRegistrations;
// Starts at 1, as 0 reports a failed registration.
HDEVNOTIFY gNext = 1;

std::string Upper(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return std::toupper(C); });
  return S;
}

}  // namespace

bool SameInterfaceClass(const std::string& A, const std::string& B) { return Upper(A) == Upper(B); }

HDEVNOTIFY RegisterDeviceNotification(HWND Window, const std::string& InterfaceClassGuid) {
  if (!IsWindow(Window)) return 0;
  std::lock_guard Lock(gMutex);
  HDEVNOTIFY Handle = gNext++;
  gRegistrations[Handle] = Registration{Window, Upper(InterfaceClassGuid)};
  return Handle;
}

bool UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  std::lock_guard Lock(gMutex);
  return gRegistrations.erase(Handle) > 0;
}

void BroadcastDeviceChange(bool Arrival, const std::string& InterfaceClassGuid, const std::string& DevicePath) {
  std::vector<HWND> Targets;
  std::string Guid = Upper(InterfaceClassGuid);
  {
    std::lock_guard Lock(gMutex);
    for (auto& [Handle, R] : gRegistrations)
      if (R.ClassGuid == Guid) Targets.push_back(R.Window);
  }
  // Sent outside the lock: handlers may register or unregister.
  TozrDeviceInterface Info{InterfaceClassGuid, DevicePath};
  // Works from a snapshot: a window registered twice for the class gets the message twice, and one
  // unregistered since the snapshot is still sent it.
  for (HWND W : Targets)
    SendMessage(W, WM_DEVICECHANGE, Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                reinterpret_cast<LPARAM>(&Info));
}

}  // namespace ozr
