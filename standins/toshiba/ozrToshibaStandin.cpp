// The Toshiba stand-in ("TosBtAPI.dll"): the Bt entry points over the
// simulated world, through the radios of the stack "toshiba".
//
// Every asynchronous call answers as the stack does (ozrToshibaABI.h): it
// returns at once and a thread of the stack posts the call's reports to the
// window the library handed in. A call that ends a pending one (cancel,
// disconnect, close) marks it ended under the stand-in's lock, after which
// its thread writes no out value and posts nothing more. Memory handed out
// comes from the stand-in's own allocator, which knows every block it gave,
// so BtMemSize answers 0 and BtMemFree ignores a pointer it never gave.
// COM ports are pseudo-terminals of the shared COM-port core, named as the
// library asks and linked to the world when it connects them.
//
// Controls for tests (extern "C", outside the stack's own entry points):
// OzrToshibaStandinRefuse names an entry point that answers 0,
// OzrToshibaStandinSilent makes the asynchronous calls accept and never
// report, OzrToshibaStandinPortsBusy makes every COM port taken,
// OzrToshibaStandinReportState posts a state report to the registered
// windows, and a few counters tell what is open.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ozrStandinComPorts.h"
#include "ozrToshibaABI.h"
#include "ozrTypes.h"
#include "ozrVirtualPorts.h"
#include "ozrWorld.h"

#define OZR_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ozr;
using namespace ozr::tb;
using ozr::standin::TozrStandinComPorts;

