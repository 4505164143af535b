/*
 * Keeps two bit sets, the API kinds and the Bluetooth stacks now present, in the one TozrAPI
 * instance that may be loaded. Load creates a notification window, asks the providers in
 * gProviders and fills the sets. Later changes arrive at that window, where WndProc updates the
 * sets and tells the registered windows. Unload stops the window, warns the registered windows and
 * then frees the providers. APILock guards the sets and gLoadedAPI, and is not held during
 * broadcasts and events.
 */
#include "ozrAPI.h"

#include <algorithm>
#include <vector>

#include "ozrAPIProviders.h"
#include "ozrBlueSoleil.h"
#include "ozrBlueZ.h"
#include "ozrIrDA.h"
#include "ozrMicrosoft.h"
#include "ozrRAPI.h"
#include "ozrSignals.h"
#include "ozrToshiba.h"
#include "ozrWidComm.h"
#include "ozrWlan.h"

namespace ozr {

namespace {

// Unit state. Function-local statics so they exist before any static
// TozrAPI instance and the locks outlive every user.
TozrSync& APILock() {
  static TozrSync Lock;
  return Lock;
}
// A lock of its own, so windows can register while Load holds APILock through its provider calls.
TozrSync& NotifyWindowsLock() {
  static TozrSync Lock;
  return Lock;
}
std::vector<HWND>& NotifyWindows() {
  static std::vector<HWND> Windows;
  return Windows;
}
TozrAPI* gLoadedAPI = nullptr;  // guarded by APILock

// Slots left out, such as akSerial and akBluetooth, keep null pointers, for which LoadProvider
// answers false.
constexpr TozrAPIProviders MakeDefaultProviders() {
  TozrAPIProviders P;
  P.Kinds[akIrDA] = {LoadIrDA, UnloadIrDA};
  P.Kinds[akWiFi] = {LoadWiFi, UnloadWiFi};
  P.Kinds[akRAPI] = {LoadRAPI, UnloadRAPI};
  P.Stacks[baBlueSoleil] = {LoadBlueSoleil, UnloadBlueSoleil};
  P.Stacks[baMicrosoft] = {LoadMicrosoft, UnloadMicrosoft};
  P.Stacks[baToshiba] = {LoadToshiba, UnloadToshiba};
  P.Stacks[baWidComm] = {LoadWidComm, UnloadWidComm};
  P.Stacks[baBlueZ] = {LoadBlueZ, UnloadBlueZ};
  return P;
}
const TozrAPIProviders kDefaultProviders = MakeDefaultProviders();
TozrAPIProviders gProviders = kDefaultProviders;

// Load asks the kinds first, then the stacks; Unload frees them interleaved.
// Every one is asked, whatever the others answered.
constexpr TozrAPIKind kLoadKinds[] = {akIrDA, akWiFi, akRAPI};
constexpr TozrBluetoothAPI kLoadStacks[] = {baMicrosoft, baToshiba, baBlueSoleil, baWidComm, baBlueZ};
struct TUnloadStep {
  bool Stack;
  int Index;
};
constexpr TUnloadStep kUnloadOrder[] = {{false, akIrDA},      {true, baMicrosoft},  {true, baWidComm},
                                        {true, baToshiba},    {true, baBlueSoleil}, {true, baBlueZ},
                                        {false, akWiFi},
                                        {false, akRAPI}};

bool LoadProvider(const TozrAPIProvider& P, HWND Window) { return P.Load && P.Load(Window); }
void UnloadProvider(const TozrAPIProvider& P) {
  if (P.Unload) P.Unload();
}

constexpr uint8_t Bit(int N) { return static_cast<uint8_t>(1u << N); }

// Codes outside 2 to 5, RAPI's own 1 among them, mean akRAPI. None yields akBluetooth, which
// WndProc derives from the stacks.
TozrAPIKind KindFromWParam(WPARAM W) {
  switch (W) {
    case 2: return akIrDA;
    case 3: return akSerial;
    case 4: return akSpare;
    case 5: return akWiFi;
    default: return akRAPI;
  }
}

// Stack codes count from 1: 5 gives index 4, whose bit is 0x10, while 0 or 6 falls back to
// baBlueSoleil.
TozrBluetoothAPI StackFromWParam(WPARAM W) {
  return W >= 1 && W <= kStackCount ? static_cast<TozrBluetoothAPI>(W - 1) : baBlueSoleil;
}

}  // namespace

const TozrAPIProviders& DefaultAPIProviders() { return kDefaultProviders; }
void SetAPIProviders(const TozrAPIProviders& Providers) { gProviders = Providers; }

TozrAPI::TozrAPI() = default;

TozrAPI::~TozrAPI() {
  // Destroying the component unloads it, but raises no events on a half-destroyed owner.
  AfterUnload = nullptr;
  Unload();
}

bool TozrAPI::Loaded() const {
  std::lock_guard Lock(APILock());
  return FLoaded;
}

uint8_t TozrAPI::APIKinds() const {
  std::lock_guard Lock(APILock());
  return FAPIKinds;
}

uint8_t TozrAPI::BluetoothAPIs() const {
  std::lock_guard Lock(APILock());
  return FBluetoothAPIs;
}

// The window is created only after both loaded checks pass, so a refused call leaves nothing to
// free. The providers run under APILock, so availability queries from other threads wait until
// both sets are complete.
TozrError TozrAPI::Load() {
  TozrError Result;
  APILock().Enter();
  if (FLoaded) {
    Result = OZR_ERROR_API_LOADED;
  } else if (gLoadedAPI) {
    Result = OZR_ERROR_API_OTHER_LOADED;
  } else if ((FWindow = CreateNotifyWindow(this)) == NullWindow) {
    // Sockets need no start-up here, so the window is the only resource to fail.
    Result = OZR_ERROR_RESOURCES;
  } else {
    FLoaded = true;
    gLoadedAPI = this;
    // Stack libraries write to sockets without MSG_NOSIGNAL.
    IgnoreBrokenPipe();
    FAPIKinds = Bit(akSerial) | Bit(akSpare);
    FBluetoothAPIs = 0;
    for (TozrAPIKind Kind : kLoadKinds)
      if (LoadProvider(gProviders.Kinds[Kind], FWindow)) FAPIKinds |= Bit(Kind);
    for (TozrBluetoothAPI Stack : kLoadStacks)
      if (LoadProvider(gProviders.Stacks[Stack], FWindow)) FBluetoothAPIs |= Bit(Stack);
    if (FBluetoothAPIs) FAPIKinds |= Bit(akBluetooth);
    FWidCommPending = false;
    Result = OZR_ERROR_NONE;
  }
  APILock().Leave();
  if (Result == OZR_ERROR_NONE && AfterLoad) AfterLoad(this);
  return Result;
}

TozrError TozrAPI::Unload() {
  TozrError Result = OZR_ERROR_API_NOT_LOADED;
  APILock().Enter();
  if (FLoaded) {
    // The window goes first: its owner slot is cleared, so a provider's late change can no longer
    // reach WndProc and set bits again.
    DestroyNotifyWindow(FWindow);
    FLoaded = false;
    FBluetoothAPIs = 0;
    FAPIKinds = 0;
    // Receivers close before any adapter goes away. The lock is left for the
    // broadcast: a receiver on another thread may ask the availability functions
    // (which answer false now) and must not wait for this thread, which waits for it.
    // Meanwhile FLoaded is clear and LoadedAPI still names this instance, so no other
    // Load or Unload gets through.
    APILock().Leave();
    BroadcastNotify(WM_OZR_API_UNLOADING, 0, 0, false);
    APILock().Enter();
    for (const TUnloadStep& Step : kUnloadOrder)
      UnloadProvider(Step.Stack ? gProviders.Stacks[Step.Index] : gProviders.Kinds[Step.Index]);
    // Cleared last, so no other instance can load providers that are still being freed.
    gLoadedAPI = nullptr;
    Result = OZR_ERROR_NONE;
  }
  APILock().Leave();
  if (Result == OZR_ERROR_NONE && AfterUnload) AfterUnload(this);
  return Result;
}

// Works on copies of the sets and stores them at the end, so the provider reload runs without
// APILock. The idle message skips the Loaded check because FWidCommPending decides whether it has
// work.
void TozrAPI::WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  bool Handled = (Msg == WM_OZR_KIND_CHANGED || Msg == WM_OZR_STACK_CHANGED) ? Loaded() : Msg == WM_OZR_WIDCOMM_IDLE;
  if (!Handled) return;

