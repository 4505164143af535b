/*
 * Links the BlueSoleil stack to the rest of the library through two run-time bound function
 * tables, one for the SDK and one for the function library. Loading builds an adapter that starts
 * the libraries, publishes whether the SDK is usable and polls the stack's readiness on its own
 * thread. Connection events arrive by callback, are sorted by status and go out as window messages
 * to the listeners registered for that kind. The SDK is optional, but without the function library
 * neither part is used. Every call into the stack goes through the wrappers at the end, which give
 * a fixed result when a function is missing.
 */
#include "ozrBlueSoleil.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "ozrBlueSoleilAPI.h"
#include "ozrBluetoothAddress.h"
#include "ozrEvent.h"
#include "ozrRegistry.h"
#include "ozrStackAdapter.h"
#include "ozrStackText.h"

namespace ozr {

namespace {

// ---- The function table: the SDK's part, then the function library's ----

#define OZR_BS_NAME(Name) #Name,
// Names and enumerators are expanded from the same lists, so each k-index is the position of its
// name in the table. Adding or moving an entry in a list keeps both in step.
#define OZR_BS_INDEX(Name) k##Name,
const char* const kSdkNames[] = {OZR_BTSDK_ENTRY_NAMES(OZR_BS_NAME)};
const char* const kBtNames[] = {OZR_BT_ENTRY_NAMES(OZR_BS_NAME)};
enum TSdkIndex : size_t { OZR_BTSDK_ENTRY_NAMES(OZR_BS_INDEX) };
enum TBtIndex : size_t { OZR_BT_ENTRY_NAMES(OZR_BS_INDEX) };
#undef OZR_BS_NAME
#undef OZR_BS_INDEX

TozrEntryTable gSdk(kSdkNames, std::size(kSdkNames));
TozrEntryTable gBt(kBtNames, std::size(kBtNames));

// Copy of the adapter's FSDKReady for other threads: set as the last step of construction and
// cleared early in Release.
std::atomic<bool> gSDKReady{false};
TozrCountedThreads gThreads;
TozrBlueSoleilConnections gConnections;

constexpr int kPollMs = 1000;
constexpr size_t kVersionCharacters = 256;  // a 512-byte buffer of wide characters

// The installed version, as a zero-terminated wide text in a 512-byte buffer.
std::u16string ReadVersion() {
  std::string Text;
  if (!RegistryReadString(bs::VERSION_KEY, bs::VERSION_VALUE, Text)) return {};
  // An unreadable value yields an empty text, which BlueSoleilSDKVersion rejects. Without a zero,
  // find returns npos and the minimum cuts the text at 256 characters.
  std::u16string Version = StackUtf8ToUtf16(Text);
  Version = Version.substr(0, std::min(Version.find(u'\0'), kVersionCharacters));
  return Version;
}

// Registered as an untyped pointer, so the compiler cannot check it: the parameters here must stay
// as the library passes them.
void ConnectionCallback(void* First, bs::DWORD Second, uint8_t Status) {
  BlueSoleilConnectionEvent(First, Second, Status);
}

// Owns the started state of both libraries and the polling thread. A joinable FThread also means
// that the function library was initialised, which is what Release goes by.
class TozrBlueSoleilLoader : public TozrStackAdapter {
 public:
  explicit TozrBlueSoleilLoader(HWND Manager) : TozrStackAdapter(baBlueSoleil) {
    // The version is checked first, so an unsuitable SDK is not even bound. If Btsdk_Init then
    // fails, the binding is undone and loading goes on with the function library alone.
    if (BlueSoleilSDKVersion(ReadVersion()) && BindLibrary(gSdk, {bs::SDK_LIBRARY_NAME})) {
      if (Btsdk_Init() == bs::BTSDK_OK)
        FSDKReady = true;
      else
        UnbindLibraries();
    }
    if (BindLibrary(gBt, {bs::FUNCTION_LIBRARY_NAME}) && BT_InitializeLibrary() != 0) {
      BT_StartBluetooth();
      // The thread waits for FGo, so nothing is polled before the adapter is complete.
      try {
        // The thread is started before anything is attached or registered, so when it cannot be
        // created only the library's initialisation has to be taken back.
        FThread = std::thread([this] { Poll(); });
      } catch (const std::system_error&) {
        BT_UninitializeLibrary();
      }
      if (FThread.joinable()) {
        // The starting state is stored before FGo releases the thread, so the first poll compares
        // against it and does not report it as a change.
        SetPresent(Ready());
        Attach(Manager);
        BT_RegisterCallback(bs::BT_EVENT_CONNECTION, reinterpret_cast<void*>(&ConnectionCallback));
        BT_RegisterCallback(bs::BT_EVENT_CONNECTION_EX, reinterpret_cast<void*>(&ConnectionCallback));
        FGo.Set();
      }
    }
    // No API window means that binding, initialising or starting the thread failed above.
    if (APIWindow() == NullWindow) {
      // Without the function library the stack counts as absent, the SDK too.
      if (FSDKReady) Btsdk_Done();
      FSDKReady = false;
      UnbindLibraries();
    }
    gSDKReady = FSDKReady;
  }

