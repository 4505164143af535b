#include "ozrIrDA.h"

#include <iterator>
#include <memory>
#include <type_traits>

#include "ozrDeviceNotify.h"
#include "ozrIrDAABI.h"
#include "ozrLibrary.h"
#include "ozrNotifyWindow.h"
#include "ozrStackAdapter.h"

namespace ozr {

namespace {

using namespace win;

// The device-setup calls, through wrappers of the same names that answer as
// a failed call when the library lacks them.
#define OZR_SETUP_NAME(Name, Result, Params) #Name,
constexpr const char* kSetupNames[] = {OZR_SETUP_ENTRY_POINTS(OZR_SETUP_NAME)};
#undef OZR_SETUP_NAME
enum : size_t { kGetClassDevs, kEnumDeviceInfo, kDestroyDeviceInfoList };
TozrEntryTable gSetup(kSetupNames, std::size(kSetupNames));

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, const WCHAR* Enumerator, HWND Parent, DWORD Flags) {
  return gSetup.Call<std::remove_pointer_t<PFN_SetupDiGetClassDevsW>>(kGetClassDevs, INVALID_HANDLE_VALUE, ClassGuid,
                                                                      Enumerator, Parent, Flags);
}
BOOL SetupDiEnumDeviceInfo(HDEVINFO Set, DWORD Index, SP_DEVINFO_DATA* Data) {
  return gSetup.Call<std::remove_pointer_t<PFN_SetupDiEnumDeviceInfo>>(kEnumDeviceInfo, BOOL{0}, Set, Index, Data);
}
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO Set) {
  return gSetup.Call<std::remove_pointer_t<PFN_SetupDiDestroyDeviceInfoList>>(kDestroyDeviceInfoList, BOOL{0}, Set);
}

// Present when the infrared setup class has a first present device.
bool InfraredAdapterPresent() {
  HDEVINFO Set = SetupDiGetClassDevsW(&GUID_DEVCLASS_INFRARED, nullptr, NullWindow, DIGCF_PRESENT);
  if (Set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA Element{};
  Element.cbSize = sizeof Element;
  bool Found = SetupDiEnumDeviceInfo(Set, 0, &Element) != 0;
  SetupDiDestroyDeviceInfoList(Set);
  return Found;
}

class TozrIrDALoader : private TozrWindowOwner {
 public:
  explicit TozrIrDALoader(HWND Window) {
    // The infrared library stands for SetupAPI and the IrDA provider; without
    // it every check answers absent, as a computer without infrared does.
    if (FLibrary.Load(IRDA_LIBRARY_NAME)) {
      gSetup.Fill(FLibrary);
      IrDAWinsock().Bind(FLibrary);
    }
    FWindow = CreateNotifyWindow(this);
    if (!FWindow) return;
    FNotification = RegisterDeviceNotification(FWindow, GUID_DEVINTERFACE_USB_DEVICE);
    if (!FNotification) {
      DestroyNotifyWindow(FWindow);
      return;
    }
    FPresent = InfraredAdapterPresent();
    FAPIWindow = Window;
  }

  ~TozrIrDALoader() override {
    if (FNotification) {
      FAPIWindow = NullWindow;
      UnregisterDeviceNotification(FNotification);
      FNotification = 0;
      DestroyNotifyWindow(FWindow);
    }
    // Nothing reaches into the library once it goes: the manager closed
    // every connection (WM_OZR_API_UNLOADING) before it unloads the loader.
    IrDAWinsock().Unbind();
    gSetup.Clear();
  }

  bool Present() const { return FPresent; }

 private:
  // Every USB arrival or removal repeats the check and reports it, changed or
  // not: a mouse plugged in reports infrared absent again, which the manager
  // ignores.
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override {
    if (Msg != WM_DEVICECHANGE || (WParam != DBT_DEVICEARRIVAL && WParam != DBT_DEVICEREMOVECOMPLETE)) return;
    const auto* Interface = reinterpret_cast<const TozrDeviceInterface*>(LParam);
    if (!Interface || !SameInterfaceClass(Interface->ClassGuid, GUID_DEVINTERFACE_USB_DEVICE)) return;
    FPresent = InfraredAdapterPresent();
    if (FAPIWindow != NullWindow) PostMessage(FAPIWindow, WM_OZR_KIND_CHANGED, akIrDA, FPresent ? 1 : 0);
  }

  bool FPresent = false;
  HWND FAPIWindow = NullWindow;
  HWND FWindow = NullWindow;
  HDEVNOTIFY FNotification = 0;
  TozrLibrary FLibrary;
};

std::unique_ptr<TozrIrDALoader> gIrDA;

}  // namespace

win::TozrWinsock& IrDAWinsock() {
  static win::TozrWinsock Provider;
  return Provider;
}

bool LoadIrDA(HWND Window) {
  if (!gIrDA) gIrDA = std::make_unique<TozrIrDALoader>(Window);
  return gIrDA->Present();
}

void UnloadIrDA() { gIrDA.reset(); }

}  // namespace ozr
