// The whole path the application takes on the Microsoft stack, over the
// scripted stack library with the project's phone server (telvora-phone
// --stdio) on the far end of the RFCOMM link: discover, name, services (which
// pair through the authenticator), connect with pairing, OBEX session, list,
// get and put; then the phone dropping the link in the middle of a transfer.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ozrAPI.h"
#include "ozrAuthenticator.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDiscovery.h"
#include "ozrDeviceNotify.h"
#include "ozrLibrary.h"
#include "ozrMicrosoftABI.h"
#include "ozrOBEX.h"
#include "ozrRegistry.h"
#include "ozrTestFiles.h"
#include "ozrTestProcess.h"
#include "ozrTestScriptedStack.h"
#include "ozrTestSession.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// An SDP record of an RFCOMM File Transfer service on channel 10.
const std::vector<uint8_t> kFileTransferRecord = {
    0x35, 0x2B, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x01, 0x09, 0x00, 0x01, 0x35, 0x03,
    0x19, 0x11, 0x06, 0x09, 0x00, 0x04, 0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05,
    0x19, 0x00, 0x03, 0x08, 0x0A, 0x09, 0x01, 0x00, 0x25, 0x05, 'F',  'i',  'l',  'e',  's',
};

class BluetoothEndToEnd : public ::testing::Test, public TTestSession {
 protected:
  using TTestSession::Run;  // not ::testing::Test::Run

  void SetUp() override {
    Root = fs::path(::testing::TempDir()) / ("bt-e2e-" + std::to_string(::getpid()));
    fs::remove_all(Root);
    fs::create_directories(Root / "phone");
    SetRegistryFile((Root / "registry").string());
    SetLibrarySearchPath(OZR_SCRIPTED_MICROSOFT_DIR);
    ASSERT_TRUE(Fake.Open(OZR_SCRIPTED_MICROSOFT_DIR));
    const uint64_t InRange[] = {0x001A7DDA7113};
    Fake.Get<void(const uint64_t*, int, int)>("FakeSetInquiry")(InRange, 1, 0);
    Fake.Get<void(const uint8_t*, int, int)>("FakeSetRecord")(kFileTransferRecord.data(),
                                                             static_cast<int>(kFileTransferRecord.size()), 1);
    ASSERT_EQ(API.Load(), 0);

    Authenticator.OnPINRequest = [this](TozrAuthenticator*, const TozrBluetoothDevice* D, std::string& PIN) {
      Events.push_back("pin " + D->Address());
      PIN = "1234";
    };
  }
  void TearDown() override {
    C.Disconnect();
    Authenticator.Close();
    if (Phone > 0) {
      ::kill(Phone, SIGKILL);
      WaitExit(Phone);
    }
    API.Unload();
    SetLibrarySearchPath("");
    Fake.Close();
    fs::remove_all(Root);
  }
  // Puts the phone server on the far end of the link that just opened.
  void AnswerWithPhone() {
    int Far = Fake.Get<int()>("FakeTakeFarEnd")();
    ASSERT_GE(Far, 0);
    Phone = Spawn({PHONE_EXECUTABLE, "--root", (Root / "phone").string(), "--stdio"}, Far, Far, 2);
    ::close(Far);  // the link lives in the phone now
    ASSERT_GT(Phone, 0);
  }

  fs::path Root;
  TScriptedMicrosoft Fake;
  TozrAPI API;
  TozrAuthenticator Authenticator;
  pid_t Phone = -1;
};

