// The Bluetooth transport of the Microsoft stack: its RFCOMM link (pairing
// step, socket connect phase, read loop) run as the connection's worker.
#include <memory>

#include "ozrConnections.h"
#include "ozrMicrosoftLink.h"
#include "ozrTransport.h"

namespace ozr {

namespace {

// What the link's worker needs of the connection.
class TLinkHost : public TozrRfcommHost {
 public:
  HWND Window = NullWindow;
  const TozrEvent* Stop = nullptr;
  std::function<void(const void*, uint32_t)> Received;

  HWND LinkWindow() const override { return Window; }
  const TozrEvent* LinkStopEvent() const override { return Stop; }
  void LinkReceived(const void* Buffer, uint32_t Size) override { Received(Buffer, Size); }
};

class TozrMicrosoftTransport : public TozrTransport {
 public:
  using TozrTransport::TozrTransport;

  TozrError Start() override {
    const TozrClientBluetoothParams& Params = *Connection().BluetoothParams();
    TozrRfcommSettings Settings;
    Settings.Address = Params.Address();
    Settings.Channel = Params.Channel();
    Settings.UUID = Params.UUID();
    Settings.Authentication = Params.Authentication();
    Settings.Encryption = Params.Encryption();
    Settings.ReadBuffer = Connection().Buffers()->ReadBuffer();
    Settings.WriteBuffer = Connection().Buffers()->WriteBuffer();
    Settings.ConnectTimeout = Connection().ConnectTimeout();
    FLink = std::make_unique<TozrMicrosoftLink>();
    TozrError Error = StartWorker([this, Settings] {
      TLinkHost Host;
      Host.Window = Window();
      Host.Stop = StopEvent();
      Host.Received = [this](const void* Buffer, uint32_t Size) { AppendReceived(Buffer, Size); };
      FLink->Run(Host, Settings);
    });
    if (Error) FLink.reset();
    return Error;
  }

  void Close() override {
    StopWorker();
    FLink.reset();
  }

  TozrError Write(const void* Buffer, uint32_t Size) override {
    return FLink ? FLink->Write(Buffer, Size) : OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
  }

 private:
  std::unique_ptr<TozrMicrosoftLink> FLink;  // while open
};

}  // namespace

std::unique_ptr<TozrTransport> NewMicrosoftTransport(TozrCustomClientConnection& Connection) {
  return std::make_unique<TozrMicrosoftTransport>(Connection);
}

}  // namespace ozr
