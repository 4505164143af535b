#include "ozrMicrosoft.h"

#include <string>

#include "ozrDeviceNotify.h"
#include "ozrMicrosoftAPI.h"
#include "ozrMicrosoftThreads.h"
#include "ozrNotifyWindow.h"
#include "ozrStackAdapter.h"
#include "ozrWinsock.h"

namespace ozr {

namespace {

// Present when at least one radio of the stack is attached.
bool RadioAttached() {
  win::BLUETOOTH_FIND_RADIO_PARAMS Params{sizeof Params};
  win::HANDLE Radio = nullptr;
  win::HBLUETOOTH_RADIO_FIND Find = BluetoothFindFirstRadio(&Params, &Radio);
  if (!Find) return false;
  MicrosoftWinsock().CloseHandle(Radio);
  BluetoothFindRadioClose(Find);
  return true;
}

class TozrMicrosoftLoader : public TozrStackAdapter, private TozrWindowOwner {
 public:
  explicit TozrMicrosoftLoader(HWND APIWindow) : TozrStackAdapter(baMicrosoft) {
    // On failure the adapter still exists with its flag false, so further loads answer false
    // without a new attempt until the unit is unloaded.
    if (!BindLibrary(BindMicrosoftTable, UnbindMicrosoftTable,
                     {win::MICROSOFT_LIBRARY_NAME, win::MICROSOFT_OLDER_LIBRARY_NAME}))
      return;
    FWindow = CreateNotifyWindow(this);
    if (!FWindow) {
      UnbindLibraries();
      return;
    }
    FNotification = RegisterDeviceNotification(FWindow, win::GUID_BTHPORT_DEVICE_INTERFACE);
    if (!FNotification) {
      // FNotification stays 0 on this path, which makes Release skip the window destroyed here.
      DestroyNotifyWindow(FWindow);
      UnbindLibraries();
      return;
    }
    // Nothing is posted for this first check; the manager learns the result from what Load
    // returns.
    SetPresent(RadioAttached());
    Attach(APIWindow);
  }

 protected:
  void Release() override {
    if (FNotification) {
      UnregisterDeviceNotification(FNotification);
      FNotification = 0;
      DestroyNotifyWindow(FWindow);
    }
    // Discovery and pairing threads may still be inside the library.
    TozrMicrosoftThreads::WaitAll();
  }

 private:
  // Every radio arrival or removal is reported as it comes. A removal asks
  // for a radio again: the stack stays present while another one is
  // attached, so what runs over that one goes on.
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override {
    if (Msg != WM_DEVICECHANGE || (WParam != DBT_DEVICEARRIVAL && WParam != DBT_DEVICEREMOVECOMPLETE)) return;
    const auto* Interface = reinterpret_cast<const TozrDeviceInterface*>(LParam);
    if (!Interface || !SameInterfaceClass(Interface->ClassGuid, win::GUID_BTHPORT_DEVICE_INTERFACE)) return;
    ReportPresence(WParam == DBT_DEVICEARRIVAL || RadioAttached());
  }

  HWND FWindow = NullWindow;
  HDEVNOTIFY FNotification = 0;
};

TozrStackUnit<TozrMicrosoftLoader> gUnit;

}  // namespace

bool LoadMicrosoft(HWND Window) { return gUnit.Load(Window); }

void UnloadMicrosoft() { gUnit.Unload(); }

}  // namespace ozr
