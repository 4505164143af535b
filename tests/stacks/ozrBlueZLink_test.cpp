// The BlueZ RFCOMM link through a stand-in for the kernel's Bluetooth
// sockets: an SDP server answering from a canned record over a
// sequenced-packet socket pair, and RFCOMM channel 10 of the phone carried
// to the project's phone server (telvora-phone --stdio) or to BlueZ obexd
// (shared/peers/obexd-peer, over its Unix socket). Pairing goes through
// bluez-mock, as in ozrBlueZ_test.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "ozrAPI.h"
#include "ozrAuthenticator.h"
#include "ozrBlueZLink.h"
#include "ozrBluetoothAddress.h"
#include "ozrOBEX.h"
#include "ozrTestFiles.h"
#include "ozrTestPeers.h"
#include "ozrTestProcess.h"
#include "ozrTestSession.h"

namespace ozr {
namespace {

using namespace ozr::test;
namespace fs = std::filesystem;

// The phone's address as the library writes it, in parentheses; the D-Bus calls below take the
// same address bare. FakeConnect compares the whole string, so the parentheses are part of the
// match.
const std::string kPhone = "(55:00:00:00:00:01)";
constexpr uint16_t kChannel = 10;

// The attribute lists of one RFCOMM File Transfer record on channel 10.
const std::vector<uint8_t> kRecords = {
    0x35, 0x2D, 0x35, 0x2B, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x01, 0x09, 0x00, 0x01, 0x35,
    0x03, 0x19, 0x11, 0x06, 0x09, 0x00, 0x04, 0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05,
    0x19, 0x00, 0x03, 0x08, 0x0A, 0x09, 0x01, 0x00, 0x25, 0x05, 'F',  'i',  'l',  'e',  's',
};
// The same record without its protocol list: no RFCOMM channel.
const std::vector<uint8_t> kNoChannel = {0x35, 0x0F, 0x35, 0x0D, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x01,
                                         0x00, 0x01, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x06};

// The stand-in for the kernel's sockets; one test at a time.
struct TFakeKernel {
  std::mutex Lock;
  std::vector<std::thread> Servers;
  int SDPConnects = 0;
  pid_t Phone = -1;
  fs::path Root;
  std::string ObexdSocket;  // when set, the phone's channel leads to obexd here
  int FailWith = 0;         // when set, RFCOMM connects fail with this errno
  int Deaf = -1;            // when set (0), the channel's far end is held here and never read
  std::vector<TozrBlueZSocketOptions> Options;  // of each RFCOMM connect
  std::vector<uint8_t> Records;  // what the SDP server answers
  std::vector<std::vector<uint8_t>> Asked;  // the service classes searched for
} gKernel;

// Split answers properly in two parts, WrongTransaction does the same with the transaction number
// raised by one, and Silent reads requests without answering, which drives the caller into its
// timeout.
enum class TServe { Split, WrongTransaction, Silent };

// The record of kRecords with another service class (its 16-bit UUID).
std::vector<uint8_t> RecordOfClass(uint16_t Class) {
  std::vector<uint8_t> R = kRecords;
  R[18] = uint8_t(Class >> 8);
  R[19] = uint8_t(Class);
  return R;
}

// The service class a search request (one 128-bit UUID) asks for.
std::vector<uint8_t> AskedUUID(const uint8_t* Request, size_t Size) {
  if (Size < 24 || Request[5] != 0x35 || Request[7] != 0x1C) return {};
  return std::vector<uint8_t>(Request + 8, Request + 24);
}

// Answers each request on Socket with Lists in two parts joined by a
// continuation state, until the other end closes.
void ServeSDP(int Socket, std::vector<uint8_t> Lists, TServe Mode) {
  uint8_t Request[512];
  for (;;) {
    ssize_t N = ::recv(Socket, Request, sizeof Request, 0);
    if (N < 13 || Request[0] != 0x06) break;
    if (Mode == TServe::Silent) continue;
    {
      std::lock_guard Lock(gKernel.Lock);
      gKernel.Asked.push_back(AskedUUID(Request, static_cast<size_t>(N)));
    }
    const bool Second = Request[N - 1] != 0;  // our continuation state is one nonzero byte
    const size_t Half = Lists.size() / 2;
    std::vector<uint8_t> Part(Second ? Lists.begin() + Half : Lists.begin(), Second ? Lists.end() : Lists.begin() + Half);
    uint16_t Transaction = static_cast<uint16_t>(Request[1] << 8 | Request[2]);
    if (Mode == TServe::WrongTransaction) ++Transaction;
    std::vector<uint8_t> R = {0x07, uint8_t(Transaction >> 8), uint8_t(Transaction)};
    const size_t Parameters = 2 + Part.size() + (Second ? 1 : 2);
    R.push_back(uint8_t(Parameters >> 8));
    R.push_back(uint8_t(Parameters));
    R.push_back(uint8_t(Part.size() >> 8));
    R.push_back(uint8_t(Part.size()));
    R.insert(R.end(), Part.begin(), Part.end());
    if (Second) R.push_back(0);
    else R.insert(R.end(), {0x01, 0x5A});
    if (::send(Socket, R.data(), R.size(), MSG_NOSIGNAL) < 0) break;
  }
  ::close(Socket);
}

// Reads the current flags first, so that the others stay as they were.
void SetNonBlocking(int Fd) { ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK); }

int FakeConnect(bool L2CAP, const std::string& Address, uint16_t Port, const TozrBlueZSocketOptions& Options) {
  int Fds[2];
  if (Address != kPhone) {
    errno = EHOSTDOWN;
    return -1;
  }
  if (!L2CAP) {
    std::lock_guard Lock(gKernel.Lock);
    gKernel.Options.push_back(Options);
    if (gKernel.FailWith) {
      errno = gKernel.FailWith;
      return -1;
    }
    if (gKernel.Deaf == 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds) == 0) {
      gKernel.Deaf = Fds[1];
      SetNonBlocking(Fds[0]);
      return Fds[0];
    }
  }
  if (L2CAP) {
    if (Port != 1 || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Fds) != 0) return -1;
    std::lock_guard Lock(gKernel.Lock);
    ++gKernel.SDPConnects;
    gKernel.Servers.emplace_back(ServeSDP, Fds[1], gKernel.Records, TServe::Split);
  } else {
    if (Port != kChannel) {
      errno = ECONNREFUSED;
      return -1;
    }
    std::lock_guard Lock(gKernel.Lock);
    if (!gKernel.ObexdSocket.empty()) {
      sockaddr_un Peer{};
      Peer.sun_family = AF_UNIX;
      gKernel.ObexdSocket.copy(Peer.sun_path, sizeof Peer.sun_path - 1);
      int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (Fd >= 0 && ::connect(Fd, reinterpret_cast<sockaddr*>(&Peer), sizeof Peer) != 0) {
        ::close(Fd);
        Fd = -1;
      }
      if (Fd >= 0) SetNonBlocking(Fd);
      return Fd;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds) != 0) return -1;
    gKernel.Phone = Spawn({PHONE_EXECUTABLE, "--root", gKernel.Root.string(), "--stdio"}, Fds[1], Fds[1], 2);
    ::close(Fds[1]);
  }
  SetNonBlocking(Fds[0]);
  return Fds[0];
}

