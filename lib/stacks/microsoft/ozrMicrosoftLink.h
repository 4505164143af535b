// The RFCOMM link of a client connection on the Microsoft stack: pairing when
// asked, a Winsock RFCOMM socket, the connect phase and the read loop of the
// connection's worker thread, and the socket send loop.
//
// Threads: Run is the worker's body and posts WM_OZR_CONNECT_RESULT,
// WM_OZR_DATA and WM_OZR_DISCONNECTED to the connection's window; Write runs
// on the owning thread on the same socket meanwhile. The worker closes the
// socket only between two of Write's sends (FSendLock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "ozrErrors.h"
#include "ozrEvent.h"
#include "ozrRfcommLink.h"
#include "ozrTypes.h"
#include "ozrWinsockABI.h"

namespace ozr {

class TozrMicrosoftLink {
 public:
  // The worker's body: connect phase, then reads until the stop event or the
  // end of the link. Received hands bytes to the connection. Worker thread.
  void Run(HWND Window, const TozrEvent& Stop, const TozrRfcommSettings& Settings,
           const std::function<void(const void*, uint32_t)>& Received);
  // Sends every byte: 0; 47 when the link is gone (the device dropped it, or
  // the reader already closed the socket); 2 when a send fails otherwise or
  // the link accepts nothing for 30 seconds (a full send buffer is waited
  // for). Owning thread.
  TozrError Write(const void* Buffer, uint32_t Size);

 private:
  std::mutex FSendLock;  // held by each send call and by the close
  std::atomic<win::SOCKET> FSocket{win::INVALID_SOCKET};
};

// The connect error of FD_CONNECT as an error code.
TozrError MicrosoftConnectResult(int WinsockError);

}  // namespace ozr
