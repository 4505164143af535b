#include "ozrWidComm.h"

#include <memory>

namespace ozr {

namespace {

// The stack's library is not bound yet: absent until the adapter is built.
class TWidCommPresence {
 public:
  explicit TWidCommPresence(HWND Window) : FWindow(Window) {}
  bool Present() const { return false; }
  HWND Window() const { return FWindow; }

 private:
  HWND FWindow;
};

std::unique_ptr<TWidCommPresence> gWidComm;

}  // namespace

bool LoadWidComm(HWND Window) {
  if (!gWidComm) gWidComm = std::make_unique<TWidCommPresence>(Window);
  return gWidComm->Present();
}

void UnloadWidComm() { gWidComm.reset(); }

}  // namespace ozr
