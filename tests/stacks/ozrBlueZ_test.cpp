// The BlueZ stack against bluez-mock (shared/peers/bluez-mock beside the
// checkout), a stand-in for bluetoothd on a private system bus that CTest
// starts and stops: presence, names, bonds, every pairing mode, services and
// discovery. The library's D-Bus event thread meets the test's message loop
// in every pairing and discovery.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "ozrAPI.h"
#include "ozrAuthenticator.h"
#include "ozrBlueZ.h"
#include "ozrBlueZBus.h"
#include "ozrBlueZLink.h"
#include "ozrBlueZStack.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDiscovery.h"

// Drives the library's Bluetooth calls from the application's side, while TMock sets up the phone
// and adapter side over a bus connection of its own. What changes on the mock reaches the library
// asynchronously, so tests run messages through WaitFor until the new state shows before they rely
// on it. The BlueZ fixture adds a newly named adapter for its test and waits for it to vanish
// afterwards, because a presence test expects to start with none. SDP searches are answered by a
// thread over a socket pair, and the restart test replaces the mock process itself.
extern char** environ;

namespace ozr {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error; RestartMock then fails to find
// its key and returns false.
std::string ReadText(const fs::path& Path) {
  std::ostringstream Text;
  Text << std::ifstream(Path).rdbuf();
  return Text.str();
}

// A variable that is set but empty counts as not running. RestartMock later uses the same value as
// the path of the run folder.
bool MockRunning() {
  const char* Env = std::getenv("OZR_BLUEZ_MOCK");
  return Env && *Env;
}

// The org.bluez.Mock control interface.
class TMock {
 public:
  TMock() : FConnection(sdbus::createSystemBusConnection()), FRoot(sdbus::createProxy(*FConnection, "org.bluez", "/")) {}

  // Waits for the mock's reply, so the change is made on its side when this returns; an error
  // reply throws sdbus::Error. The C++ argument types decide the D-Bus signature, so an object
  // path has to be passed as sdbus::ObjectPath, not as a string.
  template <typename... Args>
  void Call(const std::string& Method, const Args&... Arguments) {
    FRoot->callMethod(Method).onInterface("org.bluez.Mock").withArguments(Arguments...);
  }
  // Takes the bare address, without the parentheses the library uses: hci1 and 11:22:33:44:55:66
  // give /org/bluez/hci1/dev_11_22_33_44_55_66. Address is a copy because it is edited in place.
  static std::string DevicePath(const std::string& Adapter, std::string Address) {
    for (char& C : Address)
      if (C == ':') C = '_';
    return "/org/bluez/" + Adapter + "/dev_" + Address;
  }
  // Sets how the device will behave in the next Pair, so it comes after AddDevice and before
  // pairing. Value is the PIN or passkey as text, and its meaning depends on Mode.
  void SetPairing(const std::string& Adapter, const std::string& Address, const std::string& Mode,
                  const std::string& Value) {
    Call("SetDevicePairing", sdbus::ObjectPath(DevicePath(Adapter, Address)), Mode, Value);
  }
  // Goes through the ordinary Adapter1 property, not the mock's control interface, so the library
  // sees what a real power switch would cause.
  void SetPowered(const std::string& Adapter, bool On) {
    auto Proxy = sdbus::createProxy(*FConnection, "org.bluez", "/org/bluez/" + Adapter);
    Proxy->setProperty("Powered").onInterface("org.bluez.Adapter1").toValue(On);
  }
  // Reads the property from the mock on each call, which shows whether discovery really runs
  // there, independent of what the library reports.
  bool Discovering(const std::string& Adapter) {
    auto Proxy = sdbus::createProxy(*FConnection, "org.bluez", "/org/bluez/" + Adapter);
    return Proxy->getProperty("Discovering").onInterface("org.bluez.Adapter1").get<bool>();
  }

 private:
  // Declared before FRoot because the proxy is built on this connection: members are created in
  // this order and destroyed in reverse, so the connection outlives the proxy.
  std::unique_ptr<sdbus::IConnection> FConnection;
  std::unique_ptr<sdbus::IProxy> FRoot;
};

// Runs this thread's messages until Done; Done may also turn on the mock's
// side, which sends no message here, so it is asked every few milliseconds.
bool WaitFor(const std::function<bool()>& Done, int Ms = 5000) {
  auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    // Checked after Done, so a condition that has come true by the last round still counts as
    // success, and one that already holds returns without running a message.
    if (std::chrono::steady_clock::now() > Until) return false;
    TozrMessage Message;
    // One message at a time, so Done is asked again after each. A handler dispatched here, or run
    // inside Pair, may call WaitFor itself; WithdrawnQuestionCloses depends on that nesting.
    if (GetNextMessage(Message, 5)) DispatchMessage(Message);
  }
  return true;
}

