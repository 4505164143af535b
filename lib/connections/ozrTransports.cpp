// The one place that knows which transports exist.
#include <memory>

#include "ozrAPIProviders.h"
#include "ozrConnections.h"
#include "ozrTransport.h"

namespace ozr {

using TTransportMaker = std::unique_ptr<TozrTransport> (*)(TozrCustomClientConnection& Connection);

// Makers, one per transport file.
std::unique_ptr<TozrTransport> NewSerialTransport(TozrCustomClientConnection& Connection);
// Each definition must keep this exact signature and stay in namespace ozr, outside its file's
// unnamed namespace, or the program does not link.
std::unique_ptr<TozrTransport> NewMicrosoftTransport(TozrCustomClientConnection& Connection);
std::unique_ptr<TozrTransport> NewBlueZTransport(TozrCustomClientConnection& Connection);
std::unique_ptr<TozrTransport> NewWidCommTransport(TozrCustomClientConnection& Connection);
std::unique_ptr<TozrTransport> NewIrDATransport(TozrCustomClientConnection& Connection);
std::unique_ptr<TozrTransport> NewToshibaTransport(TozrCustomClientConnection& Connection);
std::unique_ptr<TozrTransport> NewBlueSoleilTransport(TozrCustomClientConnection& Connection);

namespace {

// The Bluetooth transport of each stack, by TozrBluetoothAPI. A stack without
// one cannot carry a connection yet and answers as an absent stack does.
const TTransportMaker kBluetoothTransports[kStackCount] = {
    NewBlueSoleilTransport,  // baBlueSoleil
    NewMicrosoftTransport,  // baMicrosoft
    NewToshibaTransport,  // baToshiba
    NewWidCommTransport,  // baWidComm
    NewBlueZTransport,  // baBlueZ
};

}  // namespace

// ---- TozrTransport: the connection's services for its transport ----

HWND TozrTransport::Window() const { return FConnection.Window(); }
// Moved on because the closure can be large: a link transport's holds its whole request.
TozrError TozrTransport::StartWorker(std::function<void()> ThreadProc) {
  return FConnection.StartWorker(std::move(ThreadProc));
}
// Must not return before the worker has ended: TozrLinkTransportBase::Close destroys the link
// object right afterwards, and the worker runs inside it.
void TozrTransport::StopWorker() { FConnection.StopWorker(); }
const TozrEvent* TozrTransport::StopEvent() const { return FConnection.StopEvent(); }
// Reached from a link's worker and also from the owning thread, when a stack delivers its bytes by
// window message.
void TozrTransport::AppendReceived(const void* Buffer, uint32_t Size) { FConnection.AppendReceived(Buffer, Size); }
TozrError TozrTransport::StartConnectTimer() { return FConnection.StartConnectTimer(); }
void TozrTransport::StopConnectTimer() { FConnection.StopConnectTimer(); }
TozrError TozrTransport::StartLinkTimer() { return FConnection.StartLinkTimer(); }
void TozrTransport::StopLinkTimer() { FConnection.StopLinkTimer(); }

// Only makes the object; nothing is opened until its Start. Transport is emptied first, so every
// error return leaves it null.
TozrError CreateTransport(TozrCustomClientConnection& Connection, std::unique_ptr<TozrTransport>& Transport) {
  Transport.reset();
  switch (Connection.Transport()) {
    case ctSerial:
      Transport = NewSerialTransport(Connection);
      return OZR_ERROR_NONE;
    case ctBluetooth: {
      const TozrBluetoothRadio* Radio = Connection.BluetoothParams()->Radio();
      // The radio is tested before its stack is asked for. The Toshiba and WidComm Start methods
      // dereference Radio() unchecked and rely on this test.
      if (!Radio || !BluetoothAPIAvailable(Radio->API())) return OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
      // The table is indexed by the stack's enum value, so its rows must follow that order. A
      // value of kStackCount or above would read past the end and gets no maker, as does an empty
      // row.
      TTransportMaker Maker = Radio->API() < kStackCount ? kBluetoothTransports[Radio->API()] : nullptr;
      if (!Maker) return OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
      Transport = Maker(Connection);
      return OZR_ERROR_NONE;
    }
    case ctIrDA:
      Transport = NewIrDATransport(Connection);
      return OZR_ERROR_NONE;
    // A kind without a case ends here, with Transport still null.
    default:
      return OZR_ERROR_TRANSPORT_NOT_AVAILABLE;
  }
}

}  // namespace ozr
