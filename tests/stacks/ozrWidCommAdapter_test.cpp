// The WidComm adapter over the WidComm stand-in and the simulated world: the
// probe library, readiness asked on every load, the client count and its idle
// report, the wrappers' missing results, and the API manager's reload that
// waits for the bridge's last client.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ozrAPI.h"
#include "ozrErrors.h"
#include "ozrLibrary.h"
#include "ozrNotifyWindow.h"
#include "ozrTestRecorder.h"
#include "ozrTestWorld.h"
#include "ozrWidComm.h"
#include "ozrWidCommAPI.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

const std::string kRadio = "(00:10:60:AA:BB:CC)";
const std::string kBridgeOnly = OZR_BRIDGE_ONLY_DIR "/libozr-ozr2wbt.so";

class WidCommAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-widcomm-adapter-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
  }
  void TearDown() override {
    UnloadWidComm();
    SetLibrarySearchPath("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  void LoadWorld(bool Attached) {
    LoadTestWorld(R"({"radios": [{"stack": "widcomm", "address": ")" + kRadio + R"(", "attached": )" +
                      (Attached ? "true" : "false") + "}]}",
                  Dir);
  }
  fs::path Dir;
};

TEST_F(WidCommAdapter, WithoutTheStacksProbeLibraryTheBridgeIsNeverLoaded) {
  LoadWorld(true);
  SetLibrarySearchPath(OZR_BRIDGE_ONLY_DIR);  // the bridge is there, the stack's own library is not
  TRecorder Manager;
  EXPECT_FALSE(LoadWidComm(Manager.Window));
  EXPECT_EQ(dlopen(kBridgeOnly.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(WD_IsDeviceReady(), 0);  // nothing bound
}

TEST_F(WidCommAdapter, ReadinessIsAskedOnEveryLoadWithoutAReload) {
  LoadWorld(false);
  TRecorder First, Second;
  EXPECT_FALSE(LoadWidComm(First.Window));  // installed, no radio: the adapter stays
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, true));
  auto Arrived = First.Take(WM_OZR_STACK_CHANGED);
  ASSERT_EQ(Arrived.size(), 1u);
  EXPECT_EQ(Arrived[0].WParam, 4u);
  EXPECT_EQ(Arrived[0].LParam, 1);
  EXPECT_TRUE(LoadWidComm(Second.Window));
  // Nothing was created again: the bridge still reports to the first window.
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, false));
  auto Gone = First.Take(WM_OZR_STACK_CHANGED);
  ASSERT_EQ(Gone.size(), 1u);
  EXPECT_EQ(Gone[0].LParam, 0);
  EXPECT_TRUE(Second.Take(WM_OZR_STACK_CHANGED).empty());
  EXPECT_FALSE(LoadWidComm(Second.Window));
}

TEST_F(WidCommAdapter, TheLastReleasedClientPostsIdleOnce) {
  LoadWorld(true);
  TRecorder Manager, Connection, Authenticator;
  ASSERT_TRUE(LoadWidComm(Manager.Window));
  EXPECT_EQ(WD_CreateRfCommClient(NullWindow), 0u);  // a failed creation does not count
  const wd::WD_HANDLE A = WD_CreateRfCommClient(Connection.Window);
  const wd::WD_HANDLE B = WD_CreateRfCommClient(Connection.Window);
  ASSERT_NE(A, 0u);
  ASSERT_NE(B, 0u);
  ASSERT_NE(WD_SetAuthHandler(Authenticator.Window), 0);
  WD_DestroyRfCommClient(A);
  WD_RemoveAuthHandler(0);
  EXPECT_TRUE(Manager.Take(WM_OZR_WIDCOMM_IDLE).empty());
  WD_DestroyRfCommClient(B);
  auto Idle = Manager.Take(WM_OZR_WIDCOMM_IDLE);
  ASSERT_EQ(Idle.size(), 1u);
  EXPECT_EQ(Idle[0].WParam, 0u);
  EXPECT_EQ(Idle[0].LParam, 0);
}

// Without a bound bridge every wrapper answers its fixed result and counts nothing.
TEST_F(WidCommAdapter, MissingEntryPointsAnswerTheirFixedResults) {
  TRecorder Manager, Window;
  const uint8_t Address[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
  uint8_t Buffer[wd::WD_SERVICES_BUFFER_SIZE] = {};
  wd::WD_BOOL Bonded = 7;
  struct Case {
    const char* Name;
    std::function<int64_t()> Call;
    int64_t Missing;
  };
  const Case Cases[] = {
      {"Init", [&] { return WD_Init(Manager.Window, u"6.7.7.0"); }, 0},
      {"IsDeviceReady", [] { return WD_IsDeviceReady(); }, 0},
      {"BondQuery", [&] { return WD_BondQuery(Address, &Bonded); }, OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE},
      {"Bond", [&] { return WD_Bond(Address, "1234"); }, OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE},
      {"Discovery", [&] { return WD_Discovery(Window.Window); }, OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE},
      {"GetRemoteDeviceName", [&] { return WD_GetRemoteDeviceName(Address, Buffer); }, 0},
      {"EnumServices", [&] { return WD_EnumServices(Address, nullptr, Buffer); }, 0},
      {"CreateRfCommClient", [&] { return static_cast<int64_t>(WD_CreateRfCommClient(Window.Window)); }, 0},
      {"OpenRfCommClient",
       [&] { return WD_OpenRfCommClient(1, Address, 10, wd::WD_GUID{}, "", wd::WD_TRUE, 0); },
       OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE},
      {"WriteRfCommClient", [&] { return WD_WriteRfCommClient(1, "x", 1); }, 0},
      {"SetAuthHandler", [&] { return WD_SetAuthHandler(Window.Window); }, 0},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    EXPECT_EQ(K.Call(), K.Missing);
  }
  EXPECT_EQ(Bonded, 7);
  // Missing destroy and remove: nothing is released, so nothing is reported.
  LoadWidComm(Manager.Window);
  UnloadWidComm();
  WD_DestroyRfCommClient(1);
  WD_RemoveAuthHandler(0);
  WD_Terminate(0);
  WD_CloseRfCommClient(1);
  EXPECT_TRUE(Manager.Take(WM_OZR_WIDCOMM_IDLE).empty());
}

// The stack goes away while a client is open: the manager drops the stack at
// once but reloads the adapter only when the bridge's last client is gone.
TEST_F(WidCommAdapter, TheReloadWaitsForTheLastClient) {
  LoadWorld(true);
  TozrAPI API;
  ASSERT_EQ(API.Load(), 0);
  ASSERT_TRUE(BluetoothAPIAvailable(baWidComm));
  TRecorder Connection;
  const wd::WD_HANDLE Client = WD_CreateRfCommClient(Connection.Window);
  ASSERT_NE(Client, 0u);
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, false));
  ProcessMessages();
  EXPECT_FALSE(BluetoothAPIAvailable(baWidComm));
  EXPECT_TRUE(API.WidCommPending());
  // A radio back before the reload counts at once: the adapter is still the old one.
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, true));
  ProcessMessages();
  EXPECT_TRUE(BluetoothAPIAvailable(baWidComm));
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, false));
  ProcessMessages();
  EXPECT_TRUE(API.WidCommPending());
  WD_DestroyRfCommClient(Client);
  ProcessMessages();
  EXPECT_FALSE(API.WidCommPending());
  EXPECT_FALSE(BluetoothAPIAvailable(baWidComm));
  // The reloaded adapter follows the stack as the first did.
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, true));
  ProcessMessages();
  EXPECT_TRUE(BluetoothAPIAvailable(baWidComm));
  API.Unload();
}

}  // namespace
