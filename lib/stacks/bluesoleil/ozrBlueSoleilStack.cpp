#include "ozrBlueSoleilStack.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ozrBlueSoleil.h"
#include "ozrBlueSoleilAPI.h"
#include "ozrBlueSoleilRecords.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrCountedThreads.h"
#include "ozrStackText.h"

namespace ozr {

namespace {

// The window of the one discovery that runs on the SDK: its inquiry-complete
// callback carries no context, so it finds its discovery here.
std::atomic<HWND> BlueSoleilDiscoveryWindow{NullWindow};
// The open authenticator's window, to which the stack's PIN requests go.
std::atomic<HWND> PINCallbackWindow{NullWindow};

// ---- Stack callbacks (threads of the stack) ----

bs::BTBOOL PINCallback(const uint8_t* Address, uint8_t* PINLength, uint8_t* PIN) {
  if (!Address) return 0;
  TozrAuthenticationRequest Request;
  Request.Address = StackUtf8ToUtf16(BlueSoleilAddressText(Address));
  HWND Window = PINCallbackWindow.load();
  if (!Window) return 0;
  SendMessage(Window, WM_OZR_PIN_REQUEST, reinterpret_cast<WPARAM>(&Request), 0);
  // An empty PIN refuses; one longer than the stack's buffer is refused too.
  return WriteBlueSoleilPin(StackUtf16ToUtf8(Request.PIN), PINLength, PIN) ? 1 : 0;
}

void InquiryComplete() {
  HWND Window = BlueSoleilDiscoveryWindow.load();
  if (!Window) return;
  std::unique_ptr<TozrBluetoothDevices> Devices;
  try {
    Devices = std::make_unique<TozrBluetoothDevices>();
    uint32_t Count = Btsdk_GetInquiredDevices(nullptr, 0);
    if (Count > 0) {
      std::vector<bs::BTDEVHDL> Handles(Count, 0);
      Count = std::min<uint32_t>(Btsdk_GetInquiredDevices(Handles.data(), Count), Count);
      for (uint32_t I = 0; I < Count; ++I) {
        uint8_t Bytes[bs::BT_ADDRESS_SIZE] = {};
        if (Btsdk_GetRemoteDeviceAddress(Handles[I], Bytes) != bs::BTSDK_OK) continue;
        const std::string Address = BlueSoleilAddressText(Bytes);
        if (Address == NoBluetoothAddress) continue;
        auto Device = std::make_unique<TozrBluetoothDevice>();
        Device->SetAddress(Address);
        Devices->Add(Device.release());
      }
    }
  } catch (const std::bad_alloc&) {
    Devices.reset();  // reported as a failed discovery
  }
  SendMessage(Window, WM_OZR_DISCOVERY_COMPLETE, reinterpret_cast<WPARAM>(Devices.get()), 0);
}

bs::BTINT32 RegisterInquiryCallback(bool Register) {
  bs::BtSdkCallbackStru Record{};
  Record.type = bs::BTSDK_INQUIRY_COMPLETE_IND;
  Record.func = Register ? &InquiryComplete : nullptr;
  return Btsdk_RegisterCallback4ThirdParty(&Record);
}

// The function library's inquiry, on a worker thread.
std::unique_ptr<TozrBluetoothDevices> Inquire(uint8_t Timeout) {
  std::vector<bs::BLUETOOTH_DEVICE_INFO> Records(bs::BT_INQUIRY_BUFFER_SIZE / sizeof(bs::BLUETOOTH_DEVICE_INFO));
  std::memset(Records.data(), 0, Records.size() * sizeof Records[0]);
  Records[0].dwSize = sizeof Records[0];
  bs::DWORD Size = bs::BT_INQUIRY_BUFFER_SIZE;
  if (BT_InquireDevices(bs::BT_INQUIRY_GENERAL, Timeout, &Size, Records.data()) != bs::BT_SUCCESS) return nullptr;
  auto Devices = std::make_unique<TozrBluetoothDevices>();
  for (const std::string& Address : ReadBlueSoleilInquiry(reinterpret_cast<const uint8_t*>(Records.data()),
                                                          bs::BT_INQUIRY_BUFFER_SIZE, Size)) {
    auto Device = std::make_unique<TozrBluetoothDevice>();
    Device->SetAddress(Address);
    Devices->Add(Device.release());
  }
  return Devices;
}

class TozrBlueSoleilStack : public TozrBluetoothStack {
 public:
  TozrError GetName(const std::string& Address, std::string& Name) override {
    if (BlueSoleilSDKReady()) {
      const bs::BTDEVHDL Handle = BlueSoleilDeviceHandle(Address);
      if (Handle == 0) return OZR_ERROR_DRIVER;
      uint8_t Buffer[bs::BT_DEVICE_NAME_SIZE] = {};
      uint16_t Length = sizeof Buffer;
      if (Btsdk_GetRemoteDeviceName(Handle, Buffer, &Length) != bs::BTSDK_OK) {
        std::memset(Buffer, 0, sizeof Buffer);
        Length = sizeof Buffer;
        if (Btsdk_UpdateRemoteDeviceName(Handle, Buffer, &Length) != bs::BTSDK_OK) return OZR_ERROR_DRIVER;
      }
      Name = ReadBlueSoleilText(Buffer, sizeof Buffer);
      return OZR_ERROR_NONE;
    }
    bs::BLUETOOTH_DEVICE_INFO_EX Record;
    BlueSoleilDeviceRecord(Address, Record);
    if (BT_GetRemoteDeviceInfo(bs::BT_MASK_NAME, &Record) != bs::BT_SUCCESS) return OZR_ERROR_DRIVER;
    Name = ReadBlueSoleilText(Record.szName, sizeof Record.szName);
    return OZR_ERROR_NONE;
  }

