// The Bluetooth transport of BlueZ: its RFCOMM link (pairing, SDP query,
// kernel socket, read loop) run as the connection's worker.
#include <memory>

#include "ozrBlueZLink.h"
#include "ozrConnections.h"
#include "ozrTransport.h"

namespace ozr {

namespace {

class TozrBlueZTransport : public TozrTransport {
 public:
  using TozrTransport::TozrTransport;

  TozrError Start() override {
    const TozrClientBluetoothParams& Params = *Connection().BluetoothParams();
    TozrBlueZLinkSettings Settings;
    Settings.Address = Params.Address();
    Settings.Channel = Params.Channel();
    Settings.UUID = Params.UUID();
    Settings.Authentication = Params.Authentication();
    Settings.ReadBuffer = Connection().Buffers()->ReadBuffer();
    Settings.ConnectTimeout = Connection().ConnectTimeout();
    FLink = std::make_unique<TozrBlueZLink>();
    TozrError Error = StartWorker([this, Settings] {
      FLink->Run(Window(), *StopEvent(), Settings,
                 [this](const void* Buffer, uint32_t Size) { AppendReceived(Buffer, Size); });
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
  std::unique_ptr<TozrBlueZLink> FLink;  // while open
};

}  // namespace

std::unique_ptr<TozrTransport> NewBlueZTransport(TozrCustomClientConnection& Connection) {
  return std::make_unique<TozrBlueZTransport>(Connection);
}

}  // namespace ozr
