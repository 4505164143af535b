// The base of every stream connection: parameter objects and their guarded
// setters, buffer sizes, the notification window, one worker thread with its
// stop event, and the path by which received bytes reach the owning thread.
//
// Threads. The owning thread creates the connection and calls everything
// public; every event and hook runs on it, from its message loop. A worker
// thread (at most one) reads the transport, calls AppendReceived and posts to
// the notification window. Nothing else of a connection is touched by other
// threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ozrErrors.h"
#include "ozrEvent.h"
#include "ozrNotifyWindow.h"
#include "ozrSync.h"
#include "ozrTypes.h"

namespace ozr {

class TozrCustomConnection;

// Raised when a parameter object is assigned from one of an unrelated class
// (or from nil): "Cannot assign a <source class> to a <target class>".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Base of every parameter object. A parameter object belongs to the
// connection given to its constructor, which creates and frees it and never
// replaces it; assigning copies values through the setters.
//
// Every setter of a derived class follows the guarded-setter rule:
//   1. an unchanged value does nothing (no check, no exception);
//   2. a connection that is not idle raises ozrEConnectionActive;
//   3. the value is checked (each setter's own exception and message);
//   4. the value is stored.
// Owning thread only.
class TozrCustomConnectionParams {
 public:
  // Raises ozrEInvalidArgument "Connection is required." for a nil Connection.
  explicit TozrCustomConnectionParams(TozrCustomConnection* Connection);
  virtual ~TozrCustomConnectionParams() = default;
  TozrCustomConnectionParams(const TozrCustomConnectionParams&) = delete;
  TozrCustomConnectionParams& operator=(const TozrCustomConnectionParams&) = delete;

  TozrCustomConnection* Connection() const { return FConnection; }

  // Copies Source's values into this object through this object's setters.
  // A Source this class cannot take is handed its AssignTo; when neither side
  // knows the other (or Source is nil) EConvertError is raised.
  virtual void Assign(const TozrCustomConnectionParams* Source);
  // Copies this object's values into Dest through Dest's setters; raises
  // EConvertError when Dest is not of a class this object knows.
  virtual void AssignTo(TozrCustomConnectionParams* Dest) const;

  virtual const char* ClassName() const { return "TozrCustomConnectionParams"; }

 protected:
  // Step 2 of the guarded-setter rule.
  void CheckIdle() const;
  [[noreturn]] void AssignError(const TozrCustomConnectionParams* Source) const;

 private:
  TozrCustomConnection* FConnection;
};

// Buffer sizes of a connection. Neither may be 0 ("Invalid buffer size.").
class TozrBuffers : public TozrCustomConnectionParams {
 public:
  explicit TozrBuffers(TozrCustomConnection* Connection);

  // Bytes asked for by each read of a worker thread. Default 4096.
  uint32_t ReadBuffer() const { return FReadBuffer; }
  void SetReadBuffer(uint32_t Value);
  // Size of the transport's send buffer, where it has one. Default 4096.
  uint32_t WriteBuffer() const { return FWriteBuffer; }
  void SetWriteBuffer(uint32_t Value);

  void Assign(const TozrCustomConnectionParams* Source) override;
  void AssignTo(TozrCustomConnectionParams* Dest) const override;
  const char* ClassName() const override { return "TozrBuffers"; }

 private:
  uint32_t FReadBuffer = 4096;
  uint32_t FWriteBuffer = 4096;
};

// OnData(Sender, Buffer, Size): received bytes, valid only during the call.
using TozrConnectionDataEvent =
    std::function<void(TozrCustomConnection* Sender, const uint8_t* Buffer, uint32_t Size)>;

class TozrCustomConnection : private TozrWindowOwner {
 public:
  TozrCustomConnection();
  // Frees the parameters and any held bytes. A descendant that can be open
  // closes itself first; as a safety net this stops a worker still running
  // and destroys the window, without events.
  ~TozrCustomConnection() override;
  TozrCustomConnection(const TozrCustomConnection&) = delete;
  TozrCustomConnection& operator=(const TozrCustomConnection&) = delete;

