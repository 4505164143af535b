// The BlueSoleil adapter over its stand-in and the simulated world: the SDK
// tried only for the versions the registry names, the function library it
// cannot do without, the readiness polled and reported on a change only, the
// listener list and its dispatch, the wrappers' missing results, the
// teardown; and the stack's operations on the SDK (names, bonds, pairing,
// discovery with its one window).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ozrAPI.h"
#include "ozrBlueSoleil.h"
#include "ozrBlueSoleilAPI.h"
#include "ozrBlueSoleilStandin.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrBluetoothDiscovery.h"
#include "ozrErrors.h"
#include "ozrLibrary.h"
#include "ozrNotifyWindow.h"
#include "ozrRegistry.h"
#include "ozrTestLoop.h"
#include "ozrTestRecorder.h"
#include "ozrTestWorld.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;
namespace bsstate = ozr::standin::bluesoleil;

namespace {

const std::string kRadio = "(00:10:60:AA:BB:CC)";
const std::string kPocket = "(00:1A:7D:DA:71:13)";
const std::string kShy = "(00:1A:7D:DA:71:14)";  // declines every pairing

class BlueSoleilAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-bluesoleil-adapter-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    SetRegistryFile((Dir / "registry").string());
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    bsstate::SetFaults({});
    bsstate::ResetCounters();
    // Three phones, each for one outcome: Pocket bonds with PIN 1234 and shows its one service
    // even unpaired, Shy refuses whatever the PIN, and Far is out of range. None starts paired.
    LoadTestWorld(R"J({"radios": [{"stack": "bluesoleil", "address": ")J" + kRadio + R"J("}],
      "devices": [{"address": ")J" + kPocket + R"J(", "name": "Pocket", "pin": "1234", "showsServicesUnpaired": true,
                   "services": [{"uuid": "1106", "name": "OBEX File Transfer", "channel": 10}]},
                  {"address": ")J" + kShy + R"J(", "name": "Shy", "pin": "any", "refusesPairing": true},
                  {"address": "(00:1A:7D:DA:71:15)", "name": "Far", "inRange": false}]})J",
                  Dir);
  }
  void TearDown() override {
    // The libraries go first, while the world and the folder they were loaded over still exist.
    UnloadBlueSoleil();
    SetLibrarySearchPath("");
    bsstate::SetFaults({});
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  // Writes to the registry file SetUp chose. The value is consulted while loading, so call this
  // before LoadBlueSoleil or API.Load.
  static void SetVersion(const std::string& Version) {
    RegistryWriteString(bs::VERSION_KEY, bs::VERSION_VALUE, Version);
  }
  fs::path Dir;
};

// Plain text comparison, as the stack's versions were chosen.
TEST(BlueSoleilVersions, TheSDKIsTriedForTheKnownVersionsOnly) {
  const struct {
    const char16_t* Version;
    bool Tried;
  } Rows[] = {{u"", false},          {u"6.2.227.0", false}, {u"5.4.236.0", true}, {u"5.9.0.1", true},
              {u"6.0.0.0", false},   {u"5.4.235.9", false}, {u"6.4.236.0", true}, {u"7.0", true},
              {u"10.0.0.0", false},  {u"6.4.3", true}};
  for (const auto& Row : Rows) {
    // Narrows each UTF-16 unit to a char for the trace, which loses nothing because the versions
    // are plain ASCII.
    SCOPED_TRACE(std::string(Row.Version, Row.Version + std::char_traits<char16_t>::length(Row.Version)));
    EXPECT_EQ(BlueSoleilSDKVersion(Row.Version), Row.Tried);
  }
}

TEST_F(BlueSoleilAdapter, TheRegistrysVersionDecidesWhetherTheSDKStarts) {
  const struct {
    const char* Version;  // nullptr: no value
    bool SDK;
  } Rows[] = {{nullptr, false}, {"6.2.227.0", false}, {"5.4.236.0", true}, {"6.0.0.0", false}, {"6.4.236.0", true}};
  TRecorder Manager;
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Version ? Row.Version : "none");
    // The registry file is shared by all rows, so the row without a version has to delete the
    // value rather than just not write it.
    if (Row.Version)
      SetVersion(Row.Version);
    else
      RegistryDeleteValue(bs::VERSION_KEY, bs::VERSION_VALUE);
    // Reset for each row, so that the counts below belong to this one load and unload and are not
    // running sums.
    bsstate::ResetCounters();
    EXPECT_TRUE(LoadBlueSoleil(Manager.Window)) << "the function library works either way";
    EXPECT_EQ(BlueSoleilSDKReady(), Row.SDK);
    EXPECT_EQ(bsstate::Counters().SdkInit, Row.SDK ? 1 : 0);
    UnloadBlueSoleil();
    EXPECT_FALSE(BlueSoleilSDKReady());
    EXPECT_EQ(bsstate::Counters().SdkDone, Row.SDK ? 1 : 0);
    // One in every row, with or without the SDK, because the function library is loaded and let go
    // either way.
    EXPECT_EQ(bsstate::Counters().Uninitialize, 1);
  }
}