TEST(BlueZPresence, NoSystemBusIsAbsent) {
  const char* Saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied at once, since setenv may invalidate the pointer getenv returned.
  std::string Old = Saved ? Saved : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ozr-no-bus", 1);
  EXPECT_FALSE(LoadBlueZ(NullWindow));
  EXPECT_EQ(BlueZState(), bzNoSystemBus);
  // Unloading also clears the state a failed load left behind: it goes from bzNoSystemBus back to
  // bzNotLoaded.
  UnloadBlueZ();
  EXPECT_EQ(BlueZState(), bzNotLoaded);
  // Unset and empty are different to the bus library, so the variable is removed again if it was
  // not there. Otherwise later connections in this process would try the nonexistent path.
  if (Saved) setenv("DBUS_SYSTEM_BUS_ADDRESS", Old.c_str(), 1);
  else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(BlueZPresence, FollowsAdaptersAddedAndRemoved) {
  if (!MockRunning()) GTEST_SKIP() << "bluez-mock is not running: shared/peers/bluez-mock was not found beside the checkout";
  TMock Mock;
  TozrAPI API;
  // Load succeeds with no adapter present: availability is a separate state that follows the bus
  // afterwards, not a result of loading.
  ASSERT_EQ(API.Load(), OZR_ERROR_NONE);
  EXPECT_FALSE(BluetoothAPIAvailable(baBlueZ)) << "bluetoothd without an adapter";
  EXPECT_EQ(BlueZState(), bzNoAdapter);
  Mock.Call("AddAdapter", std::string("hci0"), std::string("presence"));
  // The news of the adapter arrives through the message loop, so checking right after the call
  // would race with it.
  EXPECT_TRUE(WaitFor([] { return BluetoothAPIAvailable(baBlueZ); }));
  EXPECT_EQ(BlueZState(), bzPresent);
  // Powered off, the adapter is there but the stack is not.
  Mock.SetPowered("hci0", false);
  EXPECT_TRUE(WaitFor([] { return !BluetoothAPIAvailable(baBlueZ); }));
  EXPECT_EQ(BlueZState(), bzAdapterOff);
  Mock.SetPowered("hci0", true);
  EXPECT_TRUE(WaitFor([] { return BluetoothAPIAvailable(baBlueZ); }));
  TozrBluetoothDiscovery Discovery;
  TozrBluetoothRadios Radios;
  ASSERT_EQ(Discovery.EnumRadios(&Radios), OZR_ERROR_NONE);
  ASSERT_EQ(Radios.Count(), 1);
  EXPECT_EQ(Radios.Items(0)->API(), baBlueZ);
  Mock.Call("RemoveAdapter", std::string("hci0"));
  EXPECT_TRUE(WaitFor([] { return !BluetoothAPIAvailable(baBlueZ); }));
  EXPECT_FALSE(APIKindAvailable(akBluetooth));
  EXPECT_EQ(BlueZState(), bzNoAdapter);
}

// One adapter per test, present before the test body runs.
class BlueZ : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, but TearDown still runs. Load
  // comes before AddAdapter, so each test also depends on the library noticing an adapter that
  // appears later.
  void SetUp() override {
    if (!MockRunning()) GTEST_SKIP() << "bluez-mock is not running: shared/peers/bluez-mock was not found beside the checkout";
    // Numbers only go up within a process (hci1, hci2 and so on), so a late signal about the
    // previous test's adapter cannot be taken for this one.
    Adapter = "hci" + std::to_string(++gAdapters);
    Mock = std::make_unique<TMock>();
    ASSERT_EQ(API.Load(), OZR_ERROR_NONE);
    Mock->Call("AddAdapter", Adapter, std::string("test-host"));
    ASSERT_TRUE(WaitFor([] { return BluetoothAPIAvailable(baBlueZ); }));
  }
  void TearDown() override {
    // Null when SetUp skipped: nothing was loaded or added then.
    if (!Mock) return;
    Mock->Call("RemoveAdapter", Adapter);
    // Waits for the removal to be seen while the library is still loaded, so the next test does
    // not begin with an adapter still announced.
    WaitFor([] { return !BluetoothAPIAvailable(baBlueZ); });
    API.Unload();
  }
  // Also points Device at the new phone, so a test acts on the one it added last. The mock takes
  // the bare address, the library the one in parentheses.
  void AddDevice(const std::string& Address, const std::string& Name) {
    Mock->Call("AddDevice", Adapter, Address, Name);
    Device.SetAddress("(" + Address + ")");
  }

  // Static because gtest builds a new fixture object for each test; a plain member would restart
  // at zero and reuse hci1.
  static inline int gAdapters = 0;
  std::string Adapter;
  std::unique_ptr<TMock> Mock;
  TozrAPI API;
  // Names the API but no particular adapter, which is unambiguous only while a single adapter is
  // present.
  TozrBluetoothRadio Radio{baBlueZ};
  TozrBluetoothDevice Device;
};

