// The RAPI loader over the desktop synchronisation stand-in: handhelds that
// the world connects and disconnects from a thread of its own.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ozrAPI.h"
#include "ozrLibrary.h"
#include "ozrNotifyWindow.h"
#include "ozrRAPI.h"
#include "ozrRAPIABI.h"
#include "ozrTestLoop.h"
#include "ozrTestWorld.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// Stands in for the API manager's window: what the loader posts, as "1,1".
struct Reports : TozrWindowOwner {
  HWND Window = CreateNotifyWindow(this);
  std::vector<std::string> Heard;
  void WndProc(UINT Msg, WPARAM W, LPARAM L) override {
    if (Msg == WM_OZR_KIND_CHANGED) Heard.push_back(std::to_string(W) + "," + std::to_string(L));
  }
  ~Reports() override { DestroyNotifyWindow(Window); }
};

class RAPILoader : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-rapi-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
  }
  void TearDown() override {
    UnloadRAPI();
    SetLibrarySearchPath("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  void LoadWorld(bool Connected) {
    LoadTestWorld(std::string(R"({"handheld": {"connected": )") + (Connected ? "true" : "false") + "}}", Dir);
  }
  // The world reports the event from another thread, as the connection manager calls from its own.
  static void Event(bool Connected) {
    std::thread([Connected] { TozrWorld::Instance().SetHandheldConnected(Connected); }).join();
  }
  // Handles what was posted meanwhile.
  static void Settle() { RunUntil([] { return false; }, 30); }

  fs::path Dir;
};

}  // namespace

TEST_F(RAPILoader, HandheldConnectsDisconnectsAndASecondDisconnectionPostsNothing) {
  LoadWorld(false);
  Reports R;
  EXPECT_FALSE(LoadRAPI(R.Window));
  Event(true);
  Settle();
  EXPECT_EQ(R.Heard, (std::vector<std::string>{"1,1"}));
  EXPECT_TRUE(LoadRAPI(R.Window)) << "a later call answers the flag";
  Event(false);
  Event(false);
  Settle();
  EXPECT_EQ(R.Heard, (std::vector<std::string>{"1,1", "1,0"}));
  EXPECT_FALSE(LoadRAPI(R.Window));

  UnloadRAPI();
  Event(true);
  Settle();
  EXPECT_EQ(R.Heard.size(), 2u) << "nothing after the loader stopped";
}

TEST_F(RAPILoader, HandheldAlreadyConnectedIsAnnouncedAtOnce) {
  LoadWorld(true);
  Reports R;
  EXPECT_TRUE(LoadRAPI(R.Window));
  Settle();
  EXPECT_EQ(R.Heard, (std::vector<std::string>{"1,1"}));
}

TEST_F(RAPILoader, WithoutTheSynchronisationSoftwareAbsentAndDeaf) {
  LoadWorld(true);
  // No libraries at all; then the remote API library without the probe
  // library, which alone says the software is installed.
  fs::create_directories(Dir / "rapi-only");
  fs::create_symlink(fs::path(OZR_STACK_LIBRARY_DIR) / "libozr-rapi.so", Dir / "rapi-only" / "libozr-rapi.so");
  for (const fs::path& Folder : {fs::path("/nonexistent-folder"), Dir / "rapi-only"}) {
    SCOPED_TRACE(Folder.string());
    Reports R;
    SetLibrarySearchPath(Folder.string());
    EXPECT_FALSE(LoadRAPI(R.Window));
    Event(false);
    Event(true);
    Settle();
    EXPECT_TRUE(R.Heard.empty());
    UnloadRAPI();
  }
}

TEST_F(RAPILoader, ManagerFollowsTheHandheld) {
  LoadWorld(false);
  TozrAPI API;
  int Changed = 0;
  API.OnChanged = [&](void*) { ++Changed; };
  ASSERT_EQ(API.Load(), 0);
  EXPECT_FALSE(APIKindAvailable(akRAPI));
  Event(true);
  EXPECT_TRUE(RunUntil([] { return APIKindAvailable(akRAPI); }, 5000));
  EXPECT_EQ(API.APIKinds() & 1, 1);
  Event(false);
  EXPECT_TRUE(RunUntil([] { return !APIKindAvailable(akRAPI); }, 5000));
  Event(false);
  Settle();
  EXPECT_EQ(Changed, 2);
  EXPECT_EQ(API.Unload(), 0);
}

// The stand-in's CoCreateInstance makes a connection manager for its class
// and interface only; a GUID one byte off is another.
TEST_F(RAPILoader, ConnectionManagerOnlyForItsClassAndInterface) {
  LoadWorld(false);
  void* Library = dlopen(OZR_STACK_LIBRARY_DIR "/libozr-rapi.so", RTLD_NOW);
  ASSERT_NE(Library, nullptr) << dlerror();
  auto* Create = reinterpret_cast<win::PFN_CoCreateInstance>(dlsym(Library, "CoCreateInstance"));
  ASSERT_NE(Create, nullptr);
  win::GUID OtherClass = win::CLSID_DccMan, OtherInterface = win::IID_IDccMan;
  OtherClass.Data4[7] ^= 1;
  OtherInterface.Data1 ^= 1;
  void* Out = &Out;
  EXPECT_EQ(Create(&OtherClass, nullptr, win::CLSCTX_INPROC_SERVER, &win::IID_IDccMan, &Out),
            win::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(Out, nullptr);
  EXPECT_EQ(Create(&win::CLSID_DccMan, nullptr, win::CLSCTX_INPROC_SERVER, &OtherInterface, &Out), win::E_NOINTERFACE);
  EXPECT_EQ(Out, nullptr);
  ASSERT_EQ(Create(&win::CLSID_DccMan, nullptr, win::CLSCTX_INPROC_SERVER, &win::IID_IDccMan, &Out), win::S_OK);
  ASSERT_NE(Out, nullptr);
  EXPECT_EQ(static_cast<win::IDccMan*>(Out)->Release(), 0u);
  dlclose(Library);
}
