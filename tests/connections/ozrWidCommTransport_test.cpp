// The WidComm transport over the WidComm stand-in and the simulated world:
// the channel found from the device's services, the bridge's reports of the
// connect result, data and closure, and how they end the connection.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ozrAPI.h"
#include "ozrBluetoothAddress.h"
#include "ozrConnections.h"
#include "ozrLibrary.h"
#include "ozrTestLoop.h"
#include "ozrTestWorld.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

const std::string kPocket = "(00:1A:7D:DA:71:13)";

class TestClient : public TozrCustomClientConnection {
 public:
  using TozrCustomClientConnection::Window;

  TestClient() {
    OnConnect = [this](TozrCustomClientConnection*, TozrError Error) { Connects.push_back(Error); };
    OnDisconnect = [this](void*) { Order += 'X'; };
    OnData = [this](TozrCustomConnection*, const uint8_t* B, uint32_t N) {
      Order += 'D';
      Data.append(reinterpret_cast<const char*>(B), N);
    };
  }
  ~TestClient() override { Disconnect(); }

  std::vector<TozrError> Connects;
  std::string Data, Order;
};

class WidCommTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-widcomm-transport-" + std::to_string(getpid()));
    fs::create_directories(Dir / "phone");
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    LoadTestWorld(R"J({
      "radios": [{"stack": "widcomm", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [{"address": ")J" + kPocket + R"J(", "name": "Pocket", "paired": true, "services": [
        {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": {"folder": "phone"}},
        {"uuid": "1105", "name": "OBEX Object Push", "channel": 12}]}]})J",
                  Dir);
    ASSERT_EQ(API.Load(), 0);
    ASSERT_TRUE(BluetoothAPIAvailable(baWidComm));
  }
  void TearDown() override {
    Client.Disconnect();
    API.Unload();
    SetLibrarySearchPath("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  // Connects to the service of UUID (on Channel, 0: the service's) and waits for OnConnect.
  TozrError Connect(uint16_t UUID, uint8_t Channel = 0) {
    Client.SetTransport(ctBluetooth);
    Client.BluetoothParams()->SetAddress(kPocket);
    Client.BluetoothParams()->SetRadio(&Radio);
    Client.BluetoothParams()->SetUUID(ShortUUID(UUID));
    Client.BluetoothParams()->SetChannel(Channel);
    if (TozrError Error = Client.Connect()) return Error;
    if (!RunUntil([&] { return !Client.Connects.empty(); })) return -1;
    return Client.Connects.back();
  }

  fs::path Dir;
  TozrAPI API;
  TozrBluetoothRadio Radio{baWidComm};
  TestClient Client;
};

TEST_F(WidCommTransport, ConnectFailuresEndTheAttempt) {
  struct Case {
    const char* Name;
    uint16_t UUID;
    uint8_t Channel;
    TozrError Expected;
  };
  const Case Cases[] = {
      {"no service on the channel", 0x1106, 5, OZR_ERROR_SERVICE_NOT_FOUND},
      {"no service of the class", 0x1104, 0, OZR_ERROR_SERVICE_NOT_FOUND},
      {"the bridge reports the refusal", 0x1105, 0, OZR_ERROR_CONNECTION_REJECTED},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    Client.Connects.clear();
    EXPECT_EQ(Connect(K.UUID, K.Channel), K.Expected);
    EXPECT_EQ(Client.State(), csDisconnected);
  }
  EXPECT_EQ(TozrWorld::Instance().LinkCount(kPocket), 0);
}

// The bridge reports closure by message; it starts the one-second link timer,
// so bytes reported just after it still arrive first.
TEST_F(WidCommTransport, DataReportedAfterTheClosureArrivesBeforeTheDisconnect) {
  ASSERT_EQ(Connect(0x1106), 0);
  static const char kTail[] = "tail";
  PostMessage(Client.Window(), WM_OZR_WIDCOMM_CLOSED, 0, 0);
  PostMessage(Client.Window(), WM_OZR_WIDCOMM_DATA, reinterpret_cast<WPARAM>(kTail), 4);
  PostMessage(Client.Window(), WM_OZR_WIDCOMM_CLOSED, 0, 0);  // the timer runs already
  ASSERT_TRUE(RunUntil([&] { return Client.State() == csDisconnected; }));
  EXPECT_EQ(Client.Data, "tail");
  EXPECT_EQ(Client.Order, "DX");
}

// The phone drops the link: the bridge's closure report ends the connection.
TEST_F(WidCommTransport, LinkLostEndsTheConnection) {
  ASSERT_EQ(Connect(0x1106), 0);
  ASSERT_EQ(TozrWorld::Instance().DropLinks(kPocket), 1);
  ASSERT_TRUE(RunUntil([&] { return Client.State() == csDisconnected; }));
  EXPECT_EQ(Client.Order, "X");
  EXPECT_EQ(Client.Write("x", 1), OZR_ERROR_NOT_CONNECTED);
}

}  // namespace
