// The Microsoft stand-in's Bluetooth entry points ("bthprops.cpl"): radios,
// devices, authentication, over the simulated world.
#include "ozrMicrosoftStandin.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "ozrDeviceNotify.h"
#include "ozrStackText.h"

using namespace ozr;
using namespace ozr::win;
using namespace ozr::standin;

namespace ozr::standin {

// The integer keeps the address in its low 48 bits, least significant byte last in the array:
// 0x112233445566 puts 0x66 in A[5] and 0x11 in A[0]. The upper 16 bits are dropped, so two values
// that differ only there name the same device.
TozrWorldAddress FromBth(uint64_t Value) {
  TozrWorldAddress A{};
  for (int I = 0; I < 6; ++I) A[5 - I] = static_cast<uint8_t>(Value >> (8 * I));
  return A;
}

// Inverse of FromBth for 48-bit values: the first array byte ends up most significant, so 11 22 33
// 44 55 66 becomes 0x112233445566 and the top 16 bits stay zero.
uint64_t ToBth(const TozrWorldAddress& Address) {
  uint64_t V = 0;
  for (uint8_t B : Address) V = V << 8 | B;
  return V;
}

// A GUID stores its first three fields as integers in host byte order, while the world's UUID is a
// plain big-endian byte sequence. Shifting makes the result independent of the host: Data1
// 0x12345678 gives bytes 12 34 56 78. Data4 is already a byte array and is copied as it stands.
TozrWorldUUID FromGuid(const GUID& G) {
  TozrWorldUUID U{};
  for (int I = 0; I < 4; ++I) U[I] = static_cast<uint8_t>(G.Data1 >> (24 - 8 * I));
  U[4] = static_cast<uint8_t>(G.Data2 >> 8);
  U[5] = static_cast<uint8_t>(G.Data2);
  U[6] = static_cast<uint8_t>(G.Data3 >> 8);
  U[7] = static_cast<uint8_t>(G.Data3);
  std::memcpy(&U[8], G.Data4, 8);
  return U;
}

}  // namespace ozr::standin