TEST_F(BlueSoleilAdapter, WithoutTheFunctionLibraryTheStackIsAbsentAndTheSDKIsDone) {
  SetVersion("6.4.236.0");
  // With this folder the SDK is found and starts, but the function library is not found. The
  // version set above matters: without it the SDK would not be tried and there would be nothing to
  // wind down.
  SetLibrarySearchPath(OZR_BSSDK_ONLY_DIR);
  TRecorder Manager;
  EXPECT_FALSE(LoadBlueSoleil(Manager.Window));
  EXPECT_FALSE(BlueSoleilSDKReady());
  EXPECT_EQ(bsstate::Counters().SdkInit, 1);
  EXPECT_EQ(bsstate::Counters().SdkDone, 1) << "the SDK that started is done before it goes";
  EXPECT_EQ(Btsdk_Init(), bs::BTSDK_MISSING) << "nothing stays bound";
  // A second try fails the same way, so the first one left no state behind that passes for a
  // loaded stack.
  EXPECT_FALSE(LoadBlueSoleil(Manager.Window));
}

TEST_F(BlueSoleilAdapter, FailuresWhileStartingLeaveWhatStillWorks) {
  SetVersion("6.4.236.0");
  TRecorder Manager;
  // The two failures weigh differently: an SDK that does not start costs only the SDK, while a
  // function library that does not initialize fails the whole load and takes the started SDK down
  // with it.
  bsstate::SetFaults({.SdkInitFails = true});
  EXPECT_TRUE(LoadBlueSoleil(Manager.Window));
  EXPECT_FALSE(BlueSoleilSDKReady()) << "the function library alone";
  UnloadBlueSoleil();
  // This set replaces the earlier one, so SdkInitFails is off again. The SDK therefore starts, and
  // SdkDone has one start to match.
  bsstate::SetFaults({.InitializeFails = true});
  bsstate::ResetCounters();
  EXPECT_FALSE(LoadBlueSoleil(Manager.Window));
  EXPECT_FALSE(BlueSoleilSDKReady());
  EXPECT_EQ(bsstate::Counters().SdkDone, 1);
}

// Switched off and on in the stack: one report each, within about a second, and none in between.
TEST_F(BlueSoleilAdapter, ReadinessIsReportedOnAChangeOnly) {
  // No version is set, so the function library alone supplies the readiness here.
  TRecorder Manager;
  ASSERT_TRUE(LoadBlueSoleil(Manager.Window));
  ASSERT_TRUE(TozrWorld::Instance().SetRadioOn(kRadio, false));
  ASSERT_TRUE(RunUntil([&] { return !Manager.Got.empty(); }, 3000));
  // The condition is never true, so the loop keeps dispatching messages for the full 1300 ms. A
  // poll that repeated an unchanged state would add a second message and fail the size check
  // below.
  RunUntil([] { return false; }, 1300);  // another poll or two: still off
  auto Off = Manager.Take(WM_OZR_STACK_CHANGED);
  ASSERT_EQ(Off.size(), 1u);
  // WParam is the stack's number plus one, so baBlueSoleil (0) arrives as 1. LParam is the new
  // state: 0 for off here, 1 for on below.
  EXPECT_EQ(Off[0].WParam, 1u);
  EXPECT_EQ(Off[0].LParam, 0);
  ASSERT_TRUE(TozrWorld::Instance().SetRadioOn(kRadio, true));
  // This wait relies on Take having removed the report of switching off. Were it still in Got, the
  // wait would end at once.
  ASSERT_TRUE(RunUntil([&] { return !Manager.Got.empty(); }, 3000));
  auto On = Manager.Take(WM_OZR_STACK_CHANGED);
  ASSERT_EQ(On.size(), 1u);
  EXPECT_EQ(On[0].WParam, 1u);
  EXPECT_EQ(On[0].LParam, 1);
  EXPECT_TRUE(LoadBlueSoleil(Manager.Window));
}