// Runs the query directly on a socket pair, without D-Bus or FakeConnect, so it needs no mock. A
// new server thread and pair per case keep a failed exchange from leaving bytes behind for the
// next one.
TEST(BlueZSDP, ChannelFromTheAnswer) {
  struct TCase {
    const char* Label;
    std::vector<uint8_t> Lists;
    TServe Mode;
    TozrError Expected;
    uint8_t Channel;
  };
  // An empty sequence and a record without a channel both mean that the service is missing, while
  // damaged data is a driver error. The cut record keeps 41 of its 47 bytes, yet its outer header
  // still announces 0x2D, that is 45 bytes after the first two.
  const TCase Cases[] = {
      {"record in two parts", kRecords, TServe::Split, OZR_ERROR_NONE, 10},
      {"no RFCOMM channel", kNoChannel, TServe::Split, OZR_ERROR_SERVICE_NOT_FOUND, 0},
      {"no record", {0x35, 0x00}, TServe::Split, OZR_ERROR_SERVICE_NOT_FOUND, 0},
      {"answer to another request", kRecords, TServe::WrongTransaction, OZR_ERROR_DRIVER, 0},
      {"cut record", std::vector<uint8_t>(kRecords.begin(), kRecords.end() - 6), TServe::Split, OZR_ERROR_DRIVER, 0},
      {"no answer", kRecords, TServe::Silent, OZR_ERROR_TIMEOUT, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Label);
    int Fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Fds), 0);
    std::thread Server(ServeSDP, Fds[1], C.Lists, C.Mode);
    TozrEvent Stop;
    uint8_t Channel = 0;
    // EXPECT rather than ASSERT: an early return here would destroy Server while it is joinable,
    // and that calls std::terminate.
    EXPECT_EQ(BlueZQueryChannel(Fds[0], ShortUUID(0x1106), 300, Stop, Channel), C.Expected);
    EXPECT_EQ(Channel, C.Channel);
    ::shutdown(Fds[0], SHUT_RDWR);
    // The shutdown above makes the server's recv return 0, which ends its loop even in Silent
    // mode; without it this join could hang.
    Server.join();
    ::close(Fds[0]);
  }
  // The request itself: the File Transfer UUID in full, every attribute, no continuation.
  std::vector<uint8_t> Request = BlueZSDPRequest(ShortUUID(0x1106), 7, {});
  // Header 5, search pattern 19 (two bytes of sequence header, one of type, 16 of UUID), maximum
  // byte count 2, attribute range 7, continuation state 1: 34 bytes. The UUID thus starts at index
  // 8, and its 0x1106 lies at 10 and 11.
  ASSERT_EQ(Request.size(), 5u + 19 + 2 + 7 + 1);
  EXPECT_EQ(Request[0], 0x06);
  EXPECT_EQ(Request[2], 7);
  EXPECT_EQ(Request[10], 0x11);
  EXPECT_EQ(Request[11], 0x06);
  EXPECT_EQ(Request.back(), 0);
}

