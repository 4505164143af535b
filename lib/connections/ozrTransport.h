// The transport of a client connection: how one procedure opens, writes and
// closes a link (serial port, a stack's RFCOMM link, ...). The connection
// picks one at Connect (CreateTransport) and talks to it only through this
// interface; adding a transport is adding a file with a maker and one line in
// the table of ozrTransports.cpp.
//
// Threads. Start, Close, Write and HandleMessage run on the connection's
// owning thread. A transport's worker (StartWorker) reads the link and
// reaches the connection only through AppendReceived and messages posted to
// Window(): WM_OZR_CONNECT_RESULT (wParam: the connect phase's error code,
// 0 = connected), WM_OZR_DATA after received bytes, WM_OZR_DISCONNECTED when
// the link is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ozrErrors.h"
#include "ozrEvent.h"
#include "ozrWindows.h"

namespace ozr {

class TozrCustomClientConnection;

class TozrTransport {
 public:
  explicit TozrTransport(TozrCustomClientConnection& Connection) : FConnection(Connection) {}
  virtual ~TozrTransport() = default;
  TozrTransport(const TozrTransport&) = delete;
  TozrTransport& operator=(const TozrTransport&) = delete;

  // Starts the link with the connection's parameters (copied now). 0: the
  // connect phase is under way and ends in one posted WM_OZR_CONNECT_RESULT;
  // otherwise nothing is left open and nothing will be posted.
  virtual TozrError Start() = 0;
  // Ends the link and waits for the worker to end. Safe to call again, and
  // after a failed Start. The connection calls it before it drops the
  // transport (Disconnect), so a destructor has nothing left to stop.
  virtual void Close() = 0;
  // Sends every byte on the calling (owning) thread: 0, or the transport's
  // failure (OZR_ERROR_DRIVER for a link that failed). Only while connected;
  // Buffer is not null and Size not 0.
  virtual TozrError Write(const void* Buffer, uint32_t Size) = 0;
  // A message of the connection's window that belongs to this transport (its
  // stack's reports, its own timers' steps); true when handled, so the
  // connection does not look at it. The default owns none. The transport may
  // call Connection().Disconnect() from here.
  virtual bool HandleMessage(UINT Msg, WPARAM WParam, LPARAM LParam) { return false; }

 protected:
  TozrCustomClientConnection& Connection() const { return FConnection; }
  // The connection's notification window while it is connecting or connected.
  HWND Window() const;
  // The connection's single worker and its stop event (see TozrCustomConnection).
  TozrError StartWorker(std::function<void()> ThreadProc);
  void StopWorker();
  const TozrEvent* StopEvent() const;
  // Holds received bytes for the owning thread; post WM_OZR_DATA after. Any thread.
  void AppendReceived(const void* Buffer, uint32_t Size);
  // The connection's connect timer (id 1) and link timer (id 2).
  TozrError StartConnectTimer();
  void StopConnectTimer();
  TozrError StartLinkTimer();
  void StopLinkTimer();

 private:
  TozrCustomClientConnection& FConnection;
};

// The transport the connection's Transport and parameters choose: 0 with
// Transport set, or the reason none can carry it (OZR_ERROR_TRANSPORT_NOT_AVAILABLE
// for a kind this platform has no transport for; OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE
// for no radio, a radio whose stack is not loaded, or a stack without a
// transport yet). Owning thread.
TozrError CreateTransport(TozrCustomClientConnection& Connection, std::unique_ptr<TozrTransport>& Transport);

}  // namespace ozr
