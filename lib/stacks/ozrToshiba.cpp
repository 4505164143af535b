#include "ozrToshiba.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "ozrCountedThreads.h"
#include "ozrNotifyWindow.h"
#include "ozrStackAdapter.h"
#include "ozrToshibaAPI.h"
#include "ozrTypes.h"

namespace ozr {

namespace {

// The unit's table: one pointer per entry point of the library, shared by all its code.
#define OZR_TB_SLOT(Name, Kind, Params) std::atomic<tb::PFN_##Name> Name{nullptr};
#define OZR_TB_MEMORY_SLOT(Name, Result, Params) std::atomic<tb::PFN_##Name> Name{nullptr};
struct TToshibaTable {
  OZR_TOSHIBA_ENTRY_POINTS(OZR_TB_SLOT)
  OZR_TOSHIBA_MEMORY_POINTS(OZR_TB_MEMORY_SLOT)
};
#undef OZR_TB_SLOT
#undef OZR_TB_MEMORY_SLOT

TToshibaTable gTable;
std::atomic<HWND> gPINWindow{NullWindow};
std::atomic<int> gSearchWaitMs{30000};
std::atomic<int> gPairWaitMs{120000};

std::mutex gDiscoveryLock;  // guards gDiscoveryWindows and gEndingDiscoveries
std::set<HWND> gDiscoveryWindows;
bool gEndingDiscoveries = false;  // an unload runs: a worker that begins to wait ends at once

// The stack's failure and end, as the worker waits for them.
void EndDiscoveryWait(HWND Window) {
  PostMessage(Window, WM_OZR_TOSHIBA_DISCOVERY, tb::BT_DISCOVERY_FAILED, 0);
  PostMessage(Window, WM_OZR_TOSHIBA_DISCOVERY, tb::BT_DISCOVERY_END, 0);
}

void EndDiscoveryWaits(bool Ending) {
  std::lock_guard Lock(gDiscoveryLock);
  gEndingDiscoveries = Ending;
  if (Ending)
    for (HWND Window : gDiscoveryWindows) EndDiscoveryWait(Window);
}

TozrCountedThreads& Threads() {
  static TozrCountedThreads* Set = new TozrCountedThreads;  // outlives every static user
  return *Set;
}

// The stack reports its state to the adapter's window with this number.
constexpr UINT kStackStateMessage = WM_USER + 2;

class TozrToshibaLoader : public TozrStackAdapter, private TozrWindowOwner {
 public:
  explicit TozrToshibaLoader(HWND APIWindow) : TozrStackAdapter(baToshiba) {
    EndDiscoveryWaits(false);
    if (!BindLibrary(FillToshibaTable, ClearToshibaTable, {tb::TOSHIBA_LIBRARY_NAME})) return;
    FWindow = CreateNotifyWindow(this);
    if (!FWindow) {
      UnbindLibraries();
      return;
    }
    tb::BT_STATUS Status = 0;
    if (!BtOpenAPI(FWindow, tb::TOSHIBA_APPLICATION_NAME, &Status)) {
      DestroyNotifyWindow(FWindow);
      UnbindLibraries();
      return;
    }
    if (!BtNotifyEvent(tb::BT_EVENT_STACK_STATE, &Status, FWindow, kStackStateMessage)) {
      BtCloseAPI(&Status);
      DestroyNotifyWindow(FWindow);
      UnbindLibraries();
      return;
    }
    FOpen = true;
    // A state report the stack sent at once arrives before the check below.
    ProcessMessages();
    uint8_t Info[tb::BT_LOCAL_INFO_SIZE] = {};
    SetPresent(BtGetLocalInfo2(Info, &Status) != 0);
    Attach(APIWindow);
  }

 protected:
  void Release() override {
    // Discovery workers may still be inside the library.
    EndDiscoveryWaits(true);
    WaitToshibaThreads();
    if (!FOpen) return;
    tb::BT_STATUS Status = 0;
    BtCloseAPI(&Status);
    FOpen = false;
    DestroyNotifyWindow(FWindow);
  }

 private:
  // The stack reports its state on every change of its own; the manager
  // hears only of a change of availability.
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override {
    if (Msg != kStackStateMessage) return;
    const bool Available = LParam != 0;
    if (Available != Present()) ReportPresence(Available);
  }

