// The infrared stand-in ("wshirda.dll"): the device-setup enumeration of the
// infrared class, the USB device changes of its adapters, and IrDA sockets on
// the stand-ins' socket core (ozrStandinSockets.h) whose links the simulated
// world serves (ozrWorld.h, its infrared side). The contract is ozrIrDAABI.h.

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "ozrDeviceNotify.h"
#include "ozrIrDAABI.h"
#include "ozrStandinSockets.h"
#include "ozrWorld.h"

// The library's exports: extern "C", visible; everything else stays hidden.
#define OZR_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ozr;
using namespace ozr::win;
using namespace ozr::standin;

namespace {

TozrWorld& World() { return TozrWorld::Instance(); }

// ---- Device setup --------------------------------------------------------------------

constexpr DWORD kInfraredDevInst = 0x100;  // instance numbers of the adapters, in file order

struct TDeviceSet {
  std::vector<TozrWorldIrDAAdapter> Adapters;
};

// The sets handed out and not yet destroyed. Never destroyed, like the
// library's other state: a set may be freed beside the process's exit.
struct TSets {
  std::mutex Lock;  // guards Open
  std::set<TDeviceSet*> Open;
};

TSets& Sets() {
  static TSets* S = new TSets;
  return *S;
}

// A device path as Windows names a USB device's interface; only its class matters to listeners.
void BroadcastUsb(const std::string& Name, bool Arrival) {
  BroadcastDeviceChange(Arrival, GUID_DEVINTERFACE_USB_DEVICE,
                        "\\\\?\\USB#VID_0000&PID_0000#" + Name + "#" + GUID_DEVINTERFACE_USB_DEVICE);
}

// USB devices plugged in or out are announced to the device-change windows of
// the process (the IrDA loader's among them). The library is never unloaded,
// so this lasts.
const int gUsbListener = World().SubscribeUsb(BroadcastUsb);

// ---- Sockets ---------------------------------------------------------------------------

TozrStandinSockets& Core() {
  static TozrStandinSockets* Sockets = new TozrStandinSockets;  // never destroyed, like the rest
  return *Sockets;
}

template <class T>
T Fail(int Error, T Result) {
  return TozrStandinSockets::Fail(Error, Result);
}

int LinkError(TozrWorldLinkResult Result) {
  switch (Result) {
    case TozrWorldLinkResult::lrOpen: return 0;
    case TozrWorldLinkResult::lrNoRadio: return WSAENETDOWN;
    case TozrWorldLinkResult::lrUnreachable: return WSAETIMEDOUT;
    case TozrWorldLinkResult::lrNoService: return WSAEADDRNOTAVAIL;
    case TozrWorldLinkResult::lrRefused:
    case TozrWorldLinkResult::lrFailed: return WSAECONNREFUSED;
  }
  return WSAECONNREFUSED;
}

// Makes the link; on success its near end is in Near. Runs on the socket's thread.
int MakeLink(uint32_t Id, const std::string& Service, int& Near) {
  return TozrStandinSockets::MakeLinkPair([&](int Far) { return LinkError(World().OpenIrDALink(Id, Service, Far)); },
                                          Near);
}

// Why the link ended, as FD_CLOSE reports it.
int EndCode(uint32_t Id) {
  if (World().IrDAAdapters().empty()) return WSAECONNABORTED;
  for (const auto& D : World().IrDADevices())
    if (D.Id == Id) return D.InRange ? 0 : WSAECONNABORTED;
  return WSAECONNABORTED;
}

}  // namespace

// ---- Device setup exports ----------------------------------------------------------------

// Only infrared adapters exist here, and only plugged-in ones are installed,
// so DIGCF_PRESENT changes nothing.
OZR_STANDIN_EXPORT HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, const WCHAR*, HWND, DWORD) {
  if (!ClassGuid) return INVALID_HANDLE_VALUE;
  auto Set = std::make_unique<TDeviceSet>();
  if (*ClassGuid == GUID_DEVCLASS_INFRARED) Set->Adapters = World().IrDAAdapters();
  std::lock_guard Guard(Sets().Lock);
  Sets().Open.insert(Set.get());
  return Set.release();
}