namespace {

constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr ULONG PhoneClassOfDevice = 0x5A020C;  // a smartphone offering object transfer
constexpr ULONG ComputerClassOfDevice = 0x3E010C;

// What a radio HANDLE points to. It carries its own copy of the radio, taken at enumeration, so it
// stays readable after the enumeration is closed.
struct TRadioHandle {
  TozrWorldRadio Radio;
};
// A snapshot of the radios and the index of the next one to hand out. Radios that come or go
// during an enumeration do not disturb it.
struct TRadioFind {
  std::vector<TozrWorldRadio> Radios;
  size_t Next = 0;
};
// The devices that matched the search when it began, with the index of the next one to report.
struct TDeviceFind {
  std::vector<TozrWorldDevice> Devices;
  size_t Next = 0;
};

// One registered callback. It is shared between the list and the requests in progress, so
// unregistering cannot free it while a request still refers to it.
struct TRegistration {
  PFN_AUTHENTICATION_CALLBACK Callback;
  void* Context;
  // How many calls of the callback are in progress. Changed under the stack's lock, and waited on
  // by BluetoothUnregisterAuthentication.
  int Running = 0;
  // Once set, no further call of the callback begins, even by a request that copied the list
  // earlier.
  bool Removed = false;
};

// The stack's state. Never destroyed: the stack's threads may outlive any
// static destructor, as a driver's threads outlive the programs that use it.
struct TStack {
  std::mutex Lock;  // guards everything below
  std::condition_variable Changed;
  // The three handle sets own their objects: a handle is valid exactly while its pointer is in the
  // set, and Take is what deletes it.
  std::set<TRadioHandle*> Radios;
  std::set<TRadioFind*> RadioFinds;
  std::set<TDeviceFind*> DeviceFinds;
  std::vector<std::shared_ptr<TRegistration>> Registrations;
  std::set<TozrWorldAddress> Responded;  // devices for which a callback answered a PIN
  bool Discoverable = false;
  bool Connectable = true;
};

TStack& S() {
  static TStack* Stack = new TStack;
  return *Stack;
}

// The registration whose callback runs on this thread, so that it may
// unregister itself without waiting for itself.
thread_local TRegistration* tCallbackRunning = nullptr;

// Closes a handle: looks up the pointer value and deletes the object only if it is found. The
// pointer is not dereferenced before that, so null or a foreign value just gives false. The caller
// must hold the stack's lock.
template <class T>
bool Take(std::set<T*>& Handles, void* Handle) {
  auto It = Handles.find(static_cast<T*>(Handle));
  if (It == Handles.end()) return false;
  delete *It;
  Handles.erase(It);
  return true;
}

// Leaves dwSize alone: callers have either checked it or set it. Remembered and authenticated both
// follow the one paired flag the world keeps, while connected is worked out from the number of
// links at this moment.
void FillDeviceInfo(const TozrWorldDevice& D, BLUETOOTH_DEVICE_INFO& Info) {
  Info.Address.ullLong = ToBth(D.Address);
  Info.ulClassofDevice = PhoneClassOfDevice;
  Info.fConnected = World().LinkCount(WorldAddressText(D.Address)) > 0;
  Info.fRemembered = D.Paired;
  Info.fAuthenticated = D.Paired;
  // Cut to one unit less than the field, so that the zeroed array always keeps a terminating null.
  std::u16string Name = StackUtf8ToUtf16(D.Name).substr(0, BLUETOOTH_MAX_NAME_SIZE - 1);
  std::memset(Info.szName, 0, sizeof Info.szName);
  std::copy(Name.begin(), Name.end(), Info.szName);
}

// Builds the record handed to a callback. A device the world does not know still gets a valid size
// and address, with every other field zero.
BLUETOOTH_DEVICE_INFO DeviceRecord(const TozrWorldAddress& Address) {
  BLUETOOTH_DEVICE_INFO Info{};
  Info.dwSize = BLUETOOTH_DEVICE_INFO_SIZE;
  Info.Address.ullLong = ToBth(Address);
  if (auto D = World().Device(Address)) FillDeviceInfo(*D, Info);
  return Info;
}

// Asks the registered callbacks in turn until one leaves the device paired. If the first answers
// with a wrong PIN and the second with the right one, the result is aoPaired; if all answers fail
// it is aoRejected, and if no callback answers it is aoNoAnswer. The callbacks' own return values
// are not used. Must be called without the stack's lock.
TAuthOutcome AskCallbacks(const TozrWorldAddress& Address) {
  std::vector<std::shared_ptr<TRegistration>> Registrations;
  {
    std::lock_guard Guard(S().Lock);
    // Forget answers to an earlier request, or a silent round would be reported as a rejection.
    S().Responded.erase(Address);
    for (auto& R : S().Registrations)
      if (!R->Removed) Registrations.push_back(R);
  }
  for (auto& R : Registrations) {
    {
      std::lock_guard Guard(S().Lock);
      // The check and the count share one hold of the lock. Unregistering therefore either comes
      // first, and the callback is skipped, or sees Running above zero and waits.
      if (R->Removed) continue;
      ++R->Running;
    }
    BLUETOOTH_DEVICE_INFO Info = DeviceRecord(Address);
    tCallbackRunning = R.get();
    // Called with the lock released: the callback may answer through
    // BluetoothSendAuthenticationResponse or unregister itself, and both take this non-recursive
    // lock.
    R->Callback(R->Context, &Info);
    tCallbackRunning = nullptr;
    {
      std::lock_guard Guard(S().Lock);
      --R->Running;
    }
    // Wakes an unregistration that waits for Running to fall.
    S().Changed.notify_all();
    auto D = World().Device(Address);
    if (D && D->Paired) return TAuthOutcome::aoPaired;
  }
  std::lock_guard Guard(S().Lock);
  return S().Responded.count(Address) ? TAuthOutcome::aoRejected : TAuthOutcome::aoNoAnswer;
}

void BroadcastRadio(const TozrWorldRadio& Radio, bool Attached) {
  // A device path as Windows names a radio's interface; only its class matters here.
  std::string Path = "\\\\?\\USB#VID_0A12&PID_0001#" + WorldAddressText(Radio.Address) + "#" +
                     GUID_BTHPORT_DEVICE_INTERFACE;
  // The radio's address is part of the path, so two radios are announced under different paths.
  BroadcastDeviceChange(Attached, GUID_BTHPORT_DEVICE_INTERFACE, Path);
}

// Radios of this stack that come and go are announced to the device-change
// windows of the process (the adapter's among them), as Windows announces a
// plugged-in dongle. The library is never unloaded, so this lasts.
const int gRadioListener = World().Subscribe(Stack, BroadcastRadio);

// Translates the world's outcome into the Windows error code. An existing pairing becomes
// ERROR_NO_MORE_ITEMS rather than success, and ERROR_NOT_AUTHENTICATED is the code that makes
// BluetoothAuthenticateDevice turn to the callbacks.
DWORD PairResult(TozrWorldPairResult Result) {
  switch (Result) {
    case TozrWorldPairResult::prPaired: return ERROR_SUCCESS;
    case TozrWorldPairResult::prAlreadyPaired: return ERROR_NO_MORE_ITEMS;
    case TozrWorldPairResult::prWrongPin: return ERROR_NOT_AUTHENTICATED;
    case TozrWorldPairResult::prCancelled: return ERROR_CANCELLED;
    case TozrWorldPairResult::prRefused: return ERROR_ACCESS_DENIED;
    case TozrWorldPairResult::prUnreachable: return ERROR_DEVICE_NOT_CONNECTED;
  }
  // Reached only by a value outside the enumerators listed above.
  return ERROR_DEVICE_NOT_CONNECTED;
}

}  // namespace

