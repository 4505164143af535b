// The client connection over the serial transport, with pseudo-terminals
// standing in for the device: state machine, events, data both ways, line
// settings as the other side sees them, and failures.
#include "ozrConnections.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ozrAPIProviders.h"
#include "ozrRegistry.h"
#include "ozrSerialLine.h"
#include "ozrSerialPorts.h"
#include "ozrVirtualPorts.h"
#include "ozrSerialTransport.h"
#include "ozrTestPty.h"

using namespace ozr;
using ozr::test::Pty;

namespace {

// The fixture maps this number to its pseudo-terminal through the variable TELVORA_COM7.
constexpr uint32_t kPort = 7;

// A serial client that records its events for the tests to compare. Handlers run only while
// messages are processed or inside a call such as Disconnect, so the tests read these fields
// without a lock. The two using lines make inherited members callable from the tests.
class TestClient : public TozrCustomClientConnection {
 public:
  using TozrCustomClientConnection::StartConnectTimer;
  using TozrCustomClientConnection::Window;

  std::vector<TozrError> Connects;
  // Runs parallel to Connects: entry N is the state seen inside the handler that received result
  // N.
  std::vector<TozrConnectionState> StateInOnConnect;
  int Disconnects = 0;
  std::string Data;
  // Only a result of 0 is held back in WndProc; one that carries an error still gets through.
  bool SwallowConnectResults = false;  // plays a transport that never reports
  // Runs inside OnDisconnect after the count has gone up, and may call Connect on the same client.
  std::function<void()> AfterDisconnect;

  explicit TestClient(uint32_t Port = kPort) {
    SetTransport(ctSerial);
    SerialParams()->SetPort(Port);
    OnConnect = [this](TozrCustomClientConnection* Sender, TozrError Error) {
      EXPECT_EQ(Sender, this);
      Connects.push_back(Error);
      StateInOnConnect.push_back(State());
    };
    OnDisconnect = [this](void* Sender) {
      EXPECT_EQ(Sender, static_cast<TozrCustomClientConnection*>(this));
      ++Disconnects;
      if (AfterDisconnect) AfterDisconnect();
    };
    OnData = [this](TozrCustomConnection*, const uint8_t* B, uint32_t N) {
      Data.append(reinterpret_cast<const char*>(B), N);
    };
  }
  // Events touch this class's members, so it closes while they still exist.
  ~TestClient() override {
    // The hook often refers to locals that a test declares after its client. These are destroyed
    // before the client, so the hook has to go before Disconnect can raise the event.
    AfterDisconnect = nullptr;
    Disconnect();
  }

  // N counts all results since the client was made, not new ones: a second connect on the same
  // client waits for 2.
  bool WaitConnects(size_t N) {
    return RunMessagesUntil([&] { return Connects.size() >= N; }, 10000);
  }

 protected:
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override {
    if (SwallowConnectResults && Msg == WM_OZR_CONNECT_RESULT && WParam == 0) return;
    TozrCustomClientConnection::WndProc(Msg, WParam, LParam);
  }
};

class ClientConnection : public ::testing::Test {
 protected:
  // The process number in the directory name keeps parallel runs apart, and the registry file
  // inside it keeps the tests away from the user's own settings. The port is mapped before any
  // client connects, because the device path is looked up by port number.
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / ("ozr-conn-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    SetRegistryFile((Dir / "registry").string());
    ASSERT_TRUE(Device.Ok());
    MapPort(kPort, Device.SlavePath);
    ASSERT_EQ(API.Load(), 0);
  }
  void TearDown() override {
    API.Unload();
    unsetenv(("TELVORA_COM" + std::to_string(kPort)).c_str());
    std::filesystem::remove_all(Dir);
  }
  static void MapPort(uint32_t Port, const std::string& Path) {
    // The last argument lets a new path replace the old one, so a test can point the fixture's
    // port elsewhere.
    setenv(("TELVORA_COM" + std::to_string(Port)).c_str(), Path.c_str(), 1);
  }
  // Connects Client and waits for OnConnect(0).
  static void Open(TestClient& Client) {
    // Counting from the present size lets one client be opened repeatedly: with one result
    // recorded, the wait is for the second. A failed ASSERT in here leaves only this helper, not
    // the test that called it.
    const size_t Before = Client.Connects.size();
    ASSERT_EQ(Client.Connect(), 0);
    EXPECT_EQ(Client.State(), csConnecting);
    ASSERT_TRUE(Client.WaitConnects(Before + 1));
    ASSERT_EQ(Client.Connects.back(), 0);
    ASSERT_EQ(Client.State(), csConnected);
  }