// One ServiceSearchAttributeResponse: transaction, lists, continuation state
// (its length byte first, or empty for the last part).
std::vector<uint8_t> SDPResponse(uint16_t Transaction, const std::vector<uint8_t>& Lists,
                                 const std::vector<uint8_t>& State) {
  // State already includes its own length byte, so its size is added as it is; an empty one still
  // costs the single zero byte that marks the last part.
  const size_t Parameters = 2 + Lists.size() + (State.empty() ? 1 : State.size());
  std::vector<uint8_t> R = {0x07, uint8_t(Transaction >> 8), uint8_t(Transaction), uint8_t(Parameters >> 8),
                            uint8_t(Parameters), uint8_t(Lists.size() >> 8), uint8_t(Lists.size())};
  R.insert(R.end(), Lists.begin(), Lists.end());
  if (State.empty()) R.push_back(0);
  else R.insert(R.end(), State.begin(), State.end());
  return R;
}

// The limits of an answer, each just inside and just past.
TEST(BlueZSDP, AnswerBounds) {
  const std::vector<uint8_t> Sixteen = {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The length byte is raised together with the data, so this state is consistent in itself and
  // can fail only for being longer than 16 bytes.
  std::vector<uint8_t> Seventeen = Sixteen;
  Seventeen[0] = 17;
  Seventeen.push_back(17);
  struct TCase {
    const char* Label;
    size_t Parts;     // answers with continuation state State, before the last one
    size_t PartSize;  // bytes of lists in each
    std::vector<uint8_t> State;
    size_t LastSize;  // bytes of lists in the last answer
    bool Whole;
  };
  // The last answer comes on top of Parts, so 63 makes 64 answers. 32 parts of 32768 bytes are
  // exactly 1048576; those rows send 33 answers, well under the 64, which leaves the byte limit as
  // the one being tested.
  const TCase Cases[] = {
      {"state of 16 bytes", 1, 4, Sixteen, 0, true},
      {"state of 17 bytes", 1, 4, Seventeen, 0, false},
      {"64 answers", 63, 4, {1, 0x5A}, 0, true},
      {"65 answers", 64, 4, {1, 0x5A}, 0, false},
      {"1 MiB of lists", 32, 32768, {1, 0x5A}, 0, true},
      {"1 MiB and a byte", 32, 32768, {1, 0x5A}, 1, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Label);
    TozrBlueZSDPAnswer Answer;
    TozrError E = OZR_ERROR_NONE;
    for (size_t I = 0; I <= C.Parts && !E; ++I) {
      const bool Last = I == C.Parts;
      // The transaction number is read again for each part, so that no case fails over a mismatch.
      // The 0x35 filler is not a well-formed record: the accepted cases depend on Add collecting
      // the bytes without parsing them.
      auto R = SDPResponse(Answer.Transaction(), std::vector<uint8_t>(Last ? C.LastSize : C.PartSize, 0x35),
                           Last ? std::vector<uint8_t>{} : C.State);
      E = Answer.Add(R.data(), R.size());
    }
    EXPECT_EQ(E, C.Whole ? OZR_ERROR_NONE : OZR_ERROR_DRIVER);
    EXPECT_EQ(Answer.Complete(), C.Whole);
  }
}

class BlueZLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("OZR_BLUEZ_MOCK") || !*std::getenv("OZR_BLUEZ_MOCK"))
      GTEST_SKIP() << "bluez-mock is not running: shared/peers/bluez-mock was not found beside the checkout";
    gKernel.Root = fs::path(::testing::TempDir()) / ("bluez-link-" + std::to_string(::getpid()));
    fs::remove_all(gKernel.Root);
    fs::create_directories(gKernel.Root);
    gKernel.SDPConnects = 0;
    gKernel.ObexdSocket.clear();
    gKernel.FailWith = 0;
    gKernel.Deaf = -1;
    gKernel.Options.clear();
    gKernel.Records = kRecords;
    gKernel.Asked.clear();
    SetBlueZSockets({FakeConnect});
    Bus = sdbus::createSystemBusConnection();
    Mock = sdbus::createProxy(*Bus, "org.bluez", "/");
    ASSERT_EQ(API.Load(), OZR_ERROR_NONE);
    MockCall("AddAdapter", std::string("hci9"), std::string("link"));
    ASSERT_TRUE(RunUntil([] { return BluetoothAPIAvailable(baBlueZ); }, 5000));
    MockCall("AddDevice", std::string("hci9"), std::string("55:00:00:00:00:01"), std::string("Phone"));
    Device = sdbus::ObjectPath("/org/bluez/hci9/dev_55_00_00_00_00_01");
    Authenticator.SetRadio(&Radio);
    Authenticator.OnPINRequest = [this](TozrAuthenticator*, const TozrBluetoothDevice* D, std::string& PIN) {
      Events.push_back("pin " + D->Address());
      PIN = "1234";
    };
    ASSERT_EQ(Authenticator.Open(), OZR_ERROR_NONE);
    S.Progress = [this](uint64_t, uint64_t) {
      if (DropOnProgress) {
        DropOnProgress = false;
        ::kill(gKernel.Phone, SIGKILL);
      }
    };
    C.SetTransport(ctBluetooth);
    C.BluetoothParams()->SetAddress(kPhone);
    C.BluetoothParams()->SetRadio(&Radio);
    C.BluetoothParams()->SetUUID(ShortUUID(0x1106));
  }
  void TearDown() override {
    if (!Bus) return;
    C.Disconnect();
    Authenticator.Close();
    if (gKernel.Phone > 0) {
      ::kill(gKernel.Phone, SIGKILL);
      WaitExit(gKernel.Phone);
      gKernel.Phone = -1;
    }
    if (gKernel.Deaf > 0) ::close(gKernel.Deaf);
    for (std::thread& T : gKernel.Servers) T.join();
    gKernel.Servers.clear();
    if (ObexdPort) {
      pid_t P = SpawnToLog({ObexdPeer(), "stop", std::to_string(ObexdPort)}, gKernel.Root / "obexd.log");
      if (P > 0) WaitExit(P, 30000);
    }
    MockCall("RemoveAdapter", std::string("hci9"));
    API.Unload();
    SetBlueZSockets(KernelBlueZSockets());
    fs::remove_all(gKernel.Root);
  }
  template <typename... Args>
  void MockCall(const std::string& Method, const Args&... Arguments) {
    Mock->callMethod(Method).onInterface("org.bluez.Mock").withArguments(Arguments...);
  }
  TozrError Run(const std::function<TozrError()>& Start) { return S.Run(Start, 20000); }

  static std::string ObexdPeer() { return PeersDir() + "/obexd-peer"; }

  // Declared before Mock because the proxy uses this connection; members are destroyed in reverse
  // order, so the proxy goes first.
  std::unique_ptr<sdbus::IConnection> Bus;
  std::unique_ptr<sdbus::IProxy> Mock;
  sdbus::ObjectPath Device;
  TozrAPI API;
  TozrBluetoothRadio Radio{baBlueZ};
  TozrAuthenticator Authenticator;
  TTestSession S;
  // This reference and the ones below are shorthand for members of S, which must stay declared
  // above them.
  TozrFTPClient& C = S.C;
  std::vector<std::string>& Events = S.Events;
  std::vector<std::string>& Listing = S.Listing;
  std::string& Data = S.Data;
  bool DropOnProgress = false;
  uint16_t ObexdPort = 0;  // of the obexd-peer instance this test started
};