namespace ozr::standin {

// Callbacks run on a thread other than the API caller's. A caller already on a stack thread runs
// them directly; for others a thread is started and joined, so the call blocks until they have
// finished. The join also makes it sound for the thread to write Outcome by reference.
TAuthOutcome AskForPin(const TozrWorldAddress& Address, bool OnStackThread) {
  if (OnStackThread) return AskCallbacks(Address);
  TAuthOutcome Outcome = TAuthOutcome::aoNoAnswer;
  std::thread Asker([&] { Outcome = AskCallbacks(Address); });
  Asker.join();
  return Outcome;
}

}  // namespace ozr::standin

// ---- Radios ------------------------------------------------------------------------

OZR_STANDIN_EXPORT HBLUETOOTH_RADIO_FIND BluetoothFindFirstRadio(const BLUETOOTH_FIND_RADIO_PARAMS* pbtfrp,
                                                                 HANDLE* phRadio) {
  if (!pbtfrp || pbtfrp->dwSize != sizeof(BLUETOOTH_FIND_RADIO_PARAMS) || !phRadio) return nullptr;
  auto Radios = World().Radios(Stack);
  if (Radios.empty()) return nullptr;
  // Next starts at 1 because the first radio is handed out by this very call.
  auto* Find = new TRadioFind{Radios, 1};
  auto* Radio = new TRadioHandle{Radios[0]};
  std::lock_guard Guard(S().Lock);
  S().RadioFinds.insert(Find);
  S().Radios.insert(Radio);
  *phRadio = Radio;
  return Find;
}

// With two radios, the first call here returns index 1 and leaves Next at 2; the following call
// returns false. Each radio handle is a separate object the caller must close itself.
OZR_STANDIN_EXPORT BOOL BluetoothFindNextRadio(HBLUETOOTH_RADIO_FIND hFind, HANDLE* phRadio) {
  std::lock_guard Guard(S().Lock);
  auto It = S().RadioFinds.find(static_cast<TRadioFind*>(hFind));
  if (It == S().RadioFinds.end() || !phRadio || (*It)->Next >= (*It)->Radios.size()) return false;
  auto* Radio = new TRadioHandle{(*It)->Radios[(*It)->Next++]};
  S().Radios.insert(Radio);
  *phRadio = Radio;
  return true;
}

