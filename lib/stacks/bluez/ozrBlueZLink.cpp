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

#include "ozrBlueZStack.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrMicrosoftStack.h"
#include "ozrSDPParser.h"
#include "ozrWindows.h"

namespace ozr {

namespace {

// The kernel's Bluetooth socket family and address records (linux/bluetooth.h);
// written out here so that the library needs no Bluetooth headers.
constexpr int kAFBluetooth = 31;
constexpr int kProtoL2CAP = 0;
constexpr int kProtoRFCOMM = 3;

// A write fails when the link accepts nothing for this long; while it waits
// for room it looks for a close at least this often.
constexpr int kWriteStallMs = 5000;
constexpr int kRoomStepMs = 50;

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

int KernelConnect(bool L2CAP, const std::string& Address, uint16_t Port) {
  int Socket = ::socket(kAFBluetooth, (L2CAP ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        L2CAP ? kProtoL2CAP : kProtoRFCOMM);
  if (Socket < 0) return -1;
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

// The code of a failed connect's errno.
TozrError ConnectError(int Error) {
  switch (Error) {
    case 0: return OZR_ERROR_NONE;
    case ETIMEDOUT: return OZR_ERROR_TIMEOUT;
    case ECONNREFUSED:
    case EHOSTDOWN: return OZR_ERROR_CONNECTION_REJECTED;
    case EMFILE:
    case ENFILE:
    case ENOBUFS: return OZR_ERROR_RESOURCES;
    default: return OZR_ERROR_UNABLE_CONNECT;
  }
}

// A connect that was under way: 0 when it completed, else the code.
TozrError FinishConnect(int Socket, const TozrEvent& Stop, int TimeoutMs) {
  int Waited = WaitSocket(Socket, POLLOUT, Stop, TimeoutMs);
  if (Waited == 0) return OZR_ERROR_CANCELLED;
  if (Waited < 0) return OZR_ERROR_TIMEOUT;
  int Error = 0;
  socklen_t Length = sizeof Error;
  if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0) return OZR_ERROR_DRIVER;
  return ConnectError(Error);
}

void PutWord(std::vector<uint8_t>& Out, uint16_t Value) {
  Out.push_back(static_cast<uint8_t>(Value >> 8));
  Out.push_back(static_cast<uint8_t>(Value));
}

// The element at Data[Offset]: its header size and data size; false when it
// is not a sequence or runs past Size.
bool SequenceAt(const uint8_t* Data, size_t Size, size_t Offset, size_t& Header, size_t& Length) {
  if (Offset >= Size || (Data[Offset] >> 3) != 6) return false;
  switch (Data[Offset] & 7) {
    case 5:
      if (Offset + 2 > Size) return false;
      Header = 2, Length = Data[Offset + 1];
      break;
    case 6:
      if (Offset + 3 > Size) return false;
      Header = 3, Length = static_cast<size_t>(Data[Offset + 1] << 8 | Data[Offset + 2]);
      break;
    case 7:
      if (Offset + 5 > Size) return false;
      Header = 5, Length = static_cast<size_t>(Data[Offset + 1]) << 24 | static_cast<size_t>(Data[Offset + 2]) << 16 |
                           static_cast<size_t>(Data[Offset + 3]) << 8 | Data[Offset + 4];
      break;
    default:
      return false;
  }
  return Length <= Size - Offset - Header;
}

}  // namespace

const TozrBlueZSockets& KernelBlueZSockets() { return kKernelSockets; }

const TozrBlueZSockets& BlueZSockets() {
  std::lock_guard Lock(gSocketsLock);
  return gSockets;
}

void SetBlueZSockets(const TozrBlueZSockets& Sockets) {
  std::lock_guard Lock(gSocketsLock);
  gSockets = Sockets;
}

std::vector<uint8_t> BlueZSDPRequest(const TGUID& UUID, uint16_t Transaction, const std::vector<uint8_t>& Continuation) {
  std::vector<uint8_t> Parameters = {0x35, 0x11, 0x1C};  // a sequence of one 128-bit UUID
  uint8_t Bytes[16];
  GUIDToBytes(UUID, Bytes);
  Parameters.insert(Parameters.end(), Bytes, Bytes + 16);
  PutWord(Parameters, 0xFFFF);  // the largest answer per response
  const uint8_t AllAttributes[] = {0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF};
  Parameters.insert(Parameters.end(), AllAttributes, AllAttributes + sizeof AllAttributes);
  if (Continuation.empty()) Parameters.push_back(0);
  else Parameters.insert(Parameters.end(), Continuation.begin(), Continuation.end());
  std::vector<uint8_t> Request = {0x06};  // ServiceSearchAttributeRequest
  PutWord(Request, Transaction);
  PutWord(Request, static_cast<uint16_t>(Parameters.size()));
  Request.insert(Request.end(), Parameters.begin(), Parameters.end());
  return Request;
}

TozrError BlueZQueryChannel(int Socket, const TGUID& UUID, int TimeoutMs, const TozrEvent& Stop, uint8_t& Channel) {
  constexpr size_t kMaxLists = 1 << 20;  // a phone's records are a few kilobytes
  std::vector<uint8_t> Lists, Continuation;
  std::vector<uint8_t> Response(65536 + 16);
  for (uint16_t Transaction = 1;; ++Transaction) {
    if (Transaction > 64) return OZR_ERROR_DRIVER;  // a server that never finishes
    std::vector<uint8_t> Request = BlueZSDPRequest(UUID, Transaction, Continuation);
    if (::send(Socket, Request.data(), Request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Request.size()))
      return OZR_ERROR_DRIVER;
    int Waited = WaitSocket(Socket, POLLIN, Stop, TimeoutMs);
    if (Waited <= 0) return OZR_ERROR_TIMEOUT;
    ssize_t Count = ::recv(Socket, Response.data(), Response.size(), 0);
    if (Count < 5) return OZR_ERROR_DRIVER;
    const uint8_t* R = Response.data();
    const size_t Size = static_cast<size_t>(Count);
    if (R[0] != 0x07 || (R[1] << 8 | R[2]) != Transaction) return OZR_ERROR_DRIVER;
    size_t ParameterLength = static_cast<size_t>(R[3] << 8 | R[4]);
    if (ParameterLength + 5 > Size || ParameterLength < 3) return OZR_ERROR_DRIVER;
    size_t ByteCount = static_cast<size_t>(R[5] << 8 | R[6]);
    if (7 + ByteCount + 1 > 5 + ParameterLength) return OZR_ERROR_DRIVER;
    Lists.insert(Lists.end(), R + 7, R + 7 + ByteCount);
    if (Lists.size() > kMaxLists) return OZR_ERROR_DRIVER;
    size_t ContinuationLength = R[7 + ByteCount];
    if (ContinuationLength > 16 || 8 + ByteCount + ContinuationLength > 5 + ParameterLength) return OZR_ERROR_DRIVER;
    if (ContinuationLength == 0) break;
    Continuation.assign(R + 7 + ByteCount, R + 8 + ByteCount + ContinuationLength);
  }
  // A sequence of records, each a sequence of attribute pairs.
  size_t Header = 0, Length = 0;
  if (!SequenceAt(Lists.data(), Lists.size(), 0, Header, Length)) return OZR_ERROR_DRIVER;
  for (size_t Offset = Header; Offset < Header + Length;) {
    size_t RecordHeader = 0, RecordLength = 0;
    if (!SequenceAt(Lists.data(), Header + Length, Offset, RecordHeader, RecordLength)) return OZR_ERROR_DRIVER;
    TozrSDPParser Parser(Lists.data() + Offset, RecordHeader + RecordLength);
    TozrBluetoothService Service;
    if (Parser.Records().Count() > 0 && MicrosoftRecordToService(Parser.Records().Items(0), Service) &&
        Service.FChannel >= 1 && Service.FChannel <= 30) {
      Channel = Service.FChannel;
      return OZR_ERROR_NONE;
    }
    Offset += RecordHeader + RecordLength;
  }
  return OZR_ERROR_SERVICE_NOT_FOUND;
}

void TozrBlueZLink::Run(HWND Window, const TozrEvent& Stop, const TozrRfcommSettings& Settings,
                        const std::function<void(const void*, uint32_t)>& Received) {
  auto Post = [Window](UINT Msg, TozrError Error) { PostMessage(Window, Msg, static_cast<WPARAM>(Error), 0); };
  const TozrBlueZSockets Sockets = BlueZSockets();
  const int Timeout = static_cast<int>(Settings.ConnectTimeout);

  if (Settings.Authentication) {
    bool Paired = false;
    TozrBluetoothStack* Stack = BlueZBluetoothStack();
    if (TozrError E = Stack->GetPaired(Settings.Address, Paired)) return Post(WM_OZR_CONNECT_RESULT, E);
    // The PIN comes from the open authenticator (an empty PIN here asks it).
    if (!Paired)
      if (TozrError E = BlueZPair(Settings.Address, "")) return Post(WM_OZR_CONNECT_RESULT, E);
    if (Stop.IsSet()) return;
  }

  uint8_t Channel = Settings.Channel;
  if (Channel == 0) {
    int SDP = Sockets.Connect(true, Settings.Address, 1);
    if (SDP < 0) return Post(WM_OZR_CONNECT_RESULT, ConnectError(errno));
    TozrError E = FinishConnect(SDP, Stop, Timeout);
    if (!E) E = BlueZQueryChannel(SDP, Settings.UUID, Timeout, Stop, Channel);
    ::close(SDP);
    if (Stop.IsSet()) return;
    if (E) return Post(WM_OZR_CONNECT_RESULT, E);
  }

  int Socket = Sockets.Connect(false, Settings.Address, Channel);
  if (Socket < 0) return Post(WM_OZR_CONNECT_RESULT, ConnectError(errno));
  TozrError Result = FinishConnect(Socket, Stop, Timeout);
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
      if (std::chrono::steady_clock::now() - Stalled > std::chrono::milliseconds(kWriteStallMs))
        return OZR_ERROR_DRIVER;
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