TEST_F(BlueZLink, PairsQueriesConnectsAndTransfersBesideTheDesktopsOBEXDaemon) {
  // An OBEX packet holds at most 65535 bytes, so 400003 bytes take at least seven. That leaves
  // room to kill the phone in the middle of the second download.
  const std::string Stored = Pattern(400 * 1000 + 3, 5);
  WriteFile(gKernel.Root / "photo.jpg", Stored);
  Mock->callMethod("SetDevicePairing").onInterface("org.bluez.Mock").withArguments(Device, std::string("pin"),
                                                                                     std::string("1234"));
  // The desktop's OBEX daemon holds File Transfer in bluetoothd: our path does not go through it.
  MockCall("AddForeignProfile", std::string("00001106-0000-1000-8000-00805f9b34fb"));

  ASSERT_EQ(Run([&] { return C.Connect(); }), OZR_ERROR_NONE);
  // The order matters: the PIN is asked for before the transport reports its connection.
  EXPECT_EQ(Events, (std::vector<std::string>{"pin " + kPhone, "transport 0"}));
  // One connection serves both halves of the answer, since the follow-up request goes out on the
  // same socket.
  EXPECT_EQ(gKernel.SDPConnects, 1);
  ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), OZR_ERROR_NONE);
  ASSERT_EQ(Run([&] { return C.Dir(); }), OZR_ERROR_NONE);
  EXPECT_EQ(Listing, std::vector<std::string>{"photo.jpg"});
  ASSERT_EQ(Run([&] { return C.Get("photo.jpg", ""); }), OZR_ERROR_NONE);
  // Compared inside EXPECT_TRUE so that a failure does not print 400 kB of data.
  EXPECT_TRUE(Data == Stored);

  // The phone goes away in the middle of a download: 47, then the link.
  Events.clear();
  DropOnProgress = true;
  EXPECT_EQ(Run([&] { return C.Get("photo.jpg", ""); }), OZR_ERROR_CONNECTION_TERMINATED);
  // The failed Get returns before the link is reported down, so messages have to run until the
  // state changes; the disconnect event is then the last one.
  ASSERT_TRUE(RunUntil([&] { return C.State() == csDisconnected; }));
  EXPECT_EQ(Events.back(), "disconnect");
}

