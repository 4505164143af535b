#include "ozrWidCommStack.h"

#include <memory>
#include <new>
#include <vector>

#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrStackText.h"
#include "ozrWidCommAPI.h"
#include "ozrWidCommRecords.h"

namespace ozr {

namespace {

struct TAddress {
  explicit TAddress(const std::string& Text) { AddressToBytes(Text, Bytes); }
  uint8_t Bytes[wd::WD_ADDRESS_SIZE];
};

class TozrWidCommStack : public TozrBluetoothStack {
 public:
  TozrError GetName(const std::string& Address, std::string& Name) override {
    uint8_t Buffer[wd::WD_NAME_SIZE] = {};
    if (!WD_GetRemoteDeviceName(TAddress(Address).Bytes, Buffer)) return OZR_ERROR_DRIVER;
    Name = ReadWidCommText(Buffer, sizeof Buffer);
    return OZR_ERROR_NONE;
  }

  TozrError GetPaired(const std::string& Address, bool& Paired) override {
    wd::WD_BOOL Bonded = 0;
    if (TozrError Error = WD_BondQuery(TAddress(Address).Bytes, &Bonded)) return Error;
    Paired = Bonded != 0;
    return OZR_ERROR_NONE;
  }

  TozrError Pair(const std::string& Address, const std::string& PIN) override {
    return WD_Bond(TAddress(Address).Bytes, PIN.c_str());
  }

  TozrError EnumServices(const std::string& Address, TozrBluetoothServices& Services, const TGUID* UUID) override {
    std::vector<uint8_t> Buffer;
    try {
      Buffer.assign(wd::WD_SERVICES_BUFFER_SIZE, 0);
    } catch (const std::bad_alloc&) {
      return OZR_ERROR_RESOURCES;
    }
    wd::WD_GUID Class{};
    if (UUID) Class = ToWidCommGuid(*UUID);
    if (!WD_EnumServices(TAddress(Address).Bytes, UUID ? &Class : nullptr, Buffer.data())) return OZR_ERROR_DRIVER;
    Services.Clear();
    for (const TozrWidCommService& Found : ReadWidCommServices(Buffer.data(), Buffer.size())) {
      auto Service = std::make_unique<TozrBluetoothService>();
      Service->FChannel = Found.Channel;
      Service->FUUID = Found.UUID;
      Service->FName = Found.Name;
      Service->FHandle = Found.Handle;
      Services.Add(Service.release());
    }
    return OZR_ERROR_NONE;
  }

  // The bridge reports to Window: WM_OZR_DISCOVERY_STARTED, then WM_OZR_WIDCOMM_DEVICES.
  TozrError StartDiscovery(HWND Window, uint8_t Timeout) override { return WD_Discovery(Window); }

  void StopDiscovery(HWND Window) override { WD_Terminate(0); }

  TozrError OpenAuthenticator(HWND Window) override {
    return WD_SetAuthHandler(Window) ? OZR_ERROR_NONE : OZR_ERROR_AUTHENTICATOR_CALLBACK;
  }

  void CloseAuthenticator() override { WD_RemoveAuthHandler(0); }

  // The inquiry's addresses, valid only while the message is handled, become
  // the shared completion with a list of their own.
  bool HandleDiscoveryMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) override {
    if (Msg != WM_OZR_WIDCOMM_DEVICES) return false;
    std::unique_ptr<TozrBluetoothDevices> Devices;
    if (WParam) {
      Devices = std::make_unique<TozrBluetoothDevices>();
      for (const std::string& Address : ReadWidCommAddresses(reinterpret_cast<const uint8_t*>(WParam), LParam)) {
        auto Device = std::make_unique<TozrBluetoothDevice>();
        Device->SetAddress(Address);
        Devices->Add(Device.release());
      }
    }
    SendMessage(Window, WM_OZR_DISCOVERY_COMPLETE, reinterpret_cast<WPARAM>(Devices.get()), 0);
    return true;
  }

  // The bridge's PIN request becomes the shared one; the answer goes back in its block.
  bool HandleAuthenticatorMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) override {
    if (Msg != WM_OZR_WIDCOMM_PIN_REQUEST) return false;
    auto* Block = reinterpret_cast<wd::WD_PIN_REQUEST*>(LParam);
    if (!Block) return true;
    TozrAuthenticationRequest Request;
    Request.Address = StackUtf8ToUtf16(FormatBluetoothAddress(Block->Address));
    SendMessage(Window, WM_OZR_PIN_REQUEST, reinterpret_cast<WPARAM>(&Request), 0);
    const std::string PIN = StackUtf16ToUtf8(Request.PIN);
    if (!PIN.empty()) WriteWidCommPin(PIN, *Block);
    return true;
  }
};

}  // namespace

TozrBluetoothStack* WidCommBluetoothStack() {
  static TozrWidCommStack Stack;
  return &Stack;
}

}  // namespace ozr
