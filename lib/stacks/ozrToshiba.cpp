#include "ozrToshiba.h"

#include <memory>

namespace ozr {

namespace {

// The stack's library is not bound yet: absent until the adapter is built.
class TToshibaPresence {
 public:
  explicit TToshibaPresence(HWND Window) : FWindow(Window) {}
  bool Present() const { return false; }
  HWND Window() const { return FWindow; }

 private:
  HWND FWindow;
};

std::unique_ptr<TToshibaPresence> gToshiba;

}  // namespace

bool LoadToshiba(HWND Window) {
  if (!gToshiba) gToshiba = std::make_unique<TToshibaPresence>(Window);
  return gToshiba->Present();
}

void UnloadToshiba() { gToshiba.reset(); }

}  // namespace ozr