TEST_F(BluetoothEndToEnd, DiscoverNameServicesConnectAndTransfer) {
  const std::string Stored = Pattern(300 * 1000 + 7, 1);
  WriteFile(Root / "phone" / "photo.jpg", Stored);

  // The radio, as the application picks it, and the authenticator on it.
  TozrBluetoothDiscovery Discovery;
  TozrBluetoothRadios Radios;
  ASSERT_EQ(Discovery.EnumRadios(&Radios), 0);
  ASSERT_EQ(Radios.Count(), 1);
  const TozrBluetoothRadio* Radio = Radios.Items(0);
  Authenticator.SetRadio(Radio);
  ASSERT_EQ(Authenticator.Open(), 0);

  bool Found = false;
  TozrBluetoothDevices Devices;
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, const TozrBluetoothDevices* D) {
    if (D) Devices.Assign(D);
    Found = true;
  };
  ASSERT_EQ(Discovery.Discover(Radio, 15), 0);
  ASSERT_TRUE(RunUntil([&] { return Found; }));
  ASSERT_EQ(Devices.Count(), 1);
  const TozrBluetoothDevice& Pocket = *Devices.Items(0);
  std::string Name;
  ASSERT_EQ(Pocket.GetName(Radio, Name), 0);
  EXPECT_EQ(Name, "Pocket");

  TozrBluetoothServices Services;
  TGUID FileTransfer = ShortUUID(0x1106);
  ASSERT_EQ(Pocket.EnumServices(Radio, &Services, &FileTransfer), 0);  // pairs on the way
  ASSERT_EQ(Services.Count(), 1);
  EXPECT_EQ(Services.Items(0)->Channel(), 10);
  bool Paired = false;
  ASSERT_EQ(Pocket.GetPaired(Radio, Paired), 0);
  EXPECT_TRUE(Paired);

  // The phone forgot the bond: connecting pairs again.
  Fake.Get<void(int)>("FakeSetPaired")(0);
  C.BluetoothParams()->SetAddress(Pocket.Address());
  C.BluetoothParams()->SetRadio(Radio);
  C.BluetoothParams()->SetUUID(FileTransfer);
  C.BluetoothParams()->SetChannel(Services.Items(0)->Channel());
  C.SetTransport(ctBluetooth);
  Events.clear();
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  EXPECT_EQ(Events, (std::vector<std::string>{"pin (00:1A:7D:DA:71:13)", "transport 0"}));
  AnswerWithPhone();

  const std::string Upload = Pattern(200 * 1000 + 3, 2);
  ASSERT_NO_FATAL_FAILURE(OpenListGetPut(Stored, "upload.bin", Upload));
  EXPECT_EQ(ReadFile(Root / "phone" / "upload.bin"), Upload);

  // The phone goes away in the middle of a download: the transfer ends with 47, then the link.
  Events.clear();
  Progress = [&](uint64_t, uint64_t) {
    if (Phone > 0) {
      ::kill(Phone, SIGKILL);
      WaitExit(Phone);
      Phone = -1;
    }
  };
  EXPECT_EQ(Run([&] { return C.Get("photo.jpg", ""); }), OZR_ERROR_CONNECTION_TERMINATED);
  ASSERT_TRUE(RunUntil([&] { return C.State() == csDisconnected; }));
  ASSERT_GE(Events.size(), 2u);
  EXPECT_EQ(Events.front(), "get 47");
  EXPECT_EQ(Events.back(), "disconnect");
}

}  // namespace

namespace {

// The radio is unplugged during a transfer: the stack goes away, and with it
// the transfer (47) and the connection.
TEST_F(BluetoothEndToEnd, RadioRemovedWhileConnected) {
  WriteFile(Root / "phone" / "big.bin", Pattern(2 * 1000 * 1000, 3));
  Fake.Get<void(int)>("FakeSetPaired")(1);
  TozrBluetoothRadio Radio(baMicrosoft);
  C.BluetoothParams()->SetAddress("(00:1A:7D:DA:71:13)");
  C.BluetoothParams()->SetRadio(&Radio);
  C.BluetoothParams()->SetChannel(10);
  C.SetTransport(ctBluetooth);
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  AnswerWithPhone();
  ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), 0);
  Events.clear();
  Progress = [&](uint64_t, uint64_t) {
    if (!BluetoothAPIAvailable(baMicrosoft)) return;
    Fake.Get<void(int)>("FakeSetRadioAttached")(0);  // the only radio: the stack has none left
    BroadcastDeviceChange(false, win::GUID_BTHPORT_DEVICE_INTERFACE, "\\\\?\\radio");
  };
  EXPECT_EQ(Run([&] { return C.Get("big.bin", ""); }), OZR_ERROR_CONNECTION_TERMINATED);
  ASSERT_TRUE(RunUntil([&] { return C.State() == csDisconnected; }));
  EXPECT_FALSE(BluetoothAPIAvailable(baMicrosoft));
  EXPECT_EQ(Events.front(), "get 47");
  EXPECT_EQ(Events.back(), "disconnect");
}

}  // namespace
