// The application's Bluetooth path over a simulated world, once per stack
// stand-in (one row each in kStacks): phones with names, bonds and PINs,
// service records, RFCOMM links to a served folder or to BlueZ obexd
// (serve.tcp); and the world's failures: a phone out of range, a link dropped
// mid-transfer, the radio pulled out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ozrAPI.h"
#include "ozrAuthenticator.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDiscovery.h"
#include "ozrLibrary.h"
#include "ozrOBEX.h"
#include "ozrMicrosoftABI.h"
#include "ozrRegistry.h"
#include "ozrSocketLink.h"
#include "ozrTestFiles.h"
#include "ozrTestPeers.h"
#include "ozrTestProcess.h"
#include "ozrTestSession.h"
#include "ozrTestWorld.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

const std::string kPocket = "(00:1A:7D:DA:71:13)";
const std::string kFixed = "(00:1A:7D:DA:71:14)";
const std::string kFar = "(00:1A:7D:DA:71:15)";
const TGUID kVendorFiles{0x00005005, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01}};
const std::string kRadio = "(00:10:60:AA:BB:CC)";

// A stack whose stand-in the whole path runs on; what differs between stacks
// is said here, everything else is expected alike.
struct TStackRow {
  const char* Stack;  // the world's name of the stack, and the row's name
  TozrBluetoothAPI API;
  TozrError OutOfRange;  // how a connect to a phone out of range ends
  // Whether a service search of an unpaired phone that asks a PIN pairs on
  // the way, through the authenticator; a stack whose search does not gets
  // nothing from such a phone until it is paired.
  bool SearchPairs = true;
  TozrError WrongPin = OZR_ERROR_AUTHENTICATION_FAILED;  // a pairing with the wrong PIN
  TozrError PairAgain = OZR_ERROR_ALREADY_PAIRED;        // a pairing of a paired phone
  int Browsed = 3;       // services a search without a class lists
  bool FollowsPower = false;  // the stack goes away while its radio is switched off
};

const TStackRow kStacks[] = {
    // The socket's connect times out.
    {"microsoft", baMicrosoft, OZR_ERROR_TIMEOUT},
    // The service search, which comes first, reaches no device.
    {"widcomm", baWidComm, OZR_ERROR_DRIVER},
    // The stack's COM connect reaches no device: it reports the connect
    // refused. Its pairing reports only success or failure, and drops an
    // existing bond to pair again.
    {"toshiba", baToshiba, OZR_ERROR_UNABLE_CONNECT, false, OZR_ERROR_DRIVER, OZR_ERROR_NONE},
    // The stack's connect answers a failure. Its browse names classes by 16
    // bits, so the vendor's 128-bit class is not among them; it polls its
    // readiness, so a switched-off radio takes the stack away.
    {"bluesoleil", baBlueSoleil, OZR_ERROR_DRIVER, true, OZR_ERROR_AUTHENTICATION_FAILED, OZR_ERROR_ALREADY_PAIRED, 2, true},
};

class BluetoothWorld : public ::testing::TestWithParam<TStackRow>, public TTestSession {
 protected:
  using TTestSession::Run;  // not ::testing::Test::Run

  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-bt-world-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "phone");
    SetRegistryFile((Dir / "registry").string());
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    Authenticator.OnPINRequest = [this](TozrAuthenticator*, const TozrBluetoothDevice* D, std::string& PIN) {
      Events.push_back("pin " + D->Address());
      PIN = Pin;
    };
  }
  void TearDown() override {
    C.Disconnect();
    Authenticator.Close();
    API.Unload();
    SetLibrarySearchPath("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  // Loads the world: a radio of the row's stack and three phones; Serve is
  // the File Transfer service's "serve" object; an inquiry lasts Inquiry seconds.
  void LoadWorld(const std::string& Serve, const std::string& Inquiry = "0") {
    const std::string Json = R"J({
      "radios": [{"stack": ")J" + std::string(GetParam().Stack) + R"J(", "address": ")J" + kRadio +
                             R"J(", "name": "PC", "attached": true}],
      "inquirySeconds": )J" + Inquiry + R"J(,
      "devices": [
        {"address": ")J" + kPocket + R"J(", "name": "Pocket", "paired": false, "pin": "any", "inRange": true,
         "services": [
           {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": )J" + Serve + R"J(},
           {"uuid": "{00005005-0000-1000-8000-0002EE000001}", "name": "Vendor Files", "channel": 11, "serve": )J" +
                             Serve + R"J(},
           {"uuid": "1105", "name": "OBEX Object Push", "channel": 12}]},
        {"address": ")J" + kFixed + R"J(", "name": "Fixed", "paired": false, "pin": "1234", "inRange": true, "services": []},
        {"address": ")J" + kFar + R"J(", "name": "Far", "paired": true, "pin": null, "inRange": false, "services": []}
      ]})J";
    LoadTestWorld(Json, Dir);
    ASSERT_EQ(API.Load(), 0);
    ASSERT_TRUE(BluetoothAPIAvailable(GetParam().API));
    Authenticator.SetRadio(&Radio);
    ASSERT_EQ(Authenticator.Open(), 0);
  }
  void Target(const std::string& Address, const TGUID& UUID) {
    C.SetTransport(ctBluetooth);
    C.BluetoothParams()->SetAddress(Address);
    C.BluetoothParams()->SetRadio(&Radio);
    C.BluetoothParams()->SetUUID(UUID);
  }

  fs::path Dir;
  TozrAPI API;
  TozrBluetoothRadio Radio{GetParam().API};
  TozrAuthenticator Authenticator;
  std::string Pin = "4711";
};

