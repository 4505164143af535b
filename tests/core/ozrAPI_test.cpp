/*
 * Drives TozrAPI against fake loaders, so a test chooses which API kinds and Bluetooth stacks seem
 * present and can check the exact order of load and unload calls. The fixture resets gWorld and
 * installs the fakes; Load then reaches Ask, which records the call, keeps the window it was
 * handed and returns the chosen answer. Tests post presence messages to that window, let the queue
 * run, and look at the manager's sets, its callbacks and the registered windows. One test covers
 * the window registry without a manager.
 */
#include "ozrAPI.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ozrAPIProviders.h"
#include "ozrEvent.h"

using namespace ozr;

namespace {

// Fake loaders and adapters: answers chosen by the test, calls recorded.
struct FakeWorld {
  bool IrDA = false, WiFi = false, RAPI = false;
  bool Microsoft = false, Toshiba = false, BlueSoleil = false, WidComm = false;
  std::vector<std::string> Calls;
  // The window the last loader call received; Report posts to it, so it is null until a Load has
  // run.
  HWND Window = NullWindow;
};
FakeWorld gWorld;

bool Ask(const char* Name, HWND W, bool Answer) {
  gWorld.Calls.push_back(std::string("Load") + Name);
  gWorld.Window = W;
  return Answer;
}
void Free(const char* Name) { gWorld.Calls.push_back(std::string("Unload") + Name); }

TozrAPIProviders MakeFakes() {
  TozrAPIProviders P;
  // The lambdas read gWorld when they are called, not when the table is built, so one constant
  // table serves every test although SetUp replaces gWorld.
  P.Kinds[akIrDA] = {[](HWND W) { return Ask("IrDA", W, gWorld.IrDA); }, [] { Free("IrDA"); }};
  P.Kinds[akWiFi] = {[](HWND W) { return Ask("WiFi", W, gWorld.WiFi); }, [] { Free("WiFi"); }};
  P.Kinds[akRAPI] = {[](HWND W) { return Ask("RAPI", W, gWorld.RAPI); }, [] { Free("RAPI"); }};
  P.Stacks[baMicrosoft] = {[](HWND W) { return Ask("Microsoft", W, gWorld.Microsoft); }, [] { Free("Microsoft"); }};
  P.Stacks[baToshiba] = {[](HWND W) { return Ask("Toshiba", W, gWorld.Toshiba); }, [] { Free("Toshiba"); }};
  P.Stacks[baBlueSoleil] = {[](HWND W) { return Ask("BlueSoleil", W, gWorld.BlueSoleil); },
                            [] { Free("BlueSoleil"); }};
  P.Stacks[baWidComm] = {[](HWND W) { return Ask("WidComm", W, gWorld.WidComm); }, [] { Free("WidComm"); }};
  return P;
}
const TozrAPIProviders kFakes = MakeFakes();

// A registered library window that records what it hears, in order with the
// loader calls.
struct Listener : TozrWindowOwner {
  HWND Window = CreateNotifyWindow(this);
  int Changed = 0;
  // Starts true, so only an unloading message handled while the sets are already empty can turn it
  // false.
  bool KindAvailableDuringUnload = true;
  void WndProc(UINT Msg, WPARAM, LPARAM) override {
    if (Msg == WM_OZR_API_CHANGED) ++Changed;
    if (Msg == WM_OZR_API_UNLOADING) {
      gWorld.Calls.push_back("Unloading");
      KindAvailableDuringUnload = APIKindAvailable(akSerial);
    }
  }
  // Destroys the window but leaves its registration alone, so a test unregisters it before the
  // listener goes out of scope.
  ~Listener() override { DestroyNotifyWindow(Window); }
};

class APIManager : public ::testing::Test {
 protected:
  void SetUp() override {
    gWorld = FakeWorld();
    SetAPIProviders(kFakes);
  }
  // Runs after the test body's locals are destroyed, so the body's manager is gone before the
  // providers change.
  void TearDown() override { SetAPIProviders(DefaultAPIProviders()); }
  // Posts as a loader would, then lets the manager's loop handle it.
  void Report(UINT Msg, WPARAM W, LPARAM L) {
    // Needs an earlier Load to have filled in the window. The message is handled on this thread
    // before Report returns, so a test can check the result on its next line.
    ASSERT_TRUE(PostMessage(gWorld.Window, Msg, W, L));
    ProcessMessages();
  }
};

}  // namespace

