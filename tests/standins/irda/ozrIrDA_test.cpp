// The infrared path over the infrared stand-in and the simulated world: the
// IrDA loader's presence through the device-setup class and USB device
// changes, and client connections to an infrared phone's named service.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ozrAPI.h"
#include "ozrIrDA.h"
#include "ozrLibrary.h"
#include "ozrNotifyWindow.h"
#include "ozrOBEX.h"
#include "ozrRegistry.h"
#include "ozrTestFiles.h"
#include "ozrTestSession.h"
#include "ozrTestWorld.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

const std::string kOldPhone = "(A1:B2:C3:D4)";

// A library window that counts what the manager tells it.
struct Listener : TozrWindowOwner {
  HWND Window = CreateNotifyWindow(this);
  int Changed = 0;
  void WndProc(UINT Msg, WPARAM, LPARAM) override {
    if (Msg == WM_OZR_API_CHANGED) ++Changed;
  }
  ~Listener() override { DestroyNotifyWindow(Window); }
};

class IrDAPath : public ::testing::Test, public TTestSession {
 protected:
  using TTestSession::Run;  // not ::testing::Test::Run

  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-irda-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "phone");
    SetRegistryFile((Dir / "registry").string());
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    API.OnChanged = [this](void*) { ++Changed; };
  }
  void TearDown() override {
    C.Disconnect();
    API.Unload();
    SetLibrarySearchPath("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  // One adapter (plugged in or not) and Old Phone, whose "OBEX" service is Serve.
  void LoadWorld(bool Attached, const std::string& Serve = R"({"folder": "phone"})") {
    LoadTestWorld(R"J({"irda": {
      "adapters": [{"name": "USB IrDA", "attached": )J" + std::string(Attached ? "true" : "false") + R"J(}],
      "devices": [{"address": ")J" + kOldPhone + R"J(", "name": "Old Phone", "services": [
                     {"name": "OBEX", "serve": )J" + Serve + R"J(},
                     {"name": "ABCDEFGHIJKLMNOPQRSTUV\u00e9", "serve": {"folder": "phone"}},
                     {"name": "IrDA:IrCOMM"}]},
                  {"address": "(00:00:00:02)", "inRange": false}]}})J",
                  Dir);
  }
  // Runs the manager's loop until the posted reports are handled.
  void Settle() { RunUntil([] { return false; }, 50); }
  void Target(const std::string& Address, const std::string& Service) {
    C.SetTransport(ctIrDA);
    C.IrDAParams()->SetAddress(Address);
    C.IrDAParams()->SetService(Service);
    C.SetConnectTimeout(5000);
  }

  fs::path Dir;
  TozrAPI API;
  int Changed = 0;
};

}  // namespace

TEST_F(IrDAPath, AdapterPluggedInLaterAndOtherUsbDevicesChangeNothing) {
  LoadWorld(false);
  ASSERT_EQ(API.Load(), 0);
  EXPECT_FALSE(APIKindAvailable(akIrDA)) << "no adapter";
  Listener L;
  RegisterNotifyWindow(L.Window);

  // A USB mouse: the loader reports infrared absent again; nothing changes.
  TozrWorld::Instance().PlugUsbDevice("USB Mouse", true);
  Settle();
  EXPECT_FALSE(APIKindAvailable(akIrDA));
  EXPECT_EQ(Changed, 0);
  EXPECT_EQ(L.Changed, 0);

  ASSERT_TRUE(TozrWorld::Instance().SetIrDAAdapterAttached("USB IrDA", true));
  Settle();
  EXPECT_TRUE(APIKindAvailable(akIrDA));
  EXPECT_EQ(API.APIKinds(), 0x1C);
  EXPECT_EQ(Changed, 1);
  EXPECT_EQ(L.Changed, 1);

  // The mouse leaving while the adapter stays: present again, no change.
  TozrWorld::Instance().PlugUsbDevice("USB Mouse", false);
  Settle();
  EXPECT_TRUE(APIKindAvailable(akIrDA));
  EXPECT_EQ(Changed, 1);

  ASSERT_TRUE(TozrWorld::Instance().SetIrDAAdapterAttached("USB IrDA", false));
  Settle();
  EXPECT_FALSE(APIKindAvailable(akIrDA));
  EXPECT_EQ(Changed, 2);
  UnregisterNotifyWindow(L.Window);

  // A new load asks again.
  ASSERT_TRUE(TozrWorld::Instance().SetIrDAAdapterAttached("USB IrDA", true));
  EXPECT_EQ(API.Unload(), 0);
  ASSERT_EQ(API.Load(), 0);
  EXPECT_TRUE(APIKindAvailable(akIrDA));
}