TEST_F(BlueZLink, AGivenChannelSkipsTheQueryAndAWrongOneFails) {
  C.BluetoothParams()->SetAuthentication(false);
  C.BluetoothParams()->SetChannel(kChannel);
  ASSERT_EQ(Run([&] { return C.Connect(); }), OZR_ERROR_NONE);
  EXPECT_EQ(gKernel.SDPConnects, 0);
  C.Disconnect();
  // FakeConnect refuses channels other than 10 with ECONNREFUSED, which has to come out as a
  // rejected connection.
  C.BluetoothParams()->SetChannel(3);
  EXPECT_EQ(Run([&] { return C.Connect(); }), OZR_ERROR_CONNECTION_REJECTED);
}

// Disconnect while the pairing step waits for the user (a numeric comparison
// on screen): the worker cancels the pairing in bluetoothd and ends at once,
// with no OnConnect. A watchdog cancels the pairing itself, and says so, if
// Disconnect still waits for it after 10 s (bluetoothd gives up after 30).
TEST_F(BlueZLink, DisconnectDuringPairingCancelsItAndReturns) {
  // A phone of its own: pairing settings stay with a device's path.
  MockCall("AddDevice", std::string("hci9"), std::string("55:00:00:00:00:02"), std::string("Other phone"));
  const sdbus::ObjectPath Other("/org/bluez/hci9/dev_55_00_00_00_00_02");
  MockCall("SetDevicePairing", Other, std::string("confirm"), std::string("123456"));
  C.BluetoothParams()->SetAddress("(55:00:00:00:00:02)");
  std::atomic<bool> Returned{false}, WatchdogFired{false};
  std::thread Watchdog;
  Authenticator.OnPasskeyRequest = [&](TozrAuthenticator*, const TozrBluetoothDevice*, uint32_t, bool& Accept) {
    Events.push_back("asked");
    Watchdog = std::thread([&, Path = std::string(Other)] {
      for (int I = 0; I < 1000 && !Returned; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (Returned) return;
      WatchdogFired = true;
      auto Own = sdbus::createSystemBusConnection();
      try {
        sdbus::createProxy(*Own, "org.bluez", Path)->callMethod("CancelPairing").onInterface("org.bluez.Device1");
      } catch (const sdbus::Error&) {
      }
    });
    C.Disconnect();
    Returned = true;
    Accept = false;
  };
  ASSERT_EQ(C.Connect(), OZR_ERROR_NONE);
  ASSERT_TRUE(RunUntil([&] { return C.State() == csDisconnected; }, 40000));
  Watchdog.join();
  EXPECT_FALSE(WatchdogFired) << "Disconnect waited for the pairing to end";
  EXPECT_EQ(Events, std::vector<std::string>{"asked"}) << "no OnConnect after Disconnect";
  // bluetoothd runs no pairing of the phone any more, and it is not paired.
  auto Phone = sdbus::createProxy(*Bus, "org.bluez", Other);
  EXPECT_THROW(Phone->callMethod("CancelPairing").onInterface("org.bluez.Device1"), sdbus::Error);
  EXPECT_FALSE(Phone->getProperty("Paired").onInterface("org.bluez.Device1").get<bool>());
}

// A phone with Object Push only, while the desktop's OBEX daemon holds that
// profile in bluetoothd too: the channel comes from an SDP search for Object
// Push, the session opens without a target, and the pushed file lands in the
// phone's inbox byte-exact.
TEST_F(BlueZLink, ObjectPushFoundBySDPBesideTheDesktopsOBEXDaemon) {
  gKernel.Records = RecordOfClass(0x1105);
  MockCall("AddForeignProfile", std::string("00001105-0000-1000-8000-00805f9b34fb"));
  C.BluetoothParams()->SetAuthentication(false);
  C.BluetoothParams()->SetUUID(OBEXObjectPushUUID);
  C.OBEXParams()->SetTarget("");
  ASSERT_EQ(Run([&] { return C.Connect(); }), OZR_ERROR_NONE);
  uint8_t Push[16];
  GUIDToBytes(OBEXObjectPushUUID, Push);
  // The answer comes in two parts: the search and its continuation, both for Object Push.
  ASSERT_EQ(gKernel.Asked.size(), 2u);
  for (const auto& Asked : gKernel.Asked) EXPECT_EQ(Asked, std::vector<uint8_t>(Push, Push + 16));
  ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), OZR_ERROR_NONE);
  EXPECT_EQ(C.ConnectionID(), 0u);  // an inbox, not a folder-browsing session
  const std::string Sent = Pattern(100 * 1000 + 1, 5);
  TozrMemoryStream Stream;
  Stream.Write(Sent.data(), Sent.size());
  ASSERT_EQ(Run([&] { return C.Put("pushed.jpg", &Stream, "image/jpeg"); }), OZR_ERROR_NONE);
  EXPECT_TRUE(ReadFile(gKernel.Root / "pushed.jpg") == Sent);
}

