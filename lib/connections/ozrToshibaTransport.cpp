// The Bluetooth transport of the Toshiba stack: a COM port the stack creates
// and connects to the device, opened by an inner serial connection.
//
// Start pairs first when asked and the phone has no bond yet (on the owning
// thread, with the PIN of the authenticator's Toshiba window), then a worker looks up the channel. The
// rest runs in the connection's window procedure, one step per message:
//   WM_OZR_TOSHIBA_CHANNEL  the channel is known: a COM port is created (stage 1)
//   WM_OZR_TOSHIBA_EVENT    the port is connected to the device (stage 2, connect timer on)
//   WM_OZR_TOSHIBA_CONNECT  the stack's report: refused, or connected (stage 3:
//                           the inner serial connection opens the port)
//   WM_OZR_TOSHIBA_COMM     the port's link was lost
// Close undoes what the stage reached took. Pairing and the settle of stage 3
// hand the owning thread's messages out, so Close may run inside them (a
// Disconnect, the API manager unloading): each such step checks afterwards
// whether it was closed meanwhile and then touches nothing more.
#include <atomic>
#include <memory>
#include <string>

#include "ozrApplicationEvents.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrConnections.h"
#include "ozrStackText.h"
#include "ozrToshibaAPI.h"
#include "ozrTransport.h"
#include "ozrWaits.h"

namespace ozr {

namespace {

constexpr int kHighestPort = 255;
// The stack's port needs a moment after the link is up before it carries bytes.
constexpr int kSettleMs = 500;

class TozrToshibaTransport : public TozrTransport {
 public:
  using TozrTransport::TozrTransport;

  TozrError Start() override {
    const TozrClientBluetoothParams& Params = *Connection().BluetoothParams();
    FAddress = Params.Address();
    FAPI = Params.Radio()->API();
    AddressToBytes(FAddress, FToshibaAddress);
    FSecurity = (Params.Authentication() ? tb::BT_COMM_AUTHENTICATE : 0) | (Params.Encryption() ? tb::BT_COMM_ENCRYPT : 0);
    const uint64_t Generation = FGeneration;
    TozrError Result = OZR_ERROR_NONE;
    TozrBluetoothDevice Device;
    Device.SetAddress(FAddress);
    const TozrBluetoothRadio Radio(FAPI);
    // A bond that exists is used: pairing again would drop it and make the
    // phone's user type a PIN on every connect.
    bool Paired = false;
    if (Params.Authentication() && !(Device.GetPaired(&Radio, Paired) == OZR_ERROR_NONE && Paired))
      if (HWND PINWindow = ToshibaPINWindow()) {
        TozrAuthenticationRequest Request;
        Request.Address = StackUtf8ToUtf16(FAddress);
        SendMessage(PINWindow, WM_OZR_PIN_REQUEST, reinterpret_cast<WPARAM>(&Request), 0);
        // An empty PIN skips pairing; the stack's bond, if any, is used.
        if (!Request.PIN.empty() && Generation == FGeneration) Result = Device.Pair(&Radio, StackUtf16ToUtf8(Request.PIN));
      }
    // The PIN dialog and the pairing loop hand messages out: a Disconnect
    // there ended this attempt.
    if (Generation != FGeneration) return OZR_ERROR_CANCELLED;
    if (Result) return Result;
    const HWND Window = this->Window();
    const uint8_t Channel = Params.Channel();
    const TGUID UUID = Params.UUID();
    const std::string Address = FAddress;
    const TozrBluetoothAPI API = FAPI;
    return StartWorker([this, Window, Channel, UUID, Address, API] {
      uint8_t Found = Channel;
      if (Found == 0) {
        TozrBluetoothDevice Device;
        Device.SetAddress(Address);
        const TozrBluetoothRadio Radio(API);
        TozrBluetoothServices Services;
        if (Device.EnumServices(&Radio, &Services, &UUID) == OZR_ERROR_NONE && Services.Count() > 0)
          Found = Services.Items(0)->Channel();
      }
      FToshibaChannel.store(Found);
      PostMessage(Window, WM_OZR_TOSHIBA_CHANNEL, 0, 0);
    });
  }