OZR_STANDIN_EXPORT BOOL BluetoothFindRadioClose(HBLUETOOTH_RADIO_FIND hFind) {
  std::lock_guard Guard(S().Lock);
  // Frees the enumeration only. Radio handles it gave out stay valid until WS_CloseHandle.
  return Take(S().RadioFinds, hFind);
}

OZR_STANDIN_EXPORT DWORD BluetoothGetRadioInfo(HANDLE hRadio, BLUETOOTH_RADIO_INFO* pRadioInfo) {
  if (!pRadioInfo || pRadioInfo->dwSize != sizeof(BLUETOOTH_RADIO_INFO)) return ERROR_INVALID_PARAMETER;
  std::lock_guard Guard(S().Lock);
  auto It = S().Radios.find(static_cast<TRadioHandle*>(hRadio));
  // Membership in the set is the validity test, and it comes before the handle is dereferenced.
  if (It == S().Radios.end()) return ERROR_INVALID_HANDLE;
  const TozrWorldRadio& R = (*It)->Radio;
  pRadioInfo->address.ullLong = ToBth(R.Address);
  std::u16string Name = StackUtf8ToUtf16(R.Name).substr(0, BLUETOOTH_MAX_NAME_SIZE - 1);
  std::memset(pRadioInfo->szName, 0, sizeof pRadioInfo->szName);
  std::copy(Name.begin(), Name.end(), pRadioInfo->szName);
  pRadioInfo->ulClassofDevice = ComputerClassOfDevice;
  pRadioInfo->lmpSubversion = 0;
  pRadioInfo->manufacturer = 10;  // Cambridge Silicon Radio, as most dongles
  return ERROR_SUCCESS;
}

// Kernel32's CloseHandle on Windows, for the radio handles of this stack.
OZR_STANDIN_EXPORT BOOL WS_CloseHandle(HANDLE hObject) {
  std::lock_guard Guard(S().Lock);
  return Take(S().Radios, hObject);
}

// ---- Devices -----------------------------------------------------------------------

OZR_STANDIN_EXPORT DWORD BluetoothGetDeviceInfo(HANDLE hRadio, BLUETOOTH_DEVICE_INFO* pbtdi) {
  if (!pbtdi || pbtdi->dwSize != BLUETOOTH_DEVICE_INFO_SIZE) return ERROR_INVALID_PARAMETER;
  // The radio handle is not consulted: devices belong to the world, not to one radio.
  // BluetoothAuthenticateDevice relies on this when it passes null.
  auto D = World().Device(FromBth(pbtdi->Address.ullLong));
  if (!D) return ERROR_NOT_FOUND;
  FillDeviceInfo(*D, *pbtdi);
  return ERROR_SUCCESS;
}

OZR_STANDIN_EXPORT HBLUETOOTH_DEVICE_FIND BluetoothFindFirstDevice(const BLUETOOTH_DEVICE_SEARCH_PARAMS* pbtsp,
                                                                   BLUETOOTH_DEVICE_INFO* pbtdi) {
  if (!pbtsp || pbtsp->dwSize != sizeof(BLUETOOTH_DEVICE_SEARCH_PARAMS) || !pbtdi ||
      pbtdi->dwSize != BLUETOOTH_DEVICE_INFO_SIZE || World().Radios(Stack).empty())
    return nullptr;
  // An inquiry finds the devices in range; without one, only those the stack remembers.
  auto* Find = new TDeviceFind;
  for (const auto& D : World().Devices()) {
    bool Connected = World().LinkCount(WorldAddressText(D.Address)) > 0;
    // An unpaired, unconnected device is listed only if the caller asks for unknown devices and
    // for an inquiry, and the device is in range. A paired one is listed by either of the first
    // two flags, in range or not.
    if ((pbtsp->fReturnAuthenticated && D.Paired) || (pbtsp->fReturnRemembered && D.Paired) ||
        (pbtsp->fReturnConnected && Connected) || (pbtsp->fReturnUnknown && pbtsp->fIssueInquiry && !D.Paired && D.InRange))
      Find->Devices.push_back(D);
  }
  // An empty result is reported as a null handle, so the caller has nothing to close.
  if (Find->Devices.empty()) {
    delete Find;
    return nullptr;
  }
  FillDeviceInfo(Find->Devices[Find->Next++], *pbtdi);
  std::lock_guard Guard(S().Lock);
  S().DeviceFinds.insert(Find);
  return Find;
}