TEST_F(BlueZ, NameAndPairedState) {
  AddDevice("11:22:33:44:55:66", "Test phone");
  // The starting values are the opposite of what is expected, so a call that returns success
  // without writing its result is caught.
  std::string Name = "old";
  bool Paired = true;
  EXPECT_EQ(Device.GetName(&Radio, Name), OZR_ERROR_NONE);
  EXPECT_EQ(Name, "Test phone");
  EXPECT_EQ(Device.GetPaired(&Radio, Paired), OZR_ERROR_NONE);
  EXPECT_FALSE(Paired);
  // No pairing mode was set on this device, so the mock pairs it without asking and the PIN goes
  // unused.
  EXPECT_EQ(Device.Pair(&Radio, "0000"), OZR_ERROR_NONE) << "just works";
  EXPECT_EQ(Device.GetPaired(&Radio, Paired), OZR_ERROR_NONE);
  EXPECT_TRUE(Paired);
  EXPECT_EQ(Device.Pair(&Radio, "0000"), OZR_ERROR_ALREADY_PAIRED);

  AddDevice("11:22:33:44:55:77", "");  // no name known: the alias is only the address
  Name = "old";
  // A failed GetName must leave the caller's string alone, hence the "old" put back before the
  // call.
  EXPECT_EQ(Device.GetName(&Radio, Name), OZR_ERROR_DRIVER);
  EXPECT_EQ(Name, "old");
  Device.SetAddress("(11:22:33:44:55:88)");  // unknown to bluetoothd
  EXPECT_EQ(Device.GetPaired(&Radio, Paired), OZR_ERROR_DRIVER);
}

TEST_F(BlueZ, PairingModes) {
  struct TCase {
    const char* Label;
    const char* Mode;
    // What the mock is given as text. A passkey reaches the handler as a number, so "004321" is
    // seen as 4321, without the leading zeros.
    const char* Value;
    // The PIN passed to Pair. It matters in the pin rows only; the comparison and display rows
    // pass "0000", which has nothing to do with their passkey.
    const char* PIN;
    bool Open;        // an authenticator is open on the stack
    int Handler;      // 0 none, 1 accepts, 2 rejects
    TozrError Expected;
    uint32_t Shown;   // the passkey the handler must see (0: not asked)
  };
  const TCase Cases[] = {
      {"right PIN", "pin", "1234", "1234", false, 0, OZR_ERROR_NONE, 0},
      {"wrong PIN", "pin", "1234", "9999", false, 0, OZR_ERROR_AUTHENTICATION_FAILED, 0},
      {"comparison accepted", "confirm", "123456", "0000", true, 1, OZR_ERROR_NONE, 123456},
      {"comparison rejected", "confirm", "123456", "0000", true, 2, OZR_ERROR_AUTHENTICATION_FAILED, 123456},
      {"comparison without handler", "confirm", "123456", "0000", true, 0, OZR_ERROR_AUTHENTICATION_FAILED, 0},
      {"comparison without authenticator", "confirm", "123456", "0000", false, 0, OZR_ERROR_AUTHENTICATION_FAILED, 0},
      {"passkey shown", "display", "004321", "0000", true, 1, OZR_ERROR_NONE, 4321},
      // bluetoothd does not wait for an answer to a display: a refusal must cancel.
      {"passkey shown, refused", "display", "004321", "0000", true, 2, OZR_ERROR_CANCELLED, 4321},
      {"passkey shown without handler", "display", "004321", "0000", true, 0, OZR_ERROR_CANCELLED, 0},
  };
  // Gives each case a phone of its own, so a bond made by one row cannot turn the next into
  // OZR_ERROR_ALREADY_PAIRED. The number is a single digit after a fixed 0, so the scheme holds
  // for nine cases, 01 to 09; a tenth would give a malformed address.
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Label);
    std::string Address = "22:00:00:00:00:0" + std::to_string(++N);
    AddDevice(Address, "Phone");
    Mock->SetPairing(Adapter, Address, C.Mode, C.Value);
    // Made anew for each case, so neither its handlers nor its open state carries over to the next
    // row.
    TozrAuthenticator Authenticator;
    Authenticator.SetRadio(&Radio);
    // Zero stands for "never asked", which works because no row uses a passkey of 0.
    uint32_t Seen = 0;
    std::string SeenAddress;
    // A comparison asks the one handler, a displayed passkey the other.
    TozrPasskeyRequestEvent& Event = std::string(C.Mode) == "display" ? Authenticator.OnPasskeyDisplay
                                                                        : Authenticator.OnPasskeyRequest;
    // Event is a reference to the chosen member, so assigning it installs the handler on the
    // authenticator. With Handler 0 both events stay empty, which is the case the "without
    // handler" rows need.
    if (C.Handler)
      Event = [&](TozrAuthenticator*, const TozrBluetoothDevice* D, uint32_t Passkey, bool& Accept) {
        Seen = Passkey;
        SeenAddress = D->Address();
        Accept = C.Handler == 1;
      };
    if (C.Open) {
      ASSERT_EQ(Authenticator.Open(), OZR_ERROR_NONE);
    }
    // The handler runs inside this call, while Pair waits, so Seen and SeenAddress are final when
    // it returns.
    EXPECT_EQ(Device.Pair(&Radio, C.PIN), C.Expected);
    EXPECT_EQ(Seen, C.Shown);
    if (C.Shown) {
      EXPECT_EQ(SeenAddress, "(" + Address + ")");
    }
    bool Paired = false;
    ASSERT_EQ(Device.GetPaired(&Radio, Paired), OZR_ERROR_NONE);
    // The bond must agree with the result: a refused or cancelled pairing may not leave the phone
    // paired.
    EXPECT_EQ(Paired, C.Expected == OZR_ERROR_NONE);
  }
}