// The socket is set to the security and the buffer sizes of the settings,
// as the Microsoft link sets its socket's options.
TEST_F(BlueZLink, SecurityAndBuffersFromTheSettings) {
  C.BluetoothParams()->SetChannel(kChannel);
  C.Buffers()->SetReadBuffer(8192);
  C.Buffers()->SetWriteBuffer(16384);
  struct TCase {
    bool Authentication, Encryption;
    int Level;
  };
  const TCase Cases[] = {{false, false, BlueZSecurityLow}, {true, false, BlueZSecurityMedium},
                         {true, true, BlueZSecurityMedium}};
  for (const TCase& K : Cases) {
    SCOPED_TRACE(std::to_string(K.Authentication) + std::to_string(K.Encryption));
    C.BluetoothParams()->SetAuthentication(K.Authentication);
    C.BluetoothParams()->SetEncryption(K.Encryption);
    gKernel.Options.clear();
    ASSERT_EQ(Run([&] { return C.Connect(); }), OZR_ERROR_NONE);
    C.Disconnect();
    ASSERT_EQ(gKernel.Options.size(), 1u);
    EXPECT_EQ(gKernel.Options[0].Security, K.Level);
    EXPECT_EQ(gKernel.Options[0].ReceiveBuffer, 8192u);
    EXPECT_EQ(gKernel.Options[0].SendBuffer, 16384u);
  }
}

