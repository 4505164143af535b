#include "ozrWireless.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ozr {

namespace fs = std::filesystem;

std::string SysfsRoot() {
  const char* Root = std::getenv("TELVORA_SYSFS_ROOT");
  return Root && *Root ? Root : "/sys";
}

bool WirelessInterfacePresent(const std::string& Root) {
  std::error_code Ec;
  fs::path Base(Root);
  // A wireless PHY is listed here even before a driver made an interface of it.
  for (fs::directory_iterator It(Base / "class" / "ieee80211", Ec), End; !Ec && It != End; It.increment(Ec))
    return true;
  Ec.clear();
  for (fs::directory_iterator It(Base / "class" / "net", Ec), End; !Ec && It != End; It.increment(Ec)) {
    std::error_code Probe;
    // Interfaces are symbolic links into the device tree; exists() follows them.
    if (fs::exists(It->path() / "wireless", Probe) || fs::exists(It->path() / "phy80211", Probe)) return true;
  }
  return false;
}

}  // namespace ozr
