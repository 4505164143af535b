#include "ozrSocketLink.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "ozrRfcommLink.h"
#include "ozrWindows.h"

namespace ozr {

TozrError MapConnectError(const TozrConnectErrorMap& Map, int WinsockError) {
  if (WinsockError == 0) return OZR_ERROR_NONE;
  for (const TozrConnectErrorRow& Row : Map.Rows)
    if (Row.Winsock == WinsockError) return Row.Error;
  return Map.Otherwise;
}

void TozrSocketLink::Run(HWND Window, const TozrEvent& Stop, const TozrSocketRequest& Request,
                         const std::function<void(const void*, uint32_t)>& Received) {
  auto Post = [Window](UINT Msg, TozrError Error) { PostMessage(Window, Msg, static_cast<WPARAM>(Error), 0); };
  const win::TozrWinsock& WS = *Request.Winsock;

  win::SOCKET Socket = WS.socket(Request.Family, Request.Type, Request.Protocol);
  if (Socket == win::INVALID_SOCKET) return Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_RESOURCES);
  FWinsock.store(&WS);
  FSocket.store(Socket);
  auto CloseSocket = [this, Socket, &WS] {
    // Waits for a send in progress on the owning thread: the provider may
    // hand the handle out again once it is closed.
    std::lock_guard Lock(FSendLock);
    FSocket.store(win::INVALID_SOCKET);
    WS.closesocket(Socket);
  };
  for (const TozrSocketOption& Option : Request.Options) {
    bool Set = WS.setsockopt(Socket, Option.Level, Option.Name, reinterpret_cast<const char*>(&Option.Value),
                             sizeof Option.Value) == 0;
    if (!Set && Option.Required) {
      Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_DRIVER);
      return CloseSocket();
    }
  }
  win::WSAEVENT Event = WS.WSACreateEvent();
  if (Event == win::WSA_INVALID_EVENT) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_RESOURCES);
    return CloseSocket();
  }
  auto Cleanup = [&] {
    WS.WSAEventSelect(Socket, Event, 0);
    WS.WSACloseEvent(Event);
    CloseSocket();
  };

  if (WS.WSAEventSelect(Socket, Event, win::FD_CONNECT) != 0) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_DRIVER);
    return Cleanup();
  }
  if (WS.connect(Socket, reinterpret_cast<const win::sockaddr_ws*>(Request.Address.data()),
                 static_cast<int>(Request.Address.size())) != 0 &&
      WS.WSAGetLastError() != win::WSAEWOULDBLOCK) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_DRIVER);
    return Cleanup();
  }

  int Waited = win::WaitForStopOrSocketEvent(Stop.Descriptor(), Event, static_cast<int>(Request.ConnectTimeout));
  if (Waited == 0 && Stop.IsSet()) return Cleanup();
  if (Waited == win::WAIT_TIMEOUT) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_TIMEOUT);
    return Cleanup();
  }
  win::WSANETWORKEVENTS Events{};
  if (Waited != 1 || WS.WSAEnumNetworkEvents(Socket, Event, &Events) != 0) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_DRIVER);
    return Cleanup();
  }
  TozrError Result = MapConnectError(Request.Errors, Events.iErrorCode[win::FD_CONNECT_BIT]);
  if (Result == OZR_ERROR_NONE && WS.WSAEventSelect(Socket, Event, win::FD_READ | win::FD_CLOSE) != 0)
    Result = OZR_ERROR_DRIVER;
  Post(WM_OZR_CONNECT_RESULT, Result);
  if (Result) return Cleanup();

  std::vector<char> Buffer;
  auto ReadOnce = [&]() -> int {
    try {
      Buffer.assign(Request.ReadBuffer, 0);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    int Count = WS.recv(Socket, Buffer.data(), static_cast<int>(Buffer.size()), 0);
    if (Count > 0) {
      Received(Buffer.data(), static_cast<uint32_t>(Count));
      PostMessage(Window, WM_OZR_DATA, 0, 0);
    }
    return Count;
  };
  for (;;) {
    Waited = win::WaitForStopOrSocketEvent(Stop.Descriptor(), Event, -1);
    if (Waited == 0 && Stop.IsSet()) break;
    if (Waited != 1) {
      PostMessage(Window, WM_OZR_DISCONNECTED, 0, 0);
      break;
    }
    // The event stays signalled while its events go unread: waiting again
    // would spin. The socket is as good as gone.
    if (WS.WSAEnumNetworkEvents(Socket, Event, &Events) != 0) {
      PostMessage(Window, WM_OZR_DISCONNECTED, 0, 0);
      break;
    }
    if ((Events.lNetworkEvents & win::FD_READ) && Events.iErrorCode[win::FD_READ_BIT] == 0) ReadOnce();
    if (Events.lNetworkEvents & win::FD_CLOSE) {
      // Bytes that came before the close still belong to the session.
      while (ReadOnce() > 0) {
      }
      PostMessage(Window, WM_OZR_DISCONNECTED, 0, 0);
      break;
    }
  }
  Cleanup();
}

TozrError TozrSocketLink::Write(const void* Buffer, uint32_t Size) {
  const char* Bytes = static_cast<const char*>(Buffer);
  uint32_t Sent = 0;
  auto Stalled = std::chrono::steady_clock::now();
  int PauseMs = 1;
  while (Sent < Size) {
    int Count, Error = 0;
    {
      // One send at a time under the lock, so the worker cannot close the
      // socket under it; the wait for room below is outside it.
      std::lock_guard Lock(FSendLock);
      win::SOCKET Socket = FSocket.load();
      if (Socket == win::INVALID_SOCKET) return OZR_ERROR_CONNECTION_TERMINATED;
      const win::TozrWinsock& WS = *FWinsock.load();
      Count = WS.send(Socket, Bytes + Sent, static_cast<int>(Size - Sent), 0);
      if (Count <= 0) Error = WS.WSAGetLastError();
    }
    if (Count > 0) {
      Sent += static_cast<uint32_t>(Count);
      Stalled = std::chrono::steady_clock::now();
      PauseMs = 1;
      continue;
    }
    switch (Error) {
      case win::WSAEWOULDBLOCK:
        // The send buffer (WriteBuffer bytes) is full while the link drains
        // it: wait for room, as the serial transport does, rather than fail a
        // packet larger than the buffer.
        if (std::chrono::steady_clock::now() - Stalled > std::chrono::milliseconds(LinkSendStallMs))
          return OZR_ERROR_CONNECTION_TERMINATED;
        std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
        PauseMs = std::min(PauseMs * 2, 10);
        continue;
      // A link the device dropped fails the same way whether the reader or
      // this write notices first.
      case win::WSAECONNRESET:
      case win::WSAECONNABORTED:
      case win::WSAENOTCONN:
      case win::WSAENOTSOCK: return OZR_ERROR_CONNECTION_TERMINATED;
      default: return OZR_ERROR_DRIVER;
    }
  }
  return OZR_ERROR_NONE;
}

}  // namespace ozr
