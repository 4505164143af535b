#include "ozrBlueSoleil.h"

#include <memory>

namespace ozr {

namespace {

// The stack's library is not bound yet: absent until the adapter is built.
class TBlueSoleilPresence {
 public:
  explicit TBlueSoleilPresence(HWND Window) : FWindow(Window) {}
  bool Present() const { return false; }
  HWND Window() const { return FWindow; }

 private:
  HWND FWindow;
};

std::unique_ptr<TBlueSoleilPresence> gBlueSoleil;

}  // namespace

bool LoadBlueSoleil(HWND Window) {
  if (!gBlueSoleil) gBlueSoleil = std::make_unique<TBlueSoleilPresence>(Window);
  return gBlueSoleil->Present();
}

void UnloadBlueSoleil() { gBlueSoleil.reset(); }

}  // namespace ozr
