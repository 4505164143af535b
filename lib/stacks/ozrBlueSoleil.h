// BlueSoleil stack adapter: binds the stack's two libraries (the SDK only for
// the stack versions known to work with it), polls the stack's readiness,
// and relays the stack's connection events to the windows of open
// BlueSoleil connections through a locked listener list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ozrSync.h"
#include "ozrWindows.h"

namespace ozr {

// Creates the unit's singleton on first call and remembers Window, to which
// the polling thread posts later readiness changes; answers whether the
// stack is ready. Called by the API manager on its thread.
bool LoadBlueSoleil(HWND Window);
// Frees the singleton (if any); a later LoadBlueSoleil creates it anew.
void UnloadBlueSoleil();

// True while the adapter exists and the SDK started: device operations and
// discovery then use the SDK, otherwise the function library. Any thread.
bool BlueSoleilSDKReady();

// Whether the SDK is tried for a stack of this version (as the registry
// names it): plain text comparison, as the stack's versions were chosen.
bool BlueSoleilSDKVersion(const std::u16string& Version);

// The SDK's handle of the device with this address text; a device the stack
// does not know yet is added. 0: none. Any thread.
uint32_t BlueSoleilDeviceHandle(const std::string& Address);

// One window that hears a kind of the stack's connection events.
struct TozrBlueSoleilConnection {
  uint32_t FValue = 0;  // the registering connection's stack handle, kept for it
  uint8_t FKind = 0;    // 0: the serial port profile connections
  HWND FWindow = NullWindow;
};

// The listeners of the stack's connection events. A listener is known by
// its kind and window; a second registration of the pair is ignored. Any
// thread; Dispatch delivers outside the lock, so a window may get a message
// shortly after it was removed.
class TozrBlueSoleilConnections {
 public:
  void Add(uint32_t Value, uint8_t Kind, HWND Window);
  void Remove(uint8_t Kind, HWND Window);
  // Under the lock (call inside Lock()/Unlock() for a stable answer).
  int IndexOf(uint8_t Kind, HWND Window) const;
  int Count() const;
  TozrBlueSoleilConnection Items(int Index) const;
  // To every listener of Kind, in order: WM_OZR_BLUESOLEIL_STATUS is sent
  // with lParam LParam; any other message is posted with 0 and 0.
  void Dispatch(uint8_t Kind, UINT Msg, LPARAM LParam);

  void Lock() const { FLock.Enter(); }
  void Unlock() const { FLock.Leave(); }

 private:
  mutable TozrSync FLock;
  std::vector<std::unique_ptr<TozrBlueSoleilConnection>> FItems;
};

// The unit's listener list (lives for the whole run).
TozrBlueSoleilConnections& BlueSoleilConnections();
void AddBlueSoleilListener(uint32_t Value, uint8_t Kind, HWND Window);
void RemoveBlueSoleilListener(uint8_t Kind, HWND Window);

// The connection-event callback as the stack calls it (events 3 and 7):
// status 1 sends WM_OZR_BLUESOLEIL_STATUS (lParam Second) to kind-1
// listeners, 3 posts WM_OZR_DISCONNECTED to kind-1 listeners, 4 posts it to
// kind-0 listeners; other statuses are ignored. A thread of the stack.
void BlueSoleilConnectionEvent(void* First, uint32_t Second, uint8_t Status);

}  // namespace ozr
