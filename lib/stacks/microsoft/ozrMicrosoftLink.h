// The RFCOMM link of a client connection on the Microsoft stack: pairing when
// asked, then the socket worker (ozrSocketLink.h) over an AF_BTH RFCOMM socket
// of the stack's Winsock provider, with the stack's options and connect-error
// map; writes are the socket worker's send loop.
//
// Threads: Run is the worker's body and posts WM_OZR_CONNECT_RESULT,
// WM_OZR_DATA and WM_OZR_DISCONNECTED to the connection's window; Write runs
// on the owning thread on the same socket meanwhile.
#pragma once

#include <cstdint>
#include <functional>

#include "ozrErrors.h"
#include "ozrEvent.h"
#include "ozrRfcommLink.h"
#include "ozrSocketLink.h"
#include "ozrTypes.h"

namespace ozr {

class TozrMicrosoftLink {
 public:
  // The worker's body: connect phase, then reads until the stop event or the
  // end of the link. Received hands bytes to the connection. Worker thread.
  void Run(HWND Window, const TozrEvent& Stop, const TozrRfcommSettings& Settings,
           const std::function<void(const void*, uint32_t)>& Received);
  // Sends every byte: 0; 47 when the link is gone (the device dropped it,
  // the reader already closed the socket, or it accepts nothing for
  // LinkSendStallMs: a full send buffer is waited for); 2 when a send fails
  // otherwise. Owning thread.
  TozrError Write(const void* Buffer, uint32_t Size) { return FSocket.Write(Buffer, Size); }

 private:
  TozrSocketLink FSocket;
};

// The connect error of FD_CONNECT as an error code (the stack's map).
TozrError MicrosoftConnectResult(int WinsockError);

}  // namespace ozr
