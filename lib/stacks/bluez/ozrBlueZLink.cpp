#include "ozrBlueZLink.h"

#include <endian.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "ozrBlueZSDP.h"
#include "ozrBlueZStack.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrWindows.h"

namespace ozr {

namespace {

// The kernel's Bluetooth socket family and address records (linux/bluetooth.h);
// written out here so that the library needs no Bluetooth headers.
constexpr int kAFBluetooth = 31;
constexpr int kProtoL2CAP = 0;
constexpr int kProtoRFCOMM = 3;

// While a write waits for room it looks for a close at least this often.
constexpr int kRoomStepMs = 50;

constexpr int kSolBluetooth = 274;
constexpr int kBtSecurity = 4;

struct TBtSecurity {
  uint8_t Level;
  uint8_t KeySize;  // 0: the kernel's choice
};

struct TSockaddrRC {
  sa_family_t Family;
  uint8_t Address[6];  // least significant byte first
  uint8_t Channel;
};

struct TSockaddrL2 {
  sa_family_t Family;
  uint16_t PSM;  // little-endian
  uint8_t Address[6];
  uint16_t CID;
  uint8_t AddressType;
};

void ReversedAddress(const std::string& Text, uint8_t Out[6]) {
  uint8_t Bytes[6];
  AddressToBytes(Text, Bytes);
  for (int I = 0; I < 6; ++I) Out[I] = Bytes[5 - I];
}

// Sets Options on Socket; false with errno when the kernel refuses one.
bool SetOptions(int Socket, const TozrBlueZSocketOptions& Options) {
  const TBtSecurity Security{static_cast<uint8_t>(Options.Security), 0};
  if (::setsockopt(Socket, kSolBluetooth, kBtSecurity, &Security, sizeof Security) != 0) return false;
  const int Receive = static_cast<int>(Options.ReceiveBuffer), Send = static_cast<int>(Options.SendBuffer);
  if (Receive > 0 && ::setsockopt(Socket, SOL_SOCKET, SO_RCVBUF, &Receive, sizeof Receive) != 0) return false;
  return Send <= 0 || ::setsockopt(Socket, SOL_SOCKET, SO_SNDBUF, &Send, sizeof Send) == 0;
}

int KernelConnect(bool L2CAP, const std::string& Address, uint16_t Port, const TozrBlueZSocketOptions& Options) {
  int Socket = ::socket(kAFBluetooth, (L2CAP ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        L2CAP ? kProtoL2CAP : kProtoRFCOMM);
  if (Socket < 0) return -1;
  if (!SetOptions(Socket, Options)) {
    int Saved = errno;
    ::close(Socket);
    errno = Saved;
    return -1;
  }
  int Result;
  if (L2CAP) {
    TSockaddrL2 Peer{};
    Peer.Family = kAFBluetooth;
    Peer.PSM = htole16(Port);
    ReversedAddress(Address, Peer.Address);
    Result = ::connect(Socket, reinterpret_cast<sockaddr*>(&Peer), sizeof Peer);
  } else {
    TSockaddrRC Peer{};
    Peer.Family = kAFBluetooth;
    ReversedAddress(Address, Peer.Address);
    Peer.Channel = static_cast<uint8_t>(Port);
    Result = ::connect(Socket, reinterpret_cast<sockaddr*>(&Peer), sizeof Peer);
  }
  if (Result != 0 && errno != EINPROGRESS) {
    int Saved = errno;
    ::close(Socket);
    errno = Saved;
    return -1;
  }
  return Socket;
}

const TozrBlueZSockets kKernelSockets{KernelConnect};
std::mutex gSocketsLock;  // guards gSockets
TozrBlueZSockets gSockets = kKernelSockets;

// Waits until Socket is ready for Events, Stop is set or TimeoutMs passes
// (negative: no limit): 1 ready, 0 stopped, -1 timed out or failed.
int WaitSocket(int Socket, short Events, const TozrEvent& Stop, int TimeoutMs) {
  auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
  for (;;) {
    pollfd Fds[2] = {{Socket, Events, 0}, {Stop.Descriptor(), POLLIN, 0}};
    int Left = -1;
    if (TimeoutMs >= 0) {
      auto Rest = std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now());
      if (Rest.count() < 0) return -1;
      Left = static_cast<int>(Rest.count());
    }
    int N = ::poll(Fds, 2, Left);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return -1;
    if (Stop.IsSet()) return 0;
    if (N == 0) return -1;
    if (Fds[0].revents) return 1;
  }
}

struct TErrnoRow {
  int Errno;
  TozrError Error;
};
// The failures of a connect, each with the code the Microsoft stack gives
// the same failure (its connect-error map).
constexpr TErrnoRow kConnectErrors[] = {
    {EHOSTDOWN, OZR_ERROR_TIMEOUT},  // the page timed out: out of range
    {EHOSTUNREACH, OZR_ERROR_TIMEOUT},
    {ETIMEDOUT, OZR_ERROR_TIMEOUT},
    {ECONNREFUSED, OZR_ERROR_CONNECTION_REJECTED},
    {EACCES, OZR_ERROR_ACCESS_DENIED},  // the link's security was refused
    {EPERM, OZR_ERROR_ACCESS_DENIED},
    {ECONNABORTED, OZR_ERROR_CANCELLED},
    {EISCONN, OZR_ERROR_CONNECTION_EXISTS},
    {EADDRINUSE, OZR_ERROR_CONNECTION_EXISTS},
    {EMFILE, OZR_ERROR_RESOURCES},
    {ENFILE, OZR_ERROR_RESOURCES},
    {ENOBUFS, OZR_ERROR_RESOURCES},
};

int Remaining(std::chrono::steady_clock::time_point Deadline) {
  auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
  return Ms.count() > 0 ? static_cast<int>(Ms.count()) : 0;
}

// A connect that was under way: 0 when it completed, else the code.
TozrError FinishConnect(int Socket, const TozrEvent& Stop, int TimeoutMs) {
  int Waited = WaitSocket(Socket, POLLOUT, Stop, TimeoutMs);
  if (Waited == 0) return OZR_ERROR_CANCELLED;
  if (Waited < 0) return OZR_ERROR_TIMEOUT;
  int Error = 0;
  socklen_t Length = sizeof Error;
  if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0) return OZR_ERROR_DRIVER;
  return BlueZConnectError(Error);
}

}  // namespace

