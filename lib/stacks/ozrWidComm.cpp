#include "ozrWidComm.h"

#include <atomic>

#include "ozrErrors.h"
#include "ozrLibrary.h"
#include "ozrStackAdapter.h"
#include "ozrTypes.h"
#include "ozrWidCommAPI.h"

namespace ozr {

namespace {

// The unit's table: one pointer per entry point of the bridge, shared by all its code.
#define OZR_WD_SLOT(Name, Result, Params) std::atomic<wd::PFN_##Name> Name{nullptr};
struct TWidCommTable {
  OZR_WIDCOMM_ENTRY_POINTS(OZR_WD_SLOT)
};
#undef OZR_WD_SLOT

TWidCommTable gTable;
// The API manager's window while an adapter exists; the idle report goes there.
std::atomic<HWND> gAPIWindow{NullWindow};
// Open client objects of the bridge; never reset, as they outlive a reload.
std::atomic<int32_t> gClients{0};

void FillTable(const TozrLibrary& Library) {
#define OZR_WD_BIND(Name, Result, Params) gTable.Name.store(reinterpret_cast<wd::PFN_##Name>(Library.Entry(#Name)));
  OZR_WIDCOMM_ENTRY_POINTS(OZR_WD_BIND)
#undef OZR_WD_BIND
}

void ClearTable() {
#define OZR_WD_CLEAR(Name, Result, Params) gTable.Name.store(nullptr);
  OZR_WIDCOMM_ENTRY_POINTS(OZR_WD_CLEAR)
#undef OZR_WD_CLEAR
}

std::u16string VersionText() {
  std::u16string Text;
  for (const char* C = kLibraryVersionText; *C; ++C) Text += static_cast<char16_t>(*C);
  return Text;
}

class TozrWidCommLoader : public TozrStackAdapter {
 public:
  explicit TozrWidCommLoader(HWND APIWindow) : TozrStackAdapter(baWidComm) {
    // The stack's own library only tells that WidComm is installed; the bridge does the work.
    {
      TozrLibrary Probe;
      if (!Probe.Load(wd::PROBE_LIBRARY_NAME)) return;
    }
    if (!BindLibrary(FillTable, ClearTable, {wd::BRIDGE_LIBRARY_NAME})) return;
    const std::u16string Version = VersionText();
    if (!WD_Init(APIWindow, Version.c_str())) {
      UnbindLibraries();
      return;
    }
    FStarted = true;
    Attach(APIWindow);
  }

  // The bridge is asked on every load: a radio attached later counts without a reload.
  bool Query() override { return FStarted && WD_IsDeviceReady() != 0; }

 protected:
  void Release() override {
    if (FStarted) WD_Uninit();
    FStarted = false;
  }

 private:
  bool FStarted = false;
};

TozrStackUnit<TozrWidCommLoader> gUnit;

}  // namespace

bool LoadWidComm(HWND Window) {
  if (!gUnit.Adapter()) gAPIWindow.store(Window);
  return gUnit.Load(Window);
}

void UnloadWidComm() {
  gUnit.Unload();
  gAPIWindow.store(NullWindow);
}

void WidCommAddRef() { gClients.fetch_add(1); }

void WidCommRelease() {
  if (gClients.fetch_sub(1) != 1) return;
  HWND Window = gAPIWindow.load();
  if (Window != NullWindow) PostMessage(Window, WM_OZR_WIDCOMM_IDLE, 0, 0);
}

// ---- Wrappers ----

wd::WD_BOOL WD_Init(HWND APIWindow, const char16_t* LibraryVersion) {
  auto* F = gTable.WD_Init.load();
  return F ? F(APIWindow, LibraryVersion) : 0;
}

wd::WD_BOOL WD_Uninit() {
  auto* F = gTable.WD_Uninit.load();
  return F ? F() : 0;
}

wd::WD_BOOL WD_IsDeviceReady() {
  auto* F = gTable.WD_IsDeviceReady.load();
  return F ? F() : 0;
}

wd::WD_RESULT WD_BondQuery(const uint8_t* Address, wd::WD_BOOL* Bonded) {
  auto* F = gTable.WD_BondQuery.load();
  return F ? F(Address, Bonded) : OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
}

wd::WD_RESULT WD_Bond(const uint8_t* Address, const char* PIN) {
  auto* F = gTable.WD_Bond.load();
  return F ? F(Address, PIN) : OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
}

wd::WD_RESULT WD_Discovery(HWND Window) {
  auto* F = gTable.WD_Discovery.load();
  return F ? F(Window) : OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
}

void WD_Terminate(int32_t Reserved) {
  if (auto* F = gTable.WD_Terminate.load()) F(Reserved);
}

wd::WD_BOOL WD_GetRemoteDeviceName(const uint8_t* Address, uint8_t* Name) {
  auto* F = gTable.WD_GetRemoteDeviceName.load();
  return F ? F(Address, Name) : 0;
}

wd::WD_BOOL WD_EnumServices(const uint8_t* Address, const wd::WD_GUID* UUID, uint8_t* Buffer) {
  auto* F = gTable.WD_EnumServices.load();
  if (!F) return 0;
  // A look-up may wait for a pairing on a thread of the caller's: the bridge
  // is in use until it returns, so no reload frees it meanwhile.
  WidCommAddRef();
  const wd::WD_BOOL Found = F(Address, UUID, Buffer);
  WidCommRelease();
  return Found;
}

wd::WD_HANDLE WD_CreateRfCommClient(HWND Window) {
  auto* F = gTable.WD_CreateRfCommClient.load();
  wd::WD_HANDLE Client = F ? F(Window) : 0;
  if (Client) WidCommAddRef();
  return Client;
}

wd::WD_RESULT WD_OpenRfCommClient(wd::WD_HANDLE Client, const uint8_t* Address, uint8_t Channel, wd::WD_GUID UUID,
                                  const char* ServiceName, wd::WD_BOOL Authentication, wd::WD_BOOL Encryption) {
  auto* F = gTable.WD_OpenRfCommClient.load();
  return F ? F(Client, Address, Channel, UUID, ServiceName, Authentication, Encryption)
           : OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
}

wd::WD_BOOL WD_WriteRfCommClient(wd::WD_HANDLE Client, const void* Data, uint32_t Length) {
  auto* F = gTable.WD_WriteRfCommClient.load();
  return F ? F(Client, Data, Length) : 0;
}

void WD_CloseRfCommClient(wd::WD_HANDLE Client) {
  if (auto* F = gTable.WD_CloseRfCommClient.load()) F(Client);
}

void WD_DestroyRfCommClient(wd::WD_HANDLE Client) {
  auto* F = gTable.WD_DestroyRfCommClient.load();
  if (!F) return;
  F(Client);
  WidCommRelease();
}

wd::WD_BOOL WD_SetAuthHandler(HWND Window) {
  auto* F = gTable.WD_SetAuthHandler.load();
  wd::WD_BOOL Set = F ? F(Window) : 0;
  if (Set) WidCommAddRef();
  return Set;
}

void WD_RemoveAuthHandler(int32_t Reserved) {
  auto* F = gTable.WD_RemoveAuthHandler.load();
  if (!F) return;
  F(Reserved);
  WidCommRelease();
}

}  // namespace ozr