TEST_F(APIManager, NoAPIAtAllLeavesOnlySerialKinds) {
  TozrAPI API;
  int AfterLoad = 0;
  API.AfterLoad = [&](void* Sender) {
    EXPECT_EQ(Sender, &API);
    ++AfterLoad;
  };
  ASSERT_EQ(API.Load(), 0);
  // 0x18 is 0x08 | 0x10: two kinds stay available although every loader answered no.
  EXPECT_EQ(API.APIKinds(), 0x18);
  EXPECT_EQ(API.BluetoothAPIs(), 0);
  EXPECT_FALSE(APIKindAvailable(akBluetooth));
  EXPECT_TRUE(APIKindAvailable(akSerial));
  EXPECT_EQ(AfterLoad, 1);
  EXPECT_EQ(gWorld.Calls, (std::vector<std::string>{"LoadIrDA", "LoadWiFi", "LoadRAPI", "LoadMicrosoft",
                                                     "LoadToshiba", "LoadBlueSoleil", "LoadWidComm"}));
  EXPECT_EQ(API.Load(), 10);
  EXPECT_EQ(AfterLoad, 1);
}

TEST_F(APIManager, RealLoadersOnThisMachineAnswerAbsent) {
  // Replaces the fakes that SetUp installed, so this Load runs the default loaders.
  SetAPIProviders(DefaultAPIProviders());
  // Whatever wireless card the machine running the test has.
  setenv("TELVORA_SYSFS_ROOT", "/nonexistent-sysfs-root", 1);
  TozrAPI API;
  ASSERT_EQ(API.Load(), 0);
  EXPECT_EQ(API.APIKinds(), 0x18);
  EXPECT_EQ(API.Unload(), 0);
  EXPECT_EQ(API.Load(), 0) << "a later load creates every loader anew";
  EXPECT_EQ(API.Unload(), 0);
  unsetenv("TELVORA_SYSFS_ROOT");
}

TEST_F(APIManager, OnlyMicrosoftStack) {
  gWorld.Microsoft = true;
  TozrAPI API;
  ASSERT_EQ(API.Load(), 0);
  // One present stack is enough to add the Bluetooth kind: 0x18 | 0x02 is 0x1A.
  EXPECT_EQ(API.APIKinds(), 0x1A);
  EXPECT_EQ(API.BluetoothAPIs(), 0x02);
  EXPECT_TRUE(BluetoothAPIAvailable(baMicrosoft));
  EXPECT_FALSE(BluetoothAPIAvailable(baWidComm));
  EXPECT_FALSE(BluetoothAPIAvailable(static_cast<TozrBluetoothAPI>(9)));
}

TEST_F(APIManager, RadioUnpluggedNotifiesOnceAndRepeatsRaiseNothing) {
  gWorld.Microsoft = true;
  TozrAPI API;
  Listener L;
  RegisterNotifyWindow(L.Window);
  int Changed = 0;
  API.OnChanged = [&](void*) { ++Changed; };
  ASSERT_EQ(API.Load(), 0);
  // The second argument names the stack, the third says present (1) or gone (0). Losing the only
  // stack also takes the Bluetooth kind away, so 0x1A falls back to 0x18.
  Report(WM_OZR_STACK_CHANGED, 2, 0);
  EXPECT_EQ(API.BluetoothAPIs(), 0);
  EXPECT_EQ(API.APIKinds(), 0x18);
  EXPECT_EQ(Changed, 1);
  EXPECT_EQ(L.Changed, 1);
  Report(WM_OZR_STACK_CHANGED, 2, 0);
  Report(WM_OZR_KIND_CHANGED, 3, 1);  // serial is already there
  EXPECT_EQ(Changed, 1);
  EXPECT_EQ(L.Changed, 1);
  Report(WM_OZR_KIND_CHANGED, 2, 1);  // an infrared adapter arrives
  EXPECT_EQ(API.APIKinds(), 0x18 | 0x04);
  Report(WM_OZR_KIND_CHANGED, 99, 1);  // unknown kinds count as RAPI
  EXPECT_TRUE(APIKindAvailable(akRAPI));
  Report(WM_OZR_STACK_CHANGED, 77, 1);  // unknown stacks count as BlueSoleil
  EXPECT_TRUE(BluetoothAPIAvailable(baBlueSoleil));
  EXPECT_TRUE(APIKindAvailable(akBluetooth));
  // One call each for the first removal, the infrared adapter, kind 99 and stack 77. The repeated
  // removal and the serial report left the sets as they were and added none.
  EXPECT_EQ(Changed, 4);
  UnregisterNotifyWindow(L.Window);
}