TEST_P(BluetoothWorld, DiscoverNameServicesConnectAndTransfer) {
  LoadWorld(R"({"folder": "phone"})");
  const std::string Stored = Pattern(300 * 1000 + 7, 1);
  WriteFile(Dir / "phone" / "photo.jpg", Stored);

  TozrBluetoothDiscovery Discovery;
  std::vector<std::string> Found;
  bool Complete = false;
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* D) {
    for (int I = 0; D && I < D->Count(); ++I) Found.push_back(D->Items(I)->Address());
    Complete = true;
  };
  ASSERT_EQ(Discovery.Discover(&Radio, 15), 0);
  EXPECT_EQ(Discovery.Discover(&Radio, 15), OZR_ERROR_DISCOVERY_ACTIVE);
  ASSERT_TRUE(RunUntil([&] { return Complete; }));
  EXPECT_EQ(Found, (std::vector<std::string>{kPocket, kFixed}));  // the far one is out of range

  TozrBluetoothDevice Pocket;
  Pocket.SetAddress(kPocket);
  std::string Name;
  bool Paired = true;
  ASSERT_EQ(Pocket.GetName(&Radio, Name), 0);
  EXPECT_EQ(Name, "Pocket");
  ASSERT_EQ(Pocket.GetPaired(&Radio, Paired), 0);
  EXPECT_FALSE(Paired);

  // The vendor's service is found (pairing on the way), so it is the one to use.
  TozrBluetoothServices Services;
  if (!GetParam().SearchPairs) {
    EXPECT_EQ(Pocket.EnumServices(&Radio, &Services, &kVendorFiles), OZR_ERROR_DRIVER);
    EXPECT_EQ(Services.Count(), 0);
    ASSERT_EQ(Pocket.Pair(&Radio, Pin), 0);
    Events.push_back("pin " + kPocket);  // what the search would have asked
  }
  ASSERT_EQ(Pocket.EnumServices(&Radio, &Services, &kVendorFiles), 0);
  ASSERT_EQ(Services.Count(), 1);
  EXPECT_EQ(Services.Items(0)->Channel(), 11);
  EXPECT_EQ(Events, std::vector<std::string>{"pin " + kPocket});
  EXPECT_EQ(TozrWorld::Instance().LastPin(kPocket), Pin);
  ASSERT_EQ(Pocket.EnumServices(&Radio, &Services, nullptr), 0);
  ASSERT_EQ(Services.Count(), GetParam().Browsed);
  EXPECT_EQ(Services.Items(0)->UUID(), ShortUUID(0x1106));
  EXPECT_EQ(Services.Items(0)->Name(), "OBEX File Transfer");

  // The phone forgets the bond: the connect pairs again, through the authenticator.
  ASSERT_TRUE(TozrWorld::Instance().SetPaired(kPocket, false));
  Events.clear();
  Target(kPocket, kVendorFiles);
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  EXPECT_EQ(Events, (std::vector<std::string>{"pin " + kPocket, "transport 0"}));
  const std::string Upload = Pattern(200 * 1000 + 3, 2);
  ASSERT_NO_FATAL_FAILURE(OpenListGetPut(Stored, "upload.bin", Upload));
  EXPECT_EQ(ReadFile(Dir / "phone" / "upload.bin"), Upload);
}