  void Close() override {
    ++FGeneration;
    // The look-up's searches are bounded, so this wait is too.
    StopWorker();
    tb::BT_STATUS Status = 0;
    static const uint8_t kNoAddress[tb::BT_ADDRESS_SIZE] = {};
    switch (FToshibaStage) {
      case 1:
        BtNotifyEvent(0, &Status, Window(), 0);
        // The port exists already; left behind it would stay taken.
        BtDestroyCOMM(FToshibaPortName.c_str(), &Status);
        break;
      case 2:
      case 3: {
        if (std::unique_ptr<TozrCustomClientConnection> Serial = std::move(FSerialConnection)) Serial->Disconnect();
        BtNotifyCOMM(FToshibaPortName.c_str(), tb::BT_COMM_UNWATCH, FToshibaStage == 3 ? FToshibaAddress : kNoAddress,
                     FToshibaHandle, &Status, Window(), 0, 0);
        BtDisconnectCOMM(FToshibaPortName.c_str(), &Status);
        BtDestroyCOMM(FToshibaPortName.c_str(), &Status);
        break;
      }
      default:
        break;
    }
    FToshibaHandle = 0;
    FToshibaChannel.store(0);
    FToshibaRefused = false;
    FToshibaPort = 0;
    FToshibaPortName.clear();
    FToshibaStage = 0;
    FToshibaStatus = 0;
  }

  // A port that takes no more bytes has lost its link (the stack's own report
  // may come later): the transfer ends as on the socket links.
  TozrError Write(const void* Buffer, uint32_t Size) override {
    if (!FSerialConnection) return OZR_ERROR_DRIVER;
    if (FSerialConnection->Write(Buffer, Size) == OZR_ERROR_NONE) return OZR_ERROR_NONE;
    PostMessage(Window(), WM_OZR_DISCONNECTED, 0, 0);
    return OZR_ERROR_CONNECTION_TERMINATED;
  }

  bool HandleMessage(UINT Msg, WPARAM WParam, LPARAM LParam) override {
    switch (Msg) {
      case WM_OZR_TOSHIBA_CHANNEL:
        CreatePort();
        return true;
      case WM_OZR_TOSHIBA_EVENT:
        if (FToshibaStage == 1) ConnectPort();
        return true;
      case WM_OZR_TOSHIBA_CONNECT:
        if (FToshibaStage != 2) return true;
        if (WParam == tb::BT_COMM_REFUSED) FToshibaRefused = true;
        if (WParam == tb::BT_COMM_END) {
          StopConnectTimer();
          if (FToshibaRefused)
            Post(OZR_ERROR_UNABLE_CONNECT);
          else
            OpenPort();
        }
        return true;
      case WM_OZR_TOSHIBA_COMM:
        if (WParam == tb::BT_COMM_LINK_LOST && FToshibaStage == 3) {
          StopConnectTimer();
          PostMessage(Window(), WM_OZR_DISCONNECTED, 0, 0);
        }
        return true;
      default:
        return false;
    }
  }

 private:
  void Post(TozrError Error) { PostMessage(Window(), WM_OZR_CONNECT_RESULT, static_cast<WPARAM>(Error), 0); }

  // Stage 1: the first port name the stack accepts.
  void CreatePort() {
    StopWorker();
    if (FToshibaChannel.load() == 0) {
      Post(OZR_ERROR_SERVICE_NOT_FOUND);
      return;
    }
    if (!BtNotifyEvent(tb::BT_EVENT_COMM_READY, &FToshibaStatus, Window(), WM_OZR_TOSHIBA_EVENT)) {
      Post(OZR_ERROR_DRIVER);
      return;
    }
    for (int N = 1; N <= kHighestPort; ++N) {
      FToshibaPortName = "COM" + std::to_string(N);
      if (BtCreateCOMM(FToshibaPortName.c_str(), 0, 0, &FToshibaStatus)) {
        FToshibaPort = static_cast<uint8_t>(N);
        FToshibaStage = 1;
        // The stack's own readiness report does not come on this system.
        PostMessage(Window(), WM_OZR_TOSHIBA_EVENT, 0, 0);
        return;
      }
    }
    BtNotifyEvent(0, &FToshibaStatus, Window(), 0);
    FToshibaPortName.clear();
    Post(OZR_ERROR_RESOURCES);
  }

