#include "ozrWlan.h"

#include <memory>

namespace ozr {

namespace {

// The wireless LAN service is not probed on this platform yet: absent.
class TWiFiPresence {
 public:
  explicit TWiFiPresence(HWND Window) : FWindow(Window) {}
  bool Present() const { return false; }
  HWND Window() const { return FWindow; }

 private:
  HWND FWindow;
};

std::unique_ptr<TWiFiPresence> gWiFi;

}  // namespace

bool LoadWiFi(HWND Window) {
  if (!gWiFi) gWiFi = std::make_unique<TWiFiPresence>(Window);
  return gWiFi->Present();
}

void UnloadWiFi() { gWiFi.reset(); }

}  // namespace ozr
