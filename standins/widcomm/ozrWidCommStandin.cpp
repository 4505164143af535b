// The WidComm stand-in's bridge ("ozr2wbt.dll"): the WD_ entry points over
// the simulated world, through the radios of the stack "widcomm".
//
// Reports go to the windows the library hands in (ozrWidCommABI.h). Those
// that carry data (found devices, received bytes, PIN requests) are sent, so
// the data lives while the receiver handles it; the connect result is sent
// too, so that no received bytes overtake it. Each open client has a reader
// thread (it makes the link, reports the result, then reports what arrives)
// and a writer thread that takes what WD_WriteRfCommClient queued: a write
// never waits for the reader, which may itself wait for the writer's thread.
// Closing or destroying a client never waits for its threads either; they
// end on their own and report nothing more.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ozrErrors.h"
#include "ozrTypes.h"
#include "ozrWidCommABI.h"
#include "ozrWorld.h"

#define OZR_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ozr;
using namespace ozr::wd;

namespace {

constexpr const char* Stack = "widcomm";
constexpr uint32_t PhoneClassOfDevice = 0x5A020C;  // a smartphone offering object transfer
// The link's own buffer: any OBEX packet fits whole.
constexpr int kLinkBufferBytes = 4 * 1024 * 1024;
constexpr size_t kReadChunk = 64 * 1024;

TozrWorld& World() { return TozrWorld::Instance(); }

TozrWorldAddress ToWorld(const uint8_t* Address) {
  TozrWorldAddress A{};
  std::memcpy(A.data(), Address, A.size());
  return A;
}

TozrWorldUUID FromGuid(const WD_GUID& G) {
  TozrWorldUUID U{};
  for (int I = 0; I < 4; ++I) U[I] = static_cast<uint8_t>(G.Data1 >> (24 - 8 * I));
  U[4] = static_cast<uint8_t>(G.Data2 >> 8);
  U[5] = static_cast<uint8_t>(G.Data2);
  U[6] = static_cast<uint8_t>(G.Data3 >> 8);
  U[7] = static_cast<uint8_t>(G.Data3);
  std::memcpy(&U[8], G.Data4, 8);
  return U;
}

WD_GUID ToGuid(const TozrWorldUUID& U) {
  WD_GUID G{};
  G.Data1 = static_cast<uint32_t>(U[0]) << 24 | U[1] << 16 | U[2] << 8 | U[3];
  G.Data2 = static_cast<uint16_t>(U[4] << 8 | U[5]);
  G.Data3 = static_cast<uint16_t>(U[6] << 8 | U[7]);
  std::memcpy(G.Data4, &U[8], 8);
  return G;
}

bool RadioReady() { return !World().Radios(Stack).empty(); }

// Text into a fixed buffer of Size bytes: cut to Size - 1 bytes, zero-filled after.
void CopyText(const std::string& Text, uint8_t* Buffer, size_t Size) {
  std::memset(Buffer, 0, Size);
  std::memcpy(Buffer, Text.data(), std::min(Text.size(), Size - 1));
}

struct TClient {
  HWND Window = NullWindow;
  std::mutex Lock;  // guards everything below
  std::condition_variable Changed;
  bool Opened = false;
  bool Closed = false;     // closed or destroyed: nothing more is reported
  bool LinkUp = false;     // the link was made and has not ended
  bool LinkEnded = false;  // it was made and has ended (the closure report follows)
  int Fd = -1;
  std::deque<std::vector<uint8_t>> Outgoing;

