// The serial transport on Linux: a terminal device opened non-blocking,
// read by the worker with poll() on the port and the stop event together,
// written on the caller's thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <vector>

#include "ozrConnections.h"
#include "ozrSerialLine.h"
#include "ozrSerialPorts.h"
#include "ozrSerialTransport.h"
#include "ozrTransport.h"

namespace ozr {

namespace {

std::atomic<int> gWriteTimeoutMs{30000};

// Fallback read size when ReadBuffer bytes cannot be had.
constexpr uint32_t kMinReadSize = 4096;

void ClosePort(int Fd) {
  ioctl(Fd, TIOCNXCL);
  close(Fd);
}

// Opens and prepares the device of COM<Port>; -1 on any failure.
int OpenPort(uint32_t Port, const TozrSerialLine& Line) {
  const std::string Device = SerialPortDevice(Port);
  int Fd = open(Device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) return -1;
  // Only terminals: a mapping that names a plain file must not be written to.
  // TIOCEXCL keeps other openers out; flock also stops privileged ones that
  // follow the same convention.
  bool Ok = isatty(Fd) && ioctl(Fd, TIOCEXCL) == 0 && flock(Fd, LOCK_EX | LOCK_NB) == 0 && ApplySerialLine(Fd, Line);
  if (Ok) {
    // Pseudo-terminals and some adapters have no modem lines; that is no failure.
    int Bits = TIOCM_RTS | TIOCM_DTR;
    if (ioctl(Fd, TIOCMBIS, &Bits) != 0 && errno != ENOTTY && errno != EINVAL) Ok = false;
  }
  if (Ok) Ok = tcflush(Fd, TCIOFLUSH) == 0;
  if (!Ok) {
    ClosePort(Fd);
    return -1;
  }
  return Fd;
}

class TozrSerialTransport : public TozrTransport {
 public:
  using TozrTransport::TozrTransport;
  // The connection closes a transport before dropping it; should the port
  // still be open (a Start that never ran its worker), it goes now.
  ~TozrSerialTransport() override {
    if (FComHandle >= 0) ClosePort(FComHandle);
  }

  TozrError Start() override;
  void Close() override;
  TozrError Write(const void* Buffer, uint32_t Size) override;

 private:
  void Reader();

  int FComHandle = -1;  // the open port; -1 when none
};

}  // namespace

void SetSerialWriteTimeout(int Ms) { gWriteTimeoutMs = Ms; }
int SerialWriteTimeout() { return gWriteTimeoutMs; }

std::unique_ptr<TozrTransport> NewSerialTransport(TozrCustomClientConnection& Connection) {
  return std::make_unique<TozrSerialTransport>(Connection);
}

TozrError TozrSerialTransport::Start() {
  const TozrClientSerialParams& Params = *Connection().SerialParams();
  TozrSerialLine Line;
  Line.BaudRate = Params.BaudRateValue();
  Line.ByteSize = Params.ByteSize();
  Line.Parity = Params.Parity();
  Line.StopBits = Params.StopBits();
  FComHandle = OpenPort(Params.Port(), Line);
  if (FComHandle < 0) return OZR_ERROR_DRIVER;
  if (TozrError Error = StartWorker([this] { Reader(); })) {
    Close();
    return Error;
  }
  PostMessage(Window(), WM_OZR_CONNECT_RESULT, OZR_ERROR_NONE, 0);
  return OZR_ERROR_NONE;
}

void TozrSerialTransport::Close() {
  StopWorker();
  if (FComHandle >= 0) {
    ClosePort(FComHandle);
    FComHandle = -1;
  }
}

// Worker thread. Sleeps in poll() until bytes arrive, the port hangs up or
// the stop event is set; an idle connection costs no CPU.
void TozrSerialTransport::Reader() {
  const int Fd = FComHandle;
  const HWND Target = Window();
  const int StopFd = StopEvent()->Descriptor();

  std::vector<uint8_t> Buffer;
  try {
    Buffer.resize(Connection().Buffers()->ReadBuffer());
  } catch (const std::bad_alloc&) {
    Buffer.resize(kMinReadSize);
  }

  bool LinkUp = true;
  for (;;) {
    pollfd Fds[2] = {{LinkUp ? Fd : -1, POLLIN, 0}, {StopFd, POLLIN, 0}};
    if (poll(Fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      if (LinkUp) PostMessage(Target, WM_OZR_DISCONNECTED, 0, 0);
      StopEvent()->WaitFor();
      return;
    }
    if (Fds[1].revents != 0 && StopEvent()->IsSet()) return;
    if (!LinkUp || Fds[0].revents == 0) continue;

    ssize_t Count = read(Fd, Buffer.data(), Buffer.size());
    if (Count > 0) {
      AppendReceived(Buffer.data(), static_cast<uint32_t>(Count));
      PostMessage(Target, WM_OZR_DATA, 0, 0);
      continue;
    }
    if (Count < 0 && (errno == EINTR || errno == EAGAIN) && !(Fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
      continue;
    // End of file, EIO or a hang-up: the other end is gone. Report it once
    // and wait for Disconnect; polling a hung-up port again would spin.
    LinkUp = false;
    PostMessage(Target, WM_OZR_DISCONNECTED, 0, 0);
  }
}

// Owning thread, beside the reader. Fails when the port hangs up or takes
// no byte for SerialWriteTimeout() milliseconds.
TozrError TozrSerialTransport::Write(const void* Buffer, uint32_t Size) {
  using Clock = std::chrono::steady_clock;
  const auto* Next = static_cast<const uint8_t*>(Buffer);
  size_t Left = Size;
  auto Deadline = Clock::now() + std::chrono::milliseconds(SerialWriteTimeout());
  while (Left > 0) {
    ssize_t Count = write(FComHandle, Next, Left);
    if (Count > 0) {
      Next += Count;
      Left -= static_cast<size_t>(Count);
      Deadline = Clock::now() + std::chrono::milliseconds(SerialWriteTimeout());
      continue;
    }
    if (Count < 0 && errno == EINTR) continue;
    if (Count < 0 && errno != EAGAIN) return OZR_ERROR_DRIVER;
    auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    if (Ms <= 0) return OZR_ERROR_DRIVER;
    pollfd Out{FComHandle, POLLOUT, 0};
    int Ready = poll(&Out, 1, static_cast<int>(Ms));
    if (Ready < 0 && errno != EINTR) return OZR_ERROR_DRIVER;
    if (Ready > 0 && !(Out.revents & POLLOUT)) return OZR_ERROR_DRIVER;  // hung up or failed
  }
  return OZR_ERROR_NONE;
}

}  // namespace ozr
