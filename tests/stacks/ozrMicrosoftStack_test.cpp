// The library's Microsoft-stack code against a scripted stack library: device
// operations, service search with pairing, discovery, the authenticator, and
// the RFCOMM link of a client connection.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ozrAPI.h"
#include "ozrAuthenticator.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDiscovery.h"
#include "ozrConnections.h"
#include "ozrLibrary.h"
#include "ozrMicrosoftABI.h"
#include "ozrRegistry.h"
#include "ozrTestLoop.h"
#include "ozrTestScriptedStack.h"
#include "ozrWindows.h"
#include "ozrWinsockABI.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

const std::string kPocket = "(00:1A:7D:DA:71:13)";

// An SDP record of an RFCOMM File Transfer service on channel 10.
const std::vector<uint8_t> kFileTransferRecord = {
    0x35, 0x2B,                                            // record
    0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x01,        // handle 0x00010001
    0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x06,        // class: File Transfer
    0x09, 0x00, 0x04, 0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00,  // L2CAP
    0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x0A,              // RFCOMM 10
    0x09, 0x01, 0x00, 0x25, 0x05, 'F', 'i', 'l', 'e', 's',  // name
};

// Loads the library against the scripted stack before a test and unloads it after. Members are
// destroyed in reverse order, so API goes before Fake, through which the tests steer and observe
// the stack.
class MicrosoftStack : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry = fs::path(::testing::TempDir()) / ("ms-registry-" + std::to_string(::getpid()));
    SetRegistryFile(Registry.string());
    // The search path has to be in place before API.Load looks for the stack library. Fake opens
    // the same folder, so its switches act on the library that API loads.
    SetLibrarySearchPath(OZR_SCRIPTED_MICROSOFT_DIR);
    ASSERT_TRUE(Fake.Open(OZR_SCRIPTED_MICROSOFT_DIR));
    ASSERT_EQ(API.Load(), 0);
    ASSERT_TRUE(BluetoothAPIAvailable(baMicrosoft));
    Device.SetAddress(kPocket);
  }
  void TearDown() override {
    // Unload comes while Fake still holds the library open. Some tests have already unloaded by
    // now, so a second Unload must be accepted.
    API.Unload();
    SetLibrarySearchPath("");
    Fake.Close();
    fs::remove(Registry);
  }
  // Sets the bond inside the scripted stack directly, with no pairing call. Fake.Get looks a
  // function up by name, so the signature written here has to match the exported function.
  void Paired(bool Value) { Fake.Get<void(int)>("FakeSetPaired")(Value); }
  bool IsPaired() { return Fake.Get<int()>("FakePaired")(); }

  fs::path Registry;
  TScriptedMicrosoft Fake;
  TozrAPI API;
  TozrBluetoothRadio Radio{baMicrosoft};
  TozrBluetoothDevice Device;
};

TEST_F(MicrosoftStack, NameAndBond) {
  std::string Name;
  // Starts as the opposite of the first expected result, so a call that leaves it untouched fails
  // the test.
  bool IsBonded = true;
  ASSERT_EQ(Device.GetName(&Radio, Name), 0);
  EXPECT_EQ(Name, "Pocket");
  ASSERT_EQ(Device.GetPaired(&Radio, IsBonded), 0);
  EXPECT_FALSE(IsBonded);
  Paired(true);
  ASSERT_EQ(Device.GetPaired(&Radio, IsBonded), 0);
  EXPECT_TRUE(IsBonded);
  TozrBluetoothDevice Stranger;
  Stranger.SetAddress("(00:1A:7D:DA:71:99)");
  Name = "kept";
  EXPECT_EQ(Stranger.GetName(&Radio, Name), OZR_ERROR_DRIVER);
  EXPECT_EQ(Name, "kept");
}