  ~TClient() {
    if (Fd >= 0) ::close(Fd);
  }
};

// The bridge's state. Never destroyed: client threads may outlive any static
// destructor, as a driver's threads outlive the programs that use it.
struct TBridge {
  std::mutex Lock;  // guards everything below
  HWND APIWindow = NullWindow;
  HWND AuthWindow = NullWindow;
  std::map<WD_HANDLE, std::shared_ptr<TClient>> Clients;
  WD_HANDLE NextHandle = 0x1000;  // handles are never reused
  // The running inquiry's number and its window; Terminate forgets the window.
  uint64_t Inquiry = 0;
  HWND InquiryWindow = NullWindow;
};

TBridge& B() {
  static TBridge* Bridge = new TBridge;
  return *Bridge;
}

std::shared_ptr<TClient> FindClient(WD_HANDLE Handle) {
  std::lock_guard Guard(B().Lock);
  auto It = B().Clients.find(Handle);
  return It == B().Clients.end() ? nullptr : It->second;
}

// The stack's state goes to the API manager: usable while a radio of it is attached.
void ReportRadio(const TozrWorldRadio&, bool) {
  HWND Window;
  {
    std::lock_guard Guard(B().Lock);
    Window = B().APIWindow;
  }
  if (Window != NullWindow) PostMessage(Window, WM_OZR_STACK_CHANGED, static_cast<WPARAM>(baWidComm) + 1, RadioReady() ? 1 : 0);
}

// The library is never unloaded, so this lasts.
const int gRadioListener = World().Subscribe(Stack, ReportRadio);

// Asks the PIN handler for the device's PIN; nullopt without a handler or
// when it refused.
std::optional<std::string> AskPin(const TozrWorldAddress& Address) {
  HWND Window;
  {
    std::lock_guard Guard(B().Lock);
    Window = B().AuthWindow;
  }
  if (Window == NullWindow) return std::nullopt;
  WD_PIN_REQUEST Request{};
  std::memcpy(Request.Address, Address.data(), WD_ADDRESS_SIZE);
  SendMessage(Window, WM_OZR_WIDCOMM_PIN_REQUEST, 0, reinterpret_cast<LPARAM>(&Request));
  if (Request.PINLength == 0 || Request.PINLength > WD_PIN_SIZE) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(Request.PIN), Request.PINLength);
}

// Pairs with a device that asks a PIN by asking the PIN handler, as the stack
// does when a search or a link needs a bond. The world's result.
TozrWorldPairResult PairThroughHandler(const TozrWorldAddress& Address) {
  TozrWorldPairResult Result = World().Pair(Stack, Address, std::nullopt);
  if (Result != TozrWorldPairResult::prWrongPin) return Result;
  std::optional<std::string> Pin = AskPin(Address);
  if (!Pin) return TozrWorldPairResult::prCancelled;
  return World().Pair(Stack, Address, *Pin);
}

bool Paired(TozrWorldPairResult Result) {
  return Result == TozrWorldPairResult::prPaired || Result == TozrWorldPairResult::prAlreadyPaired;
}

WD_RESULT LinkResult(TozrWorldLinkResult Result) {
  switch (Result) {
    case TozrWorldLinkResult::lrOpen: return OZR_ERROR_NONE;
    case TozrWorldLinkResult::lrNoRadio: return OZR_ERROR_UNABLE_CONNECT;
    case TozrWorldLinkResult::lrUnreachable: return OZR_ERROR_TIMEOUT;
    case TozrWorldLinkResult::lrNoService: return OZR_ERROR_SERVICE_NOT_FOUND;
    case TozrWorldLinkResult::lrRefused: return OZR_ERROR_CONNECTION_REJECTED;
    case TozrWorldLinkResult::lrFailed: return OZR_ERROR_UNABLE_CONNECT;
  }
  return OZR_ERROR_UNABLE_CONNECT;
}

// Makes the link: 0 with the near end in Near, or the open's error code.
WD_RESULT MakeLink(const TozrWorldAddress& Peer, uint8_t Channel, const TozrWorldUUID& UUID, bool Authenticate,
                   int& Near) {
  if (!RadioReady()) return OZR_ERROR_UNABLE_CONNECT;
  auto Device = World().Device(Peer);
  if (!Device || !Device->InRange) return OZR_ERROR_TIMEOUT;
  if (Authenticate && !Device->Paired) {
    switch (PairThroughHandler(Peer)) {
      case TozrWorldPairResult::prPaired:
      case TozrWorldPairResult::prAlreadyPaired: break;
      case TozrWorldPairResult::prUnreachable: return OZR_ERROR_TIMEOUT;
      case TozrWorldPairResult::prRefused: return OZR_ERROR_ACCESS_DENIED;
      default: return OZR_ERROR_AUTHENTICATION_FAILED;
    }
  }
  int Pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return OZR_ERROR_RESOURCES;
  for (int Fd : Pair) ::setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &kLinkBufferBytes, sizeof kLinkBufferBytes);
  WD_RESULT Result = LinkResult(World().OpenLink(Stack, Peer, Channel, UUID, Pair[1]));
  if (Result != OZR_ERROR_NONE) {
    ::close(Pair[0]);
    return Result;
  }
  Near = Pair[0];
  return OZR_ERROR_NONE;
}

