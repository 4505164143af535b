// Whether the computer has a wireless LAN interface, as the kernel lists its
// devices in sysfs. This platform's counterpart of asking the wireless LAN
// service: an interface counts whether or not it is switched off.
#pragma once

#include <string>

namespace ozr {

// The sysfs root the check reads: TELVORA_SYSFS_ROOT when set and not empty,
// else "/sys". Any thread.
std::string SysfsRoot();

// True when Root has an entry under class/ieee80211 (a wireless PHY), or a
// network interface under class/net with a "wireless" or "phy80211" entry.
// A root that is missing or unreadable answers false. Any thread.
bool WirelessInterfacePresent(const std::string& Root);

}  // namespace ozr