  // Stage 2: the port is connected to the device; the stack reports the outcome.
  void ConnectPort() {
    BtNotifyEvent(0, &FToshibaStatus, Window(), 0);
    if (!BtConnectCOMM2(FToshibaPortName.c_str(), FToshibaAddress, FToshibaChannel.load(), 3, &FToshibaHandle,
                        FSecurity, &FToshibaStatus, Window(), WM_OZR_TOSHIBA_CONNECT, 0)) {
      Post(OZR_ERROR_DRIVER);
      return;
    }
    if (TozrError Error = StartConnectTimer()) {
      Post(Error);
      return;
    }
    FToshibaStage = 2;
  }

  // Stage 3: the inner serial connection on the port, watched for the link's loss.
  void OpenPort() {
    FToshibaStage = 3;
    const HWND Outer = Window();
    auto Serial = std::make_unique<TozrCustomClientConnection>();
    Serial->SetTransport(ctSerial);
    Serial->SerialParams()->SetPort(FToshibaPort);
    Serial->SetBuffers(Connection().Buffers());
    Serial->OnData = [this, Outer](TozrCustomConnection*, const uint8_t* Buffer, uint32_t Size) {
      if (!Connection().IsConnected()) return;
      AppendReceived(Buffer, Size);
      PostMessage(Outer, WM_OZR_DATA, 0, 0);
    };
    Serial->OnConnect = [Outer](TozrCustomClientConnection*, TozrError Error) {
      PostMessage(Outer, WM_OZR_CONNECT_RESULT, static_cast<WPARAM>(Error), 0);
    };
    FSerialConnection = std::move(Serial);
    if (!BtNotifyCOMM(FToshibaPortName.c_str(), tb::BT_COMM_WATCH, FToshibaAddress, FToshibaHandle, &FToshibaStatus,
                      Outer, WM_OZR_TOSHIBA_COMM, 0)) {
      Post(OZR_ERROR_DRIVER);
      return;
    }
    const uint64_t Generation = FGeneration;
    Settle();
    if (Generation != FGeneration) return;
    ProcessApplicationMessages();
    if (Generation != FGeneration) return;
    Settle();
    if (Generation != FGeneration) return;
    Post(FSerialConnection->Connect());
  }

  // Waits, serving what other threads send to this thread meanwhile.
  static void Settle() {
    static const TozrEvent Never;
    WaitServingSends(Never, kSettleMs);
  }

  std::string FAddress;
  TozrBluetoothAPI FAPI = baToshiba;
  uint32_t FSecurity = 0;
  // Advanced by every Close: a step that handed messages out compares it.
  uint64_t FGeneration = 0;

  std::unique_ptr<TozrCustomClientConnection> FSerialConnection;
  int FToshibaStage = 0;  // 0 none, 1 port created, 2 connect requested, 3 connected
  tb::BT_STATUS FToshibaStatus = 0;
  uint16_t FToshibaHandle = 0;
  std::atomic<uint8_t> FToshibaChannel{0};  // written by the look-up, read after its message
  bool FToshibaRefused = false;
  uint8_t FToshibaPort = 0;
  std::string FToshibaPortName;
  uint8_t FToshibaAddress[tb::BT_ADDRESS_SIZE] = {};
};

}  // namespace

std::unique_ptr<TozrTransport> NewToshibaTransport(TozrCustomClientConnection& Connection) {
  return std::make_unique<TozrToshibaTransport>(Connection);
}

}  // namespace ozr