// Sends a report to the client's window unless the client was closed meanwhile.
void Report(TClient& C, UINT Msg, WPARAM WParam, LPARAM LParam) {
  {
    std::lock_guard Guard(C.Lock);
    if (C.Closed) return;
  }
  SendMessage(C.Window, Msg, WParam, LParam);
}

void RunWriter(std::shared_ptr<TClient> C) {
  std::unique_lock Guard(C->Lock);
  for (;;) {
    C->Changed.wait(Guard, [&] { return C->Closed || !C->Outgoing.empty(); });
    if (C->Closed) return;
    std::vector<uint8_t> Data = std::move(C->Outgoing.front());
    C->Outgoing.pop_front();
    int Fd = C->Fd;
    Guard.unlock();
    size_t Sent = 0;
    while (Sent < Data.size()) {
      ssize_t N = ::send(Fd, Data.data() + Sent, Data.size() - Sent, MSG_NOSIGNAL);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
      Sent += static_cast<size_t>(N);
    }
    Guard.lock();
    if (Sent < Data.size()) C->Outgoing.clear();  // the link ended; its closure is reported
  }
}

void RunClient(std::shared_ptr<TClient> C, TozrWorldAddress Peer, uint8_t Channel, TozrWorldUUID UUID,
               bool Authenticate) {
  int Near = -1;
  WD_RESULT Result = MakeLink(Peer, Channel, UUID, Authenticate, Near);
  {
    std::lock_guard Guard(C->Lock);
    if (Result == OZR_ERROR_NONE) {
      C->Fd = Near;
      if (C->Closed) ::shutdown(Near, SHUT_RDWR);
      else C->LinkUp = true;
    }
  }
  Report(*C, WM_OZR_CONNECT_RESULT, static_cast<WPARAM>(Result), 0);
  if (Result != OZR_ERROR_NONE) return;
  std::thread(RunWriter, C).detach();
  std::vector<uint8_t> Buffer(kReadChunk);
  for (;;) {
    ssize_t N = ::recv(Near, Buffer.data(), Buffer.size(), 0);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Report(*C, WM_OZR_WIDCOMM_DATA, reinterpret_cast<WPARAM>(Buffer.data()), static_cast<LPARAM>(N));
  }
  std::lock_guard Guard(C->Lock);
  C->LinkUp = false;
  C->LinkEnded = true;
  if (!C->Closed) PostMessage(C->Window, WM_OZR_WIDCOMM_CLOSED, 0, 0);
}

void CloseClient(TClient& C) {
  std::lock_guard Guard(C.Lock);
  if (C.Closed) return;
  C.Closed = true;
  C.LinkUp = false;
  if (C.Fd >= 0) ::shutdown(C.Fd, SHUT_RDWR);
  C.Changed.notify_all();
}

}  // namespace

// ---- The bridge and the stack ----------------------------------------------------------

OZR_STANDIN_EXPORT WD_BOOL WD_Init(HWND APIWindow, const char16_t* LibraryVersion) {
  if (!LibraryVersion) return 0;
  std::lock_guard Guard(B().Lock);
  B().APIWindow = APIWindow;
  return WD_TRUE;
}

OZR_STANDIN_EXPORT WD_BOOL WD_Uninit() {
  std::lock_guard Guard(B().Lock);
  B().APIWindow = NullWindow;
  return WD_TRUE;
}