TEST_F(BlueSoleilAdapter, ListenersAreKeptOncePerKindAndWindowAndHearTheirKind) {
  TRecorder Spp, Other, Kind1;
  TozrBlueSoleilConnections& List = BlueSoleilConnections();
  // Counts are compared with this one, so the test does not need the shared list to be empty when
  // it starts.
  const int Start = List.Count();
  AddBlueSoleilListener(0x20001, 0, Spp.Window);
  // Kind and window together are the key and the value is not part of it. The first value stays,
  // as the check for 0x20001 below shows.
  AddBlueSoleilListener(0x20009, 0, Spp.Window);  // the same pair: ignored
  AddBlueSoleilListener(0x20002, 0, Other.Window);
  AddBlueSoleilListener(0x20003, 1, Kind1.Window);
  EXPECT_EQ(List.Count(), Start + 3);
  EXPECT_EQ(List.Items(List.IndexOf(0, Spp.Window)).FValue, 0x20001u);
  // Spp's window is in the list, but under kind 0, so kind 1 with the same window finds no entry.
  RemoveBlueSoleilListener(1, Spp.Window);  // not registered: nothing happens
  EXPECT_EQ(List.Count(), Start + 3);

  // The event handler is called directly, with no library loaded. The handle 0x20001 is the one
  // Spp registered, yet Other, registered with 0x20002, is told as well: listeners are chosen by
  // kind, not by handle.
  BlueSoleilConnectionEvent(nullptr, 0x20001, bs::BT_STATUS_SPP_LOST);
  EXPECT_EQ(Spp.Take(WM_OZR_DISCONNECTED).size(), 1u);
  EXPECT_EQ(Other.Take(WM_OZR_DISCONNECTED).size(), 1u) << "every kind-0 listener";
  EXPECT_TRUE(Kind1.Take(WM_OZR_DISCONNECTED).empty()) << "and nothing else";
  BlueSoleilConnectionEvent(nullptr, 77, bs::BT_STATUS_CONNECTED);
  auto Status = Kind1.Take(WM_OZR_BLUESOLEIL_STATUS);
  ASSERT_EQ(Status.size(), 1u);
  EXPECT_EQ(Status[0].LParam, 77);
  // An ordinary disconnection goes to kind 1 only, unlike the lost serial link above, which went
  // to kind 0. The later check that Spp received nothing covers this event too.
  BlueSoleilConnectionEvent(nullptr, 0, bs::BT_STATUS_DISCONNECTED);
  EXPECT_EQ(Kind1.Take(WM_OZR_DISCONNECTED).size(), 1u);
  // 9 is none of the statuses handled above, so no listener may hear of it.
  BlueSoleilConnectionEvent(nullptr, 0, 9);
  EXPECT_TRUE(Spp.Take(WM_OZR_DISCONNECTED).empty());
  EXPECT_TRUE(Kind1.Take(WM_USER).empty() && Kind1.Got.empty());

  // The list outlives this test, while the recorders and their windows do not, so each entry has
  // to be taken out again.
  RemoveBlueSoleilListener(0, Spp.Window);
  RemoveBlueSoleilListener(0, Other.Window);
  RemoveBlueSoleilListener(1, Kind1.Window);
  EXPECT_EQ(List.Count(), Start);
}