namespace {

constexpr const char* Stack = "toshiba";
constexpr uint16_t kL2CAP = 0x0100, kRFCOMM = 0x0003, kOBEX = 0x0008;

TozrWorld& World() { return TozrWorld::Instance(); }

TozrWorldAddress ToWorld(const uint8_t* Address) {
  TozrWorldAddress A{};
  std::memcpy(A.data(), Address, A.size());
  return A;
}

bool RadioReady() { return !World().Radios(Stack).empty(); }

// ---- The allocator ----

struct TAllocator {
  std::mutex Lock;  // guards Blocks
  std::map<const void*, uint32_t> Blocks;
};

TAllocator& Memory() {
  static auto* A = new TAllocator;
  return *A;
}

void* Allocate(uint32_t Size) {
  void* Block = std::calloc(1, Size ? Size : 1);
  if (!Block) return nullptr;
  std::lock_guard Guard(Memory().Lock);
  Memory().Blocks[Block] = Size;
  return Block;
}

void Release(void* Block) {
  if (!Block) return;
  {
    std::lock_guard Guard(Memory().Lock);
    if (!Memory().Blocks.erase(Block)) return;  // not ours
  }
  std::free(Block);
}

uint32_t BlockSize(const void* Block) {
  std::lock_guard Guard(Memory().Lock);
  auto It = Memory().Blocks.find(Block);
  return It == Memory().Blocks.end() ? 0 : It->second;
}

// ---- The stack's state ----

// A pending asynchronous call: its report window and whether it still runs.
struct TRequest {
  HWND Window = NullWindow;
  UINT Msg = 0;
  bool Ended = false;  // guarded by the stack's lock
};

struct TSDP {
  TozrWorldAddress Address{};
  std::shared_ptr<TRequest> Connect, Search;
};

struct TPort {
  uint32_t Number = 0;
  uint32_t Handle = 0;                 // the core's port, 0 once disconnected
  std::shared_ptr<TRequest> Connect;   // the running BtConnectCOMM2
  HWND WatchWindow = NullWindow;       // BtNotifyCOMM mode 2
  UINT WatchMsg = 0;
  bool Lost = false;                   // the link ended by itself
};

struct TStack {
  std::mutex Lock;  // guards everything below
  int OpenInterfaces = 0;
  HWND OpenedWith = NullWindow;
  bool ClosedWithWindow = false;       // the last BtCloseAPI found its window still there
  std::vector<std::pair<HWND, UINT>> StateWindows;
  std::shared_ptr<TRequest> Inquiry;
  void** InquiryList = nullptr;
  std::map<uint16_t, TSDP> SDP;
  uint16_t NextHandle = 1;
  std::map<uint16_t, std::shared_ptr<TRequest>> Connections;  // BtConnect
  std::map<TozrWorldAddress, std::string> AutoReplyPins;
  std::map<std::string, TPort> Ports;  // by name ("COM40")
  // Controls.
  std::set<std::string> Refused;
  bool Silent = false;
  bool PortsBusy = false;
};

// Never destroyed: the stack's threads may outlive any static destructor.
TStack& S() {
  static auto* Stack = new TStack;
  return *Stack;
}

TozrStandinComPorts& Ports() {
  static auto* P = new TozrStandinComPorts;
  return *P;
}

bool Refuses(const char* Entry) {
  std::lock_guard Guard(S().Lock);
  return S().Refused.count(Entry) != 0;
}

uint16_t NewHandle() {
  uint16_t H = S().NextHandle++;
  if (S().NextHandle == 0) S().NextHandle = 1;
  return H;
}

std::shared_ptr<TRequest> NewRequest(HWND Window, UINT Msg) {
  auto R = std::make_shared<TRequest>();
  R->Window = Window;
  R->Msg = Msg;
  return R;
}

// Posts the reports of a request that still runs; the last one ends it.
void Report(const std::shared_ptr<TRequest>& R, std::initializer_list<uintptr_t> Codes, bool Ends = true) {
  std::lock_guard Guard(S().Lock);
  if (R->Ended || S().Silent) return;
  for (uintptr_t Code : Codes) PostMessage(R->Window, R->Msg, Code, 0);
  if (Ends) R->Ended = true;
}

void End(const std::shared_ptr<TRequest>& R) {
  if (R) R->Ended = true;
}

// The stack's state goes to every window registered for it.
void ReportState(bool Available) {
  std::lock_guard Guard(S().Lock);
  for (const auto& [Window, Msg] : S().StateWindows) PostMessage(Window, Msg, 0, Available ? 1 : 0);
}

void RadioChanged(const TozrWorldRadio&, bool) { ReportState(RadioReady()); }

// The library is never unloaded, so this lasts.
const int gRadioListener = World().Subscribe(Stack, RadioChanged);

void CopyText(const std::string& Text, uint8_t* Buffer, size_t Size) {
  std::memset(Buffer, 0, Size);
  std::memcpy(Buffer, Text.data(), std::min(Text.size(), Size - 1));
}

bool Paired(TozrWorldPairResult Result) {
  return Result == TozrWorldPairResult::prPaired || Result == TozrWorldPairResult::prAlreadyPaired;
}

// ---- The search's result list and its analysis ----
//
// The result list of BtServiceSearchAttribute2 is the stand-in's own: a
// 32-bit count, then per service its handle (32), channel (8), class UUID
// (16 bytes), and its name's length (32) and bytes.

std::vector<uint8_t> EncodeResult(const std::vector<TozrWorldService>& Services) {
  std::vector<uint8_t> Out(4);
  uint32_t Count = static_cast<uint32_t>(Services.size());
  std::memcpy(Out.data(), &Count, 4);
  for (const auto& S : Services) {
    auto Put = [&](const void* P, size_t N) {
      const auto* B = static_cast<const uint8_t*>(P);
      Out.insert(Out.end(), B, B + N);
    };
    Put(&S.Handle, 4);
    Put(&S.Channel, 1);
    Put(S.UUID.data(), 16);
    uint32_t Length = static_cast<uint32_t>(S.Name.size());
    Put(&Length, 4);
    Put(S.Name.data(), S.Name.size());
  }
  return Out;
}

struct TDecoded {
  uint32_t Handle;
  uint8_t Channel;
  TozrWorldUUID UUID;
  std::string Name;
};

std::optional<std::vector<TDecoded>> DecodeResult(const uint8_t* Data, size_t Size) {
  size_t At = 0;
  auto Take = [&](void* P, size_t N) {
    if (Size - At < N) return false;
    std::memcpy(P, Data + At, N);
    At += N;
    return true;
  };
  uint32_t Count;
  if (!Data || !Take(&Count, 4)) return std::nullopt;
  std::vector<TDecoded> Out;
  for (uint32_t I = 0; I < Count; ++I) {
    TDecoded D;
    uint32_t Length;
    if (!Take(&D.Handle, 4) || !Take(&D.Channel, 1) || !Take(D.UUID.data(), 16) || !Take(&Length, 4) ||
        Size - At < Length)
      return std::nullopt;
    D.Name.assign(reinterpret_cast<const char*>(Data + At), Length);
    At += Length;
    Out.push_back(std::move(D));
  }
  return Out;
}

// One block: the count, the records, then what each points to (its class
// list, its protocol list with the L2CAP, RFCOMM and OBEX entries, its name).
void* BuildAnalysed(const std::vector<TDecoded>& Services) {
  constexpr size_t kClassList = 4 + sizeof(BTUUIDINFO);
  constexpr size_t kProtocolList = 4 + 3 * sizeof(void*);
  constexpr size_t kEntries = 3 * sizeof(BTPROTOCOLENTRY);
  size_t Size = 4 + Services.size() * sizeof(BTANALYZEDATTR2);
  for (const auto& S : Services) Size += kClassList + kProtocolList + kEntries + S.Name.size() + 1;
  auto* Block = static_cast<uint8_t*>(Allocate(static_cast<uint32_t>(Size)));
  if (!Block) return nullptr;
  uint32_t Count = static_cast<uint32_t>(Services.size());
  std::memcpy(Block, &Count, 4);
  uint8_t* Extra = Block + 4 + Services.size() * sizeof(BTANALYZEDATTR2);
  for (size_t I = 0; I < Services.size(); ++I) {
    const TDecoded& S = Services[I];
    BTANALYZEDATTR2 R{};
    R.Size = sizeof R;
    R.Flags0 = BT_HAS_HANDLE | BT_HAS_CLASSES | BT_HAS_PROTOCOLS;
    R.Flags1 = S.Name.empty() ? 0 : BT_HAS_NAME;
    R.Handle = S.Handle;
    // The class list: one 128-bit entry, or 16-bit for a UUID on the base.
    uint32_t One = 1;
    std::memcpy(Extra, &One, 4);
    BTUUIDINFO Info{};
    Info.SizeInBits = WorldUUIDShort(S.UUID) ? 16 : 128;
    std::memcpy(Info.UUID, S.UUID.data(), 16);
    std::memcpy(Extra + 4, &Info, sizeof Info);
    R.ClassIDList = Extra;
    Extra += kClassList;
    // The protocol list and its entries.
    uint8_t* List = Extra;
    uint8_t* Entries = Extra + kProtocolList;
    uint32_t Three = 3;
    std::memcpy(List, &Three, 4);
    const BTPROTOCOLENTRY E[3] = {{kL2CAP, 0, {0, 0}}, {kRFCOMM, 1, {S.Channel, 0}}, {kOBEX, 0, {0, 0}}};
    for (int K = 0; K < 3; ++K) {
      uint8_t* At = Entries + K * sizeof(BTPROTOCOLENTRY);
      std::memcpy(At, &E[K], sizeof E[K]);
      std::memcpy(List + 4 + K * sizeof(void*), &At, sizeof At);
    }
    R.ProtocolLists = List;
    Extra += kProtocolList + kEntries;
    // The name, zero-terminated; its length counts the terminator too, as the stack's does.
    if (!S.Name.empty()) {
      std::memcpy(Extra, S.Name.data(), S.Name.size());
      Extra[S.Name.size()] = 0;
      R.Name = Extra;
      R.NameLength = static_cast<uint32_t>(S.Name.size() + 1);
    }
    Extra += S.Name.size() + 1;
    std::memcpy(Block + 4 + I * sizeof R, &R, sizeof R);
  }
  return Block;
}

// ---- COM ports ----

// "COM<n>" with n from 1 to 255; 0 for anything else.
uint32_t PortNumber(const char* Name) {
  if (!Name || std::strncmp(Name, "COM", 3) != 0) return 0;
  const char* Digits = Name + 3;
  if (!*Digits || std::strlen(Digits) > 3) return 0;
  uint32_t N = 0;
  for (const char* C = Digits; *C; ++C) {
    if (*C < '0' || *C > '9') return 0;
    N = N * 10 + static_cast<uint32_t>(*C - '0');
  }
  return N >= 1 && N <= 255 ? N : 0;
}

// The core reports a link that ended by itself: the port's watcher hears of it.
void PortLost(uint32_t Handle) {
  std::lock_guard Guard(S().Lock);
  for (auto& [Name, P] : S().Ports) {
    if (P.Handle != Handle) continue;
    P.Lost = true;
    if (P.WatchWindow != NullWindow && !S().Silent) PostMessage(P.WatchWindow, P.WatchMsg, BT_COMM_LINK_LOST, 0);
  }
}

}  // namespace