// bluetoothd shows a displayed passkey again for each key the phone's user
// types: the application hears of it once per pairing.
TEST_F(BlueZ, DisplayedPasskeyIsOneEventPerPairing) {
  const std::string Address = "22:20:00:00:00:01";
  AddDevice(Address, "Phone");
  Mock->SetPairing(Adapter, Address, "display", "123456");
  TozrAuthenticator Authenticator;
  Authenticator.SetRadio(&Radio);
  ASSERT_EQ(Authenticator.Open(), OZR_ERROR_NONE);
  int Shown = 0;
  auto Count = [&](TozrAuthenticator*, const TozrBluetoothDevice*, uint32_t, bool& Accept) {
    ++Shown;
    Accept = true;
    // Only the first event sends the repeats. If they were wrongly reported, each would count once
    // more but not send further ones, so the test still ends.
    if (Shown > 1) return;
    // Two keys typed on the phone: bluetoothd calls the agent again, without waiting.
    auto Bus = BlueZBus();
    ASSERT_TRUE(Bus);
    // A separate connection, so the calls come in over the bus as from another process. They are
    // addressed to the unique name of the library's connection, where its agent object lives.
    auto Own = sdbus::createSystemBusConnection();
    auto Agent = sdbus::createProxy(*Own, Bus->Connection().getUniqueName(), "/org/telvora/agent");
    // The integer widths are part of the D-Bus signature of DisplayPasskey: a 32-bit passkey and a
    // 16-bit count of keys entered.
    for (uint16_t Entered : {1, 2})
      Agent->callMethod("DisplayPasskey")
          .onInterface("org.bluez.Agent1")
          .withArguments(sdbus::ObjectPath(TMock::DevicePath(Adapter, Address)), uint32_t(123456), Entered)
          .dontExpectReply();
  };
  // Both events share the counter, so a repeat that came out as a comparison question would be
  // noticed as well.
  Authenticator.OnPasskeyDisplay = Count;
  Authenticator.OnPasskeyRequest = Count;
  EXPECT_EQ(Device.Pair(&Radio, "0000"), OZR_ERROR_NONE);
  // The condition is never true, so this simply runs messages for 300 ms. Without it a repeat
  // still queued when Pair returns would be missed and the count of 1 would prove nothing.
  WaitFor([] { return false; }, 300);  // room for a question that should not come
  EXPECT_EQ(Shown, 1);
}

// The phone gives up while the user looks at its question: the question
// closes (the handler's loop hears of it) and the pairing ends cancelled.
TEST_F(BlueZ, WithdrawnQuestionCloses) {
  const std::string Address = "22:30:00:00:00:01";
  AddDevice(Address, "Phone");
  Mock->SetPairing(Adapter, Address, "confirm", "123456");
  TozrAuthenticator Authenticator;
  Authenticator.SetRadio(&Radio);
  ASSERT_EQ(Authenticator.Open(), OZR_ERROR_NONE);
  std::string Withdrawn;
  bool Closed = false;
  // The address doubles as the signal: the wait in the question's handler ends as soon as it is no
  // longer empty.
  Authenticator.OnPairingCancel = [&](TozrAuthenticator*, const TozrBluetoothDevice* D) { Withdrawn = D->Address(); };
  Authenticator.OnPasskeyRequest = [&](TozrAuthenticator*, const TozrBluetoothDevice*, uint32_t, bool& Accept) {
    // The phone's user cancels on the phone while the question is on screen.
    Mock->Call("RemoveDevice", sdbus::ObjectPath(TMock::DevicePath(Adapter, Address)));
    // Runs a nested loop while Pair and this handler are still on the stack, so the cancellation
    // has to be delivered during the question, not after it.
    Closed = WaitFor([&] { return !Withdrawn.empty(); });
    // The answer comes after the withdrawal and must not count: Pair still ends with
    // OZR_ERROR_CANCELLED.
    Accept = true;
  };
  EXPECT_EQ(Device.Pair(&Radio, "0000"), OZR_ERROR_CANCELLED);
  EXPECT_TRUE(Closed) << "the question stayed open";
  EXPECT_EQ(Withdrawn, "(" + Address + ")");
}

// A global because a window procedure is a plain function and cannot capture; the test resets it
// before use.
int gPostedHandled = 0;
LRESULT CountPosted(HWND, UINT Msg, WPARAM, LPARAM) {
  if (Msg == WM_USER + 100) ++gPostedHandled;
  return 0;
}