// Terminate ends a running search at once; the stack's late answer goes nowhere.
TEST_P(BluetoothWorld, TerminateEndsTheSearch) {
  LoadWorld(R"({"folder": "phone"})", "0.2");
  TozrBluetoothDiscovery Discovery;
  std::vector<int> Completions;  // device counts, -1 for none
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* D) {
    Completions.push_back(D ? D->Count() : -1);
  };
  ASSERT_EQ(Discovery.Discover(&Radio, 15), 0);
  EXPECT_EQ(Discovery.Terminate(), 0);
  EXPECT_EQ(Completions, std::vector<int>{-1});
  RunUntil([] { return false; }, 400);  // past the inquiry's end
  EXPECT_EQ(Completions, std::vector<int>{-1});
  ASSERT_EQ(Discovery.Discover(&Radio, 15), 0);  // a new search runs to its end
  ASSERT_TRUE(RunUntil([&] { return Completions.size() == 2; }));
  EXPECT_EQ(Completions, (std::vector<int>{-1, 2}));
}

TEST_P(BluetoothWorld, PairingWithAFixedPin) {
  LoadWorld(R"({"folder": "phone"})");
  TozrBluetoothDevice Fixed;
  Fixed.SetAddress(kFixed);
  EXPECT_EQ(Fixed.Pair(&Radio, "0000"), GetParam().WrongPin);
  EXPECT_EQ(Fixed.Pair(&Radio, "1234"), 0);
  EXPECT_EQ(Fixed.Pair(&Radio, "1234"), GetParam().PairAgain);
  bool Paired = false;
  ASSERT_EQ(Fixed.GetPaired(&Radio, Paired), 0);
  EXPECT_TRUE(Paired);
}

// The phone becomes paired while the pairing step waits (its user accepted
// the system's own request, say): the stack answers "already paired", which
// is the bond the connect and the service search wanted.
TEST_P(BluetoothWorld, BondMadeMeanwhileIsSuccess) {
  LoadWorld(R"({"folder": "phone"})");
  Authenticator.OnPINRequest = [this](TozrAuthenticator*, const TozrBluetoothDevice* D, std::string& PIN) {
    Events.push_back("pin " + D->Address());
    ASSERT_TRUE(TozrWorld::Instance().SetPaired(D->Address(), true));
    PIN = Pin;
  };
  TozrBluetoothDevice Pocket;
  Pocket.SetAddress(kPocket);
  TozrBluetoothServices Services;
  if (GetParam().SearchPairs) {
    EXPECT_EQ(Pocket.EnumServices(&Radio, &Services, &kVendorFiles), 0);
    EXPECT_EQ(Services.Count(), 1);
  }
  ASSERT_TRUE(TozrWorld::Instance().SetPaired(kPocket, false));
  Events.clear();
  Target(kPocket, ShortUUID(0x1106));
  EXPECT_EQ(Run([&] { return C.Connect(); }), 0);
  EXPECT_EQ(Events, (std::vector<std::string>{"pin " + kPocket, "transport 0"}));
}

int gLinkPosts[2];  // WM_OZR_CONNECT_RESULT, WM_OZR_DISCONNECTED
LRESULT CountLinkPosts(HWND, UINT Msg, WPARAM, LPARAM) {
  if (Msg == WM_OZR_CONNECT_RESULT) ++gLinkPosts[0];
  if (Msg == WM_OZR_DISCONNECTED) ++gLinkPosts[1];
  return 0;
}