 protected:
  // The order matters: inquiries finish first, then the callbacks are removed, then the thread
  // ends, and only then are the libraries closed, because Poll calls BT_IsBluetoothReady until it
  // is joined. After the join FThread is no longer joinable, so a second pass would skip the
  // block.
  void Release() override {
    gThreads.WaitAll();  // an inquiry still calls into the library
    gSDKReady = false;
    if (FThread.joinable()) {
      BT_UnregisterCallback(bs::BT_EVENT_CONNECTION);
      BT_UnregisterCallback(bs::BT_EVENT_CONNECTION_EX);
      // FStop goes before FGo: a thread still waiting at the start of Poll then finds the stop
      // already set and leaves without polling.
      FStop.Set();
      FGo.Set();
      FThread.join();
      if (FSDKReady) Btsdk_Done();
      BT_UninitializeLibrary();
    }
    FSDKReady = false;
  }

 private:
  // A missing function also gives 0 and so counts as not ready.
  static bool Ready() { return BT_IsBluetoothReady(0) != 0; }

  // Polling thread: a change of the stack's readiness, and only a change, is reported.
  void Poll() {
    FGo.WaitFor();
    // The wait on FStop doubles as the pause between polls, so a stop request need not wait for
    // the full second.
    while (!FStop.WaitFor(kPollMs)) {
      const bool Now = Ready();
      if (Now != Present()) ReportPresence(Now);
    }
  }

  bool FSDKReady = false;
  TozrEvent FStop;
  TozrEvent FGo;
  std::thread FThread;
};

// Defined after the tables, threads and listeners, so it is destroyed before them at program exit.
TozrStackUnit<TozrBlueSoleilLoader> gUnit;

}  // namespace

bool LoadBlueSoleil(HWND Window) { return gUnit.Load(Window); }

void UnloadBlueSoleil() { gUnit.Unload(); }

TozrCountedThreads& BlueSoleilThreads() { return gThreads; }

bool BlueSoleilSDKReady() { return gSDKReady.load(); }

bool BlueSoleilSDKVersion(const std::u16string& Version) {
  return !Version.empty() && ((Version >= u"5.4.236.0" && Version < u"6.0.0.0") || Version >= u"6.4.236.0");
}

// The SDK takes the address bytes in the reverse of AddressToBytes' order: 00 1A 7D DA 71 13 is
// passed as 13 71 DA 7D 1A 00. A handle of 0 means the device is not known yet, so it is added;
// the result is still 0 if that fails or the SDK is not bound.
uint32_t BlueSoleilDeviceHandle(const std::string& Address) {
  uint8_t Forward[6], Bytes[6];
  AddressToBytes(Address, Forward);
  std::reverse_copy(Forward, Forward + 6, Bytes);
  bs::BTDEVHDL Handle = Btsdk_GetRemoteDeviceHandle(Bytes);
  if (Handle == 0) Handle = Btsdk_AddRemoteDevice(Bytes);
  return Handle;
}

// ---- Listeners ----

void TozrBlueSoleilConnections::Add(uint32_t Value, uint8_t Kind, HWND Window) {
  std::lock_guard Guard(FLock);
  // Kind and window together are the key; a repeated Add keeps the first entry and its old value.
  // IndexOf locks FLock again while it is held here, so the mutex must allow recursive locking.
  if (IndexOf(Kind, Window) >= 0) return;
  auto Item = std::make_unique<TozrBlueSoleilConnection>();
  Item->FValue = Value;
  Item->FKind = Kind;
  Item->FWindow = Window;
  FItems.push_back(std::move(Item));
}

void TozrBlueSoleilConnections::Remove(uint8_t Kind, HWND Window) {
  std::lock_guard Guard(FLock);
  // The lock is held from the search to the erase, since another thread could otherwise shift the
  // index. An unknown pair is ignored.
  int Index = IndexOf(Kind, Window);
  if (Index >= 0) FItems.erase(FItems.begin() + Index);
}

int TozrBlueSoleilConnections::IndexOf(uint8_t Kind, HWND Window) const {
  std::lock_guard Guard(FLock);
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I]->FKind == Kind && FItems[I]->FWindow == Window) return static_cast<int>(I);
  return -1;
}