OZR_STANDIN_EXPORT BOOL BluetoothFindNextDevice(HBLUETOOTH_DEVICE_FIND hFind, BLUETOOTH_DEVICE_INFO* pbtdi) {
  if (!pbtdi || pbtdi->dwSize != BLUETOOTH_DEVICE_INFO_SIZE) return false;
  std::lock_guard Guard(S().Lock);
  auto It = S().DeviceFinds.find(static_cast<TDeviceFind*>(hFind));
  // False covers both an unknown handle and the end of the list; the record is then left
  // unchanged.
  if (It == S().DeviceFinds.end() || (*It)->Next >= (*It)->Devices.size()) return false;
  FillDeviceInfo((*It)->Devices[(*It)->Next++], *pbtdi);
  return true;
}

OZR_STANDIN_EXPORT BOOL BluetoothFindDeviceClose(HBLUETOOTH_DEVICE_FIND hFind) {
  std::lock_guard Guard(S().Lock);
  return Take(S().DeviceFinds, hFind);
}

OZR_STANDIN_EXPORT DWORD BluetoothRemoveDevice(const BLUETOOTH_ADDRESS* pAddress) {
  if (!pAddress) return ERROR_INVALID_PARAMETER;
  auto D = World().Device(FromBth(pAddress->ullLong));
  // Only a paired device can be removed. The removal clears the pairing, so a second call for the
  // same device gives ERROR_NOT_FOUND.
  if (!D || !D->Paired) return ERROR_NOT_FOUND;
  World().SetPaired(WorldAddressText(D->Address), false);
  return ERROR_SUCCESS;
}

// The stack's dialogs and service switches have no counterpart in the world.
OZR_STANDIN_EXPORT DWORD BluetoothUpdateDeviceRecord(const BLUETOOTH_DEVICE_INFO*) { return ERROR_CALL_NOT_IMPLEMENTED; }
OZR_STANDIN_EXPORT BOOL BluetoothSelectDevices(BLUETOOTH_SELECT_DEVICE_PARAMS*) { return false; }
OZR_STANDIN_EXPORT BOOL BluetoothSelectDevicesFree(BLUETOOTH_SELECT_DEVICE_PARAMS*) { return false; }
OZR_STANDIN_EXPORT BOOL BluetoothDisplayDeviceProperties(HWND, BLUETOOTH_DEVICE_INFO*) { return false; }
OZR_STANDIN_EXPORT DWORD BluetoothAuthenticateMultipleDevices(HWND, HANDLE, DWORD, BLUETOOTH_DEVICE_INFO*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}
OZR_STANDIN_EXPORT DWORD BluetoothSetServiceState(HANDLE, const BLUETOOTH_DEVICE_INFO*, const GUID*, DWORD) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}
OZR_STANDIN_EXPORT DWORD BluetoothEnumerateInstalledServices(HANDLE, const BLUETOOTH_DEVICE_INFO*, DWORD*, GUID*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}

// ---- Radio modes -------------------------------------------------------------------

