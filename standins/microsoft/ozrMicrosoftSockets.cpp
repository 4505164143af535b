// The Microsoft stand-in's Winsock side (exported as "WS_<name>"): RFCOMM
// sockets on the stand-ins' socket core (ozrStandinSockets.h) whose links the
// simulated world serves, and the NS_BTH look-ups for inquiry and service
// search.
//
// A connect makes the link on the socket's thread, asking the authentication
// callbacks when it must pair.

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>
#include <vector>

#include "ozrMicrosoftStandin.h"
#include "ozrStackText.h"
#include "ozrStandinSockets.h"

using namespace ozr;
using namespace ozr::win;
using namespace ozr::standin;

namespace {

TozrStandinSockets& Core() {
  static TozrStandinSockets* Sockets = new TozrStandinSockets;  // never destroyed, like the stack's other state
  return *Sockets;
}

template <class T>
T Fail(int Error, T Result) {
  return TozrStandinSockets::Fail(Error, Result);
}

// The look-ups under way. Never destroyed, like the stack's other state.
struct TLookups {
  std::mutex Lock;  // guards Open
  struct TResult {
    std::u16string Name;
    TozrWorldAddress Address{};
    uint8_t Port = 0;
    std::vector<uint8_t> Blob;
  };
  struct TLookup {
    std::vector<TResult> Results;
    size_t Next = 0;
  };
  std::set<TLookup*> Open;
};

TLookups& G() {
  static TLookups* Lookups = new TLookups;
  return *Lookups;
}

// The code for lrNoService depends on how the channel was chosen. With port 0 the channel was to
// be found through the service class, so the result is WSAEADDRNOTAVAIL; with a given port such as
// 5 it is WSAECONNREFUSED.
int LinkError(TozrWorldLinkResult Result, uint32_t Port) {
  switch (Result) {
    case TozrWorldLinkResult::lrOpen: return 0;
    case TozrWorldLinkResult::lrNoRadio: return WSAENETDOWN;
    case TozrWorldLinkResult::lrUnreachable: return WSAETIMEDOUT;
    case TozrWorldLinkResult::lrNoService: return Port == 0 ? WSAEADDRNOTAVAIL : WSAECONNREFUSED;
    case TozrWorldLinkResult::lrRefused:
    case TozrWorldLinkResult::lrFailed: return WSAECONNREFUSED;
  }
  return WSAECONNREFUSED;
}

// Makes the link; on success its near end is in Near. Runs on the socket's thread.
int MakeLink(const TozrWorldAddress& Peer, uint32_t Port, const TozrWorldUUID& Class, bool Authenticate, int& Near) {
  if (World().Radios(Stack).empty()) return WSAENETDOWN;
  auto Device = World().Device(Peer);
  if (!Device || !Device->InRange) return WSAETIMEDOUT;
  if (Authenticate && !Device->Paired) {
    // A device that asks no PIN pairs at once; otherwise the callbacks are asked.
    switch (World().Pair(Stack, Peer, std::nullopt)) {
      case TozrWorldPairResult::prPaired:
      case TozrWorldPairResult::prAlreadyPaired: break;
      case TozrWorldPairResult::prUnreachable: return WSAETIMEDOUT;
      case TozrWorldPairResult::prWrongPin:
        if (AskForPin(Peer, true) != TAuthOutcome::aoPaired) return WSAEACCES;
        break;
      default: return WSAEACCES;
    }
  }
  return TozrStandinSockets::MakeLinkPair(
      [&](int Far) { return LinkError(World().OpenLink(Stack, Peer, static_cast<uint8_t>(Port), Class, Far), Port); },
      Near);
}

// Why the link ended, as FD_CLOSE reports it.
int EndCode(const TozrWorldAddress& Peer) {
  // A missing radio, or a device that is unknown or out of range, counts as an aborted connection;
  // otherwise the end is an orderly one with code 0.
  auto Device = World().Device(Peer);
  if (World().Radios(Stack).empty() || !Device || !Device->InRange) return WSAECONNABORTED;
  return 0;
}

}  // namespace

OZR_STANDIN_EXPORT SOCKET WS_socket(int af, int type, int protocol) {
  if (af != AF_BTH || type != WS_SOCK_STREAM || protocol != BTHPROTO_RFCOMM) return Fail(WSAEAFNOSUPPORT, INVALID_SOCKET);
  return Core().Open();
}

OZR_STANDIN_EXPORT int WS_setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  // The simulated air needs no cipher: encryption is accepted and has no effect.
  return Core().SetOption(s, level, optname, optval, optlen, [](int Level, int Name) {
    return Level == SOL_RFCOMM && (Name == SO_BTH_AUTHENTICATE || Name == SO_BTH_ENCRYPT);
  });
}

