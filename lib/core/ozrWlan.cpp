#include "ozrWlan.h"

#include <memory>

#include "ozrWireless.h"

namespace ozr {

namespace {

// This platform has no wireless LAN service library to open: the service
// "answers" exactly when the kernel lists a wireless interface. The answer is
// read once per load and never reported later, as the service's would be.
class TozrWiFiLoader {
 public:
  // Window would only be told of changes, and there are none to tell.
  explicit TozrWiFiLoader(HWND) : FPresent(WirelessInterfacePresent(SysfsRoot())) {}
  bool Present() const { return FPresent; }

 private:
  const bool FPresent;
};

std::unique_ptr<TozrWiFiLoader> gWiFi;

}  // namespace

bool LoadWiFi(HWND Window) {
  if (!gWiFi) gWiFi = std::make_unique<TozrWiFiLoader>(Window);
  return gWiFi->Present();
}

void UnloadWiFi() { gWiFi.reset(); }

}  // namespace ozr
