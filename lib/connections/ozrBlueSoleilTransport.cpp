// The Bluetooth transport of the BlueSoleil stack: the stack connects its
// serial port profile service and names the COM port that carries it; an
// inner serial connection on that port, living on the worker thread and
// driven by the worker's own message loop, carries the bytes, which it hands
// to this connection.
//
// The stack's connect call cannot be interrupted. When the attempt is given
// up (time-out, Disconnect) the call is abandoned, never its thread ended:
// the connect thread finishes on its own, releases the connect lock, and
// undoes a success that comes too late, so no COM port or link stays behind.
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "ozrBlueSoleil.h"
#include "ozrBlueSoleilAPI.h"
#include "ozrBlueSoleilRecords.h"
#include "ozrConnections.h"
#include "ozrTransport.h"

namespace ozr {

namespace {

// One connect call of the stack at a time, across all connections.
std::mutex gConnectLock;

// A connect call and what it answered; shared by the worker and the connect
// thread, which may outlive the worker when the call is abandoned.
struct TConnectCall {
  bs::BLUETOOTH_DEVICE_INFO Device{};
  bs::SPPEX_SERVICE_INFO Service{};
  bs::DWORD Handle = 0;
  bs::BTBOOL Result = 0;
  std::mutex Lock;  // guards Finished and Abandoned
  bool Finished = false;
  bool Abandoned = false;
  TozrEvent Done;

  // The connect thread.
  void Run() {
    bs::BTBOOL Answer;
    bs::DWORD Connection = 0;
    {
      std::lock_guard Guard(gConnectLock);
      Answer = BT_ConnectSPPExService(&Device, &Service, &Connection);
    }
    {
      std::lock_guard Guard(Lock);
      Result = Answer;
      Handle = Connection;
      Finished = true;
      // Nobody waits for this connection any more.
      if (Abandoned && Answer == bs::BT_SUCCESS) BT_DisconnectSPPExService(Connection);
    }
    Done.Set();
  }
  // The worker gives the call up; a success already in is undone here.
  void Abandon() {
    std::lock_guard Guard(Lock);
    if (Finished && Result == bs::BT_SUCCESS) BT_DisconnectSPPExService(Handle);
    Abandoned = true;
  }
};

struct TSettings {
  HWND Window = NullWindow;
  std::string Address;
  uint8_t Channel = 0;
  TGUID UUID;
  uint32_t ConnectTimeout = 0;
  uint32_t ReadBuffer = 0, WriteBuffer = 0;
};

class TozrBlueSoleilTransport : public TozrTransport {
 public:
  using TozrTransport::TozrTransport;

  TozrError Start() override {
    const TozrClientBluetoothParams& Params = *Connection().BluetoothParams();
    TSettings Settings;
    Settings.Window = Window();
    Settings.Address = Params.Address();
    Settings.Channel = Params.Channel();
    Settings.UUID = Params.UUID();
    Settings.ConnectTimeout = Connection().ConnectTimeout();
    Settings.ReadBuffer = Connection().Buffers()->ReadBuffer();
    Settings.WriteBuffer = Connection().Buffers()->WriteBuffer();
    FBlueSoleilHandle = 0;
    return StartWorker([this, Settings] { Run(Settings); });
  }

  void Close() override {
    StopWorker();
    if (bs::DWORD Handle = FBlueSoleilHandle.exchange(0)) BT_DisconnectSPPExService(Handle);
  }

  TozrError Write(const void* Buffer, uint32_t Size) override {
    TozrCustomClientConnection* Inner = FSerialConnection.load();
    return Inner ? Inner->Write(Buffer, Size) : OZR_ERROR_DRIVER;
  }