  HWND FWindow = NullWindow;
  bool FOpen = false;  // BtOpenAPI and BtNotifyEvent succeeded
};

TozrStackUnit<TozrToshibaLoader> gUnit;

}  // namespace

bool LoadToshiba(HWND Window) { return gUnit.Load(Window); }

void UnloadToshiba() { gUnit.Unload(); }

// ---- The table ----

void FillToshibaTable(const TozrLibrary& Library) {
#define OZR_TB_BIND(Name, Kind, Params) gTable.Name.store(reinterpret_cast<tb::PFN_##Name>(Library.Entry(#Name)));
#define OZR_TB_MEMORY_BIND(Name, Result, Params) OZR_TB_BIND(Name, , Params)
  OZR_TOSHIBA_ENTRY_POINTS(OZR_TB_BIND)
  OZR_TOSHIBA_MEMORY_POINTS(OZR_TB_MEMORY_BIND)
#undef OZR_TB_BIND
#undef OZR_TB_MEMORY_BIND
}

void ClearToshibaTable() {
#define OZR_TB_CLEAR(Name, Kind, Params) gTable.Name.store(nullptr);
#define OZR_TB_MEMORY_CLEAR(Name, Result, Params) OZR_TB_CLEAR(Name, , Params)
  OZR_TOSHIBA_ENTRY_POINTS(OZR_TB_CLEAR)
  OZR_TOSHIBA_MEMORY_POINTS(OZR_TB_MEMORY_CLEAR)
#undef OZR_TB_CLEAR
#undef OZR_TB_MEMORY_CLEAR
}

int ToshibaTableEntries() {
  int Count = 0;
#define OZR_TB_COUNT(Name, Kind, Params) Count += gTable.Name.load() != nullptr;
#define OZR_TB_MEMORY_COUNT(Name, Result, Params) OZR_TB_COUNT(Name, , Params)
  OZR_TOSHIBA_ENTRY_POINTS(OZR_TB_COUNT)
  OZR_TOSHIBA_MEMORY_POINTS(OZR_TB_MEMORY_COUNT)
#undef OZR_TB_COUNT
#undef OZR_TB_MEMORY_COUNT
  return Count;
}

void SetToshibaPINWindow(HWND Window) { gPINWindow.store(Window); }
HWND ToshibaPINWindow() { return gPINWindow.load(); }

void SetToshibaWaitLimits(int SearchMs, int PairMs) {
  gSearchWaitMs.store(SearchMs);
  gPairWaitMs.store(PairMs);
}
int ToshibaSearchWaitLimit() { return gSearchWaitMs.load(); }
int ToshibaPairWaitLimit() { return gPairWaitMs.load(); }

bool StartToshibaThread(std::function<void()> Body) { return Threads().Start(std::move(Body)); }
void WaitToshibaThreads() { Threads().WaitAll(); }

void AddToshibaDiscoveryWindow(HWND Window) {
  std::lock_guard Lock(gDiscoveryLock);
  gDiscoveryWindows.insert(Window);
  if (gEndingDiscoveries) EndDiscoveryWait(Window);
}

void RemoveToshibaDiscoveryWindow(HWND Window) {
  std::lock_guard Lock(gDiscoveryLock);
  gDiscoveryWindows.erase(Window);
}

// ---- Wrappers: each answers 0 when the library lacks its entry point ----

#define OZR_TB_CALL(Name, ...)          \
  auto* F = gTable.Name.load();         \
  return F ? F(__VA_ARGS__) : 0

tb::BT_BOOL BtOpenAPI(HWND Window, const char* ApplicationName, tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtOpenAPI, Window, ApplicationName, Status);
}
tb::BT_BOOL BtCloseAPI(tb::BT_STATUS* Status) { OZR_TB_CALL(BtCloseAPI, Status); }
tb::BT_BOOL BtNotifyEvent(uint32_t Mask, tb::BT_STATUS* Status, HWND Window, UINT Msg) {
  OZR_TB_CALL(BtNotifyEvent, Mask, Status, Window, Msg);
}
tb::BT_BOOL BtGetLocalInfo2(uint8_t* Info, tb::BT_STATUS* Status) { OZR_TB_CALL(BtGetLocalInfo2, Info, Status); }
tb::BT_BOOL BtDiscoverRemoteDevice2(void** List, uint32_t Reserved, tb::BT_STATUS* Status, HWND Window, UINT Msg,
                                    LPARAM Param) {
  OZR_TB_CALL(BtDiscoverRemoteDevice2, List, Reserved, Status, Window, Msg, Param);
}
tb::BT_BOOL BtCancelDiscoverRemoteDevice(tb::BT_STATUS* Status) { OZR_TB_CALL(BtCancelDiscoverRemoteDevice, Status); }
tb::BT_BOOL BtGetRemoteDeviceList2(uint32_t Mask, const uint8_t* Param, uint32_t* Count, void** List,
                                   tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtGetRemoteDeviceList2, Mask, Param, Count, List, Status);
}
tb::BT_BOOL BtGetRemoteName(const uint8_t* Address, uint8_t* Name, tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtGetRemoteName, Address, Name, Status);
}
tb::BT_BOOL BtConnectSDP(const uint8_t* Address, uint16_t* Handle, tb::BT_STATUS* Status, HWND Window, UINT Msg,
                         LPARAM Param) {
  OZR_TB_CALL(BtConnectSDP, Address, Handle, Status, Window, Msg, Param);
}
tb::BT_BOOL BtDisconnectSDP(uint16_t Handle, tb::BT_STATUS* Status) { OZR_TB_CALL(BtDisconnectSDP, Handle, Status); }
tb::BT_BOOL BtServiceSearchAttribute2(uint16_t Handle, uint32_t PatternSize, const void* Pattern,
                                      uint32_t AttributesSize, const void* Attributes, void** Result,
                                      tb::BT_STATUS* Status, HWND Window, UINT Msg, LPARAM Param) {
  OZR_TB_CALL(BtServiceSearchAttribute2, Handle, PatternSize, Pattern, AttributesSize, Attributes, Result, Status,
              Window, Msg, Param);
}
tb::BT_BOOL BtMakeServiceSearchPattern2(const void* UUIDList, uint32_t* PatternSize, void** Pattern,
                                        tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtMakeServiceSearchPattern2, UUIDList, PatternSize, Pattern, Status);
}
tb::BT_BOOL BtMakeAttributeIDList2(uint32_t Mask, uint32_t* ListSize, void** List, tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtMakeAttributeIDList2, Mask, ListSize, List, Status);
}
tb::BT_BOOL BtAnalyzeServiceAttributeLists2(uint32_t Mask, const void* Result, void** Analysed,
                                            tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtAnalyzeServiceAttributeLists2, Mask, Result, Analysed, Status);
}
tb::BT_BOOL BtFreePBTANALYZEDATTRLIST2(void** Analysed, tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtFreePBTANALYZEDATTRLIST2, Analysed, Status);
}
tb::BT_BOOL BtAnalyzeProtocolParameter2(const void* Entry, uint8_t* Result, tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtAnalyzeProtocolParameter2, Entry, Result, Status);
}
tb::BT_BOOL BtCreateCOMM(const char* Port, uint32_t Reserved1, uint32_t Reserved2, tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtCreateCOMM, Port, Reserved1, Reserved2, Status);
}
tb::BT_BOOL BtDestroyCOMM(const char* Port, tb::BT_STATUS* Status) { OZR_TB_CALL(BtDestroyCOMM, Port, Status); }
tb::BT_BOOL BtConnectCOMM2(const char* Port, const uint8_t* Address, uint8_t Channel, uint32_t Mode,
                           uint16_t* Handle, uint32_t Security, tb::BT_STATUS* Status, HWND Window, UINT Msg,
                           LPARAM Param) {
  OZR_TB_CALL(BtConnectCOMM2, Port, Address, Channel, Mode, Handle, Security, Status, Window, Msg, Param);
}
tb::BT_BOOL BtDisconnectCOMM(const char* Port, tb::BT_STATUS* Status) { OZR_TB_CALL(BtDisconnectCOMM, Port, Status); }
tb::BT_BOOL BtNotifyCOMM(const char* Port, uint32_t Mode, const uint8_t* Address, uint16_t Handle,
                         tb::BT_STATUS* Status, HWND Window, UINT Msg, LPARAM Param) {
  OZR_TB_CALL(BtNotifyCOMM, Port, Mode, Address, Handle, Status, Window, Msg, Param);
}
tb::BT_BOOL BtConnect(const uint8_t* Address, uint32_t Mode, uint32_t Reserved, uint16_t* Handle, uint8_t* Params,
                      uint32_t Flags, tb::BT_STATUS* Status, HWND Window, UINT Msg, uintptr_t Zero1,
                      uintptr_t Zero2, uintptr_t Zero3, uintptr_t Zero4) {
  OZR_TB_CALL(BtConnect, Address, Mode, Reserved, Handle, Params, Flags, Status, Window, Msg, Zero1, Zero2, Zero3,
              Zero4);
}
tb::BT_BOOL BtDisconnect(uint16_t Handle, tb::BT_STATUS* Status) { OZR_TB_CALL(BtDisconnect, Handle, Status); }
tb::BT_BOOL BtSetAutoReplyPinCode(const uint8_t* Address, const char* PIN, uint32_t Length, tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtSetAutoReplyPinCode, Address, PIN, Length, Status);
}
tb::BT_BOOL BtClearAutoReplyPinCode(const uint8_t* Address, tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtClearAutoReplyPinCode, Address, Status);
}
tb::BT_BOOL BtDeleteLinkKey(const void* List, tb::BT_STATUS* Status) { OZR_TB_CALL(BtDeleteLinkKey, List, Status); }
tb::BT_BOOL BtSetIOCapabilityResponse(const uint8_t* Address, uint32_t Capability, uint32_t OOB,
                                      uint32_t Requirements, tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtSetIOCapabilityResponse, Address, Capability, OOB, Requirements, Status);
}
tb::BT_BOOL BtClearIOCapabilityResponse(const uint8_t* Address, tb::BT_STATUS* Status) {
  OZR_TB_CALL(BtClearIOCapabilityResponse, Address, Status);
}
uint32_t BtMemSize(const void* Block) { OZR_TB_CALL(BtMemSize, Block); }
void BtMemFree(void* Block) {
  if (auto* F = gTable.BtMemFree.load()) F(Block);
}

#undef OZR_TB_CALL

}  // namespace ozr
