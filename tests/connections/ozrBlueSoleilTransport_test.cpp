// The BlueSoleil transport over its stand-in and the simulated world: the
// serial port profile connect in its own thread, the COM port it names, the
// inner serial connection on the worker's loop; a connect given up (a stop,
// a time-out) abandons the stack's call and leaves the connect lock usable;
// a stack that names no port ends the attempt with a result; cycles of
// connects leave nothing behind.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ozrAPI.h"
#include "ozrBlueSoleilStandin.h"
#include "ozrBluetoothAddress.h"
#include "ozrLibrary.h"
#include "ozrRegistry.h"
#include "ozrTestFiles.h"
#include "ozrTestResources.h"
#include "ozrTestSession.h"
#include "ozrTestWorld.h"
#include "ozrVirtualPorts.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;
namespace bsstate = ozr::standin::bluesoleil;

namespace {

const std::string kPocket = "(00:1A:7D:DA:71:13)";
const std::string kSlow = "(00:1A:7D:DA:71:14)";  // accepts a link after 1 s

class BlueSoleilTransport : public ::testing::Test, public TTestSession {
 protected:
  using TTestSession::Run;

  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-bluesoleil-transport-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "phone");
    WriteFile(Dir / "phone" / "note.txt", "hello");
    SetRegistryFile((Dir / "registry").string());
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    bsstate::SetFaults({});
    LoadTestWorld(R"J({
      "radios": [{"stack": "bluesoleil", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [
        {"address": ")J" + kPocket + R"J(", "name": "Pocket", "paired": true, "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": {"folder": "phone"}}]},
        {"address": ")J" + kSlow + R"J(", "name": "Slow", "paired": true, "acceptSeconds": 1, "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": {"folder": "phone"}}]}]})J",
                  Dir);
    ASSERT_EQ(API.Load(), 0);
    ASSERT_TRUE(BluetoothAPIAvailable(baBlueSoleil));
  }
  void TearDown() override {
    C.Disconnect();
    API.Unload();  // waits for a connect call still under way
    EXPECT_EQ(bsstate::Counters().Connections, 0) << "a stack connection was left open";
    bsstate::SetFaults({});
    SetLibrarySearchPath("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  void Target(const std::string& Address, uint32_t TimeoutMs = 20000) {
    C.SetTransport(ctBluetooth);
    C.BluetoothParams()->SetAddress(Address);
    C.BluetoothParams()->SetRadio(&Radio);
    C.BluetoothParams()->SetUUID(ShortUUID(0x1106));
    C.SetConnectTimeout(TimeoutMs);
  }
  // A session on the link the connection holds: CONNECT and a GET.
  void Session() {
    ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), 0);
    ASSERT_EQ(Run([&] { return C.Get("note.txt", ""); }), 0);
    EXPECT_EQ(Data, "hello");
  }
  // Waits until the stack holds Count connections.
  static bool WaitConnections(int Count) {
    return RunUntil([&] { return bsstate::Counters().Connections == Count; }, 5000);
  }

  fs::path Dir;
  TozrAPI API;
  TozrBluetoothRadio Radio{baBlueSoleil};
};

TEST_F(BlueSoleilTransport, ConnectsThroughTheComPortTheStackNames) {
  Target(kPocket);
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  EXPECT_EQ(bsstate::Counters().Connections, 1);
  ASSERT_NO_FATAL_FAILURE(Session());
  C.Disconnect();
  EXPECT_EQ(bsstate::Counters().Connections, 0);
  std::string Device;
  EXPECT_FALSE(FindVirtualComPort(kFirstVirtualComPort, Device)) << "the port went with the connection";
}

// What the stack answers after its connect, and what the attempt ends in.
TEST_F(BlueSoleilTransport, TheStacksAnswersEndTheAttempt) {
  struct {
    const char* Name;
    bsstate::TFaults Faults;
    TozrError Result;
  } Rows[] = {
      {"connect answers 5", {.ConnectAnswer = 5}, OZR_ERROR_DRIVER},
      // The connection information names port 0: the service record's COM index is taken.
      {"port from the service record", {.InfoNamesNoPort = true}, OZR_ERROR_NONE},
      // Neither names one: a result, and the stack's connection is closed.
      {"no port anywhere", {.NoPortAnywhere = true}, OZR_ERROR_DRIVER},
      // A port that is no terminal of the stack's: the inner connection cannot open it.
      {"a port that is not there", {.WrongPort = 250}, OZR_ERROR_DRIVER},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    bsstate::SetFaults(Row.Faults);
    Target(kPocket);
    ASSERT_EQ(Run([&] { return C.Connect(); }), Row.Result);
    if (Row.Result == OZR_ERROR_NONE) {
      ASSERT_NO_FATAL_FAILURE(Session());
    }
    C.Disconnect();
    EXPECT_EQ(C.State(), csDisconnected);
    EXPECT_EQ(bsstate::Counters().Connections, 0);
  }
}

// Disconnect while the stack's connect waits for a slow phone: no OnConnect,
// at once; the call finishes later and its late connection is undone.
TEST_F(BlueSoleilTransport, DisconnectDuringTheConnectWait) {
  Target(kSlow);
  Events.clear();
  ASSERT_EQ(C.Connect(), 0);
  RunUntil([] { return false; }, 100);
  const auto Start = std::chrono::steady_clock::now();
  C.Disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(500)) << "Disconnect waited for the call";
  EXPECT_EQ(C.State(), csDisconnected);
  RunUntil([] { return false; }, 1500);  // past the phone's answer
  EXPECT_TRUE(Events.empty()) << Events.front();
  EXPECT_TRUE(WaitConnections(0)) << "the late connection was left open";
}

// A connect that times out leaves the connect lock usable: one started right
// after it waits for the abandoned call, then succeeds.
TEST_F(BlueSoleilTransport, ATimeOutThenAnImmediateReconnect) {
  Target(kSlow, 300);
  ASSERT_EQ(Run([&] { return C.Connect(); }), OZR_ERROR_TIMEOUT);
  EXPECT_EQ(C.State(), csDisconnected);
  Target(kSlow, 5000);
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  EXPECT_EQ(bsstate::Counters().Connections, 1) << "only the new connection is open";
  ASSERT_NO_FATAL_FAILURE(Session());
}

// Connect and disconnect, again and again: descriptors, threads and
// pseudo-terminals end where they began.
TEST_F(BlueSoleilTransport, CyclesLeaveNothingBehind) {
  Target(kPocket);
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);  // the first makes what stays (queues, the stack's own)
  C.Disconnect();
  // The world keeps a link that ended until it opens the next; a reload lets go of it.
  auto Settled = [&] {
    EXPECT_TRUE(TozrWorld::Instance().WaitLinkCount(kPocket, 0, std::chrono::seconds(5)));
    EXPECT_TRUE(TozrWorld::Instance().LoadFile((Dir / "world.json").string()));
    return ProcessResources();
  };
  const TResources Before = Settled();
  for (int I = 0; I < 100; ++I) {
    ASSERT_EQ(Run([&] { return C.Connect(); }), 0) << "cycle " << I;
    C.Disconnect();
  }
  // The connect threads end right after their call.
  TResources After = Settled();
  for (int Wait = 0; Wait < 200 && After != Before; ++Wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    After = ProcessResources();
  }
  EXPECT_EQ(After, Before);
  EXPECT_EQ(bsstate::Counters().Connections, 0);
}

}  // namespace
