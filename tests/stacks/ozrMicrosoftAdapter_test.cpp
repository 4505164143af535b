// The Microsoft adapter against a library that has only the radio search,
// found only under the older name "irprops.cpl".
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "ozrAPI.h"
#include "ozrBluetoothDevice.h"
#include "ozrDeviceNotify.h"
#include "ozrLibrary.h"
#include "ozrMicrosoft.h"
#include "ozrMicrosoftABI.h"
#include "ozrWindows.h"

using namespace ozr;

namespace {

const char* const kUsbStorage = "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";

class MicrosoftAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLibrarySearchPath(OZR_FAKE_MICROSOFT_DIR);
    // The same handle the adapter gets: the library's state is shared.
    FLibrary = dlopen(OZR_FAKE_MICROSOFT_DIR "/libozr-irprops.so", RTLD_NOW);
    ASSERT_NE(FLibrary, nullptr);
    SetRadios = reinterpret_cast<void (*)(int)>(dlsym(FLibrary, "FakeMicrosoftSetRadios"));
    Checks = reinterpret_cast<int (*)()>(dlsym(FLibrary, "FakeMicrosoftChecks"));
    OpenHandles = reinterpret_cast<int (*)()>(dlsym(FLibrary, "FakeMicrosoftOpenHandles"));
    SetRadios(0);
    API.OnChanged = [this](void*) { ++Changes; };
  }
  void TearDown() override {
    API.Unload();
    SetLibrarySearchPath("");
    dlclose(FLibrary);
  }
  // Lets the manager take the adapter's posts.
  void Settle() { ProcessMessages(); }
  void Radio(bool Arrival, const char* Class = win::GUID_BTHPORT_DEVICE_INTERFACE) {
    BroadcastDeviceChange(Arrival, Class, "\\\\?\\radio");
    Settle();
  }
  bool Present() { return BluetoothAPIAvailable(baMicrosoft); }

  void* FLibrary = nullptr;
  void (*SetRadios)(int) = nullptr;
  int (*Checks)() = nullptr;
  int (*OpenHandles)() = nullptr;
  TozrAPI API;
  int Changes = 0;
};

TEST_F(MicrosoftAdapter, OlderLibraryNameAndARadioPluggedInLater) {
  ASSERT_EQ(API.Load(), 0);
  EXPECT_FALSE(Present());  // the library loads, no radio is attached
  SetRadios(1);
  Radio(true);
  EXPECT_TRUE(Present());
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Checks(), 1);  // presence follows the notifications, not new searches
}

TEST_F(MicrosoftAdapter, ForeignInterfaceClassChangesNothing) {
  SetRadios(1);
  ASSERT_EQ(API.Load(), 0);
  ASSERT_TRUE(Present());
  EXPECT_EQ(OpenHandles(), 0);  // the radio handle of the check is closed
  Radio(false, kUsbStorage);
  EXPECT_TRUE(Present());
  EXPECT_EQ(Changes, 0);
}

// A removal asks the stack again: the radio that remains keeps it present
// (and its connections and authenticator open); the last one going ends it.
TEST_F(MicrosoftAdapter, RemovingOneOfTwoRadiosKeepsTheStack) {
  SetRadios(2);
  ASSERT_EQ(API.Load(), 0);
  ASSERT_TRUE(Present());
  SetRadios(1);
  Radio(false);
  EXPECT_TRUE(Present());
  EXPECT_EQ(Changes, 0);
  EXPECT_EQ(OpenHandles(), 0);
  SetRadios(0);
  Radio(false);
  EXPECT_FALSE(Present());
  EXPECT_EQ(Changes, 1);
}

TEST_F(MicrosoftAdapter, ReloadChecksAgain) {
  SetRadios(1);
  ASSERT_EQ(API.Load(), 0);
  EXPECT_EQ(Checks(), 1);
  EXPECT_TRUE(LoadMicrosoft(API.Window()));  // a second load repeats nothing
  EXPECT_EQ(Checks(), 1);
  ASSERT_EQ(API.Unload(), 0);
  SetRadios(0);
  ASSERT_EQ(API.Load(), 0);
  EXPECT_EQ(Checks(), 2);
  EXPECT_FALSE(Present());
  SetRadios(1);
  Radio(true);  // the new adapter registered for notifications again
  EXPECT_TRUE(Present());
}

// The library lacks BluetoothGetDeviceInfo: its missing result fails every query.
TEST_F(MicrosoftAdapter, MissingDeviceInfoFailsNameAndBondQueries) {
  SetRadios(1);
  ASSERT_EQ(API.Load(), 0);
  TozrBluetoothDevice Device;
  Device.SetAddress("(00:1A:7D:DA:71:13)");
  TozrBluetoothRadio Microsoft(baMicrosoft);
  std::string Name = "kept";
  bool Paired = true;
  EXPECT_EQ(Device.GetName(&Microsoft, Name), OZR_ERROR_DRIVER);
  EXPECT_EQ(Device.GetPaired(&Microsoft, Paired), OZR_ERROR_DRIVER);
  EXPECT_EQ(Name, "kept");
  EXPECT_TRUE(Paired);
  TozrBluetoothRadio Toshiba(baToshiba);
  EXPECT_EQ(Device.GetName(&Toshiba, Name), OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE);
}

}  // namespace
