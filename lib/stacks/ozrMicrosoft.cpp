#include "ozrMicrosoft.h"

#include <memory>

namespace ozr {

namespace {

// The stack's library is not bound yet: absent until the adapter is built.
class TMicrosoftPresence {
 public:
  explicit TMicrosoftPresence(HWND Window) : FWindow(Window) {}
  bool Present() const { return false; }
  HWND Window() const { return FWindow; }

 private:
  HWND FWindow;
};

std::unique_ptr<TMicrosoftPresence> gMicrosoft;

}  // namespace

bool LoadMicrosoft(HWND Window) {
  if (!gMicrosoft) gMicrosoft = std::make_unique<TMicrosoftPresence>(Window);
  return gMicrosoft->Present();
}

void UnloadMicrosoft() { gMicrosoft.reset(); }

}  // namespace ozr