OZR_STANDIN_EXPORT int WS_connect(SOCKET s, const sockaddr_ws* name, int namelen) {
  if (!name || namelen < static_cast<int>(sizeof(SOCKADDR_BTH))) return Fail(WSAEFAULT, SOCKET_ERROR);
  SOCKADDR_BTH Address;
  std::memcpy(&Address, name, sizeof Address);
  if (Address.addressFamily != AF_BTH) return Fail(WSAEAFNOSUPPORT, SOCKET_ERROR);
  if (Address.port > 30) return Fail(WSAEINVAL, SOCKET_ERROR);
  TozrWorldAddress Peer = FromBth(Address.btAddr);
  GUID Class;  // out of the packed record before it is used
  std::memcpy(&Class, &Address.serviceClassId, sizeof Class);
  uint32_t Port = Address.port;
  return Core().Connect(
      s,
      [Peer, Port, Class = FromGuid(Class)](const TozrSocketOptions& Options, int& Near) {
        auto Auth = Options.find({SOL_RFCOMM, SO_BTH_AUTHENTICATE});
        return MakeLink(Peer, Port, Class, Auth != Options.end() && Auth->second != 0, Near);
      },
      [Peer] { return EndCode(Peer); });
}

OZR_STANDIN_CORE_SOCKET_EXPORTS(OZR_STANDIN_EXPORT, Core)

// ---- The NS_BTH name space ----------------------------------------------------------

OZR_STANDIN_EXPORT int WS_WSALookupServiceBeginW(WSAQUERYSETW* lpqsRestrictions, DWORD dwControlFlags,
                                                 HANDLE* lphLookup) {
  if (!lpqsRestrictions || !lphLookup) return Fail(WSAEFAULT, SOCKET_ERROR);
  if (lpqsRestrictions->dwSize != sizeof(WSAQUERYSETW) || lpqsRestrictions->dwNameSpace != NS_BTH)
    return Fail(WSAEINVAL, SOCKET_ERROR);
  auto Lookup = std::make_unique<TLookups::TLookup>();
  if (dwControlFlags & LUP_CONTAINERS) {
    // However long an inquiry was asked for, it lasts as long as the world says.
    auto Found = World().Inquiry(Stack);
    if (!Found) return Fail(WSASERVICE_NOT_FOUND, SOCKET_ERROR);
    for (const auto& Address : *Found) {
      auto Device = World().Device(Address);
      Lookup->Results.push_back({StackUtf8ToUtf16(Device ? Device->Name : ""), Address, 0, {}});
    }
  } else if (dwControlFlags & LUP_RES_SERVICE) {
    if (!lpqsRestrictions->lpszContext) return Fail(WSAEINVAL, SOCKET_ERROR);
    auto Address = ParseWorldAddress(StackUtf16ToUtf8(lpqsRestrictions->lpszContext));
    if (!Address) return Fail(WSAEINVAL, SOCKET_ERROR);
    auto Device = World().Device(*Address);
    // A phone that wants a PIN shows its records only to a bonded computer, unless the world says otherwise.
    if (!Device || (Device->PinKind != TozrWorldPin::wpNone && !Device->Paired && !Device->ShowsServicesUnpaired))
      return Fail(WSASERVICE_NOT_FOUND, SOCKET_ERROR);
    std::optional<TozrWorldUUID> Pattern;
    if (lpqsRestrictions->lpServiceClassId) Pattern = FromGuid(*lpqsRestrictions->lpServiceClassId);
    auto Services = World().Services(Stack, *Address, Pattern);
    if (!Services) return Fail(WSASERVICE_NOT_FOUND, SOCKET_ERROR);
    for (const auto& Service : *Services)
      Lookup->Results.push_back({StackUtf8ToUtf16(Service.Name), *Address, Service.Channel, Service.Record});
  } else {
    return Fail(WSAEINVAL, SOCKET_ERROR);
  }
  std::lock_guard Guard(G().Lock);
  G().Open.insert(Lookup.get());
  *lphLookup = Lookup.release();
  return 0;
}

namespace {

// Rounds up to a multiple of 8 by adding 7 and clearing the low three bits: 61 becomes 68 and then
// 64, while 64 stays 64.
size_t Align(size_t Offset) { return (Offset + 7) & ~size_t(7); }

SOCKADDR_BTH BthAddress(const TozrWorldAddress& Address, uint8_t Port) {
  SOCKADDR_BTH A{};
  A.addressFamily = AF_BTH;
  A.btAddr = ToBth(Address);
  A.port = Port;
  return A;
}

}  // namespace

