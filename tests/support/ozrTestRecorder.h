// A window of the calling thread that records the library messages it gets,
// for tests that look at what a stack or adapter posted or sent to it.
#pragma once

#include <vector>

#include "ozrNotifyWindow.h"
#include "ozrWindows.h"

namespace ozr::test {

class TRecorder : public TozrWindowOwner {
 public:
  TRecorder() : Window(CreateNotifyWindow(this)) {}
  ~TRecorder() override { DestroyNotifyWindow(Window); }
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override {
    if (Msg >= WM_USER) Got.push_back({Window, Msg, WParam, LParam});
  }
  // Messages of one number, after the loop has run; the record starts again.
  std::vector<TozrMessage> Take(UINT Msg) {
    ProcessMessages();
    std::vector<TozrMessage> Found;
    for (const auto& M : Got)
      if (M.Msg == Msg) Found.push_back(M);
    Got.clear();
    return Found;
  }
  HWND Window;
  std::vector<TozrMessage> Got;
};

}  // namespace ozr::test