// The stack's sockets stop answering under an open link (its provider is
// unbound) while the link's event is signalled: the read loop reports the
// link lost instead of waiting again on an event that stays signalled.
TEST_P(BluetoothWorld, ReadLoopEndsWhenTheStackStopsAnswering) {
  if (GetParam().API != baMicrosoft) GTEST_SKIP() << "a socket link: the Microsoft stack's";
  LoadWorld(R"({"folder": "phone"})");
  ASSERT_TRUE(TozrWorld::Instance().SetPaired(kPocket, true));
  TozrLibrary Library;
  ASSERT_TRUE(Library.Load(win::MICROSOFT_LIBRARY_NAME));
  win::TozrWinsock Winsock;
  Winsock.Bind(Library);
  win::SOCKADDR_BTH Address{};
  int Length = sizeof Address;
  std::u16string Text(kPocket.begin(), kPocket.end());
  ASSERT_EQ(win::WSAStringToAddressW(Text.c_str(), win::AF_BTH, nullptr, reinterpret_cast<win::sockaddr_ws*>(&Address),
                                     &Length),
            0);
  Address.port = 10;
  TozrSocketRequest Request;
  Request.Winsock = &Winsock;
  Request.Family = win::AF_BTH;
  Request.Protocol = win::BTHPROTO_RFCOMM;
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Address);
  Request.Address.assign(Bytes, Bytes + sizeof Address);
  HWND Window = CreateMessageWindow();
  SetWindowProc(Window, CountLinkPosts);
  gLinkPosts[0] = gLinkPosts[1] = 0;
  TozrEvent Stop;
  TozrSocketLink Link;
  std::thread Worker([&] { Link.Run(Window, Stop, Request, [](const void*, uint32_t) {}); });
  EXPECT_TRUE(RunUntil([] { return gLinkPosts[0] == 1; }, 10000));
  Winsock.Unbind();
  TozrWorld::Instance().DropLinks(kPocket);
  EXPECT_TRUE(RunUntil([] { return gLinkPosts[1] == 1; }, 5000)) << "the read loop waits on a signalled event";
  Stop.Set();
  Worker.join();
  DestroyWindow(Window);
}

// The phone's service stops taking bytes (its server reads nothing): a write
// waits for room in the full send buffer only so long, then fails as a
// dropped link does, rather than holding the owning thread.
TEST_P(BluetoothWorld, AWriteNobodyTakesEndsAsADroppedLink) {
  // WidComm's bridge takes a write into its own queue and never waits.
  if (GetParam().API != baMicrosoft) GTEST_SKIP() << "a socket link: the Microsoft stack's";
  // The relay's connection stays in this server's backlog, never read.
  const int Server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(Server, 0);
  sockaddr_in Local{};
  Local.sin_family = AF_INET;
  Local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Local;
  ASSERT_EQ(::bind(Server, reinterpret_cast<sockaddr*>(&Local), sizeof Local), 0);
  ASSERT_EQ(::listen(Server, 1), 0);
  ASSERT_EQ(::getsockname(Server, reinterpret_cast<sockaddr*>(&Local), &Length), 0);
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } CloseServer{Server};
  LoadWorld(R"({"tcp": "127.0.0.1:)" + std::to_string(ntohs(Local.sin_port)) + "\"}");
  ASSERT_TRUE(TozrWorld::Instance().SetPaired(kPocket, true));
  Target(kPocket, ShortUUID(0x1106));
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  const std::string Block(32 << 20, 'x');  // more than every buffer on the way holds
  EXPECT_EQ(C.Write(Block.data(), static_cast<uint32_t>(Block.size())), OZR_ERROR_CONNECTION_TERMINATED);
}

TEST_P(BluetoothWorld, OutOfRangePhone) {
  LoadWorld(R"({"folder": "phone"})");
  ASSERT_TRUE(TozrWorld::Instance().SetInRange(kPocket, false));
  ASSERT_TRUE(TozrWorld::Instance().SetPaired(kPocket, true));
  Target(kPocket, ShortUUID(0x1106));
  C.BluetoothParams()->SetChannel(10);
  EXPECT_EQ(Run([&] { return C.Connect(); }), GetParam().OutOfRange);
  EXPECT_EQ(C.State(), csDisconnected);
}

TEST_P(BluetoothWorld, LinkDroppedMidTransfer) {
  LoadWorld(R"({"folder": "phone", "rate": 2000000})");
  WriteFile(Dir / "phone" / "big.bin", Pattern(2 * 1000 * 1000, 3));
  ASSERT_TRUE(TozrWorld::Instance().SetPaired(kPocket, true));
  Target(kPocket, ShortUUID(0x1106));
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), 0);
  Events.clear();
  Progress = [&](uint64_t, uint64_t) {
    if (TozrWorld::Instance().LinkCount(kPocket) > 0) TozrWorld::Instance().DropLinks(kPocket);
  };
  EXPECT_EQ(Run([&] { return C.Get("big.bin", ""); }), OZR_ERROR_CONNECTION_TERMINATED);
  ASSERT_TRUE(RunUntil([&] { return C.State() == csDisconnected; }));
  EXPECT_EQ(Events, (std::vector<std::string>{"get 47", "obexdisconnect", "disconnect"}));
}