// Pair is a synchronous call: while it waits it answers what is sent to the
// thread (the agent's questions), but posted messages wait for the loop.
TEST_F(BlueZ, PairLeavesPostedMessagesToTheLoop) {
  AddDevice("22:10:00:00:00:01", "Phone");
  HWND Window = CreateMessageWindow();
  SetWindowProc(Window, CountPosted);
  gPostedHandled = 0;
  // Posted before Pair starts, so the message is in the queue for the whole call and would be
  // handled there if Pair ran the full loop.
  ASSERT_TRUE(PostMessage(Window, WM_USER + 100, 0, 0));
  EXPECT_EQ(Device.Pair(&Radio, "0000"), OZR_ERROR_NONE);
  EXPECT_EQ(gPostedHandled, 0);
  // Shows that the message was held back and not lost: the count goes from 0 to 1 only here.
  ProcessMessages();
  EXPECT_EQ(gPostedHandled, 1);
  DestroyWindow(Window);
}

// One SDP record: handle, class (a UUID element), RFCOMM channel, name.
std::vector<uint8_t> SDPRecord(uint8_t Handle, const std::vector<uint8_t>& Class, uint8_t Channel,
                               const std::string& Name) {
  // Lengths are written as single bytes, so Class, Name and the finished record must each stay
  // under 256 bytes.
  std::vector<uint8_t> A = {0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, Handle, 0x09, 0x00, 0x01, 0x35,
                            uint8_t(Class.size())};
  A.insert(A.end(), Class.begin(), Class.end());
  A.insert(A.end(), {0x09, 0x00, 0x04, 0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03,
                     0x08, Channel, 0x09, 0x01, 0x00, 0x25, uint8_t(Name.size())});
  A.insert(A.end(), Name.begin(), Name.end());
  // The size is taken before the insertion, so it counts the body without these two leading bytes.
  // For "Files" the body is 13 + 3 + 22 + 5 = 43 bytes and the record 45.
  A.insert(A.begin(), {0x35, uint8_t(A.size())});
  return A;
}

// The phone's SDP server: File Transfer on channel 10, the vendor's service
// on 11; answers each search with the records that name its UUID (L2CAP: all).
void ServeRecords(int Socket) {
  // Both records are built once and then copied into each answer. This runs on a thread of its own
  // and owns Socket, closing it when the loop ends.
  const std::vector<uint8_t> Files = SDPRecord(1, {0x19, 0x11, 0x06}, 10, "Files");
  const std::vector<uint8_t> Vendor = SDPRecord(
      2, {0x1C, 0x00, 0x00, 0x50, 0x05, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01}, 11,
      "Vendor files");
  uint8_t Q[512];
  // At least 13 bytes are needed before the UUID bytes below can be read. The socket keeps packet
  // boundaries, so one recv is one request. The loop ends when the library closes its end, on an
  // error or on another kind of request.
  for (ssize_t N; (N = ::recv(Socket, Q, sizeof Q, 0)) >= 13 && Q[0] == 0x06;) {
    // Relies on the layout the library sends, with the 16-bit part at bytes 10 and 11, high byte
    // first: 0x50 and 0x05 give 0x5005. A UUID that matches nothing gets an empty list, not an
    // error.
    const uint16_t Wanted = uint16_t(Q[10] << 8 | Q[11]);  // the searched UUID's 16-bit part
    std::vector<uint8_t> Records;
    if (Wanted == 0x0100 || Wanted == 0x1106) Records.insert(Records.end(), Files.begin(), Files.end());
    if (Wanted == 0x0100 || Wanted == 0x5005) Records.insert(Records.end(), Vendor.begin(), Vendor.end());
    // Wraps the records in one outer list, again with a one-byte length. Both records together are
    // 45 + 66 = 111 bytes, which makes 113 with this header.
    Records.insert(Records.begin(), {0x35, uint8_t(Records.size())});
    // Counts what follows the five leading bytes: the two-byte list size, the list and the closing
    // zero. With both records that is 2 + 113 + 1 = 116.
    const size_t Parameters = 2 + Records.size() + 1;
    // Bytes 1 and 2 are echoed from the request so that the client can match the answer to its
    // question.
    std::vector<uint8_t> R = {0x07, Q[1], Q[2], uint8_t(Parameters >> 8), uint8_t(Parameters),
                              uint8_t(Records.size() >> 8), uint8_t(Records.size())};
    R.insert(R.end(), Records.begin(), Records.end());
    R.push_back(0);
    // MSG_NOSIGNAL turns a client that has already hung up into an error return; otherwise SIGPIPE
    // would end the whole test process.
    if (::send(Socket, R.data(), R.size(), MSG_NOSIGNAL) < 0) break;
  }
  ::close(Socket);
}

// Kept so the test can join them: destroying a thread object that is still joinable terminates the
// process.
std::vector<std::thread> gSDPServers;