TEST_F(IrDAPath, NoInfraredLibraryMeansAbsent) {
  LoadWorld(true);
  SetLibrarySearchPath("/nonexistent-folder");
  ASSERT_EQ(API.Load(), 0);
  EXPECT_FALSE(APIKindAvailable(akIrDA));
  TozrWorld::Instance().PlugUsbDevice("USB Mouse", true);
  Settle();
  EXPECT_FALSE(APIKindAvailable(akIrDA));
  C.SetTransport(ctIrDA);
  EXPECT_EQ(C.Connect(), OZR_ERROR_TRANSPORT_NOT_AVAILABLE);
}

TEST_F(IrDAPath, WholeSessionOverInfrared) {
  const std::string Stored = Pattern(200 * 1000 + 3, 7);
  const std::string Upload = Pattern(150 * 1000 + 1, 8);
  WriteFile(Dir / "phone" / "photo.jpg", Stored);
  LoadWorld(true);
  ASSERT_EQ(API.Load(), 0);
  ASSERT_TRUE(APIKindAvailable(akIrDA));
  Target(kOldPhone, "OBEX");
  EXPECT_FALSE(C.IrDAParams()->NineWire()) << "the OBEX client asks no nine-wire mode";
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  EXPECT_EQ(TozrWorld::Instance().LinkCount(kOldPhone), 1);
  ASSERT_NO_FATAL_FAILURE(OpenListGetPut(Stored, "upload.bin", Upload));
  EXPECT_EQ(ReadFile(Dir / "phone" / "upload.bin"), Upload);

  // The phone walks away: the link ends in OnDisconnect.
  ASSERT_TRUE(TozrWorld::Instance().SetIrDAInRange(kOldPhone, false));
  EXPECT_TRUE(RunUntil([&] { return C.State() == csDisconnected; }, 5000));
  EXPECT_NE(std::find(Events.begin(), Events.end(), "disconnect"), Events.end());
}

TEST_F(IrDAPath, LongServiceNameIsCutAtACharacterBoundary) {
  // The world's service is 22 letters and a two-byte letter: 24 bytes, as
  // many as the field holds. A name that goes on is cut after that letter.
  WriteFile(Dir / "phone" / "photo.jpg", "x");
  LoadWorld(true);
  ASSERT_EQ(API.Load(), 0);
  Target(kOldPhone, "ABCDEFGHIJKLMNOPQRSTUV\xC3\xA9XYZ");
  EXPECT_EQ(Run([&] { return C.Connect(); }), 0) << "cut after the two-byte letter";
  C.Disconnect();
  // 23 letters and the two-byte letter: the letter would end past the field and goes whole.
  Target(kOldPhone, "ABCDEFGHIJKLMNOPQRSTUVW\xC3\xA9");
  EXPECT_EQ(Run([&] { return C.Connect(); }), OZR_ERROR_SERVICE_NOT_FOUND) << "another name";
}

TEST_F(IrDAPath, ConnectFailuresSayWhy) {
  LoadWorld(true);
  ASSERT_EQ(API.Load(), 0);
  struct {
    const char* Address;
    const char* Service;
    TozrError Expected;
  } Cases[] = {
      {"(A1:B2:C3:D4)", "IrDA:IrCOMM", OZR_ERROR_CONNECTION_REJECTED},  // the service answers nothing
      {"(A1:B2:C3:D4)", "OBEX:IrXfer", OZR_ERROR_SERVICE_NOT_FOUND},
      {"(00:00:00:02)", "OBEX", OZR_ERROR_TIMEOUT},  // out of range
      {"(00:00:00:00)", "OBEX", OZR_ERROR_TIMEOUT},  // the all-zero identifier is tried like any other
  };
  for (const auto& K : Cases) {
    Target(K.Address, K.Service);
    Events.clear();
    EXPECT_EQ(Run([&] { return C.Connect(); }), K.Expected) << K.Address << " " << K.Service;
    EXPECT_EQ(C.State(), csDisconnected);
  }
  // The adapter pulled out before the manager heard of it: the connect starts,
  // and the connection closes once infrared is reported gone.
  TozrWorld::Instance().SetIrDAAdapterAttached("USB IrDA", false);
  Target(kOldPhone, "OBEX");
  ASSERT_EQ(C.Connect(), 0);
  EXPECT_TRUE(RunUntil([&] { return C.State() == csDisconnected; }, 5000));
  EXPECT_FALSE(APIKindAvailable(akIrDA));
}