  TozrError GetPaired(const std::string& Address, bool& Paired) override {
    if (BlueSoleilSDKReady()) {
      const bs::BTDEVHDL Handle = BlueSoleilDeviceHandle(Address);
      if (Handle == 0) return OZR_ERROR_DRIVER;
      uint8_t Bonded = 0;
      if (Btsdk_IsDevicePaired(Handle, &Bonded) != bs::BTSDK_OK) return OZR_ERROR_DRIVER;
      Paired = Bonded != 0;
      return OZR_ERROR_NONE;
    }
    bs::BLUETOOTH_DEVICE_INFO_EX Record;
    BlueSoleilDeviceRecord(Address, Record);
    if (BT_GetRemoteDeviceInfo(bs::BT_MASK_PAIRED, &Record) != bs::BT_SUCCESS) return OZR_ERROR_DRIVER;
    Paired = Record.bPaired == 1;
    return OZR_ERROR_NONE;
  }

  TozrError Pair(const std::string& Address, const std::string& PIN) override {
    const auto* Bytes = reinterpret_cast<const uint8_t*>(PIN.data());
    if (BlueSoleilSDKReady()) {
      const bs::BTDEVHDL Handle = BlueSoleilDeviceHandle(Address);
      if (Btsdk_SetFixedPinCode(Bytes, static_cast<uint16_t>(PIN.size())) != bs::BTSDK_OK) return OZR_ERROR_DRIVER;
      switch (Btsdk_PairDevice(Handle)) {
        case bs::BTSDK_OK: return OZR_ERROR_NONE;
        case bs::BTSDK_ER_AUTHENTICATION_FAILED: return OZR_ERROR_AUTHENTICATION_FAILED;
        case bs::BTSDK_ER_PIN_CANCELLED: return OZR_ERROR_CANCELLED;
        case bs::BTSDK_ER_PAIRING_REFUSED: return OZR_ERROR_ACCESS_DENIED;
        default: return OZR_ERROR_DRIVER;
      }
    }
    bs::BLUETOOTH_DEVICE_INFO Record;
    BlueSoleilDeviceRecord(Address, Record);
    switch (BT_PairDevice(&Record, static_cast<bs::WORD>(PIN.size()), Bytes, 0, 0)) {
      case bs::BT_SUCCESS: return OZR_ERROR_NONE;
      case bs::BT_ERROR_ALREADY_PAIRED: return OZR_ERROR_ALREADY_PAIRED;
      case bs::BT_ERROR_PAIRING_FAILED: return OZR_ERROR_AUTHENTICATION_FAILED;
      default: return OZR_ERROR_DRIVER;
    }
  }