  uint8_t Kinds, Stacks;
  {
    std::lock_guard Lock(APILock());
    Kinds = FAPIKinds;
    Stacks = FBluetoothAPIs;
  }
  if (Msg == WM_OZR_KIND_CHANGED) {
    uint8_t B = Bit(KindFromWParam(WParam));
    Kinds = LParam == 1 ? (Kinds | B) : (Kinds & ~B);
  } else if (Msg == WM_OZR_STACK_CHANGED) {
    TozrBluetoothAPI Stack = StackFromWParam(WParam);
    if (LParam == 1) {
      Stacks |= Bit(Stack);
    } else {
      Stacks &= ~Bit(Stack);
      // Losing baWidComm arms the reload that a later WM_OZR_WIDCOMM_IDLE carries out.
      FWidCommPending = Stack == baWidComm;
    }
  } else {
    if (!FWidCommPending) return;
    FWidCommPending = false;
    // Load reuses an existing singleton, so the old one is freed first to make the adapter start
    // anew.
    UnloadProvider(gProviders.Stacks[baWidComm]);
    if (LoadProvider(gProviders.Stacks[baWidComm], FWindow)) Stacks |= Bit(baWidComm);
    else Stacks &= ~Bit(baWidComm);
  }
  if (Stacks) Kinds |= Bit(akBluetooth);
  else Kinds &= ~Bit(akBluetooth);

