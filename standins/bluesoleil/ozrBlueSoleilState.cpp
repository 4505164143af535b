#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ozrBlueSoleilStandin.h"
#include "ozrStandinComPorts.h"
#include "ozrWorld.h"

namespace ozr::standin::bluesoleil {

using namespace ozr::bs;

namespace {

constexpr const char* Stack = "bluesoleil";
constexpr uint32_t PhoneClassOfDevice = 0x5A020C;  // a smartphone offering object transfer
constexpr BTDEVHDL kFirstDeviceHandle = 0x00010001;
constexpr DWORD kFirstConnection = 0x00020001;

TozrWorld& World() { return TozrWorld::Instance(); }

// The records' and the SDK's order (least significant first) to the world's.
TozrWorldAddress ToWorld(const uint8_t* Address) {
  TozrWorldAddress A{};
  std::reverse_copy(Address, Address + A.size(), A.begin());
  return A;
}

void FromWorld(const TozrWorldAddress& A, uint8_t* Address) { std::reverse_copy(A.begin(), A.end(), Address); }

TozrWorldUUID FromGuid(const BT_GUID& G) {
  TozrWorldUUID U{};
  for (int I = 0; I < 4; ++I) U[I] = static_cast<uint8_t>(G.Data1 >> (24 - 8 * I));
  U[4] = static_cast<uint8_t>(G.Data2 >> 8);
  U[5] = static_cast<uint8_t>(G.Data2);
  U[6] = static_cast<uint8_t>(G.Data3 >> 8);
  U[7] = static_cast<uint8_t>(G.Data3);
  std::memcpy(U.data() + 8, G.Data4, 8);
  return U;
}

BT_GUID ToGuid(const TozrWorldUUID& U) {
  BT_GUID G{};
  G.Data1 = uint32_t(U[0]) << 24 | uint32_t(U[1]) << 16 | uint32_t(U[2]) << 8 | U[3];
  G.Data2 = static_cast<uint16_t>(U[4] << 8 | U[5]);
  G.Data3 = static_cast<uint16_t>(U[6] << 8 | U[7]);
  std::memcpy(G.Data4, U.data() + 8, 8);
  return G;
}

struct TConnection {
  uint32_t Port = 0;    // the COM-port core's handle
  uint32_t Number = 0;  // the COM port's number
  TozrWorldAddress Device{};
};

struct TState {
  std::mutex Lock;  // guards everything below; never held across a call into the world or a callback
  TCounters Counts;
  TFaults Faults;
  bool SdkInitialized = false;
  std::map<BTDEVHDL, TozrWorldAddress> Devices;
  BTDEVHDL NextDevice = kFirstDeviceHandle;
  std::map<TozrWorldAddress, std::string> Names;  // what the stack learnt of each device's name
  std::vector<BTDEVHDL> Inquired;
  std::optional<std::string> FixedPin;
  BTSDK_INQUIRY_CALLBACK InquiryCallback = nullptr;
  uint64_t SdkInquiry = 0;      // counts SDK inquiries started and stopped
  bool SdkInquiryRunning = false;
  struct TInquiry {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Ended;
  };
  std::vector<TInquiry> InquiryThreads;
  uint64_t Inquiries = 0;       // counts BT_ inquiries cancelled
  std::map<uint8_t, void*> Callbacks;  // by event
  std::map<DWORD, TConnection> Connections;
  DWORD NextConnection = kFirstConnection;

  ~TState() {
    for (auto& T : InquiryThreads) T.Thread.join();
  }