OZR_STANDIN_EXPORT WD_BOOL WD_IsDeviceReady() { return RadioReady() ? WD_TRUE : 0; }

OZR_STANDIN_EXPORT WD_BOOL WD_GetLocalDeviceVersionInfo(WD_VERSION_INFO* Info) {
  if (!Info || !RadioReady()) return 0;
  *Info = WD_VERSION_INFO{2, 0, 2, 10, 0};  // Bluetooth 2.0 by Cambridge Silicon Radio, as most dongles
  return WD_TRUE;
}

OZR_STANDIN_EXPORT WD_BOOL WD_GetLocalDeviceName(uint8_t* Name) {
  auto Radios = World().Radios(Stack);
  if (!Name || Radios.empty()) return 0;
  CopyText(Radios[0].Name, Name, WD_NAME_SIZE);
  return WD_TRUE;
}

// The world's radios keep the names their file gives them.
OZR_STANDIN_EXPORT WD_BOOL WD_SetLocalDeviceName(const uint8_t*) { return 0; }

// ---- Devices ----------------------------------------------------------------------------

OZR_STANDIN_EXPORT WD_RESULT WD_BondQuery(const uint8_t* Address, WD_BOOL* Bonded) {
  if (!Address || !Bonded) return OZR_ERROR_INVALID_ARGUMENT;
  auto D = World().Device(ToWorld(Address));
  if (!D) return OZR_ERROR_DRIVER;
  *Bonded = D->Paired ? WD_TRUE : 0;
  return OZR_ERROR_NONE;
}

OZR_STANDIN_EXPORT WD_RESULT WD_Bond(const uint8_t* Address, const char* PIN) {
  if (!Address || !PIN) return OZR_ERROR_INVALID_ARGUMENT;
  switch (World().Pair(Stack, ToWorld(Address), std::string(PIN))) {
    case TozrWorldPairResult::prPaired: return OZR_ERROR_NONE;
    case TozrWorldPairResult::prAlreadyPaired: return OZR_ERROR_ALREADY_PAIRED;
    case TozrWorldPairResult::prWrongPin: return OZR_ERROR_AUTHENTICATION_FAILED;
    case TozrWorldPairResult::prCancelled: return OZR_ERROR_CANCELLED;
    case TozrWorldPairResult::prRefused: return OZR_ERROR_ACCESS_DENIED;
    case TozrWorldPairResult::prUnreachable: return OZR_ERROR_DRIVER;
  }
  return OZR_ERROR_DRIVER;
}

OZR_STANDIN_EXPORT WD_RESULT WD_UnBond(const uint8_t* Address) {
  if (!Address) return OZR_ERROR_INVALID_ARGUMENT;
  auto D = World().Device(ToWorld(Address));
  if (!D || !D->Paired) return OZR_ERROR_DRIVER;
  World().SetPaired(WorldAddressText(D->Address), false);
  return OZR_ERROR_NONE;
}

OZR_STANDIN_EXPORT WD_BOOL WD_GetRemoteDeviceName(const uint8_t* Address, uint8_t* Name) {
  if (!Address || !Name) return 0;
  auto D = World().Device(ToWorld(Address));
  if (!D) return 0;
  CopyText(D->Name, Name, WD_NAME_SIZE);
  return WD_TRUE;
}

OZR_STANDIN_EXPORT WD_BOOL WD_GetRemoteDeviceCOD(const uint8_t* Address, uint32_t* ClassOfDevice) {
  if (!Address || !ClassOfDevice || !World().Device(ToWorld(Address))) return 0;
  *ClassOfDevice = PhoneClassOfDevice;
  return WD_TRUE;
}