int TozrBlueSoleilConnections::Count() const {
  std::lock_guard Guard(FLock);
  return static_cast<int>(FItems.size());
}

// Returns a copy, and a default item for an index out of range, so a caller looping up to Count()
// survives a removal in between.
TozrBlueSoleilConnection TozrBlueSoleilConnections::Items(int Index) const {
  std::lock_guard Guard(FLock);
  if (Index < 0 || static_cast<size_t>(Index) >= FItems.size()) return {};
  return *FItems[Index];
}

// The messages go out from a copy, after the lock is released: SendMessage returns only when the
// window has handled it, and other threads must be able to add or remove listeners meanwhile. A
// listener removed after the copy was made can therefore still get this message.
void TozrBlueSoleilConnections::Dispatch(uint8_t Kind, UINT Msg, LPARAM LParam) {
  std::vector<TozrBlueSoleilConnection> Copy;
  {
    std::lock_guard Guard(FLock);
    for (const auto& Item : FItems) Copy.push_back(*Item);
  }
  for (const auto& Item : Copy) {
    if (Item.FKind != Kind) continue;
    // Only the status message is sent synchronously and carries LParam; the others are posted with
    // zero parameters.
    if (Msg == WM_OZR_BLUESOLEIL_STATUS)
      SendMessage(Item.FWindow, Msg, 0, LParam);
    else
      PostMessage(Item.FWindow, Msg, 0, 0);
  }
}

TozrBlueSoleilConnections& BlueSoleilConnections() { return gConnections; }

void AddBlueSoleilListener(uint32_t Value, uint8_t Kind, HWND Window) { gConnections.Add(Value, Kind, Window); }

void RemoveBlueSoleilListener(uint8_t Kind, HWND Window) { gConnections.Remove(Kind, Window); }

// Connects and disconnects go to listeners of kind 1, a lost SPP link to those of kind 0. Other
// status codes are dropped, and First is not used.
void BlueSoleilConnectionEvent(void* First, uint32_t Second, uint8_t Status) {
  switch (Status) {
    case bs::BT_STATUS_CONNECTED:
      gConnections.Dispatch(1, WM_OZR_BLUESOLEIL_STATUS, static_cast<LPARAM>(Second));
      break;
    case bs::BT_STATUS_DISCONNECTED:
      gConnections.Dispatch(1, WM_OZR_DISCONNECTED, 0);
      break;
    case bs::BT_STATUS_SPP_LOST:
      gConnections.Dispatch(0, WM_OZR_DISCONNECTED, 0);
      break;
    default:
      break;
  }
}

// ---- Wrappers ----