TEST_F(MicrosoftStack, PairingResults) {
  EXPECT_EQ(Device.Pair(&Radio, "0000"), OZR_ERROR_AUTHENTICATION_FAILED);
  EXPECT_FALSE(IsPaired());
  EXPECT_EQ(Device.Pair(&Radio, "1234"), 0);
  EXPECT_TRUE(IsPaired());
  EXPECT_EQ(Device.Pair(&Radio, "1234"), OZR_ERROR_ALREADY_PAIRED);
  // From here the scripted stack answers with the code set in the loop, even though the device is
  // already paired.
  auto SetResult = Fake.Get<void(win::DWORD)>("FakeSetAuthenticateResult");
  // Pairs a code from the stack with the library's error for it. 259 is reported as an existing
  // bond, and 87 has no error of its own and becomes OZR_ERROR_DRIVER.
  struct {
    win::DWORD Stack;
    TozrError Expected;
  } Cases[] = {{1223, OZR_ERROR_CANCELLED}, {5, OZR_ERROR_ACCESS_DENIED}, {259, OZR_ERROR_ALREADY_PAIRED},
               {1244, OZR_ERROR_AUTHENTICATION_FAILED}, {87, OZR_ERROR_DRIVER}};
  for (auto& C : Cases) {
    SetResult(C.Stack);
    EXPECT_EQ(Device.Pair(&Radio, "1234"), C.Expected) << C.Stack;
  }
  // An empty PIN is a caller's mistake, reported by an exception and not by an error code. FAIL is
  // reached when nothing is thrown.
  try {
    Device.Pair(&Radio, "");
    FAIL();
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "\"\" is not valid PIN.");
  }
}

TEST_F(MicrosoftStack, ServiceSearchPairsFirstThroughTheAuthenticator) {
  Fake.Get<void(const uint8_t*, int, int)>("FakeSetRecord")(kFileTransferRecord.data(),
                                                             static_cast<int>(kFileTransferRecord.size()), 1);
  TozrBluetoothServices Services;
  // An old entry tells the two outcomes apart: a failed search leaves it, and a good one replaces
  // it, so the count is 1 both times and would be 2 if results were appended.
  Services.Add(new TozrBluetoothService);

  // No authenticator: the stack gets no PIN and the search fails, the list kept.
  EXPECT_EQ(Device.EnumServices(&Radio, &Services, nullptr), OZR_ERROR_DRIVER);
  EXPECT_EQ(Services.Count(), 1);

  TozrAuthenticator Authenticator;
  Authenticator.SetRadio(&Radio);
  std::vector<std::string> Asked;
  // The handler answers through the PIN reference. Asked records the device, and its exact
  // comparison below also proves that one search asks once.
  Authenticator.OnPINRequest = [&](TozrAuthenticator*, const TozrBluetoothDevice* D, std::string& PIN) {
    Asked.push_back(D->Address());
    PIN = "1234";
  };
  ASSERT_EQ(Authenticator.Open(), 0);
  ASSERT_EQ(Device.EnumServices(&Radio, &Services, nullptr), 0);
  EXPECT_EQ(Asked, std::vector<std::string>{kPocket});
  EXPECT_TRUE(IsPaired());
  ASSERT_EQ(Services.Count(), 1);
  EXPECT_EQ(Services.Items(0)->UUID(), ShortUUID(0x1106));
  EXPECT_EQ(Services.Items(0)->Channel(), 10);
  EXPECT_EQ(Services.Items(0)->Name(), "Files");
  EXPECT_EQ(Services.Items(0)->Handle(), 0x00010001u);
}