OZR_STANDIN_EXPORT WD_BOOL WD_EnumServices(const uint8_t* Address, const WD_GUID* UUID, uint8_t* Buffer) {
  if (!Address || !Buffer) return 0;
  const TozrWorldAddress Peer = ToWorld(Address);
  auto Device = World().Device(Peer);
  if (!RadioReady() || !Device || !Device->InRange) return 0;
  // A phone that wants a PIN shows its records only to a bonded computer, unless the world says otherwise.
  if (Device->PinKind != TozrWorldPin::wpNone && !Device->Paired && !Device->ShowsServicesUnpaired &&
      !Paired(PairThroughHandler(Peer)))
    return 0;
  std::optional<TozrWorldUUID> Pattern;
  if (UUID) Pattern = FromGuid(*UUID);
  auto Services = World().Services(Stack, Peer, Pattern);
  if (!Services) return 0;
  std::memset(Buffer, 0, WD_SERVICES_BUFFER_SIZE);
  const uint32_t Count = static_cast<uint32_t>(std::min(Services->size(), WD_MAX_SERVICES));
  std::memcpy(Buffer, &Count, sizeof Count);
  for (uint32_t I = 0; I < Count; ++I) {
    const TozrWorldService& S = (*Services)[I];
    uint8_t* Entry = Buffer + 4 + I * WD_SERVICE_ENTRY_SIZE;
    Entry[WD_SERVICE_CHANNEL_OFFSET] = S.Channel;
    WD_GUID Class = ToGuid(S.UUID);
    std::memcpy(Entry + WD_SERVICE_UUID_OFFSET, &Class, sizeof Class);
    CopyText(S.Name, Entry + WD_SERVICE_NAME_OFFSET, WD_SERVICE_NAME_SIZE);
    std::memcpy(Entry + WD_SERVICE_HANDLE_OFFSET, &S.Handle, sizeof S.Handle);
  }
  return WD_TRUE;
}

// ---- Inquiry ----------------------------------------------------------------------------

OZR_STANDIN_EXPORT WD_RESULT WD_Discovery(HWND Window) {
  if (!IsWindow(Window)) return OZR_ERROR_INVALID_ARGUMENT;
  if (!RadioReady()) return OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
  uint64_t Number;
  {
    std::lock_guard Guard(B().Lock);
    if (B().InquiryWindow != NullWindow) return OZR_ERROR_DISCOVERY_ACTIVE;
    Number = ++B().Inquiry;
    B().InquiryWindow = Window;
  }
  std::thread([Window, Number] {
    SendMessage(Window, WM_OZR_DISCOVERY_STARTED, 0, 0);
    // However long an inquiry was asked for, it lasts as long as the world says.
    auto Found = World().Inquiry(Stack);
    {
      std::lock_guard Guard(B().Lock);
      if (B().Inquiry != Number || B().InquiryWindow != Window) return;  // terminated
      B().InquiryWindow = NullWindow;
    }
    std::vector<uint8_t> Addresses;
    if (Found)
      for (const auto& A : *Found) Addresses.insert(Addresses.end(), A.begin(), A.end());
    SendMessage(Window, WM_OZR_WIDCOMM_DEVICES, Found ? reinterpret_cast<WPARAM>(Addresses.data()) : 0,
                Found ? static_cast<LPARAM>(Found->size()) : 0);
  }).detach();
  return OZR_ERROR_NONE;
}

OZR_STANDIN_EXPORT void WD_Terminate(int32_t) {
  std::lock_guard Guard(B().Lock);
  B().InquiryWindow = NullWindow;
}

// ---- PIN requests -----------------------------------------------------------------------

OZR_STANDIN_EXPORT WD_BOOL WD_SetAuthHandler(HWND Window) {
  if (!IsWindow(Window)) return 0;
  std::lock_guard Guard(B().Lock);
  if (B().AuthWindow != NullWindow && IsWindow(B().AuthWindow)) return 0;  // one handler at a time
  B().AuthWindow = Window;
  return WD_TRUE;
}

OZR_STANDIN_EXPORT void WD_RemoveAuthHandler(int32_t) {
  std::lock_guard Guard(B().Lock);
  B().AuthWindow = NullWindow;
}

// ---- RFCOMM clients ---------------------------------------------------------------------

OZR_STANDIN_EXPORT WD_HANDLE WD_CreateRfCommClient(HWND Window) {
  if (!IsWindow(Window)) return 0;
  auto C = std::make_shared<TClient>();
  C->Window = Window;
  std::lock_guard Guard(B().Lock);
  WD_HANDLE Handle = B().NextHandle++;
  B().Clients[Handle] = std::move(C);
  return Handle;
}

