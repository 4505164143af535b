// The API manager: which communication APIs this computer has, kept current.
//
// One TozrAPI instance at a time may be loaded in a process. Load, Unload,
// the message handling and the three events run on the thread that loaded
// it; the unit functions below may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ozrErrors.h"
#include "ozrNotifyWindow.h"
#include "ozrSync.h"
#include "ozrTypes.h"

namespace ozr {

class TozrAPI;
using TNotifyEvent = std::function<void(void* Sender)>;

class TozrAPI : private TozrWindowOwner {
 public:
  TozrAPI();
  ~TozrAPI() override;  // unloads
  TozrAPI(const TozrAPI&) = delete;
  TozrAPI& operator=(const TozrAPI&) = delete;

  // 0, or OZR_ERROR_RESOURCES (no window), OZR_ERROR_API_LOADED (this
  // instance is loaded), OZR_ERROR_API_OTHER_LOADED (another is).
  TozrError Load();
  // 0, or OZR_ERROR_API_NOT_LOADED.
  TozrError Unload();

  bool Loaded() const;
  // The sets as bytes: bit n is TozrAPIKind n / TozrBluetoothAPI n.
  uint8_t APIKinds() const;
  uint8_t BluetoothAPIs() const;
  bool WidCommPending() const { return FWidCommPending; }
  // The manager's notification window while loaded (loaders post to it).
  HWND Window() const { return FWindow; }
  std::string Version() const { return FVersion; }

  TNotifyEvent AfterLoad;
  TNotifyEvent AfterUnload;
  TNotifyEvent OnChanged;

 private:
  friend bool BluetoothAPIAvailable(TozrBluetoothAPI API);
  friend bool APIKindAvailable(TozrAPIKind Kind);
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override;

  bool FLoaded = false;
  uint8_t FBluetoothAPIs = 0;
  uint8_t FAPIKinds = 0;
  std::string FVersion = kLibraryVersionText;
  HWND FWindow = NullWindow;
  bool FWidCommPending = false;
};

// Whether the loaded manager has this stack / kind now. Any thread.
bool BluetoothAPIAvailable(TozrBluetoothAPI API);
bool APIKindAvailable(TozrAPIKind Kind);
void LibraryVersion(std::string& Text);

// Library windows that want WM_OZR_API_UNLOADING (sent) and
// WM_OZR_API_CHANGED (posted). Any thread.
void RegisterNotifyWindow(HWND Window);
void UnregisterNotifyWindow(HWND Window);
// Posts (Post) or sends the message to every registered window, in order of
// registration, outside the list's lock.
void BroadcastNotify(UINT Msg, WPARAM WParam, LPARAM LParam, bool Post);

}  // namespace ozr