OZR_STANDIN_EXPORT BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, SP_DEVINFO_DATA* Data) {
  std::lock_guard Guard(Sets().Lock);
  auto* Set = static_cast<TDeviceSet*>(DeviceInfoSet);
  if (!Sets().Open.count(Set) || !Data || Data->cbSize != sizeof(SP_DEVINFO_DATA)) return 0;
  if (MemberIndex >= Set->Adapters.size()) return 0;
  Data->ClassGuid = GUID_DEVCLASS_INFRARED;
  Data->DevInst = kInfraredDevInst + MemberIndex;
  Data->Reserved = 0;
  return 1;
}

OZR_STANDIN_EXPORT BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  std::lock_guard Guard(Sets().Lock);
  auto* Set = static_cast<TDeviceSet*>(DeviceInfoSet);
  if (!Sets().Open.erase(Set)) return 0;
  delete Set;
  return 1;
}

// ---- Socket exports ------------------------------------------------------------------------

OZR_STANDIN_EXPORT SOCKET WS_socket(int af, int type, int protocol) {
  if (af != WS_AF_IRDA || type != WS_SOCK_STREAM || protocol != 0) return Fail(WSAEAFNOSUPPORT, INVALID_SOCKET);
  return Core().Open();
}

OZR_STANDIN_EXPORT int WS_setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  // The simulated link carries the nine-wire control lines as it carries data: accepted, no effect.
  return Core().SetOption(s, level, optname, optval, optlen,
                          [](int Level, int Name) { return Level == SOL_IRLMP && Name == IRLMP_9WIRE_MODE; });
}

OZR_STANDIN_EXPORT int WS_connect(SOCKET s, const sockaddr_ws* name, int namelen) {
  if (!name || namelen < static_cast<int>(sizeof(SOCKADDR_IRDA))) return Fail(WSAEFAULT, SOCKET_ERROR);
  SOCKADDR_IRDA Address;
  std::memcpy(&Address, name, sizeof Address);
  if (Address.irdaAddressFamily != WS_AF_IRDA) return Fail(WSAEAFNOSUPPORT, SOCKET_ERROR);
  const char* Name = Address.irdaServiceName;
  const void* End = std::memchr(Name, 0, sizeof Address.irdaServiceName);
  if (!End) return Fail(WSAEINVAL, SOCKET_ERROR);  // never read past the field
  std::string Service(Name, static_cast<const char*>(End));
  uint32_t Id = 0;
  for (int I = 3; I >= 0; --I) Id = Id << 8 | Address.irdaDeviceID[I];
  return Core().Connect(
      s, [Id, Service](const TozrSocketOptions&, int& Near) { return MakeLink(Id, Service, Near); },
      [Id] { return EndCode(Id); });
}

OZR_STANDIN_CORE_SOCKET_EXPORTS(OZR_STANDIN_EXPORT, Core)

// Every export has exactly the signature the library expects.
#define OZR_CHECK_SETUP(Name, Result, Params) static_assert(std::is_same_v<decltype(&::Name), PFN_##Name>);
OZR_SETUP_ENTRY_POINTS(OZR_CHECK_SETUP)
#undef OZR_CHECK_SETUP
#define OZR_CHECK_SOCKET(Name) static_assert(std::is_same_v<decltype(&::WS_##Name), PFN_WS_##Name>);
OZR_CHECK_SOCKET(socket)
OZR_CHECK_SOCKET(setsockopt)
OZR_CHECK_SOCKET(WSACreateEvent)
OZR_CHECK_SOCKET(WSACloseEvent)
OZR_CHECK_SOCKET(WSAEventSelect)
OZR_CHECK_SOCKET(connect)
OZR_CHECK_SOCKET(WSAEnumNetworkEvents)
OZR_CHECK_SOCKET(send)
OZR_CHECK_SOCKET(recv)
OZR_CHECK_SOCKET(closesocket)
OZR_CHECK_SOCKET(WSAGetLastError)
#undef OZR_CHECK_SOCKET