OZR_STANDIN_EXPORT void WD_DestroyRfCommClient(WD_HANDLE Client) {
  std::shared_ptr<TClient> C;
  {
    std::lock_guard Guard(B().Lock);
    auto It = B().Clients.find(Client);
    if (It == B().Clients.end()) return;
    C = std::move(It->second);
    B().Clients.erase(It);
  }
  CloseClient(*C);
}

OZR_STANDIN_EXPORT WD_RESULT WD_OpenRfCommClient(WD_HANDLE Client, const uint8_t* Address, uint8_t Channel,
                                                 WD_GUID UUID, const char* ServiceName, WD_BOOL Authentication,
                                                 WD_BOOL Encryption) {
  // The simulated air needs no cipher: encryption is accepted and has no effect.
  auto C = FindClient(Client);
  if (!C || !Address) return OZR_ERROR_INVALID_ARGUMENT;
  if (Channel > 30) return OZR_ERROR_SERVICE_NOT_FOUND;
  {
    std::lock_guard Guard(C->Lock);
    if (C->Closed) return OZR_ERROR_INVALID_ARGUMENT;
    if (C->Opened) return OZR_ERROR_CONNECTION_EXISTS;
    C->Opened = true;
  }
  std::thread(RunClient, C, ToWorld(Address), Channel, FromGuid(UUID), Authentication != 0).detach();
  return OZR_ERROR_NONE;
}

OZR_STANDIN_EXPORT WD_BOOL WD_WriteRfCommClient(WD_HANDLE Client, const void* Data, uint32_t Length) {
  auto C = FindClient(Client);
  if (!C || (!Data && Length)) return 0;
  std::lock_guard Guard(C->Lock);
  if (C->Closed || (!C->LinkUp && !C->LinkEnded)) return 0;
  // Bytes for a link that just ended are taken and lost, as a stack's buffer
  // takes them; the closure report tells the end.
  if (C->LinkEnded) return WD_TRUE;
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  C->Outgoing.emplace_back(Bytes, Bytes + Length);
  C->Changed.notify_all();
  return WD_TRUE;
}

OZR_STANDIN_EXPORT void WD_CloseRfCommClient(WD_HANDLE Client) {
  if (auto C = FindClient(Client)) CloseClient(*C);
}

// ---- RFCOMM servers and COM ports: the world makes no calls to this computer ------------

OZR_STANDIN_EXPORT WD_HANDLE WD_CreateRfCommServer(HWND) { return 0; }
OZR_STANDIN_EXPORT void WD_DestroyRfCommServer(WD_HANDLE) {}
OZR_STANDIN_EXPORT WD_RESULT WD_OpenRfCommServer(WD_HANDLE, WD_GUID, const char*, WD_BOOL, WD_BOOL) {
  return OZR_ERROR_NOT_SUPPORTED;
}
OZR_STANDIN_EXPORT void WD_CloseRfCommServer(WD_HANDLE) {}
OZR_STANDIN_EXPORT WD_BOOL WD_WriteRfCommServer(WD_HANDLE, const void*, uint32_t) { return 0; }
OZR_STANDIN_EXPORT WD_RESULT WD_CreateCOMPortAssociation(const uint8_t*, const WD_GUID*, const char*, uint8_t,
                                                         uint16_t*) {
  return OZR_ERROR_NOT_SUPPORTED;
}
OZR_STANDIN_EXPORT WD_RESULT WD_RemoveCOMPortAssociation(uint16_t) { return OZR_ERROR_NOT_SUPPORTED; }

// Every export has exactly the signature the library's table expects.
#define OZR_CHECK_SIGNATURE(Name, Result, Params) static_assert(std::is_same_v<decltype(&::Name), PFN_##Name>);
OZR_WIDCOMM_ENTRY_POINTS(OZR_CHECK_SIGNATURE)
#undef OZR_CHECK_SIGNATURE
