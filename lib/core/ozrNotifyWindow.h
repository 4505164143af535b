// The notification-window convention shared by library objects.
//
// An owner creates a message-only window on its own thread, stores itself in
// the window's user-data slot and installs a procedure that hands every
// message to the owner found there, then to DefWindowProc. The owner clears
// the slot before destroying the window.
#pragma once

#include "ozrWindows.h"

namespace ozr {

// Owners implement this to receive their window's messages.
class TozrWindowOwner {
 public:
  virtual ~TozrWindowOwner() = default;
  virtual void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) = 0;
};

// Creates the window with Owner in its slot; NullWindow when out of resources.
// Call on the owning thread.
HWND CreateNotifyWindow(TozrWindowOwner* Owner);
// Clears the slot, then destroys the window; sets Window to NullWindow.
void DestroyNotifyWindow(HWND& Window);

}  // namespace ozr
