#include "ozrWlan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ozrAPI.h"
#include "ozrAPIProviders.h"
#include "ozrWireless.h"

using namespace ozr;
namespace fs = std::filesystem;

namespace {

// A sysfs root of the test's own, laid out as the kernel lays it out.
class SysfsFolder {
 public:
  explicit SysfsFolder(const std::string& Name)
      : FRoot(fs::temp_directory_path() / ("ozr-sysfs-" + Name + "-" + std::to_string(getpid()))) {
    fs::remove_all(FRoot);
    fs::create_directories(FRoot);
  }
  ~SysfsFolder() { fs::remove_all(FRoot); }
  // Makes Path (relative to the root) a folder; "a -> b" makes a a link to b.
  void Add(const std::string& Entry) {
    auto Arrow = Entry.find(" -> ");
    if (Arrow == std::string::npos) {
      fs::create_directories(FRoot / Entry);
      return;
    }
    fs::path Link = FRoot / Entry.substr(0, Arrow);
    fs::create_directories(Link.parent_path());
    fs::create_directory_symlink(FRoot / Entry.substr(Arrow + 4), Link);
  }
  std::string Root() const { return FRoot.string(); }

 private:
  fs::path FRoot;
};

struct TLayout {
  const char* Name;
  std::vector<std::string> Entries;
  bool Present;
};

const TLayout kLayouts[] = {
    {"empty", {}, false},
    {"wired only", {"class/net/lo", "class/net/eth0/device", "class/ieee80211"}, false},
    {"phy without interface", {"class/ieee80211/phy0"}, true},
    {"interface with wireless entry", {"class/net/wlan0/wireless"}, true},
    // Interfaces are links into the device tree; a switched-off card is listed all the same.
    {"linked interface with phy80211",
     {"devices/pci0000:00/net/wlp2s0/phy80211", "class/net/wlp2s0 -> devices/pci0000:00/net/wlp2s0"},
     true},
    {"similar names only", {"class/net/eth0/phy", "class/net/eth0/wireless_stats"}, false},
};

}  // namespace

TEST(WirelessPresence, TableOfSysfsLayouts) {
  for (const TLayout& L : kLayouts) {
    SysfsFolder Sysfs("layout");
    for (const std::string& E : L.Entries) Sysfs.Add(E);
    EXPECT_EQ(WirelessInterfacePresent(Sysfs.Root()), L.Present) << L.Name;
  }
  EXPECT_FALSE(WirelessInterfacePresent("/nonexistent-sysfs-root")) << "no sysfs at all";
}

TEST(WirelessPresence, RootFromEnvironmentDefaultsToSys) {
  unsetenv("TELVORA_SYSFS_ROOT");
  EXPECT_EQ(SysfsRoot(), "/sys");
  setenv("TELVORA_SYSFS_ROOT", "", 1);
  EXPECT_EQ(SysfsRoot(), "/sys");
  setenv("TELVORA_SYSFS_ROOT", "/tmp/elsewhere", 1);
  EXPECT_EQ(SysfsRoot(), "/tmp/elsewhere");
  unsetenv("TELVORA_SYSFS_ROOT");
}

// Through the API manager: the kind follows the interface, read once per load.
TEST(WirelessPresence, ManagerReportsWiFiReadOncePerLoad) {
  SetAPIProviders(DefaultAPIProviders());
  SysfsFolder Sysfs("manager");
  setenv("TELVORA_SYSFS_ROOT", Sysfs.Root().c_str(), 1);
  {
    TozrAPI API;
    ASSERT_EQ(API.Load(), 0);
    EXPECT_FALSE(APIKindAvailable(akWiFi));
    Sysfs.Add("class/net/wlan0/wireless");
    ProcessMessages();
    EXPECT_FALSE(APIKindAvailable(akWiFi)) << "the answer holds for the load";
    EXPECT_EQ(API.Unload(), 0);
    ASSERT_EQ(API.Load(), 0);
    EXPECT_TRUE(APIKindAvailable(akWiFi)) << "a new load reads again";
    EXPECT_EQ(API.APIKinds() & (1u << akWiFi), 1u << akWiFi);
  }
  unsetenv("TELVORA_SYSFS_ROOT");
}
