#include "ozrMicrosoftLink.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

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

// A write fails when the link accepts nothing for this long.
constexpr int kWriteStallMs = 30000;

// 0 to go on; otherwise the pairing's error, or -1 when the stop event came first.
constexpr TozrError kStopped = -1;

TozrError PairIfNeeded(const TozrEvent& Stop, const std::string& Address) {
  win::BLUETOOTH_DEVICE_INFO Info;
  MicrosoftDeviceInfo(Address, Info);
  if (BluetoothGetDeviceInfo(nullptr, &Info) == 0 && Info.fAuthenticated) return OZR_ERROR_NONE;
  auto Pairing = std::make_shared<TPairing>();
  bool Started = TozrMicrosoftThreads::Start([Pairing, Info]() mutable {
    Pairing->Result = MicrosoftAuthenticate(Info);
    Pairing->Done.Set();
  });
  if (!Started) return OZR_ERROR_NONE;  // go on without pairing; the link asks for authentication itself
  pollfd Fds[2] = {{Stop.Descriptor(), POLLIN, 0}, {Pairing->Done.Descriptor(), POLLIN, 0}};
  for (;;) {
    if (Stop.IsSet()) return kStopped;
    if (Pairing->Done.IsSet()) return Pairing->Result;
    if (::poll(Fds, 2, -1) < 0 && errno != EINTR) return OZR_ERROR_DRIVER;
  }
}

}  // namespace

TozrError MicrosoftConnectResult(int WinsockError) {
  switch (WinsockError) {
    case 0: return OZR_ERROR_NONE;
    case win::WSAEACCES:
    case win::WSAEINVAL: return OZR_ERROR_ACCESS_DENIED;
    case win::WSAEADDRINUSE:
    case win::WSAEISCONN: return OZR_ERROR_CONNECTION_EXISTS;
    case win::WSAEADDRNOTAVAIL: return OZR_ERROR_SERVICE_NOT_FOUND;
    case win::WSAECONNABORTED: return OZR_ERROR_CANCELLED;
    case win::WSAETIMEDOUT: return OZR_ERROR_TIMEOUT;
    case win::WSAECONNREFUSED:
    case win::WSAEHOSTDOWN: return OZR_ERROR_CONNECTION_REJECTED;
    default: return OZR_ERROR_UNABLE_CONNECT;
  }
}

void TozrMicrosoftLink::Run(HWND Window, const TozrEvent& Stop, const TozrRfcommSettings& Settings,
                            const std::function<void(const void*, uint32_t)>& Received) {
  auto Post = [Window](UINT Msg, TozrError Error) { PostMessage(Window, Msg, static_cast<WPARAM>(Error), 0); };

  if (Settings.Authentication) {
    TozrError Paired = PairIfNeeded(Stop, Settings.Address);
    if (Paired == kStopped) return;
    if (Paired) return Post(WM_OZR_CONNECT_RESULT, Paired);
  }

  win::SOCKET Socket = win::socket(win::AF_BTH, win::WS_SOCK_STREAM, win::BTHPROTO_RFCOMM);
  if (Socket == win::INVALID_SOCKET) return Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_RESOURCES);
  FSocket.store(Socket);
  auto SetOption = [Socket](int Level, int Name, int32_t Value) {
    return win::setsockopt(Socket, Level, Name, reinterpret_cast<const char*>(&Value), sizeof Value) == 0;
  };
  auto CloseSocket = [this, Socket] {
    // Waits for a send in progress on the owning thread: the stack may hand
    // the handle out again once it is closed.
    std::lock_guard Lock(FSendLock);
    FSocket.store(win::INVALID_SOCKET);
    win::closesocket(Socket);
  };
  SetOption(win::WS_SOL_SOCKET, win::WS_SO_REUSEADDR, 1);  // its failure does not matter
  if (!SetOption(win::WS_SOL_SOCKET, win::WS_SO_RCVBUF, static_cast<int32_t>(Settings.ReadBuffer)) ||
      !SetOption(win::WS_SOL_SOCKET, win::WS_SO_SNDBUF, static_cast<int32_t>(Settings.WriteBuffer)) ||
      !SetOption(win::SOL_RFCOMM, win::SO_BTH_AUTHENTICATE, Settings.Authentication ? 1 : 0) ||
      !SetOption(win::SOL_RFCOMM, win::SO_BTH_ENCRYPT, Settings.Encryption ? 1 : 0)) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_DRIVER);
    return CloseSocket();
  }
  win::WSAEVENT Event = win::WSACreateEvent();
  if (Event == win::WSA_INVALID_EVENT) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_RESOURCES);
    return CloseSocket();
  }
  auto Cleanup = [&] {
    win::WSAEventSelect(Socket, Event, 0);
    win::WSACloseEvent(Event);
    CloseSocket();
  };

  if (win::WSAEventSelect(Socket, Event, win::FD_CONNECT) != 0) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_DRIVER);
    return Cleanup();
  }
  win::SOCKADDR_BTH Address{};
  Address.addressFamily = win::AF_BTH;
  Address.port = Settings.Channel;
  int Length = sizeof Address;
  std::u16string Text = StackUtf8ToUtf16(Settings.Address);
  if (win::WSAStringToAddressW(Text.c_str(), win::AF_BTH, nullptr, reinterpret_cast<win::sockaddr_ws*>(&Address),
                               &Length) != 0) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_DRIVER);
    return Cleanup();
  }
  std::memcpy(&Address.serviceClassId, &Settings.UUID, sizeof Address.serviceClassId);
  Address.port = Settings.Channel;
  if (win::connect(Socket, reinterpret_cast<const win::sockaddr_ws*>(&Address), sizeof Address) != 0 &&
      win::WSAGetLastError() != win::WSAEWOULDBLOCK) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_DRIVER);
    return Cleanup();
  }

  int Waited = win::WaitForStopOrSocketEvent(Stop.Descriptor(), Event, static_cast<int>(Settings.ConnectTimeout));
  if (Waited == 0 && Stop.IsSet()) return Cleanup();
  if (Waited == win::WAIT_TIMEOUT) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_TIMEOUT);
    return Cleanup();
  }
  win::WSANETWORKEVENTS Events{};
  if (Waited != 1 || win::WSAEnumNetworkEvents(Socket, Event, &Events) != 0) {
    Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_DRIVER);
    return Cleanup();
  }
  TozrError Result = MicrosoftConnectResult(Events.iErrorCode[win::FD_CONNECT_BIT]);
  if (Result == OZR_ERROR_NONE && win::WSAEventSelect(Socket, Event, win::FD_READ | win::FD_CLOSE) != 0)
    Result = OZR_ERROR_DRIVER;
  Post(WM_OZR_CONNECT_RESULT, Result);
  if (Result) return Cleanup();

  std::vector<char> Buffer;
  auto ReadOnce = [&]() -> int {
    try {
      Buffer.assign(Settings.ReadBuffer, 0);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    int Count = win::recv(Socket, Buffer.data(), static_cast<int>(Buffer.size()), 0);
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
    if (win::WSAEnumNetworkEvents(Socket, Event, &Events) != 0) continue;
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

TozrError TozrMicrosoftLink::Write(const void* Buffer, uint32_t Size) {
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
      Count = win::send(Socket, Bytes + Sent, static_cast<int>(Size - Sent), 0);
      if (Count <= 0) Error = win::WSAGetLastError();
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
        if (std::chrono::steady_clock::now() - Stalled > std::chrono::milliseconds(kWriteStallMs))
          return OZR_ERROR_DRIVER;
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