// The same failure gives the code the Microsoft stack gives it.
TEST_F(BlueZLink, ConnectErrorsAsOnTheMicrosoftStack) {
  C.BluetoothParams()->SetAuthentication(false);
  C.BluetoothParams()->SetChannel(kChannel);
  const std::pair<int, TozrError> Cases[] = {
      {EHOSTDOWN, OZR_ERROR_TIMEOUT},  // out of range
      {ETIMEDOUT, OZR_ERROR_TIMEOUT},
      {ECONNREFUSED, OZR_ERROR_CONNECTION_REJECTED},
      {EACCES, OZR_ERROR_ACCESS_DENIED},  // the link's security refused
      {ECONNRESET, OZR_ERROR_UNABLE_CONNECT},
  };
  for (const auto& [Errno, Expected] : Cases) {
    SCOPED_TRACE(Errno);
    gKernel.FailWith = Errno;
    EXPECT_EQ(Run([&] { return C.Connect(); }), Expected);
  }
}

// A phone that takes nothing more: the write gives up after the links' one
// limit, as for a dropped link.
TEST_F(BlueZLink, AWriteNobodyTakesEndsAsADroppedLink) {
  C.BluetoothParams()->SetAuthentication(false);
  C.BluetoothParams()->SetChannel(kChannel);
  gKernel.Deaf = 0;
  ASSERT_EQ(Run([&] { return C.Connect(); }), OZR_ERROR_NONE);
  const std::string Block(8 << 20, 'x');  // more than any socket buffer holds
  EXPECT_EQ(C.Write(Block.data(), static_cast<uint32_t>(Block.size())), OZR_ERROR_CONNECTION_TERMINATED);
}

// ConnectTimeout bounds the pairing too: a question left unanswered ends
// the attempt with 43 once it passes, and bluetoothd's pairing is cancelled.
TEST_F(BlueZLink, ConnectTimeoutBoundsThePairing) {
  MockCall("AddDevice", std::string("hci9"), std::string("55:00:00:00:00:03"), std::string("Slow phone"));
  MockCall("SetDevicePairing", sdbus::ObjectPath("/org/bluez/hci9/dev_55_00_00_00_00_03"), std::string("confirm"),
           std::string("123456"));
  C.BluetoothParams()->SetAddress("(55:00:00:00:00:03)");
  C.SetConnectTimeout(300);
  bool Withdrawn = false;
  Authenticator.OnPairingCancel = [&](TozrAuthenticator*, const TozrBluetoothDevice*) { Withdrawn = true; };
  Authenticator.OnPasskeyRequest = [&](TozrAuthenticator*, const TozrBluetoothDevice*, uint32_t, bool& Accept) {
    // The user looks at the question until the phone withdraws it.
    RunUntil([&] { return Withdrawn; }, 5000);
    Accept = true;
  };
  EXPECT_EQ(Run([&] { return C.Connect(); }), OZR_ERROR_TIMEOUT);
  EXPECT_TRUE(Withdrawn);
}