TEST_F(MicrosoftStack, Discovery) {
  // The middle entry, an all-zero address, must be dropped, so three answers give two devices.
  const uint64_t Found[] = {0x001A7DDA7113, 0, 0x001A7DDA7114};
  Fake.Get<void(const uint64_t*, int, int)>("FakeSetInquiry")(Found, 3, 150);
  TozrBluetoothDiscovery Discovery;
  std::vector<std::string> Events;
  std::vector<std::string> Addresses;
  Discovery.OnDiscoveryStarted = [&](auto*, const TozrBluetoothRadio* R) {
    Events.push_back("started " + std::to_string(R->API()));
  };
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* Devices) {
    // A null list marks a discovery that was cut short; a finished one passes a list, even an
    // empty one.
    Events.push_back(Devices ? "complete" : "complete nil");
    EXPECT_FALSE(Discovery.Discovering());
    for (int I = 0; Devices && I < Devices->Count(); ++I) Addresses.push_back(Devices->Items(I)->Address());
  };
  ASSERT_EQ(Discovery.Discover(&Radio, 15), 0);
  EXPECT_EQ(Discovery.Discover(&Radio, 15), OZR_ERROR_DISCOVERY_ACTIVE);
  ASSERT_TRUE(RunUntil([&] { return Events.size() == 2; }));
  EXPECT_EQ(Events, (std::vector<std::string>{"started 1", "complete"}));
  // The all-zero address is never reported.
  EXPECT_EQ(Addresses, (std::vector<std::string>{"(00:1A:7D:DA:71:13)", "(00:1A:7D:DA:71:14)"}));

  // Terminate: the completion comes at once with nil, nothing of the lookup later.
  Events.clear();
  ASSERT_EQ(Discovery.Discover(&Radio, 15), 0);
  // No messages have been handled since Discover, so "started" was not delivered and must not
  // follow later; "complete nil" comes from inside Terminate.
  EXPECT_EQ(Discovery.Terminate(), 0);
  EXPECT_EQ(Events, std::vector<std::string>{"complete nil"});
  // The condition never holds, so this handles messages until the time limit and gives a late
  // result of the ended lookup the chance to show up.
  RunUntil([] { return false; }, 400);
  EXPECT_EQ(Events, std::vector<std::string>{"complete nil"});
  EXPECT_EQ(Discovery.Terminate(), OZR_ERROR_DISCOVERY_NOT_STARTED);

  // No device in range: an empty list, not nil.
  Fake.Get<void(const uint64_t*, int, int)>("FakeSetInquiry")(nullptr, 0, 0);
  Events.clear();
  Addresses.clear();
  ASSERT_EQ(Discovery.Discover(&Radio, 15), 0);
  ASSERT_TRUE(RunUntil([&] { return Events.size() == 2; }));
  EXPECT_EQ(Events.back(), "complete");
  EXPECT_TRUE(Addresses.empty());

  TozrBluetoothRadios Radios;
  ASSERT_EQ(Discovery.EnumRadios(&Radios), 0);
  ASSERT_EQ(Radios.Count(), 1);
  EXPECT_EQ(Radios.Items(0)->API(), baMicrosoft);
}

// The manager unloads while a discovery worker is inside the stack's
// inquiry: the discovery ends with nil at once, and the unload returns only
// after the worker has left the stack's library.
TEST_F(MicrosoftStack, UnloadWaitsForADiscoveryWorkerInsideTheStack) {
  const uint64_t Found[] = {0x001A7DDA7113};
  Fake.Get<void(const uint64_t*, int, int)>("FakeSetInquiry")(Found, 1, 150);
  TozrBluetoothDiscovery Discovery;
  std::vector<std::string> Events;
  Discovery.OnDiscoveryStarted = [&](auto*, auto*) { Events.push_back("started"); };
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* Devices) {
    Events.push_back(Devices ? "complete" : "complete nil");
  };
  ASSERT_EQ(Discovery.Discover(&Radio, 15), 0);
  // Waits until the worker has a lookup open, since an unload before that point would not test the
  // wait.
  ASSERT_TRUE(RunUntil([&] { return Fake.Get<int()>("FakeLookupsOpen")() == 1; }));
  API.Unload();
  // No messages are handled between Unload and this check, so 0 means that Unload itself waited.
  // Fake keeps its own hold on the library, which is why it can still be asked.
  EXPECT_EQ(Fake.Get<int()>("FakeLookupsOpen")(), 0);
  EXPECT_EQ(Events.back(), "complete nil");
  EXPECT_FALSE(Discovery.Discovering());
}

