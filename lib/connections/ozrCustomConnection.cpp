/*
 * Carries received bytes from a worker thread to the owning thread, and manages that worker, the
 * notification window and the guarded parameter objects. AppendReceived collects bytes in
 * FReceived under FLock; WM_OZR_DATA then makes WndProc call DeliverReceived, which takes
 * everything held and offers it to ProcessData before OnData. A successful StartWorker needs a
 * StopWorker before the next start, because a finished thread stays joinable until it is joined.
 * Parameter objects copy through setters, which ask the connection whether it is idle before a
 * value changes.
 */
#include "ozrCustomConnection.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <system_error>

#include "ozrWaits.h"

namespace ozr {

// ---- TozrCustomConnectionParams ----

TozrCustomConnectionParams::TozrCustomConnectionParams(TozrCustomConnection* Connection)
    : FConnection(Connection) {
  if (!Connection) throw ozrEInvalidArgument("Connection is required.");
}

void TozrCustomConnectionParams::Assign(const TozrCustomConnectionParams* Source) {
  // AssignError throws, so a nil Source is never dereferenced below.
  if (!Source) AssignError(nullptr);
  Source->AssignTo(this);
}

void TozrCustomConnectionParams::AssignTo(TozrCustomConnectionParams* Dest) const {
  if (!Dest) throw EConvertError(std::string("Cannot assign a ") + ClassName() + " to a nil");
  // Called on Dest, so the message names this object as the source and Dest as the target.
  Dest->AssignError(this);
}

void TozrCustomConnectionParams::CheckIdle() const {
  if (!FConnection->IsIdle()) throw ozrEConnectionActive();
}

void TozrCustomConnectionParams::AssignError(const TozrCustomConnectionParams* Source) const {
  throw EConvertError(std::string("Cannot assign a ") + (Source ? Source->ClassName() : "nil") + " to a " +
                      ClassName());
}

// ---- TozrBuffers ----

TozrBuffers::TozrBuffers(TozrCustomConnection* Connection) : TozrCustomConnectionParams(Connection) {}

void TozrBuffers::SetReadBuffer(uint32_t Value) {
  if (Value == FReadBuffer) return;
  CheckIdle();
  if (Value == 0) throw ozrEInvalidArgument("Invalid buffer size.");
  FReadBuffer = Value;
}

void TozrBuffers::SetWriteBuffer(uint32_t Value) {
  if (Value == FWriteBuffer) return;
  CheckIdle();
  if (Value == 0) throw ozrEInvalidArgument("Invalid buffer size.");
  FWriteBuffer = Value;
}

void TozrBuffers::Assign(const TozrCustomConnectionParams* Source) {
  // A nil Source also fails this cast and reaches the base, which raises EConvertError. The copy
  // cannot stop half way: a busy connection throws at the first differing size, and the source's
  // setters never let a 0 in.
  if (auto* S = dynamic_cast<const TozrBuffers*>(Source)) {
    SetReadBuffer(S->ReadBuffer());
    SetWriteBuffer(S->WriteBuffer());
  } else {
    TozrCustomConnectionParams::Assign(Source);
  }
}

void TozrBuffers::AssignTo(TozrCustomConnectionParams* Dest) const {
  if (auto* D = dynamic_cast<TozrBuffers*>(Dest)) {
    D->SetReadBuffer(FReadBuffer);
    D->SetWriteBuffer(FWriteBuffer);
  } else {
    TozrCustomConnectionParams::AssignTo(Dest);
  }
}

// ---- TozrCustomConnection ----

TozrCustomConnection::TozrCustomConnection() : FBuffers(std::make_unique<TozrBuffers>(this)) {}

TozrCustomConnection::~TozrCustomConnection() {
  // Descendants close themselves first. Should one not, a late message must
  // not reach freed memory, and a running worker must not outlive its object.
  StopWorker();
  DestroyNotifyWindow();
  ClearReceived();
}

void TozrCustomConnection::SetBuffers(const TozrBuffers* Value) {
  if (Value == FBuffers.get()) return;
  if (!IsIdle()) throw ozrEConnectionActive();
  if (!Value) throw ozrEInvalidArgument("Buffers object is not valid.");
  FBuffers->Assign(Value);
}

bool TozrCustomConnection::ProcessData(const uint8_t*, uint32_t) { return false; }

void TozrCustomConnection::WndProc(UINT Msg, WPARAM, LPARAM) {
  if (Msg == WM_OZR_DATA) DeliverReceived();
}

TozrError TozrCustomConnection::CreateNotifyWindow() {
  if (FWindow != NullWindow) return OZR_ERROR_NONE;
  // The ozr:: prefix selects the free function; without it the name would find this member.
  FWindow = ozr::CreateNotifyWindow(this);
  return FWindow == NullWindow ? OZR_ERROR_RESOURCES : OZR_ERROR_NONE;
}

void TozrCustomConnection::DestroyNotifyWindow() { ozr::DestroyNotifyWindow(FWindow); }

TozrError TozrCustomConnection::StartWorker(std::function<void()> ThreadProc) {
  // Assigning over a joinable std::thread would end the process.
  if (FThread.joinable()) return OZR_ERROR_RESOURCES;
  // Both events stay local until they prove usable, so a failure here leaves the members
  // untouched.
  auto Stop = std::make_unique<TozrEvent>(false);
  auto Ended = std::make_unique<TozrEvent>(false);
  if (Stop->Descriptor() < 0 || Ended->Descriptor() < 0) return OZR_ERROR_RESOURCES;
  FStopEvent = std::move(Stop);
  FWorkerEnded = std::move(Ended);
  try {
    // The thread holds a bare pointer to FWorkerEnded, which stays valid because StopWorker joins
    // before it resets the event.
    FThread = std::thread([Proc = std::move(ThreadProc), Ended = FWorkerEnded.get()] {
      Proc();
      Ended->Set();
    });
  } catch (const std::system_error&) {
    FStopEvent.reset();
    FWorkerEnded.reset();
    return OZR_ERROR_RESOURCES;
  }
  return OZR_ERROR_NONE;
}

void TozrCustomConnection::StopWorker() {
  if (FStopEvent) FStopEvent->Set();
  if (FThread.joinable()) {
    // The worker may be inside a send to this thread (a PIN request during
    // its connect): answer sends until it has ended, then join.
    WaitServingSends(*FWorkerEnded);
    FThread.join();
  }
  FStopEvent.reset();
  FWorkerEnded.reset();
}

void TozrCustomConnection::AppendReceived(const void* Buffer, uint32_t Size) {
  if (!IsConnected() || !Buffer || Size == 0) return;
  const auto* Bytes = static_cast<const uint8_t*>(Buffer);
  std::lock_guard Guard(FLock);
  // Reserve first, doubling, so the insert below cannot fail half way and
  // a burst of small appends costs linear time.
  size_t Needed = FReceived.size() + Size;
  if (Needed > FReceived.capacity()) {
    try {
      // With 4096 bytes held at capacity 4096, adding 100 reserves 8192; adding 10000 reserves the
      // 14096 needed.
      FReceived.reserve(std::max(Needed, FReceived.capacity() * 2));
    } catch (const std::bad_alloc&) {
      return;  // the new bytes are lost; the held ones stay
    } catch (const std::length_error&) {
      return;
    }
  }
  FReceived.insert(FReceived.end(), Bytes, Bytes + Size);
}

std::vector<uint8_t> TozrCustomConnection::ExtractReceived() {
  std::vector<uint8_t> Block;
  if (!IsConnected()) return Block;
  std::lock_guard Guard(FLock);
  // The swap moves the storage out without copying, so the worker is locked out only briefly.
  Block.swap(FReceived);
  return Block;
}

void TozrCustomConnection::ClearReceived() {
  // Declared before Guard so that it is destroyed after it: the memory is freed once the lock is
  // released.
  std::vector<uint8_t> Old;
  std::lock_guard Guard(FLock);
  Old.swap(FReceived);
}

void TozrCustomConnection::DeliverReceived() {
  // The lock is already released when the hooks run, so a worker can append meanwhile; those bytes
  // wait for a later delivery.
  std::vector<uint8_t> Block = ExtractReceived();
  if (Block.empty()) return;
  const auto Size = static_cast<uint32_t>(Block.size());
  if (!IsConnected() || ProcessData(Block.data(), Size)) return;
  // A copy runs: the handler may replace or clear OnData while it runs.
  TozrConnectionDataEvent Handler = OnData;
  // Block is local, so the bytes outlive the call even if the handler disconnects and FReceived is
  // cleared.
  if (Handler) Handler(this, Block.data(), Size);
}

}  // namespace ozr
