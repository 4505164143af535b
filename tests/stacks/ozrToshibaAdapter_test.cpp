// The Toshiba adapter and the stack's device operations over the Toshiba
// stand-in and the simulated world: the interface opened and closed, the
// state reports on change only, the wrappers' missing results, and the
// stack's waits, which a silent stack cannot stretch past their limits.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ozrAPI.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrBluetoothDiscovery.h"
#include "ozrErrors.h"
#include "ozrLibrary.h"
#include "ozrNotifyWindow.h"
#include "ozrTestLoop.h"
#include "ozrTestRecorder.h"
#include "ozrTestToshiba.h"
#include "ozrTestWorld.h"
#include "ozrToshiba.h"
#include "ozrToshibaAPI.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

const std::string kRadio = "(00:10:60:AA:BB:CC)";
const std::string kPocket = "(00:1A:7D:DA:71:13)";
using namespace ozr::test::toshiba;

class ToshibaAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-toshiba-adapter-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    ASSERT_NE(Library(), nullptr) << dlerror();
  }
  void TearDown() override {
    API.Unload();
    UnloadToshiba();
    Refuse(nullptr);
    Silent(false);
    SetToshibaWaitLimits(30000, 120000);
    SetLibrarySearchPath("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  void LoadWorld(bool Attached, const std::string& Inquiry = "0") {
    LoadTestWorld(R"({"radios": [{"stack": "toshiba", "address": ")" + kRadio + R"(", "attached": )" +
                      (Attached ? "true" : "false") + R"(}], "inquirySeconds": )" + Inquiry + R"(,
                      "devices": [{"address": ")" + kPocket + R"(", "name": "Pocket", "pin": "1234",
                        "services": [{"uuid": "1106", "name": "OBEX File Transfer", "channel": 10}]}]})",
                  Dir);
  }
  fs::path Dir;
  TozrAPI API;
  TozrBluetoothRadio Radio{baToshiba};
};

TEST_F(ToshibaAdapter, RefusedNotificationsCloseTheInterfaceAgain) {
  LoadWorld(true);
  Refuse("BtNotifyEvent");
  TRecorder Manager;
  EXPECT_FALSE(LoadToshiba(Manager.Window));
  EXPECT_EQ(OpenInterfaces(), 0);
  EXPECT_EQ(ToshibaTableEntries(), 0);  // the library is let go
  UnloadToshiba();
  Refuse(nullptr);
  EXPECT_TRUE(LoadToshiba(Manager.Window));
  EXPECT_EQ(OpenInterfaces(), 1);
  EXPECT_EQ(ToshibaTableEntries(), 128);
}

TEST_F(ToshibaAdapter, PresenceIsReportedOnChangeOnly) {
  LoadWorld(true);
  TRecorder Manager;
  ASSERT_TRUE(LoadToshiba(Manager.Window));
  ReportState(true);  // available again: nothing changed
  EXPECT_TRUE(Manager.Take(WM_OZR_STACK_CHANGED).empty());
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, false));
  auto Gone = Manager.Take(WM_OZR_STACK_CHANGED);
  ASSERT_EQ(Gone.size(), 1u);
  EXPECT_EQ(Gone[0].WParam, 3u);
  EXPECT_EQ(Gone[0].LParam, 0);
  ReportState(false);
  EXPECT_TRUE(Manager.Take(WM_OZR_STACK_CHANGED).empty());
  EXPECT_FALSE(LoadToshiba(Manager.Window));  // created once: the flag as last reported
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, true));
  auto Back = Manager.Take(WM_OZR_STACK_CHANGED);
  ASSERT_EQ(Back.size(), 1u);
  EXPECT_EQ(Back[0].LParam, 1);
}

TEST_F(ToshibaAdapter, UnloadClosesTheInterfaceBeforeTheWindowAndReportsNothing) {
  LoadWorld(false);
  TRecorder Manager;
  EXPECT_FALSE(LoadToshiba(Manager.Window));  // open, but no local device
  EXPECT_EQ(OpenInterfaces(), 1);
  UnloadToshiba();
  EXPECT_EQ(OpenInterfaces(), 0);
  EXPECT_TRUE(ClosedWithWindow());
  ReportState(true);
  EXPECT_TRUE(Manager.Take(WM_OZR_STACK_CHANGED).empty());
}