TEST_F(MicrosoftStack, AuthenticatorAnswersTheStacksOwnRequest) {
  // Seeded with 1 so that both changes can be seen: Open turns it to 0, and the unload puts 1
  // back.
  RegistryWriteDword("Software\\Microsoft\\BluetoothAuthenticationAgent", "AcceptIncomingRequests", 1);
  TozrAuthenticator Authenticator, Second;
  Authenticator.SetRadio(&Radio);
  Second.SetRadio(&Radio);
  std::string Answer = "1234";
  std::thread::id HandlerThread;
  std::vector<std::string> Asked;
  Authenticator.OnPINRequest = [&](TozrAuthenticator*, const TozrBluetoothDevice* D, std::string& PIN) {
    HandlerThread = std::this_thread::get_id();
    Asked.push_back(D->Address());
    PIN = Answer;
  };
  ASSERT_EQ(Authenticator.Open(), 0);
  EXPECT_EQ(Second.Open(), OZR_ERROR_AUTHENTICATOR_ACTIVE);
  EXPECT_THROW(Authenticator.SetRadio(&Radio), ozrEAuthenticatorActive);
  // A value that is neither 0 nor 1, so the read has to fill it in.
  uint32_t Agent = 7;
  ASSERT_TRUE(RegistryReadDword("Software\\Microsoft\\BluetoothAuthenticationAgent", "AcceptIncomingRequests", Agent));
  EXPECT_EQ(Agent, 0u);

  // Plays the device asking to pair. FakeDeviceAsksToPair does not return until the request is
  // answered, and the answer needs this thread's messages, so the call runs on a second thread
  // while RunUntil handles messages here; a plain join would block both. -2 means no answer yet, 1
  // paired and 0 refused.
  auto Ask = [&] {
    std::atomic<int> Result{-2};
    std::thread Stack([&] { Result = Fake.Get<int()>("FakeDeviceAsksToPair")(); });
    RunUntil([&] { return Result != -2; });
    Stack.join();
    return Result.load();
  };
  EXPECT_EQ(Ask(), 1);
  EXPECT_EQ(HandlerThread, std::this_thread::get_id());
  EXPECT_EQ(Asked, std::vector<std::string>{kPocket});
  EXPECT_EQ(std::u16string(Fake.Get<const char16_t*()>("FakeLastResponse")()), u"1234");
  EXPECT_TRUE(IsPaired());

  Answer.clear();  // an empty PIN refuses, and nothing is sent to the stack
  Paired(false);
  EXPECT_EQ(Ask(), 0);
  EXPECT_FALSE(IsPaired());

  // The manager's unload closes the authenticator and restores the agent.
  API.Unload();
  EXPECT_FALSE(Authenticator.Active());
  ASSERT_TRUE(RegistryReadDword("Software\\Microsoft\\BluetoothAuthenticationAgent", "AcceptIncomingRequests", Agent));
  EXPECT_EQ(Agent, 1u);
  Authenticator.Close();
}