  {
    std::lock_guard Lock(APILock());
    // A provider may repeat a state, as the IrDA loader does on USB changes; equal sets end here
    // without a broadcast or event.
    if (Kinds == FAPIKinds && Stacks == FBluetoothAPIs) return;
    FAPIKinds = Kinds;
    FBluetoothAPIs = Stacks;
  }
  BroadcastNotify(WM_OZR_API_CHANGED, 0, 0, true);
  if (OnChanged) OnChanged(this);
}

bool BluetoothAPIAvailable(TozrBluetoothAPI API) {
  std::lock_guard Lock(APILock());
  // The set has only bits 0 to 7. During an unload the instance is still named here, but its set
  // is already 0.
  if (!gLoadedAPI || API > 7) return false;
  return gLoadedAPI->FBluetoothAPIs & Bit(API);
}

bool APIKindAvailable(TozrAPIKind Kind) {
  std::lock_guard Lock(APILock());
  if (!gLoadedAPI || Kind > 7) return false;
  return gLoadedAPI->FAPIKinds & Bit(Kind);
}

void LibraryVersion(std::string& Text) { Text = kLibraryVersionText; }

void RegisterNotifyWindow(HWND Window) {
  if (Window == NullWindow) return;
  std::lock_guard Lock(NotifyWindowsLock());
  // Duplicates are kept: a window registered twice gets each broadcast twice and needs two
  // unregistrations.
  NotifyWindows().push_back(Window);
}

void UnregisterNotifyWindow(HWND Window) {
  if (Window == NullWindow) return;
  std::lock_guard Lock(NotifyWindowsLock());
  auto& W = NotifyWindows();
  if (auto It = std::find(W.begin(), W.end(), Window); It != W.end()) W.erase(It);
}

// Works from a copy with the lock left, so a receiver can register or unregister windows while
// handling the message.
void BroadcastNotify(UINT Msg, WPARAM WParam, LPARAM LParam, bool Post) {
  std::vector<HWND> Copy;
  {
    std::lock_guard Lock(NotifyWindowsLock());
    Copy = NotifyWindows();
  }
  for (HWND W : Copy) {
    if (Post) PostMessage(W, Msg, WParam, LParam);
    else SendMessage(W, Msg, WParam, LParam);
  }
}

}  // namespace ozr