// Takes the place of the library's connect function and keeps its contract: a descriptor on
// success, or -1 with errno set. Only one phone answers, and only on L2CAP port 1, so the second
// phone of the test fails as unreachable.
int FakeSDPConnect(bool L2CAP, const std::string& Address, uint16_t Port, const TozrBlueZSocketOptions&) {
  int Fds[2];
  if (!L2CAP || Port != 1 || Address != "(33:00:00:00:00:01)") {
    errno = EHOSTDOWN;
    return -1;
  }
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, Fds) != 0) return -1;
  // The pair is created non-blocking for the library's end, Fds[0]. The server's end is switched
  // back to blocking, because its loop takes a recv with no data as the end.
  int Flags = ::fcntl(Fds[1], F_GETFL);
  ::fcntl(Fds[1], F_SETFL, Flags & ~O_NONBLOCK);
  gSDPServers.emplace_back(ServeRecords, Fds[1]);
  return Fds[0];
}

// Services come from the phone's SDP records, with their channels and names,
// before any pairing; the connect step asks for the vendor's service alone.
TEST_F(BlueZ, ServicesFromThePhonesRecordsAndTheVendorChoice) {
  // Must come before the first EnumServices, which would otherwise try to reach the phone through
  // the kernel's Bluetooth sockets.
  SetBlueZSockets({FakeSDPConnect});
  AddDevice("33:00:00:00:00:01", "Phone");
  TozrBluetoothServices Services;
  ASSERT_EQ(Device.EnumServices(&Radio, &Services, nullptr), OZR_ERROR_NONE);
  ASSERT_EQ(Services.Count(), 2);
  EXPECT_EQ(Services.Items(0)->UUID(), ShortUUID(0x1106));
  EXPECT_EQ(Services.Items(0)->Name(), "Files");
  EXPECT_EQ(Services.Items(0)->Channel(), 10);
  TGUID Vendor;
  ASSERT_TRUE(StringToGUID("{00005005-0000-1000-8000-0002EE000001}", Vendor));
  EXPECT_EQ(Services.Items(1)->UUID(), Vendor);
  EXPECT_EQ(Services.Items(1)->Channel(), 11);
  // The same list is passed again, and its count drops from 2 to 1: a successful search replaces
  // the contents instead of adding to them.
  ASSERT_EQ(Device.EnumServices(&Radio, &Services, &Vendor), OZR_ERROR_NONE);
  ASSERT_EQ(Services.Count(), 1);
  EXPECT_EQ(Services.Items(0)->Name(), "Vendor files");
  // A phone out of reach: an error, and the list as it was.
  AddDevice("33:00:00:00:00:02", "Other phone");
  EXPECT_EQ(Device.EnumServices(&Radio, &Services, &Vendor), OZR_ERROR_DRIVER);
  EXPECT_EQ(Services.Count(), 1);
  // Puts the real sockets back for whatever runs later in this process.
  SetBlueZSockets(KernelBlueZSockets());
  // A server thread ends once the library has closed its side of the connection, so a descriptor
  // left open by EnumServices would show up as a hang here.
  for (std::thread& T : gSDPServers) T.join();
  gSDPServers.clear();
}

TEST_F(BlueZ, DiscoveryFindsQueuedDevicesAndStops) {
  Mock->Call("QueueDiscoverableDevice", Adapter, std::string("44:00:00:00:00:01"), std::string("Found phone"));
  // Queued without a name: a nameless phone must still be listed.
  Mock->Call("QueueDiscoverableDevice", Adapter, std::string("44:00:00:00:00:02"), std::string(""));
  TozrBluetoothDiscovery Discovery;
  bool Started = false, Completed = false;
  std::vector<std::string> Found;
  Discovery.OnDiscoveryStarted = [&](auto*, auto*) { Started = true; };
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* Devices) {
    Completed = true;
    // The list may be null on completion, so it is checked before it is walked.
    if (Devices)
      for (int I = 0; I < Devices->Count(); ++I) Found.push_back(Devices->Items(I)->Address());
  };
  ASSERT_EQ(Discovery.Discover(&Radio, 1), OZR_ERROR_NONE);
  ASSERT_TRUE(WaitFor([&] { return Completed; }, 10000));
  EXPECT_TRUE(Started);
  // Order is part of the check: devices are listed in the order they were queued.
  EXPECT_EQ(Found, (std::vector<std::string>{"(44:00:00:00:00:01)", "(44:00:00:00:00:02)"}));
  // Asked of the mock and with a wait, since the completion event may arrive before the adapter's
  // property has changed.
  EXPECT_TRUE(WaitFor([&] { return !Mock->Discovering(Adapter); }, 2000)) << "StopDiscovery at the end";

  // Terminate ends the inquiry at once, and bluetoothd's discovery with it.
  Completed = false;
  // Asks for a much longer inquiry than the first one, so that Terminate and not its natural end
  // is what completes it.
  ASSERT_EQ(Discovery.Discover(&Radio, 30), OZR_ERROR_NONE);
  // Terminate is called only once discovery really runs on the mock; otherwise the final check
  // would hold without anything having been stopped.
  ASSERT_TRUE(WaitFor([&] { return Mock->Discovering(Adapter); }, 3000));
  EXPECT_EQ(Discovery.Terminate(), OZR_ERROR_NONE);
  // No messages are run in between, so the completion event must have fired before Terminate
  // returned.
  EXPECT_TRUE(Completed);
  EXPECT_TRUE(WaitFor([&] { return !Mock->Discovering(Adapter); }, 3000));
}