// Without bound libraries every wrapper answers its fixed result.
TEST_F(BlueSoleilAdapter, MissingEntryPointsAnswerTheirFixedResults) {
  uint8_t Address[6] = {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
  uint8_t Buffer[64] = {};
  uint16_t Length = sizeof Buffer;
  bs::BLUETOOTH_DEVICE_INFO Device{};
  bs::BLUETOOTH_DEVICE_INFO_EX Long{};
  bs::SPPEX_SERVICE_INFO Service{};
  bs::DWORD Size = 0, Handle = 0;
  const struct {
    const char* Name;
    // A 64-bit result holds both the signed statuses and the unsigned handles and counts, so one
    // table can compare them all. The missing result 0x303 is 771, BTSDK_MISSING.
    std::function<int64_t()> Call;
    int64_t Missing;
  } Cases[] = {
      {"Btsdk_Init", [] { return Btsdk_Init(); }, 0x303},
      {"Btsdk_GetRemoteDeviceName", [&] { return Btsdk_GetRemoteDeviceName(1, Buffer, &Length); }, 0x303},
      {"Btsdk_PairDevice", [] { return Btsdk_PairDevice(1); }, 0x303},
      {"Btsdk_StartDeviceDiscovery", [] { return Btsdk_StartDeviceDiscovery(0, 0, 12); }, 0x303},
      {"Btsdk_GetRemoteDeviceHandle", [&] { return Btsdk_GetRemoteDeviceHandle(Address); }, 0},
      {"Btsdk_AddRemoteDevice", [&] { return Btsdk_AddRemoteDevice(Address); }, 0},
      {"Btsdk_GetInquiredDevices", [] { return Btsdk_GetInquiredDevices(nullptr, 0); }, 0},
      {"BlueSoleilDeviceHandle", [] { return BlueSoleilDeviceHandle(kPocket); }, 0},
      {"BT_InitializeLibrary", [] { return BT_InitializeLibrary(); }, 0},
      {"BT_IsBluetoothReady", [] { return BT_IsBluetoothReady(0); }, 0},
      {"BT_GetRemoteDeviceInfo", [&] { return BT_GetRemoteDeviceInfo(1, &Long); }, 0},
      {"BT_PairDevice", [&] { return BT_PairDevice(&Device, 4, Buffer, 0, 0); }, 0},
      {"BT_SearchSPPExServices", [&] { return BT_SearchSPPExServices(&Device, &Size, &Service); }, 0},
      {"BT_ConnectSPPExService", [&] { return BT_ConnectSPPExService(&Device, &Service, &Handle); }, 0},
      {"BT_RegisterCallback", [] { return BT_RegisterCallback(2, nullptr); }, 0},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    EXPECT_EQ(K.Call(), K.Missing);
  }
  BT_UninitializeLibrary();  // does nothing
  EXPECT_EQ(bsstate::Counters().Uninitialize, 0);
}

TEST_F(BlueSoleilAdapter, DeviceHandlesAreAskedThenAdded) {
  SetVersion("6.4.236.0");
  TRecorder Manager;
  ASSERT_TRUE(LoadBlueSoleil(Manager.Window));
  const uint32_t Handle = BlueSoleilDeviceHandle(kPocket);
  EXPECT_NE(Handle, 0u);
  EXPECT_EQ(BlueSoleilDeviceHandle(kPocket), Handle) << "known now: asked, not added again";
  uint8_t Bytes[6] = {};
  ASSERT_EQ(Btsdk_GetRemoteDeviceAddress(Handle, Bytes), bs::BTSDK_OK);
  EXPECT_EQ(Bytes[0], 0x13) << "least significant first";
  EXPECT_EQ(Bytes[5], 0x00);
}

// The stack's operations through the SDK, with the API manager loaded.
class BlueSoleilSDK : public BlueSoleilAdapter {
 protected:
  void SetUp() override {
    BlueSoleilAdapter::SetUp();
    // The order matters: the base SetUp must have pointed the registry at this test's file before
    // the version is written, and the version must be there before API.Load decides whether to try
    // the SDK.
    SetVersion("6.4.236.0");
    ASSERT_EQ(API.Load(), 0);
    ASSERT_TRUE(BlueSoleilSDKReady());
  }
  void TearDown() override {
    // The manager lets go of the stack before the base class unloads the libraries and clears the
    // world.
    API.Unload();
    BlueSoleilAdapter::TearDown();
  }
  TozrAPI API;
  TozrBluetoothRadio Radio{baBlueSoleil};
};

TEST_F(BlueSoleilSDK, NamesBondsAndPairing) {
  TozrBluetoothDevice Pocket, Shy, Far;
  Pocket.SetAddress(kPocket);
  Shy.SetAddress(kShy);
  Far.SetAddress("(00:1A:7D:DA:71:15)");
  // A marker, set again before the call that fails: a failed GetName must leave the caller's
  // string untouched.
  std::string Name = "kept";
  // Not known to the stack yet: its name is asked over the air.
  ASSERT_EQ(Pocket.GetName(&Radio, Name), 0);
  EXPECT_EQ(Name, "Pocket");
  Name = "kept";
  EXPECT_EQ(Far.GetName(&Radio, Name), OZR_ERROR_DRIVER);
  EXPECT_EQ(Name, "kept");
  bsstate::SetFaults({.LongNames = true});
  ASSERT_EQ(Pocket.GetName(&Radio, Name), 0);
  // The 6 letters of "Pocket" and 58 of filler take up all 64 bytes, leaving no room for a
  // terminator. Reading must stop at the field's size.
  EXPECT_EQ(Name, "Pocket" + std::string(64 - 6, 'x')) << "a full field without its zero ends at the field";
  bsstate::SetFaults({});

  // Starts as the opposite of the expected answer, so the check passes only if GetPaired writes
  // its result.
  bool Paired = true;
  ASSERT_EQ(Pocket.GetPaired(&Radio, Paired), 0);
  EXPECT_FALSE(Paired);
  EXPECT_EQ(Pocket.Pair(&Radio, "0000"), OZR_ERROR_AUTHENTICATION_FAILED);
  // Shy's PIN is "any", so the refusal cannot come from a wrong PIN. It has to be told apart from
  // the authentication failure above.
  EXPECT_EQ(Shy.Pair(&Radio, "1234"), OZR_ERROR_ACCESS_DENIED);
  // The right PIN works after a wrong one, so a failed attempt does not block the next.
  EXPECT_EQ(Pocket.Pair(&Radio, "1234"), 0);
  ASSERT_EQ(Pocket.GetPaired(&Radio, Paired), 0);
  EXPECT_TRUE(Paired);
  EXPECT_EQ(Far.Pair(&Radio, "1234"), OZR_ERROR_DRIVER);
}

// Services come from the function library on either interface: a class the
// phone does not offer is 44 and keeps the list; a phone with no services
// browses to an empty list.
TEST_F(BlueSoleilSDK, ServicesOfAClassOrAll) {
  TozrBluetoothDevice Pocket, Shy;
  Pocket.SetAddress(kPocket);
  Shy.SetAddress(kShy);
  TozrBluetoothServices Services;
  const TGUID Push = ShortUUID(0x1105), Files = ShortUUID(0x1106);
  ASSERT_EQ(Pocket.EnumServices(&Radio, &Services, &Files), 0);
  ASSERT_EQ(Services.Count(), 1);
  EXPECT_EQ(Services.Items(0)->Channel(), 10);
  EXPECT_EQ(Services.Items(0)->Name(), "OBEX File Transfer");
  EXPECT_EQ(Pocket.EnumServices(&Radio, &Services, &Push), OZR_ERROR_SERVICE_NOT_FOUND);
  EXPECT_EQ(Services.Count(), 1) << "the list stays as it was";
  // A null class asks for all services. The count stays 1 although the list already held one
  // entry, so a successful call replaces the list and does not append to it.
  ASSERT_EQ(Pocket.EnumServices(&Radio, &Services, nullptr), 0);
  EXPECT_EQ(Services.Count(), 1);
  bsstate::SetFaults({.LongNames = true});
  ASSERT_EQ(Pocket.EnumServices(&Radio, &Services, nullptr), 0);
  ASSERT_EQ(Services.Count(), 1);
  EXPECT_EQ(Services.Items(0)->Name().size(), 128u) << "a full name field ends at the field";
  bsstate::SetFaults({});
  // Shy refuses pairing, so the bond is set in the world directly.
  TozrWorld::Instance().SetPaired(kShy, true);  // it shows its (no) services once paired
  ASSERT_EQ(Shy.EnumServices(&Radio, &Services, nullptr), 0);
  EXPECT_EQ(Services.Count(), 0);
}

// One discovery at a time on the SDK, whose inquiry-complete callback finds
// its discovery through the one window; the inquiry length in the SDK's units.
TEST_F(BlueSoleilSDK, DiscoveryRunsOnceAtATimeInTheSDKsUnits) {
  TozrBluetoothDiscovery First, Second;
  std::vector<std::string> Found;
  int Completions = 0;
  First.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* D) {
    // The device list may be null, hence the check of D in the loop's condition. The handler stays
    // set, so it counts First's second run as well.
    for (int I = 0; D && I < D->Count(); ++I) Found.push_back(D->Items(I)->Address());
    ++Completions;
  };
  ASSERT_EQ(First.Discover(&Radio, 15), 0);
  // The 15 asked for reaches the SDK as 12, in keeping with Bluetooth's inquiry unit of 1.28
  // seconds: 15 / 1.28 is about 11.7.
  EXPECT_EQ(bsstate::Counters().LastDuration, 12);
  // Second is a separate object, so the limit holds across discoveries and not just within one.
  EXPECT_EQ(Second.Discover(&Radio, 15), OZR_ERROR_DISCOVERY_ACTIVE);
  ASSERT_TRUE(RunUntil([&] { return Completions == 1; }));
  // Far is out of range and must not appear.
  EXPECT_EQ(Found, (std::vector<std::string>{kPocket, kShy}));
  // The window was let go: the next one runs, and a stopped one lets go too.
  ASSERT_EQ(Second.Discover(&Radio, 0), 0);
  EXPECT_EQ(bsstate::Counters().LastDuration, 0);
  EXPECT_EQ(Second.Terminate(), 0);
  // This can start only if Terminate released the window, since Second's inquiry never ran to its
  // end.
  ASSERT_EQ(First.Discover(&Radio, 1), 0);
  ASSERT_TRUE(RunUntil([&] { return Completions == 2; }));
}

}  // namespace