TEST_P(BluetoothWorld, RadioRemovedWhileConnected) {
  LoadWorld(R"({"folder": "phone"})");
  ASSERT_TRUE(TozrWorld::Instance().SetPaired(kPocket, true));
  Target(kPocket, ShortUUID(0x1106));
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), 0);
  Events.clear();
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, false));
  // The connection ends, and the authenticator closes as its stack goes away.
  ASSERT_TRUE(RunUntil([&] {
    return C.State() == csDisconnected && !BluetoothAPIAvailable(GetParam().API) && !Authenticator.Active();
  }));
  EXPECT_EQ(Events.back(), "disconnect");
  // Plugged in again: the stack is back (WidComm's adapter reloaded once the
  // link's last client was gone, not under it) and a link opens over it.
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, true));
  ASSERT_TRUE(RunUntil([&] { return BluetoothAPIAvailable(GetParam().API); }));
  EXPECT_FALSE(API.WidCommPending());
  Events.clear();
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), 0);
}

// The radio is switched off in its stack (not removed) while connected: the
// link ends; a stack that follows the radio's power goes away and comes back
// when it is switched on, and a new connection works.
TEST_P(BluetoothWorld, RadioSwitchedOffWhileConnected) {
  LoadWorld(R"({"folder": "phone"})");
  ASSERT_TRUE(TozrWorld::Instance().SetPaired(kPocket, true));
  Target(kPocket, ShortUUID(0x1106));
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), 0);
  Events.clear();
  ASSERT_TRUE(TozrWorld::Instance().SetRadioOn(kRadio, false));
  ASSERT_TRUE(RunUntil([&] {
    return C.State() == csDisconnected && (!GetParam().FollowsPower || !BluetoothAPIAvailable(GetParam().API));
  }));
  EXPECT_EQ(Events.back(), "disconnect");
  ASSERT_TRUE(TozrWorld::Instance().SetRadioOn(kRadio, true));
  ASSERT_TRUE(RunUntil([&] { return BluetoothAPIAvailable(GetParam().API); }));
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), 0);
}

// BlueZ obexd behind a simulated phone: the link's bytes go to its TCP port.
TEST_P(BluetoothWorld, ObexdBehindASimulatedPhone) {
  const std::string Script = PeersDir() + "/obexd-peer";
  if (access(Script.c_str(), X_OK) != 0) GTEST_SKIP() << Script << " is missing";
  setenv("OBEXD_PEER_STATE", (Dir / "obexd-state").string().c_str(), 1);
  const uint16_t Port = FreeTcpPort();
  pid_t Start = SpawnToFiles({Script, "start", (Dir / "phone").string(), std::to_string(Port)}, Dir / "obexd.out",
                             Dir / "obexd.err");
  ASSERT_GT(Start, 0);
  if (int Exit = WaitExit(Start); Exit != 0) GTEST_SKIP() << "obexd cannot start: " << ReadFile(Dir / "obexd.err");
  struct TStop {
    std::string Script, Port;
    fs::path Dir;
    ~TStop() {
      pid_t P = SpawnToFiles({Script, "stop", Port}, Dir / "stop.out", Dir / "stop.err");
      if (P > 0) WaitExit(P);
    }
  } Stop{Script, std::to_string(Port), Dir};

  LoadWorld(R"({"tcp": "127.0.0.1:)" + std::to_string(Port) + "\"}");
  WriteFile(Dir / "phone" / "note.txt", "from obexd");
  ASSERT_TRUE(TozrWorld::Instance().SetPaired(kPocket, true));
  Target(kPocket, ShortUUID(0x1106));
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), 0);
  ASSERT_EQ(Run([&] { return C.Dir(); }), 0);
  EXPECT_EQ(Listing, std::vector<std::string>{"note.txt"});
  ASSERT_EQ(Run([&] { return C.Get("note.txt", ""); }), 0);
  EXPECT_EQ(Data, "from obexd");
  TozrMemoryStream Stream;
  Stream.Write("up", 2);
  ASSERT_EQ(Run([&] { return C.Put("up.txt", &Stream, ""); }), 0);
  EXPECT_EQ(ReadFile(Dir / "phone" / "up.txt"), "up");
}

INSTANTIATE_TEST_SUITE_P(Stacks, BluetoothWorld, ::testing::ValuesIn(kStacks),
                         [](const ::testing::TestParamInfo<TStackRow>& Row) { return std::string(Row.param.Stack); });

}  // namespace