#define OZR_SDK_CALL(Name, Missing, ...) gSdk.Call<bs::FN_##Name>(k##Name, Missing, ##__VA_ARGS__)
// Missing is the result for an entry point that is not bound. The ## before __VA_ARGS__ removes
// the comma when a function takes no arguments.
#define OZR_BT_CALL(Name, Missing, ...) gBt.Call<bs::FN_##Name>(k##Name, Missing, ##__VA_ARGS__)

bs::BTINT32 Btsdk_Init() { return OZR_SDK_CALL(Btsdk_Init, bs::BTSDK_MISSING); }
bs::BTINT32 Btsdk_Done() { return OZR_SDK_CALL(Btsdk_Done, bs::BTSDK_MISSING); }
bs::BTINT32 Btsdk_RegisterCallback4ThirdParty(bs::BtSdkCallbackStru* Callback) {
  return OZR_SDK_CALL(Btsdk_RegisterCallback4ThirdParty, bs::BTSDK_MISSING, Callback);
}
bs::BTINT32 Btsdk_SetFixedPinCode(const uint8_t* PIN, uint16_t Length) {
  return OZR_SDK_CALL(Btsdk_SetFixedPinCode, bs::BTSDK_MISSING, PIN, Length);
}
bs::BTINT32 Btsdk_StartDeviceDiscovery(uint32_t DeviceClass, uint16_t MaxCount, uint16_t Duration) {
  return OZR_SDK_CALL(Btsdk_StartDeviceDiscovery, bs::BTSDK_MISSING, DeviceClass, MaxCount, Duration);
}
bs::BTINT32 Btsdk_StopDeviceDiscovery() { return OZR_SDK_CALL(Btsdk_StopDeviceDiscovery, bs::BTSDK_MISSING); }
bs::BTINT32 Btsdk_UpdateRemoteDeviceName(bs::BTDEVHDL Device, uint8_t* Name, uint16_t* Length) {
  return OZR_SDK_CALL(Btsdk_UpdateRemoteDeviceName, bs::BTSDK_MISSING, Device, Name, Length);
}
bs::BTINT32 Btsdk_IsDevicePaired(bs::BTDEVHDL Device, uint8_t* Paired) {
  return OZR_SDK_CALL(Btsdk_IsDevicePaired, bs::BTSDK_MISSING, Device, Paired);
}
bs::BTINT32 Btsdk_PairDevice(bs::BTDEVHDL Device) { return OZR_SDK_CALL(Btsdk_PairDevice, bs::BTSDK_MISSING, Device); }
// Handles and counts use 0 as the missing value, so callers see no device rather than an error
// code that could pass for a handle.
bs::BTDEVHDL Btsdk_GetRemoteDeviceHandle(const uint8_t* Address) {
  return OZR_SDK_CALL(Btsdk_GetRemoteDeviceHandle, bs::BTDEVHDL{0}, Address);
}
bs::BTDEVHDL Btsdk_AddRemoteDevice(const uint8_t* Address) {
  return OZR_SDK_CALL(Btsdk_AddRemoteDevice, bs::BTDEVHDL{0}, Address);
}
uint32_t Btsdk_GetInquiredDevices(bs::BTDEVHDL* Devices, uint32_t Capacity) {
  return OZR_SDK_CALL(Btsdk_GetInquiredDevices, uint32_t{0}, Devices, Capacity);
}
bs::BTINT32 Btsdk_GetRemoteDeviceAddress(bs::BTDEVHDL Device, uint8_t* Address) {
  return OZR_SDK_CALL(Btsdk_GetRemoteDeviceAddress, bs::BTSDK_MISSING, Device, Address);
}
bs::BTINT32 Btsdk_GetRemoteDeviceName(bs::BTDEVHDL Device, uint8_t* Name, uint16_t* Length) {
  return OZR_SDK_CALL(Btsdk_GetRemoteDeviceName, bs::BTSDK_MISSING, Device, Name, Length);
}

