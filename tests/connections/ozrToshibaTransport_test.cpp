// The Toshiba transport over the Toshiba stand-in and the simulated world:
// the COM connect's failures, pairing on the way, Disconnect at each stage
// (also from inside the steps that hand the owning thread's messages out),
// and the port's lost link.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ozrAPI.h"
#include "ozrAuthenticator.h"
#include "ozrBluetoothAddress.h"
#include "ozrConnections.h"
#include "ozrLibrary.h"
#include "ozrNotifyWindow.h"
#include "ozrTestLoop.h"
#include "ozrTestToshiba.h"
#include "ozrTestWorld.h"
#include "ozrVirtualPorts.h"

using namespace ozr;
using namespace ozr::test;
using namespace ozr::test::toshiba;
namespace fs = std::filesystem;

namespace {

const std::string kPocket = "(00:1A:7D:DA:71:13)";
const std::string kSlow = "(00:1A:7D:DA:71:14)";
const std::string kFixed = "(00:1A:7D:DA:71:15)";
const std::string kOpen = "(00:1A:7D:DA:71:16)";

class TestClient : public TozrCustomClientConnection {
 public:
  TestClient() {
    OnConnect = [this](TozrCustomClientConnection*, TozrError Error) { Connects.push_back(Error); };
    OnDisconnect = [this](void*) { Order += 'X'; };
  }
  ~TestClient() override { Disconnect(); }
  std::vector<TozrError> Connects;
  std::string Order;
};

// Runs Action on the owning thread when its message comes up in the loop.
class TLater : public TozrWindowOwner {
 public:
  TLater() : Window(CreateNotifyWindow(this)) {}
  ~TLater() override { DestroyNotifyWindow(Window); }
  void WndProc(UINT Msg, WPARAM, LPARAM) override {
    if (Msg == WM_USER + 100 && Action) Action();
  }
  void Post() { PostMessage(Window, WM_USER + 100, 0, 0); }
  HWND Window;
  std::function<void()> Action;
};

class ToshibaTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-toshiba-transport-" + std::to_string(getpid()));
    fs::create_directories(Dir / "phone");
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    LoadTestWorld(R"J({
      "radios": [{"stack": "toshiba", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [
        {"address": ")J" + kPocket + R"J(", "name": "Pocket", "paired": true, "pin": "any", "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": {"folder": "phone"}},
          {"uuid": "1105", "name": "OBEX Object Push", "channel": 12}]},
        {"address": ")J" + kSlow + R"J(", "name": "Slow", "paired": true, "acceptSeconds": 1, "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": {"folder": "phone"}}]},
        {"address": ")J" + kFixed + R"J(", "name": "Fixed", "pin": "1234", "pinSeconds": 1, "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": {"folder": "phone"}}]},
        {"address": ")J" + kOpen + R"J(", "name": "Open", "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": {"folder": "phone"}}]}]})J",
                  Dir);
    ASSERT_EQ(API.Load(), 0);
    ASSERT_TRUE(BluetoothAPIAvailable(baToshiba));
    Authenticator.SetRadio(&Radio);
    Authenticator.OnPINRequest = [this](TozrAuthenticator*, const TozrBluetoothDevice*, std::string& PIN) {
      ++PinRequests;
      PIN = Pin;
    };
    ASSERT_EQ(Authenticator.Open(), 0);
  }
  void TearDown() override {
    Client.Disconnect();
    PortsBusy(false);
    Authenticator.Close();
    API.Unload();
    SetLibrarySearchPath("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  void Target(const std::string& Address, uint16_t UUID) {
    Client.SetTransport(ctBluetooth);
    Client.BluetoothParams()->SetAddress(Address);
    Client.BluetoothParams()->SetRadio(&Radio);
    Client.BluetoothParams()->SetUUID(ShortUUID(UUID));
  }
  // Connects and waits for OnConnect: its error, Connect's own, or -1.
  TozrError Connect(const std::string& Address, uint16_t UUID) {
    Target(Address, UUID);
    if (TozrError Error = Client.Connect()) return Error;
    if (!RunUntil([&] { return !Client.Connects.empty(); })) return -1;
    return Client.Connects.back();
  }
  // Nothing of an attempt is left: no port of the stack, none in the table, no link.
  void ExpectNothingLeft() {
    EXPECT_EQ(Client.State(), csDisconnected);
    EXPECT_EQ(Ports(), 0);
    std::string Device;
    EXPECT_FALSE(FindVirtualComPort(kFirstVirtualComPort, Device));
    EXPECT_TRUE(TozrWorld::Instance().WaitLinkCount(kPocket, 0, std::chrono::seconds(5)));
    EXPECT_TRUE(TozrWorld::Instance().WaitLinkCount(kSlow, 0, std::chrono::seconds(5)));
  }

  fs::path Dir;
  TozrAPI API;
  TozrBluetoothRadio Radio{baToshiba};
  TozrAuthenticator Authenticator;
  std::string Pin = "4711";
  int PinRequests = 0;
  TestClient Client;
};