  TozrError EnumServices(const std::string& Address, TozrBluetoothServices& Services, const TGUID* UUID) override {
    bs::BLUETOOTH_DEVICE_INFO Device;
    BlueSoleilDeviceRecord(Address, Device);
    if (UUID) {
      bs::SPPEX_SERVICE_INFO Record;
      BlueSoleilServiceRecord(*UUID, Record);
      bs::DWORD Length = sizeof Record;
      if (BT_SearchSPPExServices(&Device, &Length, &Record) != bs::BT_SUCCESS) return OZR_ERROR_SERVICE_NOT_FOUND;
      Services.Clear();
      const TozrBlueSoleilService Found = ReadBlueSoleilService(Record);
      Services.Add(NewService(Found, Found.Name));
      return OZR_ERROR_NONE;
    }
    std::vector<bs::GENERAL_SERVICE_INFO> Buffer;
    try {
      Buffer.resize(bs::BT_BROWSE_BUFFER_SIZE / sizeof(bs::GENERAL_SERVICE_INFO));
    } catch (const std::bad_alloc&) {
      return OZR_ERROR_RESOURCES;
    }
    std::memset(Buffer.data(), 0, Buffer.size() * sizeof Buffer[0]);
    Buffer[0].dwSize = sizeof Buffer[0];
    bs::DWORD Length = bs::BT_BROWSE_BUFFER_SIZE;
    if (BT_BrowseServices(&Device, -1, &Length, Buffer.data()) != bs::BT_SUCCESS) return OZR_ERROR_DRIVER;
    Services.Clear();
    for (const TozrBlueSoleilBrowseEntry& Entry :
         ReadBlueSoleilBrowse(reinterpret_cast<const uint8_t*>(Buffer.data()), bs::BT_BROWSE_BUFFER_SIZE, Length)) {
      bs::SPPEX_SERVICE_INFO Record;
      BlueSoleilServiceRecord(ShortUUID(Entry.Class), Record);
      bs::DWORD RecordLength = sizeof Record;
      if (BT_SearchSPPExServices(&Device, &RecordLength, &Record) != bs::BT_SUCCESS) continue;
      Services.Add(NewService(ReadBlueSoleilService(Record), Entry.Name));
    }
    return OZR_ERROR_NONE;
  }

  TozrError StartDiscovery(HWND Window, uint8_t Timeout) override {
    if (BlueSoleilSDKReady()) {
      HWND None = NullWindow;
      if (!BlueSoleilDiscoveryWindow.compare_exchange_strong(None, Window)) return OZR_ERROR_DISCOVERY_ACTIVE;
      if (RegisterInquiryCallback(true) != bs::BTSDK_OK) {
        BlueSoleilDiscoveryWindow.store(NullWindow);
        return OZR_ERROR_DRIVER;
      }
      // The SDK counts in units of 1.28 s; ties go to the even count.
      const auto Duration = static_cast<uint16_t>(std::nearbyint(Timeout / 1.28));
      if (Btsdk_StartDeviceDiscovery(0, 0, Duration) != bs::BTSDK_OK) {
        RegisterInquiryCallback(false);
        BlueSoleilDiscoveryWindow.store(NullWindow);
        return OZR_ERROR_DRIVER;
      }
      PostMessage(Window, WM_OZR_DISCOVERY_STARTED, 0, 0);
      return OZR_ERROR_NONE;
    }
    bool Started = BlueSoleilThreads().Start(
        [Window, Timeout] { RunInquiry(Window, [Timeout] { return Inquire(Timeout); }); });
    return Started ? OZR_ERROR_NONE : OZR_ERROR_RESOURCES;
  }

  void DiscoveryComplete(HWND Window) override {
    if (!BlueSoleilSDKReady()) return;
    HWND Mine = Window;
    if (BlueSoleilDiscoveryWindow.compare_exchange_strong(Mine, NullWindow)) RegisterInquiryCallback(false);
  }

  void StopDiscovery(HWND Window) override {
    if (!BlueSoleilSDKReady()) {
      BT_CancelInquiry();
      return;
    }
    // Only this discovery's hold is let go; another's stays.
    HWND Mine = Window;
    if (!BlueSoleilDiscoveryWindow.compare_exchange_strong(Mine, NullWindow)) return;
    RegisterInquiryCallback(false);
    Btsdk_StopDeviceDiscovery();
  }

  TozrError OpenAuthenticator(HWND Window) override {
    if (BT_RegisterCallback(bs::BT_EVENT_PIN_REQUEST, reinterpret_cast<void*>(&PINCallback)) != bs::BT_SUCCESS)
      return OZR_ERROR_AUTHENTICATOR_CALLBACK;
    PINCallbackWindow.store(Window);
    return OZR_ERROR_NONE;
  }

  void CloseAuthenticator() override {
    BT_RegisterCallback(bs::BT_EVENT_PIN_REQUEST, nullptr);
    PINCallbackWindow.store(NullWindow);
  }

 private:
  static TozrBluetoothService* NewService(const TozrBlueSoleilService& Found, const std::string& Name) {
    auto Service = std::make_unique<TozrBluetoothService>();
    Service->FChannel = Found.Channel;
    Service->FUUID = Found.UUID;
    Service->FName = Name;
    Service->FHandle = Found.Handle;
    return Service.release();
  }
};

}  // namespace

TozrBluetoothStack* BlueSoleilBluetoothStack() {
  static TozrBlueSoleilStack Stack;
  return &Stack;
}

}  // namespace ozr