// Functions of this library report success as non-zero, so a missing one looks like a failed call,
// and the loader needs no separate check.
bs::BTBOOL BT_InitializeLibrary() { return OZR_BT_CALL(BT_InitializeLibrary, bs::BTBOOL{0}); }
void BT_UninitializeLibrary() { gBt.CallVoid<bs::FN_BT_UninitializeLibrary>(kBT_UninitializeLibrary); }
bs::BTBOOL BT_IsBluetoothReady(bs::DWORD Reserved) { return OZR_BT_CALL(BT_IsBluetoothReady, bs::BTBOOL{0}, Reserved); }
bs::BTBOOL BT_StartBluetooth() { return OZR_BT_CALL(BT_StartBluetooth, bs::BTBOOL{0}); }
bs::BTBOOL BT_GetRemoteDeviceInfo(bs::DWORD Mask, bs::BLUETOOTH_DEVICE_INFO_EX* Device) {
  return OZR_BT_CALL(BT_GetRemoteDeviceInfo, bs::BTBOOL{0}, Mask, Device);
}
bs::BTBOOL BT_PairDevice(bs::BLUETOOTH_DEVICE_INFO* Device, bs::WORD PINLength, const uint8_t* PIN,
                         bs::BTBOOL Reserved1, bs::BTBOOL Reserved2) {
  return OZR_BT_CALL(BT_PairDevice, bs::BTBOOL{0}, Device, PINLength, PIN, Reserved1, Reserved2);
}
bs::BTBOOL BT_InquireDevices(uint8_t Mode, uint8_t Length, bs::DWORD* Size, bs::BLUETOOTH_DEVICE_INFO* Devices) {
  return OZR_BT_CALL(BT_InquireDevices, bs::BTBOOL{0}, Mode, Length, Size, Devices);
}
bs::BTBOOL BT_CancelInquiry() { return OZR_BT_CALL(BT_CancelInquiry, bs::BTBOOL{0}); }
bs::BTBOOL BT_BrowseServices(bs::BLUETOOTH_DEVICE_INFO* Device, bs::BTBOOL Refresh, bs::DWORD* Size,
                             bs::GENERAL_SERVICE_INFO* Services) {
  return OZR_BT_CALL(BT_BrowseServices, bs::BTBOOL{0}, Device, Refresh, Size, Services);
}
bs::BTBOOL BT_GetConnectInfo(bs::DWORD Connection, bs::DWORD* Role, bs::WORD* Mtu, uint8_t* Address, bs::DWORD* Size,
                             bs::SPP_CONNECT_INFO* Info) {
  return OZR_BT_CALL(BT_GetConnectInfo, bs::BTBOOL{0}, Connection, Role, Mtu, Address, Size, Info);
}
bs::BTBOOL BT_SearchSPPExServices(bs::BLUETOOTH_DEVICE_INFO* Device, bs::DWORD* Size,
                                  bs::SPPEX_SERVICE_INFO* Service) {
  return OZR_BT_CALL(BT_SearchSPPExServices, bs::BTBOOL{0}, Device, Size, Service);
}
bs::BTBOOL BT_ConnectSPPExService(bs::BLUETOOTH_DEVICE_INFO* Device, bs::SPPEX_SERVICE_INFO* Service,
                                  bs::DWORD* Connection) {
  return OZR_BT_CALL(BT_ConnectSPPExService, bs::BTBOOL{0}, Device, Service, Connection);
}
bs::BTBOOL BT_DisconnectSPPExService(bs::DWORD Connection) {
  return OZR_BT_CALL(BT_DisconnectSPPExService, bs::BTBOOL{0}, Connection);
}
bs::BTBOOL BT_RegisterCallback(uint8_t Event, void* Callback) {
  return OZR_BT_CALL(BT_RegisterCallback, bs::BTBOOL{0}, Event, Callback);
}
bs::BTBOOL BT_UnregisterCallback(uint8_t Event) { return OZR_BT_CALL(BT_UnregisterCallback, bs::BTBOOL{0}, Event); }

#undef OZR_SDK_CALL
#undef OZR_BT_CALL

}  // namespace ozr