  BTDEVHDL HandleOf(const TozrWorldAddress& A) {
    for (const auto& [Handle, Address] : Devices)
      if (Address == A) return Handle;
    return 0;
  }
  BTDEVHDL Add(const TozrWorldAddress& A) {
    if (BTDEVHDL Known = HandleOf(A)) return Known;
    Devices[NextDevice] = A;
    return NextDevice++;
  }
  void* Callback(uint8_t Event) {
    auto It = Callbacks.find(Event);
    return It == Callbacks.end() ? nullptr : It->second;
  }
};

TState& State() {
  static TState S;
  return S;
}

TozrStandinComPorts& Ports() {
  static TozrStandinComPorts P;
  return P;
}

// A text into a field of Size bytes: zero-terminated when it fits with room
// to spare, else cut at the field's end (as the stack fills a full field).
void WriteText(const std::string& Text, uint8_t* Field, size_t Size, bool Long) {
  std::memset(Field, 0, Size);
  std::string Value = Text;
  if (Long) Value.resize(Size, 'x');
  std::memcpy(Field, Value.data(), std::min(Value.size(), Size));
}

bool LongNames() {
  std::lock_guard Guard(State().Lock);
  return State().Faults.LongNames;
}

// Asks the PIN callback for a PIN for the device and pairs with it; true
// when a bond exists afterwards.
bool Authenticate(const TozrWorldAddress& Device) {
  auto* Callback = reinterpret_cast<BT_PIN_CALLBACK>([&] {
    std::lock_guard Guard(State().Lock);
    return State().Callback(BT_EVENT_PIN_REQUEST);
  }());
  if (!Callback) return false;
  uint8_t Address[BT_ADDRESS_SIZE];
  FromWorld(Device, Address);
  uint8_t Length = 0;
  uint8_t PIN[BT_PIN_BUFFER_SIZE] = {};
  if (!Callback(Address, &Length, PIN)) return false;
  std::string Text(reinterpret_cast<const char*>(PIN), std::min<size_t>(Length, BT_MAX_PIN_LENGTH));
  auto Result = World().Pair(Stack, Device, Text);
  return Result == TozrWorldPairResult::prPaired || Result == TozrWorldPairResult::prAlreadyPaired;
}

// The bond a phone wants before it shows its services or takes a link.
bool EnsureBond(const TozrWorldAddress& Address, bool ForServices) {
  auto D = World().Device(Address);
  if (!D || D->Paired || D->PinKind == TozrWorldPin::wpNone) return true;
  if (ForServices && D->ShowsServicesUnpaired) return true;
  return Authenticate(Address);
}

// The phone's services of class Pattern (every one when none), with the bond they need.
std::optional<std::vector<TozrWorldService>> Services(const TozrWorldAddress& Address,
                                                      const std::optional<TozrWorldUUID>& Pattern) {
  if (!World().Device(Address) || World().Radios(Stack).empty()) return std::nullopt;
  if (!EnsureBond(Address, true)) return std::nullopt;
  return World().Services(Stack, Address, Pattern);
}

// A link of a COM port ended by itself: the stack reports it. The connection
// and its COM port stay until the library disconnects it.
void LinkLost(uint32_t Port) {
  DWORD Connection = 0;
  void* Callback = nullptr;
  {
    std::lock_guard Guard(State().Lock);
    for (const auto& [Handle, C] : State().Connections)
      if (C.Port == Port) Connection = Handle;
    Callback = State().Callback(BT_EVENT_CONNECTION);
    if (!Callback) Callback = State().Callback(BT_EVENT_CONNECTION_EX);
  }
  if (Connection && Callback)
    reinterpret_cast<BT_CONNECTION_CALLBACK>(Callback)(nullptr, Connection, BT_STATUS_SPP_LOST);
}

}  // namespace

// ---- Control ----

TCounters Counters() {
  std::lock_guard Guard(State().Lock);
  return State().Counts;
}

void ResetCounters() {
  std::lock_guard Guard(State().Lock);
  const int Open = State().Counts.Connections;
  State().Counts = TCounters();
  State().Counts.Connections = Open;
}

void SetFaults(const TFaults& Faults) {
  std::lock_guard Guard(State().Lock);
  State().Faults = Faults;
}

// ---- The SDK ----

BTINT32 SdkInit() {
  std::lock_guard Guard(State().Lock);
  ++State().Counts.SdkInit;
  if (State().Faults.SdkInitFails) return BTSDK_ER_BUSY;
  State().SdkInitialized = true;
  return BTSDK_OK;
}

BTINT32 SdkDone() {
  std::lock_guard Guard(State().Lock);
  ++State().Counts.SdkDone;
  State().SdkInitialized = false;
  State().InquiryCallback = nullptr;
  ++State().SdkInquiry;
  State().SdkInquiryRunning = false;
  return BTSDK_OK;
}

BTINT32 SdkRegisterCallback(BtSdkCallbackStru* Callback) {
  if (!Callback || Callback->type != BTSDK_INQUIRY_COMPLETE_IND) return BTSDK_ER_NO_DEVICE;
  std::lock_guard Guard(State().Lock);
  if (!State().SdkInitialized) return BTSDK_MISSING;
  State().InquiryCallback = Callback->func;
  return BTSDK_OK;
}

BTINT32 SdkSetFixedPinCode(const uint8_t* PIN, uint16_t Length) {
  if (!PIN || Length > BT_MAX_PIN_LENGTH) return BTSDK_ER_NO_DEVICE;
  std::lock_guard Guard(State().Lock);
  State().FixedPin = std::string(reinterpret_cast<const char*>(PIN), Length);
  return BTSDK_OK;
}

BTINT32 SdkStartDeviceDiscovery(uint32_t DeviceClass, uint16_t MaxCount, uint16_t Duration) {
  if (World().Radios(Stack).empty()) return BTSDK_ER_NO_DEVICE;
  std::lock_guard Guard(State().Lock);
  TState& S = State();
  if (!S.SdkInitialized) return BTSDK_MISSING;
  if (S.SdkInquiryRunning) return BTSDK_ER_BUSY;
  S.Counts.LastDuration = Duration;
  S.SdkInquiryRunning = true;
  const uint64_t Mine = ++S.SdkInquiry;
  // Inquiries that ended are joined here, so they do not pile up.
  for (auto It = S.InquiryThreads.begin(); It != S.InquiryThreads.end();) {
    if (It->Ended->load()) {
      It->Thread.join();
      It = S.InquiryThreads.erase(It);
    } else {
      ++It;
    }
  }
  auto Ended = std::make_shared<std::atomic<bool>>(false);
  std::thread Thread([Mine, Ended] {
    auto Found = World().Inquiry(Stack).value_or(std::vector<TozrWorldAddress>());
    std::vector<std::pair<TozrWorldAddress, std::string>> Names;
    for (const auto& A : Found)
      if (auto D = World().Device(A)) Names.emplace_back(A, D->Name);
    BTSDK_INQUIRY_CALLBACK Callback = nullptr;
    {
      std::lock_guard Guard(State().Lock);
      TState& S = State();
      if (S.SdkInquiry == Mine) {  // not stopped meanwhile: the result is reported
        S.SdkInquiryRunning = false;
        S.Inquired.clear();
        for (const auto& A : Found) S.Inquired.push_back(S.Add(A));
        for (const auto& [A, Name] : Names) S.Names[A] = Name;
        Callback = S.InquiryCallback;
      }
    }
    if (Callback) Callback();
    Ended->store(true);
  });
  S.InquiryThreads.push_back({std::move(Thread), Ended});
  return BTSDK_OK;
}

BTINT32 SdkStopDeviceDiscovery() {
  std::lock_guard Guard(State().Lock);
  ++State().SdkInquiry;
  State().SdkInquiryRunning = false;
  return BTSDK_OK;
}

BTINT32 SdkGetRemoteDeviceName(BTDEVHDL Device, uint8_t* Name, uint16_t* Length) {
  if (!Name || !Length) return BTSDK_ER_NO_DEVICE;
  std::lock_guard Guard(State().Lock);
  auto D = State().Devices.find(Device);
  if (D == State().Devices.end()) return BTSDK_ER_NO_DEVICE;
  auto Known = State().Names.find(D->second);
  if (Known == State().Names.end()) return BTSDK_ER_NO_DEVICE;  // never asked over the air
  WriteText(Known->second, Name, *Length, State().Faults.LongNames);
  return BTSDK_OK;
}

BTINT32 SdkUpdateRemoteDeviceName(BTDEVHDL Device, uint8_t* Name, uint16_t* Length) {
  if (!Name || !Length) return BTSDK_ER_NO_DEVICE;
  TozrWorldAddress A;
  {
    std::lock_guard Guard(State().Lock);
    auto D = State().Devices.find(Device);
    if (D == State().Devices.end()) return BTSDK_ER_NO_DEVICE;
    A = D->second;
  }
  auto D = World().Device(A);
  if (!D || !D->InRange || World().Radios(Stack).empty()) return BTSDK_ER_NO_DEVICE;
  std::lock_guard Guard(State().Lock);
  State().Names[A] = D->Name;
  WriteText(D->Name, Name, *Length, State().Faults.LongNames);
  return BTSDK_OK;
}

BTINT32 SdkIsDevicePaired(BTDEVHDL Device, uint8_t* Paired) {
  if (!Paired) return BTSDK_ER_NO_DEVICE;
  TozrWorldAddress A;
  {
    std::lock_guard Guard(State().Lock);
    auto D = State().Devices.find(Device);
    if (D == State().Devices.end()) return BTSDK_ER_NO_DEVICE;
    A = D->second;
  }
  auto D = World().Device(A);
  *Paired = D && D->Paired ? 1 : 0;
  return BTSDK_OK;
}

BTINT32 SdkPairDevice(BTDEVHDL Device) {
  TozrWorldAddress A;
  std::optional<std::string> Pin;
  {
    std::lock_guard Guard(State().Lock);
    auto D = State().Devices.find(Device);
    if (D == State().Devices.end()) return BTSDK_ER_NO_DEVICE;
    A = D->second;
    Pin = State().FixedPin;
  }
  switch (World().Pair(Stack, A, Pin)) {
    case TozrWorldPairResult::prPaired:
    case TozrWorldPairResult::prAlreadyPaired: return BTSDK_OK;
    case TozrWorldPairResult::prWrongPin: return BTSDK_ER_AUTHENTICATION_FAILED;
    case TozrWorldPairResult::prCancelled: return BTSDK_ER_PIN_CANCELLED;
    case TozrWorldPairResult::prRefused: return BTSDK_ER_PAIRING_REFUSED;
    default: return BTSDK_ER_NO_DEVICE;
  }
}

BTDEVHDL SdkGetRemoteDeviceHandle(const uint8_t* Address) {
  if (!Address) return 0;
  std::lock_guard Guard(State().Lock);
  return State().HandleOf(ToWorld(Address));
}

BTDEVHDL SdkAddRemoteDevice(const uint8_t* Address) {
  if (!Address || std::all_of(Address, Address + BT_ADDRESS_SIZE, [](uint8_t B) { return B == 0; })) return 0;
  std::lock_guard Guard(State().Lock);
  return State().Add(ToWorld(Address));
}

uint32_t SdkGetInquiredDevices(BTDEVHDL* Devices, uint32_t Capacity) {
  std::lock_guard Guard(State().Lock);
  const auto& Found = State().Inquired;
  if (!Devices || Capacity == 0) return static_cast<uint32_t>(Found.size());
  const uint32_t Count = std::min<uint32_t>(Capacity, static_cast<uint32_t>(Found.size()));
  std::copy(Found.begin(), Found.begin() + Count, Devices);
  return Count;
}

BTINT32 SdkGetRemoteDeviceAddress(BTDEVHDL Device, uint8_t* Address) {
  if (!Address) return BTSDK_ER_NO_DEVICE;
  std::lock_guard Guard(State().Lock);
  auto D = State().Devices.find(Device);
  if (D == State().Devices.end()) return BTSDK_ER_NO_DEVICE;
  FromWorld(D->second, Address);
  return BTSDK_OK;
}

// ---- The function library ----

BTBOOL Initialize() {
  std::lock_guard Guard(State().Lock);
  ++State().Counts.Initialize;
  return State().Faults.InitializeFails ? 0 : 1;
}

void Uninitialize() {
  std::lock_guard Guard(State().Lock);
  ++State().Counts.Uninitialize;
  State().Callbacks.clear();
  ++State().Inquiries;
}

BTBOOL IsBluetoothReady() { return World().Radios(Stack).empty() ? 0 : 1; }

BTBOOL GetRemoteDeviceInfo(DWORD Mask, BLUETOOTH_DEVICE_INFO_EX* Device) {
  if (!Device || Device->dwSize != sizeof *Device) return BT_ERROR_BUFFER_TOO_SMALL;
  const TozrWorldAddress A = ToWorld(Device->address);
  auto D = World().Device(A);
  if (!D || World().Radios(Stack).empty()) return BT_ERROR_FAILED;
  if (Mask & BT_MASK_NAME) {
    if (!D->InRange) return BT_ERROR_FAILED;  // the name is asked over the air
    WriteText(D->Name, Device->szName, sizeof Device->szName, LongNames());
  }
  if (Mask & BT_MASK_PAIRED) Device->bPaired = D->Paired ? 1 : 0;
  return BT_SUCCESS;
}

BTBOOL PairDevice(BLUETOOTH_DEVICE_INFO* Device, WORD PINLength, const uint8_t* PIN) {
  if (!Device || Device->dwSize != sizeof *Device || (PINLength && !PIN)) return BT_ERROR_FAILED;
  std::string Text(reinterpret_cast<const char*>(PIN), PINLength);
  switch (World().Pair(Stack, ToWorld(Device->address), Text)) {
    case TozrWorldPairResult::prPaired: return BT_SUCCESS;
    case TozrWorldPairResult::prAlreadyPaired: return BT_ERROR_ALREADY_PAIRED;
    case TozrWorldPairResult::prWrongPin:
    case TozrWorldPairResult::prRefused: return BT_ERROR_PAIRING_FAILED;
    case TozrWorldPairResult::prCancelled: return BT_ERROR_CANCELLED;
    default: return BT_ERROR_FAILED;
  }
}

BTBOOL InquireDevices(uint8_t Length, DWORD* Size, BLUETOOTH_DEVICE_INFO* Devices) {
  if (!Size || !Devices) return BT_ERROR_FAILED;
  const size_t Capacity = *Size / sizeof *Devices;
  uint64_t Mine;
  {
    std::lock_guard Guard(State().Lock);
    Mine = State().Inquiries;
  }
  auto Found = World().Inquiry(Stack);
  if (!Found) return BT_ERROR_NOT_READY;
  {
    std::lock_guard Guard(State().Lock);
    if (State().Inquiries != Mine) return BT_ERROR_CANCELLED;
  }
  const bool Long = LongNames();
  size_t Count = 0;
  for (const auto& A : *Found) {
    if (Count == Capacity) break;
    auto D = World().Device(A);
    if (!D) continue;
    BLUETOOTH_DEVICE_INFO& R = Devices[Count++];
    std::memset(&R, 0, sizeof R);
    R.dwSize = sizeof R;
    FromWorld(A, R.address);
    R.classOfDevice[0] = PhoneClassOfDevice & 0xFF;
    R.classOfDevice[1] = (PhoneClassOfDevice >> 8) & 0xFF;
    R.classOfDevice[2] = (PhoneClassOfDevice >> 16) & 0xFF;
    WriteText(D->Name, R.szName, sizeof R.szName, Long);
    R.bPaired = D->Paired ? 1 : 0;
  }
  *Size = static_cast<DWORD>(Count * sizeof *Devices);
  return BT_SUCCESS;
}

BTBOOL CancelInquiry() {
  std::lock_guard Guard(State().Lock);
  ++State().Inquiries;
  return BT_SUCCESS;
}

BTBOOL BrowseServices(BLUETOOTH_DEVICE_INFO* Device, DWORD* Size, GENERAL_SERVICE_INFO* Services) {
  if (!Device || Device->dwSize != sizeof *Device || !Size || !Services) return BT_ERROR_FAILED;
  const size_t Capacity = *Size / sizeof *Services;
  auto Found = bluesoleil::Services(ToWorld(Device->address), std::nullopt);
  if (!Found) return BT_ERROR_FAILED;
  const bool Long = LongNames();
  size_t Count = 0;
  for (const TozrWorldService& S : *Found) {
    if (Count == Capacity) break;
    GENERAL_SERVICE_INFO& E = Services[Count++];
    std::memset(&E, 0, sizeof E);
    E.dwSize = sizeof E;
    E.dwServiceHandle = S.Handle;
    // The stack names a class by its 16 bits; for a vendor's own class that is bytes 2 and 3.
    E.wServiceClassUuid16 = static_cast<WORD>(S.UUID[2] << 8 | S.UUID[3]);
    WriteText(S.Name, E.szServiceName, sizeof E.szServiceName, Long);
  }
  *Size = static_cast<DWORD>(Count * sizeof *Services);
  return BT_SUCCESS;
}

BTBOOL SearchSPPExServices(BLUETOOTH_DEVICE_INFO* Device, DWORD* Size, SPPEX_SERVICE_INFO* Service) {
  if (!Device || Device->dwSize != sizeof *Device || !Size || *Size < sizeof *Service || !Service)
    return BT_ERROR_BUFFER_TOO_SMALL;
  auto Found = bluesoleil::Services(ToWorld(Device->address), FromGuid(Service->serviceClassUuid));
  if (!Found || Found->empty()) return BT_ERROR_FAILED;
  const TozrWorldService& S = Found->front();
  Service->dwSDAPRecordHanlde = S.Handle;
  Service->serviceClassUuid = ToGuid(S.UUID);
  WriteText(S.Name, Service->szServiceName, sizeof Service->szServiceName, LongNames());
  Service->ucServiceChannel = S.Channel;
  Service->ucComIndex = 0;
  *Size = sizeof *Service;
  return BT_SUCCESS;
}

BTBOOL ConnectSPPExService(BLUETOOTH_DEVICE_INFO* Device, SPPEX_SERVICE_INFO* Service, DWORD* Connection) {
  if (!Device || Device->dwSize != sizeof *Device || !Service || Service->dwSize != sizeof *Service || !Connection)
    return BT_ERROR_FAILED;
  TFaults Faults;
  {
    std::lock_guard Guard(State().Lock);
    Faults = State().Faults;
  }
  if (Faults.ConnectAnswer != 0) return Faults.ConnectAnswer;
  const TozrWorldAddress A = ToWorld(Device->address);
  if (!World().Device(A) || World().Radios(Stack).empty()) return BT_ERROR_FAILED;
  if (!EnsureBond(A, false)) return BT_ERROR_PAIRING_FAILED;
  const uint8_t Channel = Service->ucServiceChannel;
  const TozrWorldUUID UUID = FromGuid(Service->serviceClassUuid);
  uint32_t Port = 0, Number = 0;
  auto Opened = Ports().Open(
      [&](int FarEnd) { return World().OpenLink(Stack, A, Channel, UUID, FarEnd); },
      [](uint32_t Handle) { LinkLost(Handle); }, Port, Number);
  if (Opened != TozrWorldLinkResult::lrOpen) return BT_ERROR_FAILED;
  if (Number > 255) {  // the record has a byte for it
    Ports().Close(Port);
    return BT_ERROR_FAILED;
  }
  std::lock_guard Guard(State().Lock);
  const DWORD Handle = State().NextConnection++;
  State().Connections[Handle] = TConnection{Port, Number, A};
  ++State().Counts.Connections;
  Service->ucComIndex = Faults.NoPortAnywhere ? 0 : static_cast<uint8_t>(Number);
  *Connection = Handle;
  return BT_SUCCESS;
}

BTBOOL GetConnectInfo(DWORD Connection, DWORD* Role, WORD* Mtu, uint8_t* Address, DWORD* Size,
                      SPP_CONNECT_INFO* Info) {
  if (!Size || *Size < sizeof *Info || !Info) return BT_ERROR_BUFFER_TOO_SMALL;
  std::lock_guard Guard(State().Lock);
  auto It = State().Connections.find(Connection);
  if (It == State().Connections.end()) return BT_ERROR_FAILED;
  const TFaults& Faults = State().Faults;
  Info->dwSize = sizeof *Info;
  Info->ucComPort = Faults.InfoNamesNoPort || Faults.NoPortAnywhere ? 0 : static_cast<uint8_t>(It->second.Number);
  if (Faults.WrongPort) Info->ucComPort = Faults.WrongPort;
  if (Role) *Role = 0;
  if (Mtu) *Mtu = 1021;
  if (Address) FromWorld(It->second.Device, Address);
  *Size = sizeof *Info;
  return BT_SUCCESS;
}

BTBOOL DisconnectSPPExService(DWORD Connection) {
  uint32_t Port = 0;
  {
    std::lock_guard Guard(State().Lock);
    auto It = State().Connections.find(Connection);
    if (It == State().Connections.end()) return BT_ERROR_FAILED;
    Port = It->second.Port;
    State().Connections.erase(It);
    --State().Counts.Connections;
  }
  Ports().Close(Port);
  return BT_SUCCESS;
}

BTBOOL RegisterCallback(uint8_t Event, void* Callback) {
  if (Event != BT_EVENT_PIN_REQUEST && Event != BT_EVENT_CONNECTION && Event != BT_EVENT_CONNECTION_EX) return 0;
  std::lock_guard Guard(State().Lock);
  if (Callback)
    State().Callbacks[Event] = Callback;
  else
    State().Callbacks.erase(Event);
  return BT_SUCCESS;
}

}  // namespace ozr::standin::bluesoleil