int BlueZSecurityLevel(bool Authentication, bool Encryption) {
  return Authentication || Encryption ? BlueZSecurityMedium : BlueZSecurityLow;
}

TozrError BlueZConnectError(int Error) {
  if (Error == 0) return OZR_ERROR_NONE;
  for (const TErrnoRow& Row : kConnectErrors)
    if (Row.Errno == Error) return Row.Error;
  return OZR_ERROR_UNABLE_CONNECT;
}

const TozrBlueZSockets& KernelBlueZSockets() { return kKernelSockets; }

const TozrBlueZSockets& BlueZSockets() {
  std::lock_guard Lock(gSocketsLock);
  return gSockets;
}

void SetBlueZSockets(const TozrBlueZSockets& Sockets) {
  std::lock_guard Lock(gSocketsLock);
  gSockets = Sockets;
}

namespace {

// Asks the SDP server on Socket for the records naming UUID, into Answer.
TozrError QueryRecords(int Socket, const TGUID& UUID, int TimeoutMs, const TozrEvent& Stop, TozrBlueZSDPAnswer& Answer) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  std::vector<uint8_t> Response(65536 + 16);
  while (!Answer.Complete()) {
    std::vector<uint8_t> Request = BlueZSDPRequest(UUID, Answer.Transaction(), Answer.Continuation());
    if (::send(Socket, Request.data(), Request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Request.size()))
      return OZR_ERROR_DRIVER;
    int Waited = WaitSocket(Socket, POLLIN, Stop, Remaining(Deadline));
    if (Waited <= 0) return OZR_ERROR_TIMEOUT;
    ssize_t Count = ::recv(Socket, Response.data(), Response.size(), 0);
    if (Count < 0) return OZR_ERROR_DRIVER;
    if (TozrError E = Answer.Add(Response.data(), static_cast<size_t>(Count))) return E;
  }
  return OZR_ERROR_NONE;
}

}  // namespace

TozrError BlueZQueryChannel(int Socket, const TGUID& UUID, int TimeoutMs, const TozrEvent& Stop, uint8_t& Channel) {
  TozrBlueZSDPAnswer Answer;
  if (TozrError E = QueryRecords(Socket, UUID, TimeoutMs, Stop, Answer)) return E;
  return BlueZSDPChannel(Answer.Lists().data(), Answer.Lists().size(), Channel);
}

TozrError BlueZQueryRecords(const std::string& Address, const TGUID& UUID, int TimeoutMs, std::vector<uint8_t>& Lists) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  int Socket = BlueZSockets().Connect(true, Address, 1, TozrBlueZSocketOptions{});
  if (Socket < 0) return OZR_ERROR_DRIVER;
  const TozrEvent Never;
  TozrBlueZSDPAnswer Answer;
  TozrError E = FinishConnect(Socket, Never, Remaining(Deadline));
  if (!E) E = QueryRecords(Socket, UUID, Remaining(Deadline), Never, Answer);
  ::close(Socket);
  if (E) return E;
  Lists = Answer.Lists();
  return OZR_ERROR_NONE;
}

