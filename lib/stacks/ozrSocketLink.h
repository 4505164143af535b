// The socket worker of a client connection over a Winsock stream socket, for
// any address family whose provider hands out such sockets (Bluetooth RFCOMM
// on the Microsoft stack, infrared): create the socket, set its options,
// connect with event selection and a time-out, map the connect error, then
// the read loop; and the send loop on the same socket.
//
// A link over such a socket is a request (family, address, options, error
// map) and this worker: the Microsoft link adds its pairing step in front,
// the IrDA transport adds nothing.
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
#include <span>
#include <vector>

#include "ozrErrors.h"
#include "ozrEvent.h"
#include "ozrTypes.h"
#include "ozrWinsock.h"

namespace ozr {

// One socket option, set in the request's order. A failing option that is
// Required ends the connect phase with OZR_ERROR_DRIVER; the others are tried
// and their result ignored.
struct TozrSocketOption {
  int Level = 0;
  int Name = 0;
  int32_t Value = 0;
  bool Required = true;
};

// A connect error (FD_CONNECT's code) and what the connection reports for it.
struct TozrConnectErrorRow {
  int Winsock;
  TozrError Error;
};

// A transport's connect-error map: its rows, and the error of every code
// they do not list.
struct TozrConnectErrorMap {
  std::span<const TozrConnectErrorRow> Rows;
  TozrError Otherwise = OZR_ERROR_UNABLE_CONNECT;
};

// Winsock error 0 is always OZR_ERROR_NONE.
TozrError MapConnectError(const TozrConnectErrorMap& Map, int WinsockError);

struct TozrSocketRequest {
  const win::TozrWinsock* Winsock = nullptr;  // the family's provider; outlives the link
  int Family = 0;
  int Type = win::WS_SOCK_STREAM;
  int Protocol = 0;
  std::vector<TozrSocketOption> Options;
  std::vector<uint8_t> Address;  // the socket address connect() is given, as bytes
  TozrConnectErrorMap Errors;
  uint32_t ReadBuffer = 4096;
  uint32_t ConnectTimeout = 20000;
};

class TozrSocketLink {
 public:
  // The worker's body: socket (failure posts OZR_ERROR_RESOURCES), options,
  // event, connect, the wait of at most ConnectTimeout (OZR_ERROR_TIMEOUT;
  // the stop event ends it without a post), the mapped connect error, then
  // reads until the stop event or the end of the link. Received hands bytes
  // to the connection. Worker thread.
  void Run(HWND Window, const TozrEvent& Stop, const TozrSocketRequest& Request,
           const std::function<void(const void*, uint32_t)>& Received);
  // Sends every byte: 0; 47 when the link is gone (the device dropped it,
  // the reader already closed the socket, or it accepts nothing for
  // LinkSendStallMs: a full send buffer is waited for); 2 when a send fails
  // otherwise. Owning thread.
  TozrError Write(const void* Buffer, uint32_t Size);

 private:
  std::mutex FSendLock;  // held by each send call and by the close
  std::atomic<win::SOCKET> FSocket{win::INVALID_SOCKET};
  std::atomic<const win::TozrWinsock*> FWinsock{nullptr};  // set before FSocket
};

}  // namespace ozr