TEST_F(ToshibaTransport, ConnectFailuresEndTheAttempt) {
  struct Case {
    const char* Name;
    uint16_t UUID;
    bool Busy;
    TozrError Expected;
  };
  const Case Cases[] = {
      {"no channel found", 0x1104, false, OZR_ERROR_SERVICE_NOT_FOUND},
      {"the stack reports a refusal before the end", 0x1105, false, OZR_ERROR_UNABLE_CONNECT},
      {"every COM port is taken", 0x1106, true, OZR_ERROR_RESOURCES},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    PortsBusy(K.Busy);
    Client.Connects.clear();
    EXPECT_EQ(Connect(kPocket, K.UUID), K.Expected);
    ExpectNothingLeft();
  }
  PortsBusy(false);
  Client.Connects.clear();
  EXPECT_EQ(Connect(kPocket, 0x1106), 0);
}

// A phone without a bond is paired first, with the authenticator's PIN; an
// empty PIN skips that, and a bond that exists is used as it is.
TEST_F(ToshibaTransport, PairingBeforeTheConnect) {
  Pin = "";
  ASSERT_EQ(Connect(kOpen, 0x1106), 0);  // this phone asks no PIN for its link
  EXPECT_EQ(PinRequests, 1);
  EXPECT_FALSE(TozrWorld::Instance().Device(*ParseWorldAddress(kOpen))->Paired);  // no pairing was run
  Client.Disconnect();
  Pin = "4711";
  ASSERT_TRUE(TozrWorld::Instance().SetPaired(kPocket, false));
  Client.Connects.clear();
  ASSERT_EQ(Connect(kPocket, 0x1106), 0);
  EXPECT_EQ(PinRequests, 2);
  EXPECT_EQ(TozrWorld::Instance().LastPin(kPocket), "4711");
  Client.Disconnect();
  Client.Connects.clear();
  ASSERT_EQ(Connect(kPocket, 0x1106), 0);  // paired now: no question
  EXPECT_EQ(PinRequests, 2);
}

// Disconnect leaves nothing of the stage the connect reached, and no event.
TEST_F(ToshibaTransport, DisconnectAtEachStage) {
  struct Case {
    const char* Name;
    std::string Address;
    // Run the loop until this holds (given when the connect started).
    std::function<bool(std::chrono::steady_clock::time_point)> Reached;
  };
  using TTime = std::chrono::steady_clock::time_point;
  const Case Cases[] = {
      {"0: the channel look-up runs", kPocket, [](TTime) { return true; }},
      {"1: the port is created", kPocket, [](TTime) { return Ports() == 1; }},
      {"2: the port is being connected", kSlow,
       [](TTime Start) {
         return Ports() == 1 && std::chrono::steady_clock::now() - Start > std::chrono::milliseconds(400);
       }},
      {"3: the inner connection settles", kPocket,
       [](TTime) { return TozrWorld::Instance().LinkCount(kPocket) == 1; }},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    Client.Connects.clear();
    Target(K.Address, 0x1106);
    const TTime Start = std::chrono::steady_clock::now();
    ASSERT_EQ(Client.Connect(), 0);
    ASSERT_TRUE(RunUntil([&] { return K.Reached(Start); }));
    Client.Disconnect();
    RunUntil([] { return false; }, 300);
    EXPECT_TRUE(Client.Connects.empty());
    EXPECT_EQ(Client.Order, "");
    ExpectNothingLeft();
  }
  Client.Connects.clear();
  EXPECT_EQ(Connect(kPocket, 0x1106), 0);  // the next attempt finds everything free
}

// The settle after the link is up hands the owning thread's messages out; a
// Disconnect among them ends the attempt there and the settle goes no further.
TEST_F(ToshibaTransport, DisconnectFromInsideTheSettle) {
  TLater Later;
  Later.Action = [&] { Client.Disconnect(); };
  std::atomic<bool> Stop{false};
  std::thread Watcher([&] {
    while (!Stop && TozrWorld::Instance().LinkCount(kPocket) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Inside the first half of the settle, which serves only sends: the post waits for its middle.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Later.Post();
  });
  Target(kPocket, 0x1106);
  ASSERT_EQ(Client.Connect(), 0);
  RunUntil([&] { return Client.State() == csDisconnected; }, 5000);
  Stop = true;
  Watcher.join();
  RunUntil([] { return false; }, 1200);  // past where the settle would have ended
  EXPECT_TRUE(Client.Connects.empty());
  ExpectNothingLeft();
}

// Pairing runs the loop while the phone's user types the PIN; a Disconnect
// there ends the attempt, which then starts nothing.
TEST_F(ToshibaTransport, DisconnectWhilePairing) {
  TLater Later;
  Later.Action = [&] { Client.Disconnect(); };
  Later.Post();
  Target(kFixed, 0x1106);
  Pin = "1234";
  EXPECT_EQ(Client.Connect(), OZR_ERROR_CANCELLED);
  EXPECT_EQ(PinRequests, 1);
  RunUntil([] { return false; }, 300);
  EXPECT_TRUE(Client.Connects.empty());
  ExpectNothingLeft();
}

TEST_F(ToshibaTransport, LostLinkEndsTheConnection) {
  ASSERT_EQ(Connect(kPocket, 0x1106), 0);
  ASSERT_EQ(TozrWorld::Instance().DropLinks(kPocket), 1);
  ASSERT_TRUE(RunUntil([&] { return Client.State() == csDisconnected; }));
  EXPECT_EQ(Client.Order, "X");
  ExpectNothingLeft();
}

}  // namespace