OZR_STANDIN_EXPORT BOOL BluetoothEnableDiscovery(HANDLE, BOOL fEnabled) {
  std::lock_guard Guard(S().Lock);
  // One setting serves the whole stack, since the radio handle is ignored. Any nonzero BOOL counts
  // as true.
  S().Discoverable = fEnabled != 0;
  return true;
}
OZR_STANDIN_EXPORT BOOL BluetoothIsDiscoverable(HANDLE) {
  std::lock_guard Guard(S().Lock);
  return S().Discoverable;
}
OZR_STANDIN_EXPORT BOOL BluetoothEnableIncomingConnections(HANDLE, BOOL fEnabled) {
  std::lock_guard Guard(S().Lock);
  S().Connectable = fEnabled != 0;
  return true;
}
OZR_STANDIN_EXPORT BOOL BluetoothIsConnectable(HANDLE) {
  std::lock_guard Guard(S().Lock);
  return S().Connectable;
}

// ---- Authentication ----------------------------------------------------------------

OZR_STANDIN_EXPORT DWORD BluetoothAuthenticateDevice(HWND, HANDLE, BLUETOOTH_DEVICE_INFO* pbtbi, WCHAR* pszPasskey,
                                                     ULONG ulPasskeyLength) {
  // A null passkey is allowed only with length zero, and then means that the callbacks may be
  // asked.
  if (!pbtbi || pbtbi->dwSize != BLUETOOTH_DEVICE_INFO_SIZE || (ulPasskeyLength && !pszPasskey))
    return ERROR_INVALID_PARAMETER;
  TozrWorldAddress Address = FromBth(pbtbi->Address.ullLong);
  if (pszPasskey) {
    // The length bounds the PIN, so the buffer needs no terminating null.
    std::string Pin = StackUtf16ToUtf8(std::u16string_view(pszPasskey, ulPasskeyLength));
    // A zero-length PIN is the user dismissing the prompt.
    DWORD Result = ulPasskeyLength == 0 ? ERROR_CANCELLED : PairResult(World().Pair(Stack, Address, Pin));
    // Refreshes the caller's record, so its flags show the state after the attempt. For a device
    // unknown to the world the record stays as it was.
    BluetoothGetDeviceInfo(nullptr, pbtbi);
    return Result;
  }
  // No PIN: a device that asks none pairs at once; otherwise the stack asks
  // its registered callbacks, as Windows asks its authentication agent.
  DWORD Result = PairResult(World().Pair(Stack, Address, std::nullopt));
  // Only this outcome leads to the callbacks. Others, such as an unreachable or already paired
  // device, are returned directly.
  if (Result == ERROR_NOT_AUTHENTICATED) {
    // The answers come back as side effects: a callback pairs the device itself, and the outcome
    // only tells how that went. No lock is held here, as AskCallbacks takes it.
    switch (AskForPin(Address, false)) {
      case TAuthOutcome::aoPaired: Result = ERROR_SUCCESS; break;
      case TAuthOutcome::aoRejected: Result = ERROR_NOT_AUTHENTICATED; break;
      case TAuthOutcome::aoNoAnswer: Result = ERROR_CANCELLED; break;
    }
  }
  BluetoothGetDeviceInfo(nullptr, pbtbi);
  return Result;
}

OZR_STANDIN_EXPORT DWORD BluetoothRegisterForAuthentication(const BLUETOOTH_DEVICE_INFO* pbtdi,
                                                            HBLUETOOTH_AUTHENTICATION_REGISTRATION* phRegHandle,
                                                            PFN_AUTHENTICATION_CALLBACK pfnCallback, void* pvParam) {
  if (!phRegHandle || !pfnCallback) return ERROR_INVALID_PARAMETER;
  // A device filter is not kept: every device's request reaches the callback.
  auto R = std::make_shared<TRegistration>(TRegistration{pfnCallback, pvParam});
  std::lock_guard Guard(S().Lock);
  // The list holds the owning reference, while the caller's handle is the bare pointer, used only
  // for comparison.
  S().Registrations.push_back(R);
  *phRegHandle = R.get();
  return ERROR_SUCCESS;
}

