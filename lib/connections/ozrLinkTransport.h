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
// (owning thread, while Run may be reading). TozrLinkTransportBase is the same
// for a link whose Run takes a request of another kind (the IrDA transport's
// socket link).
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "ozrConnections.h"
#include "ozrRfcommLink.h"
#include "ozrTransport.h"

namespace ozr {

// A transport whose worker is a link object's Run(Window, Stop, Request,
// Received) and whose Write is the link's Write; Start makes the request.
// NotOpen is Write's answer before the link is made or after Close.
template <class TLink>
class TozrLinkTransportBase : public TozrTransport {
 public:
  void Close() override {
    StopWorker();
    FLink.reset();
  }

  TozrError Write(const void* Buffer, uint32_t Size) override {
    return FLink ? FLink->Write(Buffer, Size) : FNotOpen;
  }

 protected:
  TozrLinkTransportBase(TozrCustomClientConnection& Connection, TozrError NotOpen)
      : TozrTransport(Connection), FNotOpen(NotOpen) {}

  // A new link run by the connection's worker with Request (copied to it).
  template <class TRequest>
  TozrError StartLink(TRequest Request) {
    FLink = std::make_unique<TLink>();
    TozrError Error = StartWorker([this, Request = std::move(Request)] {
      FLink->Run(Window(), *StopEvent(), Request,
                 [this](const void* Buffer, uint32_t Size) { AppendReceived(Buffer, Size); });
    });
    if (Error) FLink.reset();
    return Error;
  }

 private:
  std::unique_ptr<TLink> FLink;  // while open
  const TozrError FNotOpen;
};

template <class TLink>
class TozrLinkTransport : public TozrLinkTransportBase<TLink> {
 public:
  explicit TozrLinkTransport(TozrCustomClientConnection& Connection)
      : TozrLinkTransportBase<TLink>(Connection, OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE) {}

  TozrError Start() override {
    const TozrCustomClientConnection& Connection = this->Connection();
    const TozrClientBluetoothParams& Params = *Connection.BluetoothParams();
    TozrRfcommSettings Settings;
    Settings.Address = Params.Address();
    Settings.Channel = Params.Channel();
    Settings.UUID = Params.UUID();
    Settings.Authentication = Params.Authentication();
    Settings.Encryption = Params.Encryption();
    Settings.ReadBuffer = Connection.Buffers()->ReadBuffer();
    Settings.WriteBuffer = Connection.Buffers()->WriteBuffer();
    Settings.ConnectTimeout = Connection.ConnectTimeout();
    return this->StartLink(Settings);
  }
};

}  // namespace ozr
