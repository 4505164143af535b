// The Bluetooth transport over a stack's RFCOMM link: the link's Run is the
// connection's worker and its Write the transport's. Each stack's transport
// file makes one for its link type (ozrMicrosoftTransport.cpp, ...).
//
// TLink is default-constructible and has
//   void Run(HWND Window, const TozrEvent& Stop, const TozrRfcommSettings& Settings,
//            const std::function<void(const void*, uint32_t)>& Received);
// (the worker's body: posts WM_OZR_CONNECT_RESULT, WM_OZR_DATA after each
// Received, WM_OZR_DISCONNECTED; returns once Stop is set or the link ends) and
//   TozrError Write(const void* Buffer, uint32_t Size);
// (owning thread, while Run may be reading).
#pragma once

#include <functional>
#include <memory>

#include "ozrConnections.h"
#include "ozrRfcommLink.h"
#include "ozrTransport.h"

namespace ozr {

template <class TLink>
class TozrLinkTransport : public TozrTransport {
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
    FLink = std::make_unique<TLink>();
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
  std::unique_ptr<TLink> FLink;  // while open
};

}  // namespace ozr