void TozrBlueZLink::Run(HWND Window, const TozrEvent& Stop, const TozrRfcommSettings& Settings,
                        const std::function<void(const void*, uint32_t)>& Received) {
  auto Post = [Window](UINT Msg, TozrError Error) { PostMessage(Window, Msg, static_cast<WPARAM>(Error), 0); };
  const TozrBlueZSockets Sockets = BlueZSockets();
  // One deadline bounds the whole connect phase: pairing, the SDP query and
  // the RFCOMM connect.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Settings.ConnectTimeout);

  if (Settings.Authentication) {
    bool Paired = false;
    TozrBluetoothStack* Stack = BlueZBluetoothStack();
    if (TozrError E = Stack->GetPaired(Settings.Address, Paired)) return Post(WM_OZR_CONNECT_RESULT, E);
    // The PIN comes from the open authenticator (an empty PIN here asks it).
    // A stop cancels the pairing and ends the worker at once.
    TozrError E = Paired ? OZR_ERROR_NONE : BlueZPair(Settings.Address, "", &Stop, Remaining(Deadline));
    if (Stop.IsSet()) return;
    if (E) return Post(WM_OZR_CONNECT_RESULT, E);
  }

  uint8_t Channel = Settings.Channel;
  if (Channel == 0) {
    // SDP needs no security of its own.
    int SDP = Sockets.Connect(true, Settings.Address, 1, TozrBlueZSocketOptions{});
    if (SDP < 0) return Post(WM_OZR_CONNECT_RESULT, BlueZConnectError(errno));
    TozrError E = FinishConnect(SDP, Stop, Remaining(Deadline));
    if (!E) E = BlueZQueryChannel(SDP, Settings.UUID, Remaining(Deadline), Stop, Channel);
    ::close(SDP);
    if (Stop.IsSet()) return;
    if (E) return Post(WM_OZR_CONNECT_RESULT, E);
  }

  // The security the caller asked for, as the Microsoft link sets its socket's.
  const TozrBlueZSocketOptions Options{BlueZSecurityLevel(Settings.Authentication, Settings.Encryption),
                                       Settings.ReadBuffer, Settings.WriteBuffer};
  int Socket = Sockets.Connect(false, Settings.Address, Channel, Options);
  if (Socket < 0) return Post(WM_OZR_CONNECT_RESULT, BlueZConnectError(errno));
  TozrError Result = FinishConnect(Socket, Stop, Remaining(Deadline));
  if (Result == OZR_ERROR_CANCELLED) {
    ::close(Socket);
    return;
  }
  if (Result) {
    ::close(Socket);
    return Post(WM_OZR_CONNECT_RESULT, Result);
  }
  FSocket.store(Socket);
  Post(WM_OZR_CONNECT_RESULT, OZR_ERROR_NONE);

  std::unique_ptr<char[]> Buffer;
  try {
    Buffer.reset(new char[Settings.ReadBuffer ? Settings.ReadBuffer : 4096]);
  } catch (const std::bad_alloc&) {
    PostMessage(Window, WM_OZR_DISCONNECTED, 0, 0);
    return CloseSocket(Socket);
  }
  const size_t BufferSize = Settings.ReadBuffer ? Settings.ReadBuffer : 4096;
  for (;;) {
    int Waited = WaitSocket(Socket, POLLIN, Stop, -1);
    if (Waited == 0) break;
    ssize_t Count = Waited > 0 ? ::recv(Socket, Buffer.get(), BufferSize, 0) : -1;
    if (Count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (Count <= 0) {
      PostMessage(Window, WM_OZR_DISCONNECTED, 0, 0);
      break;
    }
    Received(Buffer.get(), static_cast<uint32_t>(Count));
    PostMessage(Window, WM_OZR_DATA, 0, 0);
  }
  CloseSocket(Socket);
}

void TozrBlueZLink::CloseSocket(int Socket) {
  // Waits for a send in progress on the owning thread: once closed, the
  // descriptor's number can be handed out again.
  std::lock_guard Lock(FSendLock);
  FSocket.store(-1);
  ::close(Socket);
}

TozrError TozrBlueZLink::Write(const void* Buffer, uint32_t Size) {
  const char* Bytes = static_cast<const char*>(Buffer);
  uint32_t Sent = 0;
  auto Stalled = std::chrono::steady_clock::now();
  while (Sent < Size) {
    ssize_t Count;
    int Error = 0;
    {
      // One send at a time under the lock, so the worker cannot close the
      // socket under it; the wait for room below is outside it.
      std::lock_guard Lock(FSendLock);
      int Socket = FSocket.load();
      if (Socket < 0) return OZR_ERROR_CONNECTION_TERMINATED;
      Count = ::send(Socket, Bytes + Sent, Size - Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (Count < 0) Error = errno;
    }
    if (Count > 0) {
      Sent += static_cast<uint32_t>(Count);
      Stalled = std::chrono::steady_clock::now();
      continue;
    }
    if (Count < 0 && Error == EINTR) continue;
    if (Count < 0 && Error == EAGAIN) {
      // A full send buffer: wait for room, as a blocking send would, in short
      // steps that see a close by the worker.
      if (std::chrono::steady_clock::now() - Stalled > std::chrono::milliseconds(LinkSendStallMs))
        return OZR_ERROR_CONNECTION_TERMINATED;
      int Socket = FSocket.load();
      if (Socket < 0) return OZR_ERROR_CONNECTION_TERMINATED;
      pollfd Fd{Socket, POLLOUT, 0};
      ::poll(&Fd, 1, kRoomStepMs);
      continue;
    }
    if (Count < 0 && (Error == EPIPE || Error == ECONNRESET || Error == ENOTCONN)) return OZR_ERROR_CONNECTION_TERMINATED;
    return OZR_ERROR_DRIVER;
  }
  return OZR_ERROR_NONE;
}

}  // namespace ozr