  // The owned buffer sizes. Setting copies Value's sizes (the caller keeps
  // Value): the own object does nothing; not idle raises
  // ozrEConnectionActive; nil raises ozrEInvalidArgument
  // "Buffers object is not valid.". Owning thread.
  TozrBuffers* Buffers() const { return FBuffers.get(); }
  void SetBuffers(const TozrBuffers* Value);

  // True when no connection exists or is being made or taken down, so that
  // parameters may change. Owning thread.
  virtual bool IsIdle() const = 0;
  // The API kind that must be available before a connection may start:
  // 1 Bluetooth, 2 IrDA, 3 serial.
  virtual uint8_t GetTransportKind() const = 0;
  // True while data may flow; received bytes are held and delivered only
  // then. Any thread (the worker asks it before appending).
  virtual bool IsConnected() const = 0;

  // Raised on the owning thread with each delivered block of received bytes
  // that ProcessData did not consume.
  TozrConnectionDataEvent OnData;

 protected:
  // Each delivered block of received bytes, in arrival order, on the owning
  // thread. True = consumed (OnData is not raised). The base answers false.
  virtual bool ProcessData(const uint8_t* Buffer, uint32_t Size);

  // Every message of the notification window, on the owning thread. The base
  // delivers the received bytes on WM_OZR_DATA and ignores everything else.
  // An override calls this first, or intercepts only messages it owns.
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override;

  // The notification window (NullWindow while closed). Transports post to
  // it; timer ids 1 and 2 belong to the client connection, 3 to the OBEX client.
  HWND Window() const { return FWindow; }
  // Creates the window on the calling (owning) thread unless it exists.
  // 0, or OZR_ERROR_RESOURCES when it cannot be created.
  TozrError CreateNotifyWindow();
  // Clears the window's slot, then destroys it. Owning thread.
  void DestroyNotifyWindow();

  // Creates the stop event and starts ThreadProc on a new thread. 0, or
  // OZR_ERROR_RESOURCES (also while a worker exists that StopWorker has not
  // ended: it is never replaced)
  // when the event or the thread cannot be created. Owning thread.
  TozrError StartWorker(std::function<void()> ThreadProc);
  // Signals the stop event and waits without limit for the worker to end,
  // handling messages sent to this thread's windows meanwhile (a worker may
  // be inside such a send). Nothing happens without a worker. Owning thread,
  // never the worker.
  void StopWorker();
  // The stop event while a worker runs (nullptr otherwise). Every wait of a
  // worker watches it (its Descriptor() polls readable once it is set).
  const TozrEvent* StopEvent() const { return FStopEvent.get(); }

  // Enter and leave the lock of the received bytes. Any thread.
  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }

  // Adds bytes after those held, unless IsConnected answers false (then they
  // are dropped). Growth is amortised: a held block is not copied on every
  // append. If memory runs out the new bytes are lost. The caller posts
  // WM_OZR_DATA afterwards. Worker or owning thread.
  void AppendReceived(const void* Buffer, uint32_t Size);
  // Takes every held byte out, in arrival order; empty when nothing is held
  // or IsConnected answers false (then the held bytes stay). Owning thread.
  std::vector<uint8_t> ExtractReceived();
  // Discards every held byte. Owning thread; safe while a worker appends.
  void ClearReceived();
  // Hands everything held to ProcessData and then, unless consumed, to
  // OnData. Several appends may arrive in one delivery; a delivery that
  // finds nothing does nothing. Owning thread.
  void DeliverReceived();

 private:
  std::unique_ptr<TozrBuffers> FBuffers;
  HWND FWindow = NullWindow;
  std::vector<uint8_t> FReceived;  // guarded by FLock
  TozrSync FLock;
  std::thread FThread;
  std::unique_ptr<TozrEvent> FStopEvent;
  std::unique_ptr<TozrEvent> FWorkerEnded;  // set by the worker as it returns
};

}  // namespace ozr