// Without a bound library every wrapper answers 0 without calling anything.
TEST_F(ToshibaAdapter, MissingEntryPointsAnswerZero) {
  TRecorder Window;
  const uint8_t Address[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
  uint8_t Buffer[tb::BT_NAME_SIZE] = {};
  tb::BT_STATUS Status = 0;
  void* List = nullptr;
  uint32_t Count = 7;
  uint16_t Handle = 0;
  const std::function<int64_t()> Calls[] = {
      [&] { return BtOpenAPI(Window.Window, tb::TOSHIBA_APPLICATION_NAME, &Status); },
      [&] { return BtNotifyEvent(tb::BT_EVENT_STACK_STATE, &Status, Window.Window, WM_USER + 2); },
      [&] { return BtGetLocalInfo2(Buffer, &Status); },
      [&] { return BtGetRemoteName(Address, Buffer, &Status); },
      [&] { return BtGetRemoteDeviceList2(8, Buffer, &Count, &List, &Status); },
      [&] { return BtDiscoverRemoteDevice2(&List, 0, &Status, Window.Window, WM_OZR_TOSHIBA_DISCOVERY, 0); },
      [&] { return BtConnectSDP(Address, &Handle, &Status, Window.Window, WM_USER + 9, 0); },
      [&] { return BtCreateCOMM("COM40", 0, 0, &Status); },
      [&] { return BtConnectCOMM2("COM40", Address, 10, 3, &Handle, 1, &Status, Window.Window, WM_USER + 18, 0); },
      [&] { return static_cast<int64_t>(BtMemSize(Buffer)); },
  };
  for (const auto& Call : Calls) EXPECT_EQ(Call(), 0);
  BtMemFree(Buffer);  // does nothing
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(Count, 7u);
}

// A stack that takes the calls and never reports: each wait ends at its limit.
TEST_F(ToshibaAdapter, ASilentStackCannotHoldPairingOrASearch) {
  LoadWorld(true);
  ASSERT_EQ(API.Load(), 0);
  ASSERT_TRUE(BluetoothAPIAvailable(baToshiba));
  SetToshibaWaitLimits(200, 300);
  const int Blocks = LiveBlocks();
  Silent(true);
  TozrBluetoothDevice Pocket;
  Pocket.SetAddress(kPocket);
  EXPECT_EQ(Pocket.Pair(&Radio, "1234"), OZR_ERROR_TIMEOUT);
  TozrBluetoothServices Services;
  Services.Add(new TozrBluetoothService);
  EXPECT_EQ(Pocket.EnumServices(&Radio, &Services, nullptr), OZR_ERROR_TIMEOUT);
  EXPECT_EQ(Services.Count(), 1);  // kept on failure
  Silent(false);
  EXPECT_EQ(LiveBlocks(), Blocks);
  // The stack answers again: the same calls go through.
  EXPECT_EQ(Pocket.Pair(&Radio, "1234"), 0);
  ASSERT_EQ(Pocket.EnumServices(&Radio, &Services, nullptr), 0);
  ASSERT_EQ(Services.Count(), 1);
  EXPECT_EQ(Services.Items(0)->Channel(), 10);
  EXPECT_EQ(Services.Items(0)->Name(), "OBEX File Transfer");
  EXPECT_EQ(LiveBlocks(), Blocks);  // every list, pattern and record handed back
}

// Every list, pattern and record the stack hands out goes back to it.
TEST_F(ToshibaAdapter, EveryBlockOfTheStackIsHandedBack) {
  LoadWorld(true);
  ASSERT_EQ(API.Load(), 0);
  const int Blocks = LiveBlocks();
  TozrBluetoothDevice Pocket;
  Pocket.SetAddress(kPocket);
  std::string Name;
  bool Paired = true;
  ASSERT_EQ(Pocket.GetName(&Radio, Name), 0);
  EXPECT_EQ(Name, "Pocket");
  ASSERT_EQ(Pocket.GetPaired(&Radio, Paired), 0);
  EXPECT_FALSE(Paired);
  ASSERT_EQ(Pocket.Pair(&Radio, "1234"), 0);
  ASSERT_EQ(Pocket.GetPaired(&Radio, Paired), 0);
  EXPECT_TRUE(Paired);
  TozrBluetoothServices Services;
  const TGUID Missing = ShortUUID(0x1104);
  ASSERT_EQ(Pocket.EnumServices(&Radio, &Services, &Missing), 0);
  EXPECT_EQ(Services.Count(), 0);
  TozrBluetoothDiscovery Discovery;
  int Found = -1;
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* D) { Found = D ? D->Count() : -2; };
  ASSERT_EQ(Discovery.Discover(&Radio, 10), 0);
  ASSERT_TRUE(RunUntil([&] { return Found != -1; }));
  EXPECT_EQ(Found, 1);
  API.Unload();  // the worker has handed its list back once the unload waited for it
  EXPECT_EQ(LiveBlocks(), Blocks);
}

TEST_F(ToshibaAdapter, UnloadingDuringADiscoveryEndsIt) {
  LoadWorld(true, "30");
  ASSERT_EQ(API.Load(), 0);
  TozrBluetoothDiscovery Discovery;
  std::vector<int> Completions;
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* D) {
    Completions.push_back(D ? D->Count() : -1);
  };
  ASSERT_EQ(Discovery.Discover(&Radio, 10), 0);
  RunUntil([] { return false; }, 50);
  API.Unload();  // the stack's inquiry lasts 30 s; the unload does not wait for it
  EXPECT_EQ(Completions, std::vector<int>{-1});
}

// Not even when the stack stays silent after it is told to stop: the worker
// would wait 10 inquiry units and the search limit for its end report.
TEST_F(ToshibaAdapter, UnloadingDuringADiscoveryOfASilentStackEndsIt) {
  LoadWorld(true, "30");
  ASSERT_EQ(API.Load(), 0);
  Silent(true);
  TozrBluetoothDiscovery Discovery;
  std::vector<int> Completions;
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* D) {
    Completions.push_back(D ? D->Count() : -1);
  };
  ASSERT_EQ(Discovery.Discover(&Radio, 10), 0);
  RunUntil([] { return false; }, 50);
  const auto Start = std::chrono::steady_clock::now();
  API.Unload();
  // Ended, not run out: the worker's own limit is 10 x 1.28 s + 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
  EXPECT_EQ(Completions, std::vector<int>{-1});
}

}  // namespace
