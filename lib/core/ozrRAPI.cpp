#include "ozrRAPI.h"

#include <memory>

namespace ozr {

namespace {

// Desktop synchronisation does not exist on this platform: absent.
class TRAPIPresence {
 public:
  explicit TRAPIPresence(HWND Window) : FWindow(Window) {}
  bool Present() const { return false; }
  HWND Window() const { return FWindow; }

 private:
  HWND FWindow;
};

std::unique_ptr<TRAPIPresence> gRAPI;

}  // namespace

bool LoadRAPI(HWND Window) {
  if (!gRAPI) gRAPI = std::make_unique<TRAPIPresence>(Window);
  return gRAPI->Present();
}

void UnloadRAPI() { gRAPI.reset(); }

}  // namespace ozr
