// The Bluetooth transport of the WidComm stack: an RFCOMM client object of
// the bridge library. The worker finds the service's channel and opens the
// client; the bridge reports the connect result, received bytes and the
// link's end to the connection's window, where this transport takes them.
#include <atomic>
#include <memory>
#include <mutex>

#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrConnections.h"
#include "ozrTransport.h"
#include "ozrWidCommAPI.h"
#include "ozrWidCommRecords.h"

namespace ozr {

namespace {

// One service search of a connect at a time, across all connections.
std::mutex gServiceLock;

struct TSettings {
  HWND Window = NullWindow;
  TozrBluetoothAPI API = baWidComm;
  std::string Address;
  uint8_t Channel = 0;
  TGUID UUID;
  bool Authentication = true;
  bool Encryption = false;
};

class TozrWidCommTransport : public TozrTransport {
 public:
  using TozrTransport::TozrTransport;

  TozrError Start() override {
    const TozrClientBluetoothParams& Params = *Connection().BluetoothParams();
    TSettings Settings;
    Settings.Window = Window();
    Settings.API = Params.Radio()->API();
    Settings.Address = Params.Address();
    Settings.Channel = Params.Channel();
    Settings.UUID = Params.UUID();
    Settings.Authentication = Params.Authentication();
    Settings.Encryption = Params.Encryption();
    // A connect that the bridge never reports ends when this timer fires.
    if (TozrError Error = StartConnectTimer()) return Error;
    TozrError Error = StartWorker([this, Settings] { Run(Settings); });
    if (Error) StopConnectTimer();
    return Error;
  }

  void Close() override {
    StopLinkTimer();
    StopWorker();
  }

  TozrError Write(const void* Buffer, uint32_t Size) override {
    return WD_WriteRfCommClient(FClient.load(), Buffer, Size) ? OZR_ERROR_NONE : OZR_ERROR_DRIVER;
  }

  bool HandleMessage(UINT Msg, WPARAM WParam, LPARAM LParam) override {
    switch (Msg) {
      case WM_OZR_WIDCOMM_DATA:
        // The bridge's bytes are valid only while this message is handled.
        if (WParam && LParam > 0) {
          AppendReceived(reinterpret_cast<const void*>(WParam), static_cast<uint32_t>(LParam));
          PostMessage(Window(), WM_OZR_DATA, 0, 0);
        }
        return true;
      case WM_OZR_WIDCOMM_CLOSED:
        // Bytes reported just after the closure still arrive before the disconnect.
        StartLinkTimer();
        return true;
      default:
        return false;
    }
  }

 private:
  // The worker: the channel from the device's services, then the client,
  // which lives until the connection stops the worker.
  void Run(const TSettings& Settings) {
    auto Post = [&](TozrError Error) {
      PostMessage(Settings.Window, WM_OZR_CONNECT_RESULT, static_cast<WPARAM>(Error), 0);
    };
    uint8_t Channel = 0;
    std::string Name;
    if (FindService(Settings, Channel, Name, Post) && !StopEvent()->IsSet()) {
      wd::WD_HANDLE Client = WD_CreateRfCommClient(Settings.Window);
      FClient.store(Client);
      if (!Client) {
        Post(OZR_ERROR_RESOURCES);
      } else {
        uint8_t Address[wd::WD_ADDRESS_SIZE];
        AddressToBytes(Settings.Address, Address);
        // 0: the bridge reports the result itself.
        if (TozrError Error = WD_OpenRfCommClient(Client, Address, Channel, ToWidCommGuid(Settings.UUID), Name.c_str(),
                                                  Settings.Authentication ? wd::WD_TRUE : 0,
                                                  Settings.Encryption ? wd::WD_TRUE : 0))
          Post(Error);
      }
      StopEvent()->WaitFor();
      if (wd::WD_HANDLE Open = FClient.exchange(0)) {
        WD_CloseRfCommClient(Open);
        WD_DestroyRfCommClient(Open);
      }
    }
  }

  // The service to open: the first of the UUID's class, or the one on the
  // asked channel. False with the failure posted.
  template <class TPost>
  bool FindService(const TSettings& Settings, uint8_t& Channel, std::string& Name, TPost& Post) {
    TozrBluetoothDevice Device;
    Device.SetAddress(Settings.Address);
    TozrBluetoothRadio Radio(Settings.API);
    TozrBluetoothServices Services;
    TozrError Error;
    {
      std::lock_guard Lock(gServiceLock);
      Error = Device.EnumServices(&Radio, &Services, &Settings.UUID);
    }
    if (Error) {
      Post(Error);
      return false;
    }
    for (int I = 0; I < Services.Count(); ++I) {
      const TozrBluetoothService* Service = Services.Items(I);
      if (Settings.Channel == 0 || Service->Channel() == Settings.Channel) {
        Channel = Service->Channel();
        Name = Service->Name();
        return true;
      }
    }
    Post(OZR_ERROR_SERVICE_NOT_FOUND);
    return false;
  }

  // The bridge's client while the worker holds one; written by the worker,
  // read by Write on the owning thread.
  std::atomic<wd::WD_HANDLE> FClient{0};
};

}  // namespace

std::unique_ptr<TozrTransport> NewWidCommTransport(TozrCustomClientConnection& Connection) {
  return std::make_unique<TozrWidCommTransport>(Connection);
}

}  // namespace ozr