  std::filesystem::path Dir;
  // The test plays the device on the master side while the client opens the slave path.
  Pty Device;
  TozrAPI API;
};

TEST_F(ClientConnection, ConnectsAndRaisesOnConnectZero) {
  TestClient Client;
  Open(Client);
  EXPECT_EQ(Client.StateInOnConnect[0], csConnected);
  // A second Connect is refused by its return value alone: the link stays up, and the count at the
  // end shows that no further OnConnect came.
  EXPECT_EQ(Client.Connect(), OZR_ERROR_CONNECTION_EXISTS);
  EXPECT_EQ(Client.State(), csConnected);
  Client.Disconnect();
  EXPECT_EQ(Client.State(), csDisconnected);
  EXPECT_EQ(Client.Disconnects, 1);
  EXPECT_EQ(Client.Connects.size(), 1u);
}

TEST_F(ClientConnection, DataFlowsBothWays) {
  TestClient Client;
  Open(Client);
  ASSERT_TRUE(Device.WriteAll("hello phone"));
  // The 11 bytes may arrive in several OnData calls, so the wait is for the total and not for one
  // event.
  ASSERT_TRUE(RunMessagesUntil([&] { return Client.Data.size() >= 11; }, 10000));
  EXPECT_EQ(Client.Data, "hello phone");
  // The length is given because the text contains a zero byte. Carriage return, line feed, 0x00
  // and 0xFF are bytes that terminal processing could change or drop.
  ASSERT_EQ(Client.Write("ok\r\n\x00\xff", 6), 0);
  EXPECT_EQ(Device.Read(6), std::string("ok\r\n\x00\xff", 6));  // raw: no translation
}

TEST_F(ClientConnection, LargeWriteGoesOutInSeveralPasses) {
  TestClient Client;
  Open(Client);
  std::string Big(1 << 20, '\0');
  for (size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<char>(I * 7 % 256);
  std::string Got;
  // The reader has to run beside Write: a pseudo-terminal holds far less than 1 MiB, and with
  // nobody emptying it the write would end in its time-out.
  std::thread Reader([&] { Got = Device.Read(Big.size(), 30000); });
  EXPECT_EQ(Client.Write(Big.data(), static_cast<uint32_t>(Big.size())), 0);
  Reader.join();
  // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of binary data.
  EXPECT_TRUE(Got == Big);
}

TEST_F(ClientConnection, LargeReadArrivesWholeAndInOrder) {
  TestClient Client;
  Open(Client);
  std::string Big(300000, '\0');
  // The pattern repeats every 253 bytes, which does not divide the usual buffer sizes. A lost
  // block of 4096 bytes would shift it by 48, since 4096 = 16 * 253 + 48, and so would show in the
  // comparison.
  for (size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<char>(I % 253);
  // Writing needs its own thread, because the pseudo-terminal fills up unless this thread
  // processes messages and so lets the client read.
  std::thread Writer([&] { Device.WriteAll(Big); });
  EXPECT_TRUE(RunMessagesUntil([&] { return Client.Data.size() >= Big.size(); }, 30000));
  Writer.join();
  EXPECT_TRUE(Client.Data == Big);
}

// A pseudo-terminal carries any rate and either stop bits, but always 8
// bits without parity; the other settings are checked as flags below.
TEST_F(ClientConnection, LineSettingsAsTheOtherSideSeesThem) {
  struct Case {
    uint32_t Rate;
    TozrStopBits Stop;
  };
  // 250000 and 56000 have no B constant in termios, so they show that a rate is set by its number
  // and not just picked from a table.
  const Case Cases[] = {{115200, sb1}, {9600, sb2}, {250000, sb1}, {110, sb2}, {1000000, sb1}, {56000, sb1}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Rate);
    TestClient Client;
    Client.SerialParams()->SetBaudRateValue(C.Rate);
    Client.SerialParams()->SetStopBits(C.Stop);
    Open(Client);
    termios T{};
    ASSERT_EQ(tcgetattr(Device.Master, &T), 0);  // a pty master reports its slave's settings
    // The mask takes in size, parity and stop bits together. For 9600 with sb2 the expected value
    // is CS8 | CSTOPB, for 115200 with sb1 it is CS8 alone.
    EXPECT_EQ(T.c_cflag & (CSIZE | PARENB | CSTOPB), CS8 | (C.Stop == sb2 ? CSTOPB : 0));
    // Each of these flags would alter a binary stream: ICANON holds bytes until a line ends, ECHO
    // sends the device its own bytes back, ICRNL turns carriage returns into line feeds, IXON
    // swallows the XON and XOFF bytes, ISTRIP cuts the top bit and OPOST may rewrite line feeds on
    // output.
    EXPECT_EQ(T.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(T.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(T.c_oflag & OPOST, 0u);
    TozrSerialLine Line;
    ASSERT_TRUE(ReadSerialLine(Device.Master, Line));
    EXPECT_EQ(Line.BaudRate, C.Rate);
    Client.Disconnect();
  }
}

// Checks the translation alone, without a port, so it can cover settings that a pseudo-terminal
// does not take.
TEST(SerialLine, FlagsOfEverySetting) {
  struct Case {
    TozrByteSize Size;
    TozrParity Parity;
    TozrStopBits Stop;
    bool Expressible;
    tcflag_t Flags;
  };
  // Mark and space parity are built from CMSPAR: with PARODD the parity bit is fixed at 1, without
  // it at 0. The last three rows have no termios form: 4 data bits, one and a half stop bits, and
  // a parity value outside the enumeration.
  const Case Cases[] = {
      {bs8, paNone, sb1, true, CS8},
      {bs7, paEven, sb2, true, CS7 | PARENB | CSTOPB},
      {bs6, paOdd, sb1, true, CS6 | PARENB | PARODD},
      {bs5, paMark, sb1, true, CS5 | PARENB | PARODD | CMSPAR},
      {bs8, paSpace, sb2, true, CS8 | PARENB | CMSPAR | CSTOPB},
      {bs4, paNone, sb1, false, 0},
      {bs8, paNone, sb15, false, 0},
      {bs8, static_cast<TozrParity>(5), sb1, false, 0},
  };
  for (const auto& C : Cases) {
    TozrSerialLine Line;
    Line.ByteSize = C.Size;
    Line.Parity = C.Parity;
    Line.StopBits = C.Stop;
    uint32_t Flags = 0;
    EXPECT_EQ(SerialLineFlags(Line, Flags), C.Expressible);
    // For a refused setting only the return value counts; what Flags then holds is left open.
    if (C.Expressible) {
      EXPECT_EQ(Flags, C.Flags);
    }
  }
}

TEST_F(ClientConnection, SettingsThePortCannotTakeFailWithTwo) {
  // The first two settings have no termios flags at all. The other three do, but the
  // pseudo-terminal keeps 8 bits without parity, so Connect can only notice by finding that the
  // setting did not take effect.
  const std::function<void(TestClient&)> Refused[] = {
      [](TestClient& C) { C.SerialParams()->SetByteSize(bs4); },
      [](TestClient& C) { C.SerialParams()->SetStopBits(sb15); },
      // Not on a pseudo-terminal:
      [](TestClient& C) { C.SerialParams()->SetByteSize(bs7); },
      [](TestClient& C) { C.SerialParams()->SetParity(paEven); },
      [](TestClient& C) { C.SerialParams()->SetParity(paMark); },
  };
  for (const auto& Set : Refused) {
    TestClient Client;
    Set(Client);
    EXPECT_EQ(Client.Connect(), OZR_ERROR_DRIVER);
    EXPECT_EQ(Client.State(), csDisconnected);
    // Gives a wrongly posted result the chance to arrive before the check that none did. The
    // failure is told by the return value only.
    ProcessMessages();
    EXPECT_TRUE(Client.Connects.empty());
  }
  // The port was left free.
  TestClient Client;
  Open(Client);
}

TEST_F(ClientConnection, MissingPortOrNoTerminalFailsWithTwoAndNoEvent) {
  std::string PlainFile = (Dir / "not-a-tty").string();
  FILE* F = fopen(PlainFile.c_str(), "w");
  ASSERT_NE(F, nullptr);
  fclose(F);
  // Two different failures: the first path cannot be opened, while the second opens as a file but
  // is no terminal.
  for (const std::string& Path : {(Dir / "no-such-tty").string(), PlainFile}) {
    SCOPED_TRACE(Path);
    MapPort(kPort, Path);
    TestClient Client;
    EXPECT_EQ(Client.Connect(), OZR_ERROR_DRIVER);
    EXPECT_EQ(Client.State(), csDisconnected);
    ProcessMessages();
    EXPECT_TRUE(Client.Connects.empty());
    EXPECT_EQ(Client.Disconnects, 0);
  }
  // The refused attempt must not have written anything into the file.
  EXPECT_EQ(std::filesystem::file_size(PlainFile), 0u);
}

TEST_F(ClientConnection, BusyPortFailsWithTwo) {
  TestClient First;
  Open(First);
  TestClient Second;
  // Both clients use the same port number, so this attempt meets a device that First still holds.
  // The refusal must leave First's link alone, as its Disconnect and the reopening then rely on
  // it.
  EXPECT_EQ(Second.Connect(), OZR_ERROR_DRIVER);
  EXPECT_EQ(Second.State(), csDisconnected);
  First.Disconnect();
  Open(Second);  // free again once the first let go
}

TEST_F(ClientConnection, HangUpEndsInOnDisconnect) {
  TestClient Client;
  Open(Client);
  // Closing the master hangs up the slave, which is how the client learns that the device has
  // gone.
  Device.CloseMaster();
  ASSERT_TRUE(RunMessagesUntil([&] { return Client.Disconnects > 0; }, 10000));
  EXPECT_EQ(Client.State(), csDisconnected);
  EXPECT_EQ(Client.Write("x", 1), OZR_ERROR_NOT_CONNECTED);
  // A hang-up could be noticed more than once, by a read and by the failed write above; after all
  // messages are handled the count must still be 1.
  ProcessMessages();
  EXPECT_EQ(Client.Disconnects, 1);
}

TEST_F(ClientConnection, DataSentJustBeforeHangUpIsDeliveredFirst) {
  TestClient Client;
  Open(Client);
  std::string Order;
  // Replaces the recording handler, so Client.Data stays empty in this test.
  Client.OnData = [&](TozrCustomConnection*, const uint8_t*, uint32_t) { Order += 'D'; };
  Client.AfterDisconnect = [&] { Order += 'X'; };
  ASSERT_TRUE(Device.WriteAll("last words"));
  ASSERT_TRUE(RunMessagesUntil([&] { return !Order.empty(); }, 10000));
  Device.CloseMaster();
  ASSERT_TRUE(RunMessagesUntil([&] { return Client.Disconnects > 0; }, 10000));
  // The text may come in pieces, giving DX as well as DDX, so only the ends are compared: data
  // first, the disconnect last.
  EXPECT_EQ(Order.front(), 'D');
  EXPECT_EQ(Order.back(), 'X');
}

TEST_F(ClientConnection, DisconnectWhileConnectingRaisesNothing) {
  TestClient Client;
  ASSERT_EQ(Client.Connect(), 0);
  // No messages are processed between the two calls, so the client is still connecting. As no link
  // was ever reported, neither event may follow.
  Client.Disconnect();
  EXPECT_EQ(Client.State(), csDisconnected);
  ProcessMessages();  // the posted connect result finds no window
  EXPECT_TRUE(Client.Connects.empty());
  EXPECT_EQ(Client.Disconnects, 0);
}

TEST_F(ClientConnection, DestroyingAConnectedConnectionRaisesOnDisconnect) {
  int Disconnects = 0;
  {
    // Uses the base class directly, since TestClient disconnects in its own destructor and would
    // hide what the base destructor does. The counter stands outside the block because the event
    // arrives during destruction.
    auto Client = std::make_unique<TozrCustomClientConnection>();
    Client->SetTransport(ctSerial);
    Client->SerialParams()->SetPort(kPort);
    bool Up = false;
    Client->OnConnect = [&](TozrCustomClientConnection*, TozrError E) { Up = E == 0; };
    Client->OnDisconnect = [&](void*) { ++Disconnects; };
    ASSERT_EQ(Client->Connect(), 0);
    ASSERT_TRUE(RunMessagesUntil([&] { return Up; }, 10000));
  }
  EXPECT_EQ(Disconnects, 1);
}

TEST_F(ClientConnection, ASecondConnectResultIsIgnored) {
  TestClient Client;
  ASSERT_EQ(Client.Connect(), 0);
  // Connect's own result of 0 is ahead in the queue, so this error comes second. The queue
  // delivers 0, then the error, then the later 0, and just the first may raise OnConnect.
  PostMessage(Client.Window(), WM_OZR_CONNECT_RESULT, OZR_ERROR_UNABLE_CONNECT, 0);
  ASSERT_TRUE(Client.WaitConnects(1));
  PostMessage(Client.Window(), WM_OZR_CONNECT_RESULT, 0, 0);
  // WaitConnects may return before the posted error has been handled; this empties the queue
  // before the checks.
  ProcessMessages();
  EXPECT_EQ(Client.Connects, std::vector<TozrError>{0});
  EXPECT_EQ(Client.State(), csConnected);
}

TEST_F(ClientConnection, ConnectTimerEndsTheAttemptWithTimeout) {
  TestClient Client;
  // With the success held back the client stays connecting, so the 20 ms timer is what ends the
  // attempt.
  Client.SwallowConnectResults = true;
  Client.SetConnectTimeout(20);
  ASSERT_EQ(Client.Connect(), 0);
  ASSERT_EQ(Client.StartConnectTimer(), 0);
  ASSERT_TRUE(Client.WaitConnects(1));
  EXPECT_EQ(Client.Connects[0], OZR_ERROR_TIMEOUT);
  // The state has already gone back when the handler runs, so a handler may start a new attempt.
  // OnDisconnect stays silent because the link was never up.
  EXPECT_EQ(Client.StateInOnConnect[0], csDisconnected);
  EXPECT_EQ(Client.Disconnects, 0);
  // The port is closed: another connection can have it.
  TestClient Next;
  Open(Next);
}

TEST_F(ClientConnection, ConnectFromInsideOnDisconnect) {
  TestClient Client;
  Open(Client);
  // Starts at -1 so that a 0 proves both that the handler ran and that its Connect was accepted.
  TozrError Again = -1;
  // This works only if the state is csDisconnected and the port is closed before OnDisconnect is
  // raised; otherwise Connect would report an existing connection or a busy port.
  Client.AfterDisconnect = [&] { Again = Client.Connect(); };
  Client.Disconnect();
  EXPECT_EQ(Again, 0);
  ASSERT_TRUE(Client.WaitConnects(2));
  EXPECT_EQ(Client.Connects[1], 0);
  // Without this, a later disconnect would connect once more.
  Client.AfterDisconnect = nullptr;
  ASSERT_TRUE(Device.WriteAll("again"));
  ASSERT_TRUE(RunMessagesUntil([&] { return Client.Data.size() >= 5; }, 10000));
  EXPECT_EQ(Client.Data, "again");
}

// Whether each handler below still existed after it replaced itself; kept outside the
// handlers, which must not read their own captures afterwards.
std::weak_ptr<int> gConnectToken, gDisconnectToken;
// True when the running handler's captures outlived the assignment that replaced it.
bool gConnectAlive = false, gDisconnectAlive = false;

TEST_F(ClientConnection, HandlersMayReplaceThemselves) {
  TestClient Client;
  // The token lives as long as some copy of the handler does, so the weak pointer tells when the
  // last copy has been destroyed. Moving it into the capture leaves this variable empty, ready for
  // the second handler.
  auto Token = std::make_shared<int>(0);
  gConnectToken = Token;
  Client.OnConnect = [&Client, Token = std::move(Token)](TozrCustomClientConnection*, TozrError) {
    Client.OnConnect = nullptr;
    gConnectAlive = !gConnectToken.expired();
  };
  Token = std::make_shared<int>(0);
  gDisconnectToken = Token;
  Client.OnDisconnect = [&Client, Token = std::move(Token)](void*) {
    Client.OnDisconnect = nullptr;
    gDisconnectAlive = !gDisconnectToken.expired();
  };
  ASSERT_EQ(Client.Connect(), 0);
  // Waits for the cleared handler as well as for the state, as the state changes before OnConnect
  // is called.
  ASSERT_TRUE(RunMessagesUntil([&] { return Client.State() == csConnected && !Client.OnConnect; }, 10000));
  Client.Disconnect();
  EXPECT_TRUE(gConnectAlive);
  EXPECT_TRUE(gDisconnectAlive);
  // The other half of the rule: once the calls are over, no copy of a replaced handler may be
  // kept.
  EXPECT_TRUE(gConnectToken.expired());
  EXPECT_TRUE(gDisconnectToken.expired());
}

TEST_F(ClientConnection, LinkLostAndApiMessages) {
  TestClient Client;
  Open(Client);
  PostMessage(Client.Window(), WM_OZR_API_CHANGED, 0, 0);  // serial stays available
  ProcessMessages();
  EXPECT_EQ(Client.State(), csConnected);
  // Plays a transport reporting a lost link: it ends in one OnDisconnect, and the same client can
  // be opened again.
  PostMessage(Client.Window(), WM_OZR_DISCONNECTED, 0, 0);
  ProcessMessages();
  EXPECT_EQ(Client.State(), csDisconnected);
  EXPECT_EQ(Client.Disconnects, 1);

  Open(Client);
  ASSERT_EQ(API.Unload(), 0);  // sends WM_OZR_API_UNLOADING to registered windows
  // Checked without processing messages, so the connection must already be closed when Unload
  // returns.
  EXPECT_EQ(Client.State(), csDisconnected);
  EXPECT_EQ(Client.Disconnects, 2);
  EXPECT_EQ(Client.Connect(), OZR_ERROR_TRANSPORT_NOT_AVAILABLE);  // no manager, no transport
}

TEST_F(ClientConnection, SettingsAreLockedWhileConnected) {
  TestClient Client, Other;
  Open(Client);
  // Setting what is already there is allowed: 20000 is the default, the transport is ctSerial and
  // the parameters are the client's own. The calls below bring a different value or object and
  // throw.
  EXPECT_NO_THROW(Client.SetConnectTimeout(20000));
  EXPECT_NO_THROW(Client.SetTransport(ctSerial));
  EXPECT_NO_THROW(Client.SetSerialParams(Client.SerialParams()));
  EXPECT_THROW(Client.SetConnectTimeout(1), ozrEConnectionActive);
  EXPECT_THROW(Client.SetTransport(ctIrDA), ozrEConnectionActive);
  EXPECT_THROW(Client.SetSerialParams(Other.SerialParams()), ozrEConnectionActive);
  EXPECT_THROW(Client.SetBluetoothParams(Other.BluetoothParams()), ozrEConnectionActive);
  EXPECT_THROW(Client.SetIrDAParams(Other.IrDAParams()), ozrEConnectionActive);
  // The lock also covers the parameter and buffer objects, which are reached without going through
  // the client's own setters.
  EXPECT_THROW(Client.SerialParams()->SetPort(2), ozrEConnectionActive);
  EXPECT_THROW(Client.Buffers()->SetReadBuffer(1), ozrEConnectionActive);
  // A refused change must leave the old value in place.
  EXPECT_EQ(Client.SerialParams()->Port(), kPort);
}

TEST(ClientConnectionProperties, DefaultsChecksAndCopies) {
  TozrCustomClientConnection C, Other;
  EXPECT_EQ(C.State(), csDisconnected);
  EXPECT_EQ(C.Transport(), ctBluetooth);
  EXPECT_EQ(C.ConnectTimeout(), 20000u);
  EXPECT_EQ(C.GetTransportKind(), 1);
  EXPECT_EQ(C.Write("x", 1), OZR_ERROR_NOT_CONNECTED);
  C.Disconnect();  // closed: nothing
  struct Case {
    const char* Name;
    std::function<void()> Run;
    const char* Message;
  };
  const Case Cases[] = {
      {"timeout", [&] { C.SetConnectTimeout(0); }, "Timeout is not valid."},
      {"bluetooth", [&] { C.SetBluetoothParams(nullptr); }, "BluetoothParams object is not valid."},
      {"irda", [&] { C.SetIrDAParams(nullptr); }, "IrDAParams object is not valid."},
      {"serial", [&] { C.SetSerialParams(nullptr); }, "SerialParams object is not valid."},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    // Caught by hand and not with EXPECT_THROW, because the message text is compared too.
    try {
      K.Run();
      ADD_FAILURE() << "nothing raised";
    } catch (const ozrEInvalidArgument& E) {
      EXPECT_STREQ(E.what(), K.Message);
    }
  }
  Other.SerialParams()->SetPort(9);
  Other.IrDAParams()->SetService("OBEX");
  Other.BluetoothParams()->SetChannel(4);
  C.SetSerialParams(Other.SerialParams());
  C.SetIrDAParams(Other.IrDAParams());
  C.SetBluetoothParams(Other.BluetoothParams());
  EXPECT_EQ(C.SerialParams()->Port(), 9u);
  EXPECT_EQ(C.IrDAParams()->Service(), "OBEX");
  EXPECT_EQ(C.BluetoothParams()->Channel(), 4);
  // The setters copy values into the client's own object: the ports are both 9, yet the two
  // pointers differ.
  EXPECT_NE(C.SerialParams(), Other.SerialParams());
  C.SetTransport(ctIrDA);
  EXPECT_EQ(C.GetTransportKind(), 2);
  C.SetTransport(ctSerial);
  EXPECT_EQ(C.GetTransportKind(), 3);
}

// With stacks and kinds chosen by fake loaders.
struct FakeWorld {
  // The fake loaders read these when they run, so a test sets gWorld before it loads the API.
  bool IrDA = false, Microsoft = false;
};
FakeWorld gWorld;

// Kinds and stacks without an entry count as absent.
TozrAPIProviders MakeFakes() {
  TozrAPIProviders P;
  P.Kinds[akIrDA] = {[](HWND) { return gWorld.IrDA; }, [] {}};
  P.Stacks[baMicrosoft] = {[](HWND) { return gWorld.Microsoft; }, [] {}};
  return P;
}
const TozrAPIProviders kFakes = MakeFakes();

TEST(ClientConnectionTransports, AbsentTransportsAndStacks) {
  struct Case {
    const char* Name;
    bool IrDA, Microsoft;
    TozrClientTransport Transport;
    int Radio;  // -1 none, else TozrBluetoothAPI
    TozrError Expected;
  };
  // The rows show the order of the checks. Without any stack, Bluetooth as a transport is absent,
  // whatever the radio. Once Microsoft is present the transport exists, and the error then
  // concerns the radio: none given, or one of a stack that is not loaded.
  const Case Cases[] = {
      {"IrDA absent", false, false, ctIrDA, -1, OZR_ERROR_TRANSPORT_NOT_AVAILABLE},
      {"no Bluetooth at all", false, false, ctBluetooth, baMicrosoft, OZR_ERROR_TRANSPORT_NOT_AVAILABLE},
      {"no radio", false, true, ctBluetooth, -1, OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE},
      {"radio of an absent stack", false, true, ctBluetooth, baWidComm, OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    gWorld = {K.IrDA, K.Microsoft};
    SetAPIProviders(kFakes);
    TozrAPI API;
    ASSERT_EQ(API.Load(), 0);
    TestClient Client;
    Client.SetTransport(K.Transport);
    if (K.Radio >= 0) {
      TozrBluetoothRadio Radio(static_cast<TozrBluetoothAPI>(K.Radio));
      Client.BluetoothParams()->SetRadio(&Radio);
    }
    EXPECT_EQ(Client.Connect(), K.Expected);
    EXPECT_EQ(Client.State(), csDisconnected);
    ProcessMessages();
    EXPECT_TRUE(Client.Connects.empty());
    API.Unload();
    // The providers are global, so the real ones go back after each row; otherwise later tests
    // would load the fakes.
    SetAPIProviders(DefaultAPIProviders());
  }
}

TEST(SerialPorts, MappingByEnvironmentRegistryAndDefault) {
  auto Dir = std::filesystem::temp_directory_path() / ("ozr-ports-" + std::to_string(getpid()));
  std::filesystem::create_directories(Dir);
  SetRegistryFile((Dir / "registry").string());
  // A value inherited from the caller's environment would win over the default tested next.
  unsetenv("TELVORA_COM12");
  EXPECT_EQ(SerialPortDevice(1), "/dev/ttyS0");
  // COM numbers start at 1 and ttyS numbers at 0, so 12 gives ttyS11.
  EXPECT_EQ(SerialPortDevice(12), "/dev/ttyS11");
  ASSERT_TRUE(SetSerialPortDevice(12, "/dev/ttyUSB0"));
  EXPECT_EQ(SerialPortDevice(12), "/dev/ttyUSB0");
  std::string Stored;
  EXPECT_TRUE(RegistryReadString("SOFTWARE\\Varnel\\ozr\\SerialPorts", "COM12", Stored));
  EXPECT_EQ(Stored, "/dev/ttyUSB0");
  // The registry still names ttyUSB0 here, so this shows that the environment comes first.
  setenv("TELVORA_COM12", "/dev/pts/42", 1);
  EXPECT_EQ(SerialPortDevice(12), "/dev/pts/42");
  unsetenv("TELVORA_COM12");
  // An empty device takes the registry entry out of use, and with the variable gone too the
  // default applies again.
  SetSerialPortDevice(12, "");
  EXPECT_EQ(SerialPortDevice(12), "/dev/ttyS11");
  std::filesystem::remove_all(Dir);
}

TEST(SerialPorts, AStacksPortWinsUntilWithdrawn) {
  uint32_t First = AddVirtualComPort("/dev/pts/70");
  uint32_t Second = AddVirtualComPort("/dev/pts/71");
  EXPECT_EQ(First, kFirstVirtualComPort);
  EXPECT_EQ(Second, kFirstVirtualComPort + 1);
  // 0 is the answer for a path that cannot be registered, and it uses up no number: First is the
  // next one given out below.
  EXPECT_EQ(AddVirtualComPort(""), 0u);
  const std::string Env = "TELVORA_COM" + std::to_string(First);
  // Sets a user mapping for the same number, to show that the stack's entry hides it without
  // removing it.
  setenv(Env.c_str(), "/dev/ttyUSB7", 1);
  EXPECT_EQ(SerialPortDevice(First), "/dev/pts/70");
  RemoveVirtualComPort(First);
  EXPECT_EQ(SerialPortDevice(First), "/dev/ttyUSB7");  // the user's own sources again
  unsetenv(Env.c_str());
  // The freed number is handed out again; the one still held is not.
  EXPECT_EQ(AddVirtualComPort("/dev/pts/72"), First);
  std::string Device;
  ASSERT_TRUE(FindVirtualComPort(Second, Device));
  EXPECT_EQ(Device, "/dev/pts/71");
  // First was handed out a second time above, so it is withdrawn again. This leaves no entry
  // behind for tests that expect numbering to start at kFirstVirtualComPort.
  RemoveVirtualComPort(First);
  RemoveVirtualComPort(Second);
  EXPECT_FALSE(FindVirtualComPort(Second, Device));
}

TEST_F(ClientConnection, PortTwelveOpensThroughItsMapping) {
  // Ports 7 and 12 now lead to the same device; only 12 is opened, which shows that the client
  // uses its own number.
  MapPort(12, Device.SlavePath);
  TestClient Client(12);
  Open(Client);
  ASSERT_EQ(Client.Write("12", 2), 0);
  EXPECT_EQ(Device.Read(2), "12");
  Client.Disconnect();
  unsetenv("TELVORA_COM12");
}

TEST_F(ClientConnection, AWriteThePortNeverTakesFails) {
  // Shortens the wait so that the failing write ends after about 200 ms without progress.
  SetSerialWriteTimeout(200);
  TestClient Client;
  Open(Client);
  std::string Big(4 << 20, 'x');  // far beyond what a pty holds; nobody reads the master
  EXPECT_EQ(Client.Write(Big.data(), static_cast<uint32_t>(Big.size())), OZR_ERROR_DRIVER);
  // The time-out is not tied to one client, so the short value must not stay for other tests.
  SetSerialWriteTimeout(30000);
}

}  // namespace
