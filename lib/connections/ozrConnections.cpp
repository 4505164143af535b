/*
 * Moves a client connection through its states and drives the transport that does the I/O. Connect
 * opens the notification window first, then creates and starts the transport; a
 * WM_OZR_CONNECT_RESULT message later leads WndProc to DoConnect, which settles the attempt. Timer
 * expiry and lost links are also turned into posted messages, and Disconnect takes down what
 * Connect set up. FState and the two timer flags record what is still pending, so late messages
 * are judged against them.
 */
#include "ozrConnections.h"

namespace ozr {

namespace {

constexpr uintptr_t kConnectTimerId = 1;
constexpr uintptr_t kLinkTimerId = 2;
constexpr uint32_t kLinkTimerMs = 1000;

}  // namespace

// The parameter objects receive this before FState is initialised, because members are built in
// declaration order. Their constructors may keep the pointer but must not ask IsIdle.
TozrCustomClientConnection::TozrCustomClientConnection()
    : FBluetoothParams(std::make_unique<TozrClientBluetoothParams>(this)),
      FIrDAParams(std::make_unique<TozrClientIrDAParams>(this)),
      FSerialParams(std::make_unique<TozrClientSerialParams>(this)) {}

// OnDisconnect raised from here gets a Sender whose descendant part is already destroyed.
TozrCustomClientConnection::~TozrCustomClientConnection() { TozrCustomClientConnection::Disconnect(); }

// ---- Properties ----

void TozrCustomClientConnection::SetBluetoothParams(const TozrClientBluetoothParams* Value) {
  if (Value == FBluetoothParams.get()) return;
  // Checked before the nil test, so nil on an open connection raises ozrEConnectionActive, not
  // ozrEInvalidArgument.
  if (!IsIdle()) throw ozrEConnectionActive();
  if (!Value) throw ozrEInvalidArgument("BluetoothParams object is not valid.");
  FBluetoothParams->Assign(Value);
}

void TozrCustomClientConnection::SetIrDAParams(const TozrClientIrDAParams* Value) {
  if (Value == FIrDAParams.get()) return;
  if (!IsIdle()) throw ozrEConnectionActive();
  if (!Value) throw ozrEInvalidArgument("IrDAParams object is not valid.");
  FIrDAParams->Assign(Value);
}

void TozrCustomClientConnection::SetSerialParams(const TozrClientSerialParams* Value) {
  if (Value == FSerialParams.get()) return;
  if (!IsIdle()) throw ozrEConnectionActive();
  if (!Value) throw ozrEInvalidArgument("SerialParams object is not valid.");
  FSerialParams->Assign(Value);
}

void TozrCustomClientConnection::SetConnectTimeout(uint32_t Value) {
  if (Value == FConnectTimeout) return;
  if (!IsIdle()) throw ozrEConnectionActive();
  if (Value == 0) throw ozrEInvalidArgument("Timeout is not valid.");
  FConnectTimeout = Value;
}

void TozrCustomClientConnection::SetTransport(TozrClientTransport Value) {
  if (Value == FTransport) return;
  if (!IsIdle()) throw ozrEConnectionActive();
  FTransport = Value;
}

// SetTransport accepts any value, so one outside the enumeration counts as Bluetooth here.
uint8_t TozrCustomClientConnection::GetTransportKind() const {
  switch (FTransport) {
    case ctIrDA: return akIrDA;
    case ctSerial: return akSerial;
    default: return akBluetooth;
  }
}

// ---- Operations ----

TozrError TozrCustomClientConnection::Connect() {
  if (FState != csDisconnected) return OZR_ERROR_CONNECTION_EXISTS;
  if (!APIKindAvailable(static_cast<TozrAPIKind>(GetTransportKind()))) return OZR_ERROR_TRANSPORT_NOT_AVAILABLE;
  if (TozrError Error = CreateNotifyWindow()) return Error;
  // Set before the transport starts, because DoConnect ignores a result in any other state and the
  // parameter setters must already refuse changes.
  FState = csConnecting;
  RegisterNotifyWindow(Window());
  FRegistered = true;
  std::unique_ptr<TozrTransport> Link;
  TozrError Error = CreateTransport(*this, Link);
  // Releases the previous connection's transport, which Disconnect left in place. If Connect runs
  // inside that transport's HandleMessage, the copy in WndProc keeps it alive.
  FLink = std::move(Link);
  if (!Error) Error = FLink->Start();
  // Undone here without Disconnect, so a failed start is reported by the return value alone and
  // raises no event.
  if (Error) {
    FLink.reset();
    UnregisterNotifyWindow(Window());
    FRegistered = false;
    FConnectTimer = FLinkTimer = false;  // they die with the window
    DestroyNotifyWindow();
    FState = csDisconnected;
    return Error;
  }
  return OZR_ERROR_NONE;
}

void TozrCustomClientConnection::Disconnect() {
  const TozrConnectionState Old = FState;
  if (Old != csConnecting && Old != csConnected) return;
  StopConnectTimer();
  // IsConnected is false from here on, so bytes the worker still reads are dropped, and a nested
  // Disconnect returns at its first check.
  FState = csDisconnecting;
  if (FLink) FLink->Close();
  StopLinkTimer();
  if (FRegistered) {
    UnregisterNotifyWindow(Window());
    FRegistered = false;
  }
  DestroyNotifyWindow();
  // Before the event: a handler that connects again must not lose the new
  // connection's first bytes.
  ClearReceived();
  FState = csDisconnected;
  if (Old == csConnected) DoDisconnect();
}

TozrError TozrCustomClientConnection::Write(const void* Buffer, uint32_t Size) {
  if (FState != csConnected) return OZR_ERROR_NOT_CONNECTED;
  // Zero bytes succeed even with a null Buffer, but only while connected.
  if (Size == 0) return OZR_ERROR_NONE;
  if (!Buffer) return OZR_ERROR_INVALID_ARGUMENT;
  return FLink ? FLink->Write(Buffer, Size) : OZR_ERROR_NOT_CONNECTED;
}

void TozrCustomClientConnection::DoConnect(TozrError Error) {
  // The first result wins: a timeout handled after a successful connect finds csConnected and is
  // dropped.
  if (FState != csConnecting) return;
  if (Error != OZR_ERROR_NONE)
    Disconnect();
  else
    FState = csConnected;
  // Copies run: a handler may replace or clear its own event while it runs.
  TozrClientConnectionConnectEvent Handler = OnConnect;
  if (Handler) Handler(this, Error);
}

void TozrCustomClientConnection::DoDisconnect() {
  TNotifyEvent Handler = OnDisconnect;
  if (Handler) Handler(this);
}

// ---- Messages ----

void TozrCustomClientConnection::WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  TozrCustomConnection::WndProc(Msg, WParam, LParam);
  // A copy: the transport may disconnect, and a handler connect anew, meanwhile.
  if (std::shared_ptr<TozrTransport> Link = FLink; Link && Link->HandleMessage(Msg, WParam, LParam)) return;
  switch (Msg) {
    case WM_TIMER:
      // WParam is not examined; the flags decide which timer fired. With both set, the connect
      // timer takes precedence.
      if (FConnectTimer) {
        StopConnectTimer();
        // Posted instead of handled at once, so a connect result already in the queue is taken
        // first.
        PostMessage(Window(), WM_OZR_CONNECT_RESULT, OZR_ERROR_TIMEOUT, 0);
      } else if (FLinkTimer) {
        StopLinkTimer();
        PostMessage(Window(), WM_OZR_DISCONNECTED, 0, 0);
      }
      break;
    case WM_OZR_DISCONNECTED:
    case WM_OZR_API_UNLOADING:
      Disconnect();
      break;
    case WM_OZR_API_CHANGED: {
      const TozrBluetoothRadio* Radio = FBluetoothParams->Radio();
      // For Bluetooth with a chosen radio, another stack being present is not enough: the radio's
      // own API must still be available.
      if (!APIKindAvailable(static_cast<TozrAPIKind>(GetTransportKind())) ||
          (FTransport == ctBluetooth && Radio && !BluetoothAPIAvailable(Radio->API())))
        Disconnect();
      break;
    }
    case WM_OZR_CONNECT_RESULT:
      if (FState == csConnecting) {
        StopConnectTimer();
        DoConnect(static_cast<TozrError>(static_cast<intptr_t>(WParam)));
      }
      break;
    default:
      break;
  }
}

// ---- Timers ----

TozrError TozrCustomClientConnection::StartConnectTimer() {
  if (!SetTimer(Window(), kConnectTimerId, FConnectTimeout)) return OZR_ERROR_RESOURCES;
  // Set only after success, since WndProc would take any WM_TIMER as a timeout once the flag is
  // true.
  FConnectTimer = true;
  return OZR_ERROR_NONE;
}

void TozrCustomClientConnection::StopConnectTimer() {
  if (!FConnectTimer) return;
  KillTimer(Window(), kConnectTimerId);
  FConnectTimer = false;
}

TozrError TozrCustomClientConnection::StartLinkTimer() {
  // A repeated start does not extend the wait: a call 600 ms after the first leaves 400 ms to run.
  if (FLinkTimer) return OZR_ERROR_NONE;
  if (!SetTimer(Window(), kLinkTimerId, kLinkTimerMs)) return OZR_ERROR_RESOURCES;
  FLinkTimer = true;
  return OZR_ERROR_NONE;
}

void TozrCustomClientConnection::StopLinkTimer() {
  if (!FLinkTimer) return;
  KillTimer(Window(), kLinkTimerId);
  FLinkTimer = false;
}

}  // namespace ozr