// ---- Interface and local device ----------------------------------------------------------

OZR_STANDIN_EXPORT BT_BOOL BtOpenAPI(HWND Window, const char* ApplicationName, BT_STATUS* Status) {
  if (Refuses("BtOpenAPI") || !IsWindow(Window) || !ApplicationName || !*ApplicationName) return 0;
  std::lock_guard Guard(S().Lock);
  ++S().OpenInterfaces;
  S().OpenedWith = Window;
  if (Status) *Status = 0;
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtCloseAPI(BT_STATUS* Status) {
  std::shared_ptr<TRequest> Inquiry;
  {
    std::lock_guard Guard(S().Lock);
    if (S().OpenInterfaces == 0) return 0;
    --S().OpenInterfaces;
    S().ClosedWithWindow = IsWindow(S().OpenedWith);
    S().StateWindows.clear();
  }
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtNotifyEvent(uint32_t Mask, BT_STATUS* Status, HWND Window, UINT Msg) {
  if (Refuses("BtNotifyEvent")) return 0;
  std::lock_guard Guard(S().Lock);
  auto& W = S().StateWindows;
  W.erase(std::remove_if(W.begin(), W.end(), [&](const auto& E) { return E.first == Window; }), W.end());
  if (Mask == 0) return 1;
  if (!IsWindow(Window)) return 0;
  if (Mask & BT_EVENT_STACK_STATE) W.emplace_back(Window, Msg);
  // The COM readiness mask needs no report on this system: the library
  // goes on by itself.
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtGetLocalInfo2(uint8_t* Info, BT_STATUS* Status) {
  auto Radios = World().Radios(Stack);
  if (!Info || Radios.empty()) return 0;
  std::memcpy(Info, Radios[0].Address.data(), BT_ADDRESS_SIZE);
  return 1;
}

// ---- Remote devices -----------------------------------------------------------------------

OZR_STANDIN_EXPORT BT_BOOL BtGetRemoteName(const uint8_t* Address, uint8_t* Name, BT_STATUS* Status) {
  if (!Address || !Name || !RadioReady()) return 0;
  auto D = World().Device(ToWorld(Address));
  if (!D) return 0;
  CopyText(D->Name, Name, BT_NAME_SIZE);
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtGetRemoteDeviceList2(uint32_t Mask, const uint8_t* Param, uint32_t* Count, void** List,
                                                  BT_STATUS* Status) {
  if (!Count || !List || !RadioReady() || Refuses("BtGetRemoteDeviceList2")) return 0;
  std::vector<TozrWorldDevice> Found;
  for (auto& D : World().Devices())
    if (!(Mask & BT_LIST_PAIRED) || D.Paired) Found.push_back(D);
  auto* Block = static_cast<uint8_t*>(Allocate(static_cast<uint32_t>(Found.size() * BT_DEVICE_ENTRY_SIZE)));
  if (!Block) return 0;
  for (size_t I = 0; I < Found.size(); ++I) {
    BTDEVINFO Info{};
    Info.Valid = 1;
    std::memcpy(Info.Address, Found[I].Address.data(), BT_ADDRESS_SIZE);
    CopyText(Found[I].Name, Info.Name, sizeof Info.Name);
    Info.Paired = Found[I].Paired;
    std::memcpy(Block + I * BT_DEVICE_ENTRY_SIZE, &Info, sizeof Info);
  }
  *Count = static_cast<uint32_t>(Found.size());
  *List = Block;
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtDiscoverRemoteDevice2(void** List, uint32_t, BT_STATUS* Status, HWND Window, UINT Msg,
                                                   LPARAM) {
  if (!List || !IsWindow(Window) || !RadioReady()) return 0;
  auto R = NewRequest(Window, Msg);
  {
    std::lock_guard Guard(S().Lock);
    if (S().Inquiry && !S().Inquiry->Ended) return 0;  // one inquiry at a time
    S().Inquiry = R;
    S().InquiryList = List;
  }
  std::thread([R] {
    // However long an inquiry was asked for, it lasts as long as the world says.
    auto Found = World().Inquiry(Stack);
    std::lock_guard Guard(S().Lock);
    if (R->Ended || S().Silent) return;
    if (!Found) {
      PostMessage(R->Window, R->Msg, BT_DISCOVERY_FAILED, 0);
    } else {
      auto* Block = static_cast<uint8_t*>(
          Allocate(static_cast<uint32_t>(BT_DISCOVERY_ENTRIES_OFFSET + Found->size() * BT_DEVICE_ENTRY_SIZE)));
      if (!Block) {
        PostMessage(R->Window, R->Msg, BT_DISCOVERY_FAILED, 0);
      } else {
        uint32_t Count = static_cast<uint32_t>(Found->size());
        std::memcpy(Block, &Count, 4);
        for (size_t I = 0; I < Found->size(); ++I) {
          BTDEVINFO Info{};
          Info.Valid = 1;
          std::memcpy(Info.Address, (*Found)[I].data(), BT_ADDRESS_SIZE);
          std::memcpy(Block + BT_DISCOVERY_ENTRIES_OFFSET + I * BT_DEVICE_ENTRY_SIZE, &Info, sizeof Info);
        }
        *S().InquiryList = Block;
      }
    }
    PostMessage(R->Window, R->Msg, BT_DISCOVERY_END, 0);
    R->Ended = true;
  }).detach();
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtCancelDiscoverRemoteDevice(BT_STATUS* Status) {
  std::lock_guard Guard(S().Lock);
  auto R = S().Inquiry;
  if (!R || R->Ended) return 0;
  R->Ended = true;
  if (!S().Silent) {
    PostMessage(R->Window, R->Msg, BT_DISCOVERY_FAILED, 0);
    PostMessage(R->Window, R->Msg, BT_DISCOVERY_END, 0);
  }
  return 1;
}

// ---- Pairing -------------------------------------------------------------------------------

OZR_STANDIN_EXPORT BT_BOOL BtDeleteLinkKey(const void* List, BT_STATUS* Status) {
  if (!List) return 0;
  BTLINKKEYLIST1 Keys;
  std::memcpy(&Keys, List, sizeof Keys);
  if (Keys.Count != 1) return 0;
  auto D = World().Device(ToWorld(Keys.Address));
  if (!D) return 0;
  World().SetPaired(WorldAddressText(D->Address), false);
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtSetAutoReplyPinCode(const uint8_t* Address, const char* PIN, uint32_t Length,
                                                 BT_STATUS* Status) {
  if (!Address || (!PIN && Length) || Length > 16) return 0;
  std::lock_guard Guard(S().Lock);
  S().AutoReplyPins[ToWorld(Address)] = std::string(PIN ? PIN : "", Length);
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtClearAutoReplyPinCode(const uint8_t* Address, BT_STATUS* Status) {
  if (!Address) return 0;
  std::lock_guard Guard(S().Lock);
  return S().AutoReplyPins.erase(ToWorld(Address)) ? 1 : 0;
}

OZR_STANDIN_EXPORT BT_BOOL BtSetIOCapabilityResponse(const uint8_t* Address, uint32_t, uint32_t, uint32_t,
                                                     BT_STATUS* Status) {
  return Address ? 1 : 0;
}

OZR_STANDIN_EXPORT BT_BOOL BtClearIOCapabilityResponse(const uint8_t* Address, BT_STATUS* Status) {
  return Address ? 1 : 0;
}

// A link to the device that pairs on the way, answering the phone's PIN
// question with the auto-reply PIN.
OZR_STANDIN_EXPORT BT_BOOL BtConnect(const uint8_t* Address, uint32_t, uint32_t, uint16_t* Handle, uint8_t* Params,
                                     uint32_t, BT_STATUS* Status, HWND Window, UINT Msg, uintptr_t, uintptr_t,
                                     uintptr_t, uintptr_t) {
  if (!Address || !Handle || !Params || !IsWindow(Window) || !RadioReady()) return 0;
  const TozrWorldAddress Peer = ToWorld(Address);
  auto R = NewRequest(Window, Msg);
  std::optional<std::string> Pin;
  {
    std::lock_guard Guard(S().Lock);
    *Handle = NewHandle();
    S().Connections[*Handle] = R;
    auto It = S().AutoReplyPins.find(Peer);
    if (It != S().AutoReplyPins.end()) Pin = It->second;
  }
  std::thread([R, Peer, Pin] {
    const bool Ok = Paired(World().Pair(Stack, Peer, Pin));
    Report(R, {Ok ? BT_CONNECT_SUCCEEDED : BT_CONNECT_FAILED, BT_CONNECT_END});
  }).detach();
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtDisconnect(uint16_t Handle, BT_STATUS* Status) {
  std::lock_guard Guard(S().Lock);
  auto It = S().Connections.find(Handle);
  if (It == S().Connections.end()) return 0;
  End(It->second);
  S().Connections.erase(It);
  return 1;
}

// ---- Service discovery ---------------------------------------------------------------------

OZR_STANDIN_EXPORT BT_BOOL BtMakeServiceSearchPattern2(const void* UUIDList, uint32_t* PatternSize, void** Pattern,
                                                       BT_STATUS* Status) {
  if (!UUIDList || !PatternSize || !Pattern) return 0;
  BTUUIDLIST1 List;
  std::memcpy(&List, UUIDList, sizeof List);
  if (List.Count != 1 || List.Entries[0].SizeInBits != 128) return 0;
  void* Block = Allocate(16);
  if (!Block) return 0;
  std::memcpy(Block, List.Entries[0].UUID, 16);
  *PatternSize = 16;
  *Pattern = Block;
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtMakeAttributeIDList2(uint32_t Mask, uint32_t* ListSize, void** List, BT_STATUS* Status) {
  if (!ListSize || !List) return 0;
  void* Block = Allocate(4);
  if (!Block) return 0;
  std::memcpy(Block, &Mask, 4);
  *ListSize = 4;
  *List = Block;
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtConnectSDP(const uint8_t* Address, uint16_t* Handle, BT_STATUS* Status, HWND Window,
                                        UINT Msg, LPARAM) {
  if (!Address || !Handle || !IsWindow(Window) || !RadioReady()) return 0;
  const TozrWorldAddress Peer = ToWorld(Address);
  auto R = NewRequest(Window, Msg);
  {
    std::lock_guard Guard(S().Lock);
    *Handle = NewHandle();
    S().SDP[*Handle] = TSDP{Peer, R, nullptr};
  }
  std::thread([R, Peer] {
    auto D = World().Device(Peer);
    // A phone that wants a PIN shows its records only to a bonded computer, unless the world says otherwise.
    const bool Ok = RadioReady() && D && D->InRange &&
                    (D->PinKind == TozrWorldPin::wpNone || D->Paired || D->ShowsServicesUnpaired);
    if (Ok)
      Report(R, {BT_SDP_CONNECT_END});
    else
      Report(R, {BT_SDP_CONNECT_FAILED, BT_SDP_CONNECT_END});
  }).detach();
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtDisconnectSDP(uint16_t Handle, BT_STATUS* Status) {
  std::lock_guard Guard(S().Lock);
  auto It = S().SDP.find(Handle);
  if (It == S().SDP.end()) return 0;
  End(It->second.Connect);
  End(It->second.Search);
  S().SDP.erase(It);
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtServiceSearchAttribute2(uint16_t Handle, uint32_t PatternSize, const void* Pattern,
                                                     uint32_t AttributesSize, const void* Attributes, void** Result,
                                                     BT_STATUS* Status, HWND Window, UINT Msg, LPARAM) {
  if (!Pattern || PatternSize != 16 || BlockSize(Pattern) != 16 || !Attributes || !Result || !IsWindow(Window))
    return 0;
  TozrWorldUUID UUID;
  std::memcpy(UUID.data(), Pattern, 16);
  auto R = NewRequest(Window, Msg);
  TozrWorldAddress Peer;
  {
    std::lock_guard Guard(S().Lock);
    auto It = S().SDP.find(Handle);
    if (It == S().SDP.end() || (It->second.Search && !It->second.Search->Ended)) return 0;
    It->second.Search = R;
    Peer = It->second.Address;
  }
  std::thread([R, Peer, UUID, Result] {
    // The L2CAP UUID occurs in every record, so it finds them all.
    auto Found = World().Services(Stack, Peer, UUID);
    std::lock_guard Guard(S().Lock);
    if (R->Ended || S().Silent) return;
    if (!Found) {
      PostMessage(R->Window, R->Msg, BT_SDP_SEARCH_FAILED, 0);
    } else {
      std::vector<uint8_t> Bytes = EncodeResult(*Found);
      void* Block = Allocate(static_cast<uint32_t>(Bytes.size()));
      if (Block) {
        std::memcpy(Block, Bytes.data(), Bytes.size());
        *Result = Block;
      } else {
        PostMessage(R->Window, R->Msg, BT_SDP_SEARCH_FAILED, 0);
      }
    }
    PostMessage(R->Window, R->Msg, BT_SDP_SEARCH_END, 0);
    R->Ended = true;
  }).detach();
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtAnalyzeServiceAttributeLists2(uint32_t, const void* Result, void** Analysed,
                                                           BT_STATUS* Status) {
  if (!Result || !Analysed) return 0;
  auto Services = DecodeResult(static_cast<const uint8_t*>(Result), BlockSize(Result));
  if (!Services) return 0;
  *Analysed = BuildAnalysed(*Services);
  return *Analysed ? 1 : 0;
}

OZR_STANDIN_EXPORT BT_BOOL BtFreePBTANALYZEDATTRLIST2(void** Analysed, BT_STATUS* Status) {
  if (!Analysed) return 0;
  Release(*Analysed);
  *Analysed = nullptr;
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtAnalyzeProtocolParameter2(const void* Entry, uint8_t* Result, BT_STATUS* Status) {
  if (!Entry || !Result) return 0;
  BTPROTOCOLPARAM2 Block;
  std::memcpy(&Block, Result, sizeof Block);
  if (Block.Size != sizeof Block) return 0;
  BTPROTOCOLENTRY E;
  std::memcpy(&E, Entry, sizeof E);
  if (E.Protocol == kRFCOMM && E.Count >= 1 && E.Parameters[0] >= 1 && E.Parameters[0] <= 30) {
    Block.Flags |= BT_PROTOCOL_HAS_CHANNEL;
    Block.Channel = static_cast<uint8_t>(E.Parameters[0]);
  }
  std::memcpy(Result, &Block, sizeof Block);
  return 1;
}

// ---- Serial ports --------------------------------------------------------------------------

// A port above the computer's own ones (which the library tries first), free in the process.
OZR_STANDIN_EXPORT BT_BOOL BtCreateCOMM(const char* Port, uint32_t, uint32_t, BT_STATUS* Status) {
  const uint32_t Number = PortNumber(Port);
  if (Number < kFirstVirtualComPort) return 0;
  {
    std::lock_guard Guard(S().Lock);
    if (S().PortsBusy || S().Ports.count(Port)) return 0;
  }
  uint32_t Handle = 0;
  if (!Ports().Create(Number, Handle)) return 0;
  std::lock_guard Guard(S().Lock);
  TPort P;
  P.Number = Number;
  P.Handle = Handle;
  S().Ports[Port] = P;
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtConnectCOMM2(const char* Port, const uint8_t* Address, uint8_t Channel, uint32_t,
                                          uint16_t* Handle, uint32_t Security, BT_STATUS* Status, HWND Window,
                                          UINT Msg, LPARAM) {
  if (!Port || !Address || !Handle || !IsWindow(Window) || !RadioReady() || Channel < 1 || Channel > 30) return 0;
  const TozrWorldAddress Peer = ToWorld(Address);
  auto R = NewRequest(Window, Msg);
  uint32_t PortHandle;
  {
    std::lock_guard Guard(S().Lock);
    auto It = S().Ports.find(Port);
    if (It == S().Ports.end() || !It->second.Handle || (It->second.Connect && !It->second.Connect->Ended)) return 0;
    It->second.Connect = R;
    It->second.Lost = false;
    PortHandle = It->second.Handle;
    *Handle = NewHandle();
  }
  std::thread([R, Peer, Channel, Security, PortHandle] {
    // An authenticated link needs the bond the library made first.
    auto D = World().Device(Peer);
    bool Ok = D && (!(Security & BT_COMM_AUTHENTICATE) || D->Paired || D->PinKind == TozrWorldPin::wpNone);
    if (Ok) {
      auto Opened = Ports().Attach(
          PortHandle,
          [&](int FarEnd) { return World().OpenLink(Stack, Peer, Channel, TozrWorldUUID{}, FarEnd); }, PortLost);
      Ok = Opened == TozrWorldLinkResult::lrOpen;
    }
    if (Ok)
      Report(R, {BT_COMM_END});
    else
      Report(R, {BT_COMM_REFUSED, BT_COMM_END});
  }).detach();
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtNotifyCOMM(const char* Port, uint32_t Mode, const uint8_t* Address, uint16_t Handle,
                                        BT_STATUS* Status, HWND Window, UINT Msg, LPARAM) {
  if (!Port) return 0;
  std::lock_guard Guard(S().Lock);
  auto It = S().Ports.find(Port);
  if (It == S().Ports.end()) return 0;
  TPort& P = It->second;
  if (Mode == BT_COMM_UNWATCH) {
    P.WatchWindow = NullWindow;
    return 1;
  }
  if (Mode != BT_COMM_WATCH || !IsWindow(Window)) return 0;
  P.WatchWindow = Window;
  P.WatchMsg = Msg;
  // A link that ended before the watch began is reported at once.
  if (P.Lost && !S().Silent) PostMessage(Window, Msg, BT_COMM_LINK_LOST, 0);
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtDisconnectCOMM(const char* Port, BT_STATUS* Status) {
  if (!Port) return 0;
  uint32_t Handle = 0;
  uint32_t Number = 0;
  {
    std::lock_guard Guard(S().Lock);
    auto It = S().Ports.find(Port);
    if (It == S().Ports.end()) return 0;
    End(It->second.Connect);
    It->second.WatchWindow = NullWindow;
    Handle = It->second.Handle;
    Number = It->second.Number;
  }
  // The link goes; the port stays, unlinked, until it is destroyed.
  if (Handle) Ports().Close(Handle);
  uint32_t Fresh = 0;
  const bool Made = Ports().Create(Number, Fresh);
  std::lock_guard Guard(S().Lock);
  if (auto It = S().Ports.find(Port); It != S().Ports.end()) It->second.Handle = Made ? Fresh : 0;
  return 1;
}

OZR_STANDIN_EXPORT BT_BOOL BtDestroyCOMM(const char* Port, BT_STATUS* Status) {
  if (!Port) return 0;
  uint32_t Handle = 0;
  {
    std::lock_guard Guard(S().Lock);
    auto It = S().Ports.find(Port);
    if (It == S().Ports.end()) return 0;
    End(It->second.Connect);
    Handle = It->second.Handle;
    S().Ports.erase(It);
  }
  if (Handle) Ports().Close(Handle);
  return 1;
}

// ---- Memory --------------------------------------------------------------------------------

OZR_STANDIN_EXPORT void* BtMemAlloc(uint32_t Size) { return Allocate(Size); }
OZR_STANDIN_EXPORT void* BtMemReAlloc(void* Block, uint32_t Size) {
  void* Fresh = Allocate(Size);
  if (!Fresh) return nullptr;
  if (Block) std::memcpy(Fresh, Block, std::min(Size, BlockSize(Block)));
  Release(Block);
  return Fresh;
}
OZR_STANDIN_EXPORT uint32_t BtMemSize(const void* Block) { return BlockSize(Block); }
OZR_STANDIN_EXPORT void BtMemFree(void* Block) { Release(Block); }

// ---- What this computer's stand-in does not offer -----------------------------------------

// The entry points the library never calls answer failure.
#define OZR_TB_STUB_USED(Name)
#define OZR_TB_STUB_UNUSED(Name) \
  OZR_STANDIN_EXPORT BT_BOOL Name() { return 0; }
#define OZR_TB_STUB(Name, Kind, Params) OZR_TB_STUB_##Kind(Name)
OZR_TOSHIBA_ENTRY_POINTS(OZR_TB_STUB)
#undef OZR_TB_STUB

// Every export has exactly the signature the library's table expects.
#define OZR_CHECK_SIGNATURE(Name, Kind, Params) static_assert(std::is_same_v<decltype(&::Name), PFN_##Name>);
#define OZR_CHECK_MEMORY_SIGNATURE(Name, Result, Params) OZR_CHECK_SIGNATURE(Name, , Params)
OZR_TOSHIBA_ENTRY_POINTS(OZR_CHECK_SIGNATURE)
OZR_TOSHIBA_MEMORY_POINTS(OZR_CHECK_MEMORY_SIGNATURE)
#undef OZR_CHECK_SIGNATURE

// ---- Controls for tests --------------------------------------------------------------------

OZR_STANDIN_EXPORT void OzrToshibaStandinRefuse(const char* EntryPoint) {
  std::lock_guard Guard(S().Lock);
  if (EntryPoint)
    S().Refused.insert(EntryPoint);
  else
    S().Refused.clear();
}

OZR_STANDIN_EXPORT void OzrToshibaStandinSilent(int Silent) {
  std::lock_guard Guard(S().Lock);
  S().Silent = Silent != 0;
}

OZR_STANDIN_EXPORT void OzrToshibaStandinPortsBusy(int Busy) {
  std::lock_guard Guard(S().Lock);
  S().PortsBusy = Busy != 0;
}

OZR_STANDIN_EXPORT void OzrToshibaStandinReportState(int Available) { ReportState(Available != 0); }

OZR_STANDIN_EXPORT int OzrToshibaStandinOpenInterfaces() {
  std::lock_guard Guard(S().Lock);
  return S().OpenInterfaces;
}

OZR_STANDIN_EXPORT int OzrToshibaStandinClosedWithWindow() {
  std::lock_guard Guard(S().Lock);
  return S().ClosedWithWindow;
}

OZR_STANDIN_EXPORT int OzrToshibaStandinLiveBlocks() {
  std::lock_guard Guard(Memory().Lock);
  return static_cast<int>(Memory().Blocks.size());
}

OZR_STANDIN_EXPORT int OzrToshibaStandinPorts() {
  std::lock_guard Guard(S().Lock);
  return static_cast<int>(S().Ports.size());
}