 private:
  void Run(const TSettings& Settings) {
    auto Post = [&](TozrError Error) {
      PostMessage(Settings.Window, WM_OZR_CONNECT_RESULT, static_cast<WPARAM>(Error), 0);
    };
    auto Call = std::make_shared<TConnectCall>();
    BlueSoleilDeviceRecord(Settings.Address, Call->Device);
    BlueSoleilServiceRecord(Settings.UUID, Call->Service);
    Call->Service.ucServiceChannel = Settings.Channel;
    bool Listed = false;
    std::unique_ptr<TozrCustomClientConnection> Inner;
    if (!BlueSoleilThreads().Start([Call] { Call->Run(); })) {
      Post(OZR_ERROR_RESOURCES);
    } else {
      switch (WaitForCall(*Call, Settings.ConnectTimeout)) {
        case TWait::wStopped:
          Call->Abandon();
          return;
        case TWait::wTimedOut:
          Call->Abandon();
          Post(OZR_ERROR_TIMEOUT);
          break;
        case TWait::wFinished:
          if (Call->Result != bs::BT_SUCCESS) {
            Post(OZR_ERROR_DRIVER);
            break;
          }
          AddBlueSoleilListener(Call->Handle, 0, Settings.Window);
          Listed = true;
          FBlueSoleilHandle = Call->Handle;
          Inner = OpenPort(Settings, *Call, Post);
          break;
      }
    }
    // The inner connection's window belongs to this thread: its loop runs here.
    const int Queue = MessageQueueDescriptor();
    const int Stop = StopEvent()->Descriptor();
    while (!StopEvent()->IsSet()) {
      pollfd Fds[2] = {{Stop, POLLIN, 0}, {Queue, POLLIN, 0}};
      if (::poll(Fds, 2, -1) < 0 && errno != EINTR) break;
      ProcessMessages();
    }
    if (Listed) RemoveBlueSoleilListener(0, Settings.Window);
    if (Inner) {
      FSerialConnection = nullptr;
      Inner->Disconnect();
    }
  }

  enum class TWait { wFinished, wStopped, wTimedOut };

  TWait WaitForCall(const TConnectCall& Call, uint32_t TimeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      if (Call.Done.IsSet()) return TWait::wFinished;
      if (StopEvent()->IsSet()) return TWait::wStopped;
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      if (Left <= 0) return TWait::wTimedOut;
      pollfd Fds[2] = {{StopEvent()->Descriptor(), POLLIN, 0}, {Call.Done.Descriptor(), POLLIN, 0}};
      ::poll(Fds, 2, static_cast<int>(Left));
    }
  }

  // The inner serial connection on the COM port the stack named, connecting;
  // nullptr with the failure posted.
  template <class TPost>
  std::unique_ptr<TozrCustomClientConnection> OpenPort(const TSettings& Settings, const TConnectCall& Call,
                                                       TPost& Post) {
    bs::DWORD Role = 0, Size = sizeof(bs::SPP_CONNECT_INFO);
    bs::WORD Mtu = 0;
    uint8_t Peer[bs::BT_ADDRESS_SIZE] = {};
    bs::SPP_CONNECT_INFO Info{};
    Info.dwSize = sizeof Info;
    const bool InfoRead = BT_GetConnectInfo(Call.Handle, &Role, &Mtu, Peer, &Size, &Info) == bs::BT_SUCCESS;
    const uint32_t Port = BlueSoleilComPort(InfoRead, Info, Call.Service);
    if (Port == 0) {
      // Neither the stack's answer nor the service record names a port.
      Post(OZR_ERROR_DRIVER);
      return nullptr;
    }
    auto Inner = std::make_unique<TozrCustomClientConnection>();
    Inner->SetTransport(ctSerial);
    Inner->SerialParams()->SetPort(Port);
    Inner->Buffers()->SetReadBuffer(Settings.ReadBuffer);
    Inner->Buffers()->SetWriteBuffer(Settings.WriteBuffer);
    const HWND Outer = Settings.Window;
    Inner->OnData = [this, Outer](TozrCustomConnection*, const uint8_t* Buffer, uint32_t Size) {
      if (!Connection().IsConnected()) return;
      AppendReceived(Buffer, Size);
      PostMessage(Outer, WM_OZR_DATA, 0, 0);
    };
    Inner->OnConnect = [Outer](TozrCustomClientConnection*, TozrError Error) {
      PostMessage(Outer, WM_OZR_CONNECT_RESULT, static_cast<WPARAM>(Error), 0);
    };
    FSerialConnection = Inner.get();
    if (TozrError Error = Inner->Connect()) {
      FSerialConnection = nullptr;
      Post(Error);
      return nullptr;
    }
    return Inner;
  }

  // The stack's connection while one is open; the worker sets it, Close clears it.
  std::atomic<bs::DWORD> FBlueSoleilHandle{0};
  // The inner connection while it lives; Write reads it on the owning thread.
  std::atomic<TozrCustomClientConnection*> FSerialConnection{nullptr};
};

}  // namespace

std::unique_ptr<TozrTransport> NewBlueSoleilTransport(TozrCustomClientConnection& Connection) {
  return std::make_unique<TozrBlueSoleilTransport>(Connection);
}

}  // namespace ozr
