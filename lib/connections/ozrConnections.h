// The client connection: a stream to a remote device over Bluetooth, IrDA or
// a serial port, with its state machine and its transport parameters.
//
// Life of a connection: Connect returns 0 when an attempt is under way, and
// the attempt ends in exactly one OnConnect(Error); Error 0 means connected.
// An established connection ends in OnDisconnect, whether the link was lost,
// Disconnect was called, the API manager unloaded or the transport went away.
// A completion returns the connection to its new state before the event is
// raised, so a handler may Connect or Disconnect again.
//
// Threads: everything here belongs to the thread that created the
// connection (the owning thread), whose message loop must run for events to
// arrive. Transports read on a worker thread and post to the notification
// window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ozrAPI.h"
#include "ozrConnectionParams.h"
#include "ozrCustomConnection.h"
#include "ozrTransport.h"

namespace ozr {

enum TozrClientTransport : uint8_t { ctBluetooth, ctIrDA, ctSerial };
enum TozrConnectionState : uint8_t { csDisconnected, csConnecting, csConnected, csDisconnecting };

class TozrCustomClientConnection;

// OnConnect(Sender, Error): the end of a connect attempt (0 = connected).
using TozrClientConnectionConnectEvent = std::function<void(TozrCustomClientConnection* Sender, TozrError Error)>;

class TozrCustomClientConnection : public TozrCustomConnection {
 public:
  TozrCustomClientConnection();
  // Disconnects (raising OnDisconnect when connected), then frees the
  // parameters. A descendant that overrides Disconnect calls it in its own
  // destructor, since this one can reach only its own version.
  ~TozrCustomClientConnection() override;

  // ---- Properties (setters: owning thread; guarded, see ozrConnectionParams.h) ----

  // Owned parameter objects; setting copies Value (the caller keeps it). The
  // own object does nothing; not idle raises ozrEConnectionActive; nil raises
  // ozrEInvalidArgument "BluetoothParams object is not valid." (resp. IrDA,
  // Serial).
  TozrClientBluetoothParams* BluetoothParams() const { return FBluetoothParams.get(); }
  void SetBluetoothParams(const TozrClientBluetoothParams* Value);
  TozrClientIrDAParams* IrDAParams() const { return FIrDAParams.get(); }
  void SetIrDAParams(const TozrClientIrDAParams* Value);
  TozrClientSerialParams* SerialParams() const { return FSerialParams.get(); }
  void SetSerialParams(const TozrClientSerialParams* Value);

  // Limit of the connect phase in milliseconds, default 20000; 0 raises
  // ozrEInvalidArgument "Timeout is not valid.".
  uint32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(uint32_t Value);
  // Default ctBluetooth; any value is accepted.
  TozrClientTransport Transport() const { return FTransport; }
  void SetTransport(TozrClientTransport Value);

  TozrConnectionState State() const { return FState.load(); }

  // ---- Operations (owning thread) ----

  // Starts a connection. 0: under way, ends in one OnConnect. Otherwise no
  // event follows and State stays csDisconnected: OZR_ERROR_CONNECTION_EXISTS
  // when not disconnected, OZR_ERROR_TRANSPORT_NOT_AVAILABLE when the
  // transport's API kind is absent, OZR_ERROR_RESOURCES, or the transport's
  // own start error (OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE for a Bluetooth radio
  // whose stack is absent, OZR_ERROR_DRIVER for a serial port that is missing,
  // busy or refuses the settings).
  TozrError Connect();
  // Closes the connection and waits for its worker to end. While connected
  // it raises OnDisconnect; while connecting it ends the attempt silently.
  // Does nothing otherwise. Received bytes not yet delivered are discarded.
  virtual void Disconnect();
  // Sends Size bytes synchronously on the calling thread: 0 when every byte
  // went out, OZR_ERROR_NOT_CONNECTED, OZR_ERROR_DRIVER when the transport
  // failed (a serial
  // port that accepted nothing for 30 seconds, or hung up).
  virtual TozrError Write(const void* Buffer, uint32_t Size);

  bool IsIdle() const override { return FState.load() == csDisconnected; }
  uint8_t GetTransportKind() const override;
  bool IsConnected() const override { return FState.load() == csConnected; }

  // ---- Events (raised on the owning thread) ----

  TozrClientConnectionConnectEvent OnConnect;
  TNotifyEvent OnDisconnect;

 protected:
  // Handles the connection's messages after the base (received data): first
  // the transport's own (TozrTransport::HandleMessage), then timers, link
  // lost, API unloading and changes, connect results. A descendant's own
  // timer (id 3 and up) must be
  // intercepted before calling this: it reacts to WM_TIMER of any id.
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override;

  // Ends the connect phase with Error (only while connecting): Error 0
  // connects, any other closes the connection; then OnConnect(Error).
  void DoConnect(TozrError Error);
  // Raises OnDisconnect.
  void DoDisconnect();

  // Connect timer (id 1, ConnectTimeout ms): when it fires the attempt ends
  // with 43. Start fails with 1 when the timer cannot be set.
  TozrError StartConnectTimer();
  void StopConnectTimer();
  // Link timer (id 2, 1000 ms): when it fires the connection posts itself
  // WM_OZR_DISCONNECTED. Starting a running timer does nothing.
  TozrError StartLinkTimer();
  void StopLinkTimer();

 private:
  friend class TozrTransport;  // its services for the transports

  std::unique_ptr<TozrClientBluetoothParams> FBluetoothParams;
  std::unique_ptr<TozrClientIrDAParams> FIrDAParams;
  std::unique_ptr<TozrClientSerialParams> FSerialParams;
  uint32_t FConnectTimeout = 20000;
  TozrClientTransport FTransport = ctBluetooth;
  // Written on the owning thread; read by the worker through IsConnected.
  std::atomic<TozrConnectionState> FState{csDisconnected};
  bool FConnectTimer = false;
  bool FLinkTimer = false;
  bool FRegistered = false;  // the window is in the API manager's list
  // The transport chosen at Connect; kept after Disconnect until the next
  // Connect, so a transport may disconnect from inside its own handler.
  std::shared_ptr<TozrTransport> FLink;
};

}  // namespace ozr