// A phone paired earlier is offered though it is not discoverable now; one
// bluetoothd merely remembers is not.
TEST_F(BlueZ, DiscoveryListsBondedDevices) {
  Mock->Call("QueueDiscoverableDevice", Adapter, std::string("44:10:00:00:00:01"), std::string("Found phone"));
  AddDevice("44:10:00:00:00:02", "Paired phone");
  // The bond is written straight into the mock's properties, so the phone counts as paired earlier
  // without any pairing through the library.
  auto Paired = sdbus::createSystemBusConnection();
  sdbus::createProxy(*Paired, "org.bluez", TMock::DevicePath(Adapter, "44:10:00:00:00:02"))
      ->callMethod("UpdateProperties")
      .onInterface("org.freedesktop.DBus.Mock")
      .withArguments(std::string("org.bluez.Device1"),
                     std::map<std::string, sdbus::Variant>{{"Paired", sdbus::Variant(true)},
                                                           {"Bonded", sdbus::Variant(true)}});
  // Known to the mock but neither bonded nor queued, so its address must be missing from the
  // result.
  AddDevice("44:10:00:00:00:03", "Seen once");
  TozrBluetoothDiscovery Discovery;
  bool Completed = false;
  std::vector<std::string> Found;
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* Devices) {
    Completed = true;
    for (int I = 0; Devices && I < Devices->Count(); ++I) Found.push_back(Devices->Items(I)->Address());
  };
  ASSERT_EQ(Discovery.Discover(&Radio, 1), OZR_ERROR_NONE);
  ASSERT_TRUE(WaitFor([&] { return Completed; }, 10000));
  // Whether bonded or newly found phones come first is not under test, so the order is taken out
  // of the comparison.
  std::sort(Found.begin(), Found.end());
  EXPECT_EQ(Found, (std::vector<std::string>{"(44:10:00:00:00:01)", "(44:10:00:00:00:02)"}));
}