// The stack asks while the owning thread closes the authenticator without
// handling messages: the close must not wait for the request it cannot answer.
TEST_F(MicrosoftStack, CloseWhileTheStackAsks) {
  TozrAuthenticator Authenticator;
  Authenticator.SetRadio(&Radio);
  int Handled = 0;
  Authenticator.OnPINRequest = [&](auto*, auto*, std::string& PIN) {
    ++Handled;
    PIN = "1234";
  };
  ASSERT_EQ(Authenticator.Open(), 0);
  std::atomic<int> Result{-2};
  std::thread Stack([&] { Result = Fake.Get<int()>("FakeDeviceAsksToPair")(); });
  while (Fake.Get<int()>("FakeCallbacksRunning")() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the request is on its way to the window
  // This thread has handled no messages since the request was sent, so OnPINRequest cannot have
  // run. Close has to release the stack's callback with a refusal, or the join below would never
  // end.
  Authenticator.Close();
  Stack.join();
  EXPECT_EQ(Result.load(), 0);
  EXPECT_EQ(Handled, 0);
  EXPECT_FALSE(IsPaired());
}

// ---- The RFCOMM link ----

class MicrosoftLink : public MicrosoftStack {
 protected:
  // The base SetUp has to come first: it loads the stack that the authenticator and the connection
  // then use.
  void SetUp() override {
    MicrosoftStack::SetUp();
    C.SetTransport(ctBluetooth);
    C.BluetoothParams()->SetAddress(kPocket);
    C.BluetoothParams()->SetRadio(&Radio);
    C.BluetoothParams()->SetChannel(10);
    C.OnConnect = [this](TozrCustomClientConnection*, TozrError E) { Events.push_back("connect " + std::to_string(E)); };
    C.OnDisconnect = [this](void*) { Events.push_back("disconnect"); };
    C.OnData = [this](TozrCustomConnection*, const uint8_t* B, uint32_t N) { Received.append(reinterpret_cast<const char*>(B), N); };
    Authenticator.SetRadio(&Radio);
    // Pin is read when the stack asks, so a test can change it between two connects.
    Authenticator.OnPINRequest = [this](TozrAuthenticator*, const TozrBluetoothDevice*, std::string& PIN) { PIN = Pin; };
    ASSERT_EQ(Authenticator.Open(), 0);
  }
  void TearDown() override {
    C.Disconnect();
    Authenticator.Close();
    if (Far >= 0) ::close(Far);
    MicrosoftStack::TearDown();
  }
  // Error is the Winsock code that later connects end with, 0 for success, and a delay of -1 means
  // no answer at all.
  void SetConnect(int Error, int DelayMs) { Fake.Get<void(int, int)>("FakeSetConnect")(Error, DelayMs); }
  int AuthenticateCalls() { return Fake.Get<int()>("FakeAuthenticateCalls")(); }

  TozrCustomClientConnection C;
  TozrAuthenticator Authenticator;
  std::string Pin = "1234";
  std::vector<std::string> Events;
  std::string Received;
  // The device's end of the link, a plain socket descriptor handed over by FakeTakeFarEnd and
  // owned by the test from then on. A test that closes it sets -1, or TearDown would close that
  // number a second time.
  int Far = -1;
};

TEST_F(MicrosoftLink, ConnectPairsThenCarriesBytesUntilTheDeviceCloses) {
  // 0 says that the attempt has started. Its result comes later through OnConnect, once messages
  // are handled.
  ASSERT_EQ(C.Connect(), 0);
  ASSERT_TRUE(RunUntil([&] { return !Events.empty(); }));
  ASSERT_EQ(Events, std::vector<std::string>{"connect 0"});
  EXPECT_EQ(AuthenticateCalls(), 1);
  EXPECT_TRUE(IsPaired());
  Far = Fake.Get<int()>("FakeTakeFarEnd")();
  ASSERT_GE(Far, 0);

  ASSERT_EQ(C.Write("hello", 5), 0);
  char Got[5];
  ASSERT_EQ(::recv(Far, Got, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(Got, 5), "hello");

  // Bytes sent just before the close are still delivered, before OnDisconnect.
  std::string Tail(20000, 'x');
  ASSERT_EQ(::send(Far, Tail.data(), Tail.size(), 0), static_cast<ssize_t>(Tail.size()));
  ::close(Far);
  Far = -1;
  ASSERT_TRUE(RunUntil([&] { return Events.size() == 2; }));
  // RunUntil stops at the disconnect event, so a complete Tail here shows that the data came
  // first.
  EXPECT_EQ(Received, Tail);
  EXPECT_EQ(Events.back(), "disconnect");
  EXPECT_EQ(C.State(), csDisconnected);
}

// The send buffer fills faster than the link drains it: the write waits for
// room instead of failing.
TEST_F(MicrosoftLink, AFullSendBufferIsWaitedFor) {
  Paired(true);
  ASSERT_EQ(C.Connect(), 0);
  ASSERT_TRUE(RunUntil([&] { return !Events.empty(); }));
  ASSERT_EQ(Events, std::vector<std::string>{"connect 0"});
  Far = Fake.Get<int()>("FakeTakeFarEnd")();
  Fake.Get<void(int)>("FakeSetSendChunk")(1000);
  const std::string Packet(65535, 'p');
  std::string Got(Packet.size(), '\0');
  // Write blocks this thread while it waits for room, so the far end must be emptied by another
  // one.
  std::thread Reader([&] { ::recv(Far, Got.data(), Got.size(), MSG_WAITALL); });
  EXPECT_EQ(C.Write(Packet.data(), static_cast<uint32_t>(Packet.size())), 0);
  Reader.join();
  // A plain comparison, as EXPECT_EQ would print both 64 KB strings on failure.
  EXPECT_TRUE(Got == Packet);
}

// The device drops the link while a write is inside a send: the worker's
// close waits for that send, so the send never reaches a closed socket, or a
// descriptor the system has handed out again since.
TEST_F(MicrosoftLink, ADropDuringASendFailsTheWriteAndNothingElse) {
  Paired(true);
  ASSERT_EQ(C.Connect(), 0);
  ASSERT_TRUE(RunUntil([&] { return !Events.empty(); }));
  ASSERT_EQ(Events, std::vector<std::string>{"connect 0"});
  Far = Fake.Get<int()>("FakeTakeFarEnd")();
  ASSERT_GE(Far, 0);
  Fake.Get<void(int)>("FakeHoldSends")(1);
  // Descriptors opened after the drop: a send that outlived its socket would
  // write into one of them.
  std::vector<int> Fresh;
  std::thread Dropper([&] {
    while (Fake.Get<int()>("FakeSendsHeld")() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::close(Far);
    // Time for the worker to see the close; it cannot signal its close
    // without ordering it before the send for the race detector.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The system gives out the lowest free descriptor number first, so eight new sockets would
    // take over the number of a link closed too early. Both ends are kept, because a stray write
    // to one end is read at its partner.
    for (int I = 0; I < 4; ++I) {
      int Pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, Pair) == 0) Fresh.insert(Fresh.end(), Pair, Pair + 2);
    }
    // Lets the held send go on, now that the far end is closed and the new descriptors exist.
    Fake.Get<void(int)>("FakeHoldSends")(0);
  });
  const std::string Packet(65535, 'p');
  EXPECT_EQ(C.Write(Packet.data(), static_cast<uint32_t>(Packet.size())), OZR_ERROR_CONNECTION_TERMINATED);
  Dropper.join();
  Far = -1;
  char Byte;
  for (int Fd : Fresh) EXPECT_EQ(::recv(Fd, &Byte, 1, MSG_DONTWAIT), -1) << "a send reached a new descriptor";
  for (int Fd : Fresh) ::close(Fd);
  ASSERT_TRUE(RunUntil([&] { return Events.size() == 2; }));
  EXPECT_EQ(Events.back(), "disconnect");
}

TEST_F(MicrosoftLink, ConnectErrors) {
  Paired(true);
  // One row per failure of connect. 10051 has no mapping of its own and becomes the general
  // OZR_ERROR_UNABLE_CONNECT. In the last row the stack stays silent, so the connection's own
  // timeout of 300 ms must end the attempt.
  struct {
    int Winsock;
    int DelayMs;
    uint32_t Timeout;
    TozrError Expected;
  } Cases[] = {{win::WSAECONNREFUSED, 0, 5000, OZR_ERROR_CONNECTION_REJECTED},
               {win::WSAETIMEDOUT, 0, 5000, OZR_ERROR_TIMEOUT},
               {win::WSAEACCES, 0, 5000, OZR_ERROR_ACCESS_DENIED},
               {win::WSAEADDRNOTAVAIL, 0, 5000, OZR_ERROR_SERVICE_NOT_FOUND},
               {10051, 0, 5000, OZR_ERROR_UNABLE_CONNECT},
               {0, -1, 300, OZR_ERROR_TIMEOUT}};  // the device never answers
  for (auto& Case : Cases) {
    Events.clear();
    SetConnect(Case.Winsock, Case.DelayMs);
    C.SetConnectTimeout(Case.Timeout);
    ASSERT_EQ(C.Connect(), 0);
    ASSERT_TRUE(RunUntil([&] { return !Events.empty(); }));
    EXPECT_EQ(Events, std::vector<std::string>{"connect " + std::to_string(Case.Expected)}) << Case.Winsock;
    EXPECT_EQ(C.State(), csDisconnected);
  }
  EXPECT_EQ(AuthenticateCalls(), 0);  // paired already: no pairing thread
  EXPECT_EQ(Fake.Get<int()>("FakeLastAuthenticateOption")(), 1);  // the socket still asks for it
  // The failure may be reported before the socket is closed, so the count gets up to two seconds
  // to reach 0.
  RunUntil([&] { return Fake.Get<int()>("FakeOpenSockets")() == 0; }, 2000);
  EXPECT_EQ(Fake.Get<int()>("FakeOpenSockets")(), 0);
}

TEST_F(MicrosoftLink, PairingFailures) {
  // A wrong PIN and no PIN are told apart: the first fails authentication, the second counts as a
  // cancelled pairing.
  struct {
    const char* Pin;
    TozrError Expected;
  } Cases[] = {{"0000", OZR_ERROR_AUTHENTICATION_FAILED}, {"", OZR_ERROR_CANCELLED}};
  for (auto& Case : Cases) {
    Events.clear();
    Pin = Case.Pin;
    ASSERT_EQ(C.Connect(), 0);
    ASSERT_TRUE(RunUntil([&] { return !Events.empty(); }));
    EXPECT_EQ(Events, std::vector<std::string>{"connect " + std::to_string(Case.Expected)}) << Case.Pin;
  }
  EXPECT_FALSE(IsPaired());
}

TEST_F(MicrosoftLink, DisconnectWhilePairingWaitsEndsTheAttemptSilently) {
  Fake.Get<void(int)>("FakeHoldPairing")(1);
  ASSERT_EQ(C.Connect(), 0);
  // Waits until the pairing call is inside the stack, where FakeHoldPairing keeps it.
  ASSERT_TRUE(RunUntil([&] { return AuthenticateCalls() == 1; }));
  C.Disconnect();  // must not wait for the pairing thread
  EXPECT_EQ(C.State(), csDisconnected);
  // Frees the pairing thread, whose late result must then reach nobody: neither a connect nor a
  // disconnect event.
  Fake.Get<void(int)>("FakeHoldPairing")(0);
  RunUntil([] { return false; }, 200);
  EXPECT_TRUE(Events.empty());
}

TEST_F(MicrosoftLink, NoRadioGivesApiNotAvailable) {
  TozrCustomClientConnection Other;
  Other.SetTransport(ctBluetooth);
  // Here the error is returned by Connect itself, without waiting for OnConnect. First no radio is
  // set, then one of a stack that is not available.
  EXPECT_EQ(Other.Connect(), OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE);
  TozrBluetoothRadio Toshiba(baToshiba);
  Other.BluetoothParams()->SetRadio(&Toshiba);
  EXPECT_EQ(Other.Connect(), OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE);
}

}  // namespace