// On return no other thread is inside the callback and no new call will start, so the caller may
// free the context. The price is that this blocks while a callback runs, so the caller must not
// hold anything that callback needs.
OZR_STANDIN_EXPORT BOOL BluetoothUnregisterAuthentication(HBLUETOOTH_AUTHENTICATION_REGISTRATION hRegHandle) {
  std::unique_lock Guard(S().Lock);
  auto& List = S().Registrations;
  auto It = std::find_if(List.begin(), List.end(), [&](const auto& R) { return R.get() == hRegHandle; });
  if (It == List.end()) return false;
  // Keeps the registration alive past the erase, which drops the list's reference and invalidates
  // the iterator.
  std::shared_ptr<TRegistration> R = *It;
  List.erase(It);
  R->Removed = true;
  // A callback that unregisters itself does not wait for itself.
  int Own = tCallbackRunning == R.get() ? 1 : 0;
  // The wait releases the lock, which AskCallbacks needs in order to lower Running. With one call
  // on another thread, Own is 0 and this waits for 1 to become 0; from within that callback Own is
  // 1 and it passes at once.
  S().Changed.wait(Guard, [&] { return R->Running <= Own; });
  return true;
}

OZR_STANDIN_EXPORT DWORD BluetoothSendAuthenticationResponse(HANDLE, const BLUETOOTH_DEVICE_INFO* pbtdi,
                                                             const WCHAR* pszPasskey) {
  if (!pbtdi || pbtdi->dwSize != BLUETOOTH_DEVICE_INFO_SIZE || !pszPasskey) return ERROR_INVALID_PARAMETER;
  TozrWorldAddress Address = FromBth(pbtdi->Address.ullLong);
  {
    std::lock_guard Guard(S().Lock);
    // Recorded before the attempt and whatever its result, which is how AskCallbacks tells a wrong
    // PIN from no answer. The lock is released before pairing starts.
    S().Responded.insert(Address);
  }
  // Here the passkey has no length and must end with a null. An existing pairing counts as
  // success, unlike in PairResult.
  auto Result = World().Pair(Stack, Address, StackUtf16ToUtf8(pszPasskey));
  return Result == TozrWorldPairResult::prPaired || Result == TozrWorldPairResult::prAlreadyPaired
             ? ERROR_SUCCESS
             : ERROR_NOT_AUTHENTICATED;
}

// ---- Service records: parsed by the library itself, never through these --------------

OZR_STANDIN_EXPORT DWORD BluetoothSdpGetElementData(uint8_t*, ULONG, SDP_ELEMENT_DATA*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}
OZR_STANDIN_EXPORT DWORD BluetoothSdpGetContainerElementData(uint8_t*, ULONG, HBLUETOOTH_CONTAINER_ELEMENT*,
                                                             SDP_ELEMENT_DATA*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}
OZR_STANDIN_EXPORT DWORD BluetoothSdpGetAttributeValue(uint8_t*, ULONG, USHORT, SDP_ELEMENT_DATA*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}
OZR_STANDIN_EXPORT DWORD BluetoothSdpGetString(uint8_t*, ULONG, const SDP_STRING_TYPE_DATA*, USHORT, WCHAR*, ULONG*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}
OZR_STANDIN_EXPORT BOOL BluetoothSdpEnumAttributes(uint8_t*, ULONG, PFN_BLUETOOTH_ENUM_ATTRIBUTES_CALLBACK, void*) {
  return false;
}

// Every export has exactly the signature the library's table expects.
#define OZR_CHECK_SIGNATURE(Name, Result, Params) static_assert(std::is_same_v<decltype(&::Name), PFN_##Name>);
// Expands to one compile-time check per entry point in the table, so a changed parameter or return
// type stops the build instead of corrupting a call made through a function pointer.
OZR_MICROSOFT_ENTRY_POINTS(OZR_CHECK_SIGNATURE)
#undef OZR_CHECK_SIGNATURE