// bluetoothd restarts: the mock's own process ends and a new one takes
// org.bluez on the same bus, knowing nothing (no adapters, no agents). The
// run folder's env names the new process, so the fixture's stop ends it.
bool RestartMock() {
  // Call only after MockRunning has returned true: a path cannot be built from a null pointer.
  const fs::path Run = std::getenv("OZR_BLUEZ_MOCK");
  std::string Env = ReadText(Run / "env");
  const std::string Key = "BLUEZ_MOCK_PIDS='";
  const size_t At = Env.find(Key);
  if (At == std::string::npos) return false;
  // atoi stops at the first non-digit, so from '4321 4330' it takes 4321, the mock's own process.
  // Text that is no number gives 0, which is refused below.
  const pid_t Old = std::atoi(Env.c_str() + At + Key.size());
  // Asks the bus daemon itself who owns the name, over a new connection, so the answer does not
  // depend on the library noticing the restart.
  auto Owned = [] {
    auto Bus = sdbus::createSystemBusConnection();
    bool Has = false;
    sdbus::createProxy(*Bus, "org.freedesktop.DBus", "/org/freedesktop/DBus")
        ->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(std::string("org.bluez"))
        .storeResultsTo(Has);
    return Has;
  };
  // The check for a positive pid matters because kill with 0 or a negative number signals whole
  // process groups. Waiting until the name is free ensures that the wait at the end can only be
  // satisfied by the new process.
  if (Old <= 0 || ::kill(Old, SIGTERM) != 0 || !WaitFor([&] { return !Owned(); })) return false;
  ::setenv("BLUEZ_MOCK_DIR", Run.c_str(), 1);
  std::vector<std::string> Args = {"/usr/bin/python3", "-m", "dbusmock", "--system", "-t",
                                   std::string(OZR_DEFAULT_PEERS_DIR) + "/bluez-mock/bluez5_ext.py", "-l",
                                   (Run / "mock.log").string()};
  // Holds pointers into the strings of Args, so Args may not change until the spawn is done. The
  // list must end with a null pointer.
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETPGROUP);  // its own group, as start gives it
  posix_spawnattr_setpgroup(&Attributes, 0);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, (Run / "mock.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added, so standard output is already the log file when
  // standard error is made a copy of it.
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  pid_t New = -1;
  // Does not search PATH, hence the full path to the interpreter. The child gets a copy of environ
  // as it is now, so BLUEZ_MOCK_DIR can be removed from this process right after.
  const bool Started = posix_spawn(&New, Argv[0], &Actions, &Attributes, Argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
  ::unsetenv("BLUEZ_MOCK_DIR");
  if (!Started) return false;
  // Only the first pid is replaced, up to the space that must follow it: '4321 4330' becomes '5000
  // 4330' if the new process is 5000.
  const size_t End = Env.find(' ', At + Key.size());
  Env.replace(At + Key.size(), End - At - Key.size(), std::to_string(New));
  // Written before the wait, so the new process is on record for the stop step even if it never
  // takes the name.
  std::ofstream(Run / "env") << Env;
  // A successful spawn does not mean the mock came up; owning the name does.
  return WaitFor([&] { return Owned(); }, 10000);
}

TEST(BlueZRestart, AgentServesTheNextBluetoothd) {
  if (!MockRunning()) GTEST_SKIP() << "bluez-mock is not running: shared/peers/bluez-mock was not found beside the checkout";
  TozrAPI API;
  ASSERT_EQ(API.Load(), OZR_ERROR_NONE);
  TozrBluetoothRadio Radio(baBlueZ);
  TozrBluetoothDevice Device;
  Device.SetAddress("(22:40:00:00:00:01)");
  const sdbus::ObjectPath Path(TMock::DevicePath("hci30", "22:40:00:00:00:01"));
  // Run once for each mock process, because the second one starts empty. The adapter name is far
  // above the numbers the fixture counts through.
  auto Phone = [&] {
    TMock Mock;
    Mock.Call("AddAdapter", std::string("hci30"), std::string("restart"));
    Mock.Call("AddDevice", std::string("hci30"), std::string("22:40:00:00:00:01"), std::string("Phone"));
    Mock.Call("SetDevicePairing", Path, std::string("pin"), std::string("1234"));
  };
  Phone();
  ASSERT_TRUE(WaitFor([] { return BluetoothAPIAvailable(baBlueZ); }));
  // The agent is registered with the first bluetoothd by a pairing.
  EXPECT_EQ(Device.Pair(&Radio, "1234"), OZR_ERROR_NONE);

  ASSERT_TRUE(RestartMock());
  Phone();
  ASSERT_TRUE(WaitFor([] { return BluetoothAPIAvailable(baBlueZ); }));
  // The phone needs a PIN, so this succeeds only if the library's agent was registered again with
  // the new process. A phone that pairs without asking would pass even with no agent.
  EXPECT_EQ(Device.Pair(&Radio, "1234"), OZR_ERROR_NONE) << "the PIN request reached nobody";
  TMock().Call("RemoveAdapter", std::string("hci30"));
  // Leaves no adapter announced for a later test that expects to start without one.
  WaitFor([] { return !BluetoothAPIAvailable(baBlueZ); });
}

TEST(BlueZMapping, ErrorsNamesAndPaths) {
  EXPECT_EQ(BlueZPairError("org.bluez.Error.AuthenticationFailed"), OZR_ERROR_AUTHENTICATION_FAILED);
  EXPECT_EQ(BlueZPairError("org.bluez.Error.AuthenticationRejected"), OZR_ERROR_ACCESS_DENIED);
  EXPECT_EQ(BlueZPairError("org.bluez.Error.AuthenticationCanceled"), OZR_ERROR_CANCELLED);
  EXPECT_EQ(BlueZPairError("org.bluez.Error.AlreadyExists"), OZR_ERROR_ALREADY_PAIRED);
  // A timeout, and an error that is not from BlueZ at all, both come out as the general
  // OZR_ERROR_DRIVER.
  EXPECT_EQ(BlueZPairError("org.bluez.Error.AuthenticationTimeout"), OZR_ERROR_DRIVER);
  EXPECT_EQ(BlueZPairError("org.freedesktop.DBus.Error.NoReply"), OZR_ERROR_DRIVER);
  std::string Name;
  // The flag says whether the device has a Name; without one the alias is used, unless it is just
  // the address written with dashes or colons.
  EXPECT_FALSE(BlueZDeviceName("", false, "11-22-33-44-55-66", "(11:22:33:44:55:66)", Name));
  EXPECT_FALSE(BlueZDeviceName("", false, "11:22:33:44:55:66", "(11:22:33:44:55:66)", Name));
  EXPECT_TRUE(BlueZDeviceName("", false, "My phone", "(11:22:33:44:55:66)", Name));
  EXPECT_EQ(Name, "My phone");
  EXPECT_TRUE(BlueZDeviceName("", true, "Alias", "(11:22:33:44:55:66)", Name));
  EXPECT_EQ(Name, "") << "a Name, even empty, wins";
  // Hex digits are accepted in either case and come out in upper case, in the parenthesised form
  // the library uses.
  EXPECT_EQ(BlueZPathToAddress("/org/bluez/hci0/dev_aa_BB_cc_00_11_22"), "(AA:BB:CC:00:11:22)");
  EXPECT_EQ(BlueZPathToAddress("/org/bluez/hci0"), "");
  // One bad digit rejects the whole path with an empty string; no partial address is returned.
  EXPECT_EQ(BlueZPathToAddress("/org/bluez/hci0/dev_aa_BB_cc_00_11_2x"), "");
}

}  // namespace
}  // namespace ozr