TEST_F(APIManager, WidCommReloadedWhenIdleAfterRemoval) {
  gWorld.WidComm = true;
  TozrAPI API;
  int Changed = 0;
  API.OnChanged = [&](void*) { ++Changed; };
  ASSERT_EQ(API.Load(), 0);

  gWorld.Calls.clear();
  Report(WM_OZR_WIDCOMM_IDLE, 0, 0);
  EXPECT_TRUE(gWorld.Calls.empty()) << "idle without a removal changes nothing";

  Report(WM_OZR_STACK_CHANGED, 4, 0);
  EXPECT_TRUE(API.WidCommPending());
  EXPECT_FALSE(BluetoothAPIAvailable(baWidComm));
  gWorld.Calls.clear();
  Report(WM_OZR_WIDCOMM_IDLE, 0, 0);
  // The fake still answers yes, so the reload brings the stack back. With the removal before it,
  // that makes the two changes counted below.
  EXPECT_EQ(gWorld.Calls, (std::vector<std::string>{"UnloadWidComm", "LoadWidComm"}));
  EXPECT_TRUE(BluetoothAPIAvailable(baWidComm)) << "its bit follows the new answer";
  EXPECT_FALSE(API.WidCommPending());
  EXPECT_EQ(Changed, 2);

  // A removal of another stack clears the pending flag.
  Report(WM_OZR_STACK_CHANGED, 4, 0);
  // The Microsoft stack was not present in this test, so the sets stay the same; the report alone
  // drops the pending flag.
  Report(WM_OZR_STACK_CHANGED, 2, 0);
  EXPECT_FALSE(API.WidCommPending());
  gWorld.Calls.clear();
  Report(WM_OZR_WIDCOMM_IDLE, 0, 0);
  EXPECT_TRUE(gWorld.Calls.empty());
}

TEST_F(APIManager, SecondInstanceGets11ThenLoadsAfterFirstUnloads) {
  TozrAPI First, Second;
  ASSERT_EQ(First.Load(), 0);
  // The limit is on loaded managers, not on constructed ones: both objects exist, and the second
  // may load once the first has unloaded.
  EXPECT_EQ(Second.Load(), 11);
  EXPECT_FALSE(Second.Loaded());
  ASSERT_EQ(First.Unload(), 0);
  EXPECT_EQ(Second.Load(), 0);
}

TEST_F(APIManager, UnloadTellsWindowsBeforeFreeingAndAfterUnloadComesLast) {
  TozrAPI API;
  Listener L;
  RegisterNotifyWindow(L.Window);
  EXPECT_EQ(API.Unload(), 12);
  API.AfterUnload = [&](void*) { gWorld.Calls.push_back("AfterUnload"); };
  ASSERT_EQ(API.Load(), 0);
  HWND ManagerWindow = API.Window();
  gWorld.Calls.clear();
  ASSERT_EQ(API.Unload(), 0);
  // Each loader is unloaded even though all of them answered no to the load, and in an order of
  // its own, neither the load order nor its reverse.
  EXPECT_EQ(gWorld.Calls,
            (std::vector<std::string>{"Unloading", "UnloadIrDA", "UnloadMicrosoft", "UnloadWidComm", "UnloadToshiba",
                                      "UnloadBlueSoleil", "UnloadWiFi", "UnloadRAPI", "AfterUnload"}));
  EXPECT_FALSE(L.KindAvailableDuringUnload) << "sets are empty before the broadcast";
  EXPECT_FALSE(IsWindow(ManagerWindow));
  EXPECT_FALSE(APIKindAvailable(akSerial));
  EXPECT_EQ(API.Unload(), 12);
  UnregisterNotifyWindow(L.Window);
}

// The listening window belongs to another thread, and its handler asks for availability while
// Unload is still broadcasting. If Unload waited for that handler while holding a lock the
// question needs, neither thread could go on.
TEST_F(APIManager, UnloadReachesWindowOfAnotherThreadThatAsksAvailability) {
  TozrAPI API;
  ASSERT_EQ(API.Load(), 0);
  TozrEvent Ready, Unloaded;
  std::atomic<bool> Quit{false};
  std::atomic<bool> Heard{false};
  HWND Window = NullWindow;
  std::thread Owner([&] {
    Listener L;
    Window = L.Window;
    RegisterNotifyWindow(L.Window);
    Ready.Set();
    while (!Quit) {
      RunMessagesUntil([&] { return Quit.load(); });
      // The listener lives on this thread's stack, so its answer is copied to an atomic that
      // outlives it for the main thread to check.
      if (!L.KindAvailableDuringUnload) Heard = true;
    }
    UnregisterNotifyWindow(L.Window);
  });
  ASSERT_TRUE(Ready.WaitFor(10000));
  // A deadlock here cannot be undone; end the run with a message instead of hanging.
  std::thread Watchdog([&] {
    if (!Unloaded.WaitFor(30000)) {
      std::fprintf(stderr, "Unload deadlocked with the other thread's window\n");
      std::_Exit(1);
    }
  });
  EXPECT_EQ(API.Unload(), 0);
  Unloaded.Set();
  Watchdog.join();
  // Set before the loop is told to quit, so that an owner woken by that call finds the condition
  // true and leaves.
  Quit = true;
  QuitThreadLoop(Window);
  Owner.join();
  EXPECT_TRUE(Heard) << "the other thread's window heard the unloading, with empty sets";
}

