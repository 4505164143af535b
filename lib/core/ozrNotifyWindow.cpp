/*
 * Ties a message-only window to its owner through the user-data slot, from creation to
 * destruction.
 */
#include "ozrNotifyWindow.h"

namespace ozr {

namespace {

LRESULT NotifyWindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (auto* Owner = static_cast<TozrWindowOwner*>(GetWindowUserData(Window))) Owner->WndProc(Msg, WParam, LParam);
  return DefWindowProc(Window, Msg, WParam, LParam);
}

}  // namespace

HWND CreateNotifyWindow(TozrWindowOwner* Owner) {
  HWND Window = CreateMessageWindow();
  if (Window == NullWindow) return NullWindow;
  SetWindowUserData(Window, Owner);
  SetWindowProc(Window, NotifyWindowProc);
  return Window;
}

void DestroyNotifyWindow(HWND& Window) {
  if (Window == NullWindow) return;
  // With the slot empty, messages that still arrive during destruction go to DefWindowProc alone
  // and not to the owner.
  SetWindowUserData(Window, nullptr);
  DestroyWindow(Window);
  Window = NullWindow;
}

}  // namespace ozr
