/*
 * Carries a client connection from optional pairing to the running socket. The worker first
 * secures a bond if authentication is wanted, then builds the Bluetooth socket address, and
 * finally hands address, options and error map to the socket worker, which runs the link. A
 * failure in the first two steps is posted to the window as the connect result, while a stop
 * during pairing ends the worker without any message.
 */
#include "ozrMicrosoftLink.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "ozrBluetoothAddress.h"
#include "ozrMicrosoftAPI.h"
#include "ozrMicrosoftStack.h"
#include "ozrStackText.h"
#include "ozrWinsock.h"

namespace ozr {

namespace {

// The pairing step's outcome, shared by the worker and the pairing thread;
// the pairing thread may outlive a worker that was stopped.
struct TPairing {
  TozrEvent Done;
  TozrError Result = OZR_ERROR_NONE;  // written before Done is set
};

// 0 to go on; otherwise the pairing's error, or -1 when the stop event came first.
constexpr TozrError kStopped = -1;

TozrError PairIfNeeded(const TozrEvent& Stop, const std::string& Address) {
  win::BLUETOOTH_DEVICE_INFO Info;
  MicrosoftDeviceInfo(Address, Info);
  // A device the stack already lists as authenticated needs no thread. A failed query counts as
  // not paired and leads to a pairing attempt.
  if (BluetoothGetDeviceInfo(nullptr, &Info) == 0 && Info.fAuthenticated) return OZR_ERROR_NONE;
  auto Pairing = std::make_shared<TPairing>();
  // Pairing blocks until the user answers, so it runs on its own thread while this one keeps
  // watching Stop. The lambda holds a share of Pairing and its own copy of Info, because this
  // function may return before the thread ends.
  bool Started = TozrMicrosoftThreads::Start([Pairing, Info]() mutable {
    Pairing->Result = MicrosoftEnsureBond(Info);
    Pairing->Done.Set();
  });
  if (!Started) return OZR_ERROR_NONE;  // go on without pairing; the link asks for authentication itself
  pollfd Fds[2] = {{Stop.Descriptor(), POLLIN, 0}, {Pairing->Done.Descriptor(), POLLIN, 0}};
  // The events are tested directly instead of through revents, so an interrupted poll just goes
  // round again. Stop is tested first and wins when both events are set. The poll has no timeout,
  // since the user may take any time to answer.
  for (;;) {
    if (Stop.IsSet()) return kStopped;
    if (Pairing->Done.IsSet()) return Pairing->Result;
    if (::poll(Fds, 2, -1) < 0 && errno != EINTR) return OZR_ERROR_DRIVER;
  }
}

}  // namespace

// The stack's connect errors; an invalid argument means the stack refused
// the authentication it was asked for.
constexpr TozrConnectErrorRow kMicrosoftConnectErrors[] = {
    {win::WSAEACCES, OZR_ERROR_ACCESS_DENIED},
    {win::WSAEINVAL, OZR_ERROR_ACCESS_DENIED},
    {win::WSAEADDRINUSE, OZR_ERROR_CONNECTION_EXISTS},
    {win::WSAEISCONN, OZR_ERROR_CONNECTION_EXISTS},
    {win::WSAEADDRNOTAVAIL, OZR_ERROR_SERVICE_NOT_FOUND},
    {win::WSAECONNABORTED, OZR_ERROR_CANCELLED},
    {win::WSAETIMEDOUT, OZR_ERROR_TIMEOUT},
    {win::WSAECONNREFUSED, OZR_ERROR_CONNECTION_REJECTED},
    {win::WSAEHOSTDOWN, OZR_ERROR_CONNECTION_REJECTED},
};
constexpr TozrConnectErrorMap kMicrosoftConnectErrorMap{kMicrosoftConnectErrors, OZR_ERROR_UNABLE_CONNECT};

TozrError MicrosoftConnectResult(int WinsockError) { return MapConnectError(kMicrosoftConnectErrorMap, WinsockError); }

void TozrMicrosoftLink::Run(HWND Window, const TozrEvent& Stop, const TozrRfcommSettings& Settings,
                            const std::function<void(const void*, uint32_t)>& Received) {
  if (Settings.Authentication) {
    TozrError Paired = PairIfNeeded(Stop, Settings.Address);
    if (Paired == kStopped) return;
    if (Paired) {
      PostMessage(Window, WM_OZR_CONNECT_RESULT, static_cast<WPARAM>(Paired), 0);
      return;
    }
  }

  // WSAStringToAddressW fills in only the family and the device address and keeps the other
  // fields, so the structure must start zeroed.
  win::SOCKADDR_BTH Address{};
  Address.addressFamily = win::AF_BTH;
  Address.port = Settings.Channel;
  int Length = sizeof Address;
  std::u16string Text = StackUtf8ToUtf16(Settings.Address);
  if (win::WSAStringToAddressW(Text.c_str(), win::AF_BTH, nullptr, reinterpret_cast<win::sockaddr_ws*>(&Address),
                               &Length) != 0) {
    PostMessage(Window, WM_OZR_CONNECT_RESULT, static_cast<WPARAM>(OZR_ERROR_DRIVER), 0);
    return;
  }
  // The two GUID types differ, so the bytes are copied over.
  std::memcpy(&Address.serviceClassId, &Settings.UUID, sizeof Address.serviceClassId);
  Address.port = Settings.Channel;

  TozrSocketRequest Request;
  Request.Winsock = &MicrosoftWinsock();
  Request.Family = win::AF_BTH;
  Request.Protocol = win::BTHPROTO_RFCOMM;
  // Authentication and encryption are set to an explicit 0 or 1, so an unwanted one is switched
  // off and not left to the provider's default.
  Request.Options = {
      {win::WS_SOL_SOCKET, win::WS_SO_REUSEADDR, 1, false},  // its failure does not matter
      {win::WS_SOL_SOCKET, win::WS_SO_RCVBUF, static_cast<int32_t>(Settings.ReadBuffer)},
      {win::WS_SOL_SOCKET, win::WS_SO_SNDBUF, static_cast<int32_t>(Settings.WriteBuffer)},
      {win::SOL_RFCOMM, win::SO_BTH_AUTHENTICATE, Settings.Authentication ? 1 : 0},
      {win::SOL_RFCOMM, win::SO_BTH_ENCRYPT, Settings.Encryption ? 1 : 0},
  };
  // The request takes the address as raw bytes, which keeps the socket worker free of the
  // Bluetooth address type.
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Address);
  Request.Address.assign(Bytes, Bytes + sizeof Address);
  Request.Errors = kMicrosoftConnectErrorMap;
  Request.ReadBuffer = Settings.ReadBuffer;
  Request.ConnectTimeout = Settings.ConnectTimeout;
  FSocket.Run(Window, Stop, Request, Received);
}

}  // namespace ozr