TEST_F(APIManager, PresenceMessagesWhileUnloadedAreIgnored) {
  TozrAPI API;
  int Changed = 0;
  API.OnChanged = [&](void*) { ++Changed; };
  ASSERT_EQ(API.Load(), 0);
  HWND W = API.Window();
  // Not pumped here, so the report is still waiting when Unload runs; it must not reach OnChanged
  // afterwards.
  PostMessage(W, WM_OZR_STACK_CHANGED, 2, 1);  // queued, then the manager unloads
  ASSERT_EQ(API.Unload(), 0);
  ProcessMessages();
  EXPECT_EQ(Changed, 0);
}

TEST_F(APIManager, AvailabilityFromOtherThreadsWhileSetsChange) {
  gWorld.Microsoft = true;
  TozrAPI API;
  ASSERT_EQ(API.Load(), 0);
  std::atomic<bool> Stop{false};
  std::thread Reader([&] {
    while (!Stop) {
      (void)APIKindAvailable(akBluetooth);
      (void)BluetoothAPIAvailable(baMicrosoft);
    }
  });
  // Alternates gone and present, starting with gone at 0; the last round, 199, gives 1, so the
  // stack ends up available. The reader's answers are ignored, as it is there only to overlap with
  // the changes.
  for (int I = 0; I < 200; ++I) Report(WM_OZR_STACK_CHANGED, 2, I % 2);
  Stop = true;
  Reader.join();
  EXPECT_TRUE(BluetoothAPIAvailable(baMicrosoft));
}

TEST(APIRegistry, BroadcastReachesWindowsInOrderAndUnregisterRemovesFirstOnly) {
  std::vector<int> Order;
  struct Rec : TozrWindowOwner {
    std::vector<int>* Order;
    int Id;
    HWND Window = CreateNotifyWindow(this);
    Rec(std::vector<int>* O, int I) : Order(O), Id(I) {}
    void WndProc(UINT Msg, WPARAM, LPARAM) override {
      if (Msg == WM_USER + 100) Order->push_back(Id);
    }
    ~Rec() override { DestroyNotifyWindow(Window); }
  } A(&Order, 1), B(&Order, 2);
  RegisterNotifyWindow(A.Window);
  RegisterNotifyWindow(B.Window);
  RegisterNotifyWindow(A.Window);
  RegisterNotifyWindow(NullWindow);
  // With false the handlers have run by the time the call returns; with true the messages wait for
  // ProcessMessages. A is registered twice and hears twice, and the null window adds nothing.
  BroadcastNotify(WM_USER + 100, 0, 0, false);
  EXPECT_EQ(Order, (std::vector<int>{1, 2, 1}));
  // The list 1, 2, 1 loses its first 1, so the next broadcast gives 2, 1.
  UnregisterNotifyWindow(A.Window);
  Order.clear();
  BroadcastNotify(WM_USER + 100, 0, 0, true);
  EXPECT_TRUE(Order.empty()) << "posted, not yet handled";
  ProcessMessages();
  EXPECT_EQ(Order, (std::vector<int>{2, 1}));
  UnregisterNotifyWindow(A.Window);
  UnregisterNotifyWindow(B.Window);
  UnregisterNotifyWindow(B.Window);  // absent: ignored
}

// Stack libraries write to their sockets without MSG_NOSIGNAL: once the
// manager is loaded, a peer that went away is an EPIPE, not the end of the
// process.
TEST_F(APIManager, LoadedLibraryTurnsABrokenPipeIntoAnError) {
  TozrAPI API;
  ASSERT_EQ(API.Load(), 0);
  int Fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Fds), 0);
  close(Fds[1]);
  // Cleared so that an EPIPE left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(write(Fds[0], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(Fds[0]);
  EXPECT_EQ(API.Unload(), 0);
}