OZR_STANDIN_EXPORT int WS_WSALookupServiceNextW(HANDLE hLookup, DWORD dwControlFlags, DWORD* lpdwBufferLength,
                                                WSAQUERYSETW* lpqsResults) {
  std::lock_guard Guard(G().Lock);
  auto* Lookup = static_cast<TLookups::TLookup*>(hLookup);
  if (!G().Open.count(Lookup)) return Fail(WSAEINVAL, SOCKET_ERROR);
  if (!lpdwBufferLength) return Fail(WSAEFAULT, SOCKET_ERROR);
  if (Lookup->Next >= Lookup->Results.size()) return Fail(WSA_E_NO_MORE, SOCKET_ERROR);
  const auto& R = Lookup->Results[Lookup->Next];

  // Everything the result points to lies in the caller's buffer after the record.
  bool Name = dwControlFlags & LUP_RETURN_NAME, Addr = dwControlFlags & LUP_RETURN_ADDR,
       Blob = (dwControlFlags & LUP_RETURN_BLOB) && !R.Blob.empty();
  size_t NameAt = sizeof(WSAQUERYSETW);
  size_t AddrAt = Align(NameAt + (Name ? (R.Name.size() + 1) * sizeof(WCHAR) : 0));
  size_t BlobAt = Align(AddrAt + (Addr ? Align(sizeof(CSADDR_INFO)) + 2 * Align(sizeof(SOCKADDR_BTH)) : 0));
  size_t Needed = BlobAt + (Blob ? Align(sizeof(BLOB)) + R.Blob.size() : 0);
  if (*lpdwBufferLength < Needed || !lpqsResults) {
    *lpdwBufferLength = static_cast<DWORD>(Needed);
    return Fail(WSAEFAULT, SOCKET_ERROR);
  }
  auto* Base = reinterpret_cast<uint8_t*>(lpqsResults);
  std::memset(Base, 0, Needed);
  lpqsResults->dwSize = sizeof(WSAQUERYSETW);
  lpqsResults->dwNameSpace = NS_BTH;
  if (Name) {
    auto* Text = reinterpret_cast<WCHAR*>(Base + NameAt);
    std::copy(R.Name.begin(), R.Name.end(), Text);
    lpqsResults->lpszServiceInstanceName = Text;
  }
  if (Addr) {
    auto* Info = reinterpret_cast<CSADDR_INFO*>(Base + AddrAt);
    uint8_t* Local = Base + AddrAt + Align(sizeof(CSADDR_INFO));
    uint8_t* Remote = Local + Align(sizeof(SOCKADDR_BTH));
    auto Radios = World().Radios(Stack);
    SOCKADDR_BTH L = BthAddress(Radios.empty() ? TozrWorldAddress{} : Radios[0].Address, 0);
    SOCKADDR_BTH RA = BthAddress(R.Address, R.Port);
    std::memcpy(Local, &L, sizeof L);
    std::memcpy(Remote, &RA, sizeof RA);
    Info->LocalAddr = {reinterpret_cast<sockaddr_ws*>(Local), static_cast<int>(sizeof(SOCKADDR_BTH))};
    Info->RemoteAddr = {reinterpret_cast<sockaddr_ws*>(Remote), static_cast<int>(sizeof(SOCKADDR_BTH))};
    Info->iSocketType = WS_SOCK_STREAM;
    Info->iProtocol = BTHPROTO_RFCOMM;
    lpqsResults->dwNumberOfCsAddrs = 1;
    lpqsResults->lpcsaBuffer = Info;
  }
  if (Blob) {
    auto* B = reinterpret_cast<BLOB*>(Base + BlobAt);
    uint8_t* Bytes = Base + BlobAt + Align(sizeof(BLOB));
    std::memcpy(Bytes, R.Blob.data(), R.Blob.size());
    B->cbSize = static_cast<ULONG>(R.Blob.size());
    B->pBlobData = Bytes;
    lpqsResults->lpBlob = B;
  }
  ++Lookup->Next;
  return 0;
}

OZR_STANDIN_EXPORT int WS_WSALookupServiceEnd(HANDLE hLookup) {
  std::lock_guard Guard(G().Lock);
  auto* Lookup = static_cast<TLookups::TLookup*>(hLookup);
  if (!G().Open.erase(Lookup)) return Fail(WSAEINVAL, SOCKET_ERROR);
  delete Lookup;
  return 0;
}

// Every export has exactly the signature the library's facade expects.
OZR_STANDIN_EXPORT BOOL WS_CloseHandle(HANDLE hObject);
#define OZR_CHECK_SIGNATURE(Name, Result, Params) \
  static_assert(std::is_same_v<decltype(&::WS_##Name), PFN_WS_##Name>);
// Expands to one static_assert per entry point in the list, so an export whose signature drifts
// stops the build instead of being called through a mismatched pointer type.
OZR_WINSOCK_ENTRY_POINTS(OZR_CHECK_SIGNATURE)
#undef OZR_CHECK_SIGNATURE