// BlueZ obexd, the File Transfer server of Linux desktops, as the phone's
// service on the channel the SDP query finds: a whole session through the seam.
TEST_F(BlueZLink, WholeSessionWithBlueZObexdAsThePhonesService) {
  if (::access("/usr/libexec/bluetooth/obexd", X_OK) != 0)
    GTEST_SKIP() << "BlueZ obexd is not installed (Debian package bluez-obexd; scripts/setup.sh installs it)";
  // obexd itself is optional and its absence skips the test, but a missing obexd-peer script is a
  // failure.
  ASSERT_EQ(::access(ObexdPeer().c_str(), X_OK), 0) << ObexdPeer() << " is missing";
  const fs::path Served = gKernel.Root / "obexd-root";
  fs::create_directories(Served);
  const std::string Stored = Pattern(200 * 1000 + 7, 5);  // several of obexd's 32767-byte packets
  WriteFile(Served / "photo.jpg", Stored);
  ::setenv("OBEXD_PEER_STATE", (gKernel.Root / "obexd-state").c_str(), 1);
  const uint16_t Port = FreeTcpPort();
  const std::string Socket = (gKernel.Root / "obexd.sock").string();
  pid_t Start = SpawnToLog({ObexdPeer(), "start", Served.string(), std::to_string(Port), Socket},
                           gKernel.Root / "obexd.log");
  ASSERT_GT(Start, 0);
  // Set before the start is known to have worked, so that TearDown runs the stop command even when
  // the next line fails.
  ObexdPort = Port;
  ASSERT_EQ(WaitExit(Start, 30000), 0) << ReadFile(gKernel.Root / "obexd.log");
  // From here FakeConnect leads channel 10 to obexd and spawns no phone, so gKernel.Phone stays at
  // -1.
  gKernel.ObexdSocket = Socket;

  ASSERT_EQ(Run([&] { return C.Connect(); }), OZR_ERROR_NONE);
  EXPECT_EQ(gKernel.SDPConnects, 1);
  const std::string Sent = Pattern(100 * 1000 + 1, 5);
  // An ASSERT inside the helper returns from the helper alone; this wrapper makes it end the test
  // too.
  ASSERT_NO_FATAL_FAILURE(S.OpenListGetPut(Stored, "up.bin", Sent));
  EXPECT_TRUE(ReadFile(Served / "up.bin") == Sent);
  ASSERT_EQ(Run([&] { return C.Dir(); }), OZR_ERROR_NONE);
  // The server lists the files in no promised order.
  std::sort(Listing.begin(), Listing.end());
  EXPECT_EQ(Listing, (std::vector<std::string>{"photo.jpg", "up.bin"}));
}

// telvora-cli pair through bluez-mock: the outcome, the passkey printed, and
// the library's message with exit 1 on failure.
TEST(BlueZCli, Pair) {
  if (!std::getenv("OZR_BLUEZ_MOCK") || !*std::getenv("OZR_BLUEZ_MOCK"))
    GTEST_SKIP() << "bluez-mock is not running: shared/peers/bluez-mock was not found beside the checkout";
  auto Bus = sdbus::createSystemBusConnection();
  auto Mock = sdbus::createProxy(*Bus, "org.bluez", "/");
  auto Call = [&](const std::string& Method, auto... Arguments) {
    Mock->callMethod(Method).onInterface("org.bluez.Mock").withArguments(Arguments...);
  };
  Call("AddAdapter", std::string("hci8"), std::string("cli"));
  struct TCase {
    const char* Mode;
    const char* Value;
    std::vector<std::string> Options;
    int Exit;
    const char* Out;  // expected in stdout
    const char* Err;  // expected in stderr
  };
  const TCase Cases[] = {
      {"pin", "1234", {"--pin", "1234"}, 0, "paired (66:00:00:00:00:01)", ""},
      {"pin", "1234", {"--pin", "4321"}, 1, "", "pair (66:00:00:00:00:02): Authentication failed."},
      {"confirm", "042042", {"--yes"}, 0, "paired", "the device shows 042042"},
      {"confirm", "042042", {}, 1, "", "passkey refused"},
      {"display", "042042", {}, 0, "paired", "type 042042 on the device"},
  };
  fs::path Dir = fs::path(::testing::TempDir()) / ("bluez-cli-" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  int N = 0;
  for (const TCase& C : Cases) {
    std::string Address = "66:00:00:00:00:0" + std::to_string(++N);
    SCOPED_TRACE(std::string(C.Mode) + " " + Address);
    Call("AddDevice", std::string("hci8"), Address, std::string("Phone"));
    std::string Path = "/org/bluez/hci8/dev_" + Address;
    for (char& Ch : Path)
      if (Ch == ':') Ch = '_';
    Call("SetDevicePairing", sdbus::ObjectPath(Path), std::string(C.Mode), std::string(C.Value));
    std::vector<std::string> Args = {CLI_EXECUTABLE, "pair", "(" + Address + ")"};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    pid_t Pid = SpawnToFiles(Args, Dir / "out", Dir / "err");
    ASSERT_GT(Pid, 0);
    EXPECT_EQ(WaitExit(Pid, 30000), C.Exit);
    EXPECT_NE(ReadFile(Dir / "out").find(C.Out), std::string::npos) << ReadFile(Dir / "out");
    EXPECT_NE(ReadFile(Dir / "err").find(C.Err), std::string::npos) << ReadFile(Dir / "err");
  }
  Call("RemoveAdapter", std::string("hci8"));
  fs::remove_all(Dir);
}

}  // namespace
}  // namespace ozr
