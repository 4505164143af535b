#include "ozrIrDA.h"

#include <memory>

namespace ozr {

namespace {

// Infrared adapters are not detected on this platform yet: absent.
class TIrDAPresence {
 public:
  explicit TIrDAPresence(HWND Window) : FWindow(Window) {}
  bool Present() const { return false; }
  HWND Window() const { return FWindow; }

 private:
  HWND FWindow;
};

std::unique_ptr<TIrDAPresence> gIrDA;

}  // namespace

bool LoadIrDA(HWND Window) {
  if (!gIrDA) gIrDA = std::make_unique<TIrDAPresence>(Window);
  return gIrDA->Present();
}

void UnloadIrDA() { gIrDA.reset(); }

}  // namespace ozr
