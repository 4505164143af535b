// The Toshiba stack's operations. The stack answers its asynchronous calls
// by posting to a window the caller hands in: pairing and the service
// search wait on a temporary window of the calling thread, a discovery on a
// worker thread's own window. Every such wait is bounded
// (ozrToshibaAPI.h), so a stack that never reports cannot hold its caller.
#include "ozrToshibaStack.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "ozrApplicationEvents.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrToshibaAPI.h"
#include "ozrToshibaRecords.h"
#include "ozrWaits.h"

namespace ozr {

namespace {

constexpr UINT kPairingMessage = WM_USER + 1;
constexpr UINT kSDPConnectMessage = WM_USER + 9;
constexpr UINT kSDPSearchMessage = WM_USER + 10;
constexpr uint32_t kL2CAPUUID = 0x0100;
constexpr uint32_t kInquiryUnitMs = 1280;

struct TAddress {
  explicit TAddress(const std::string& Text) { AddressToBytes(Text, Bytes); }
  uint8_t Bytes[tb::BT_ADDRESS_SIZE];
};

// ---- Pairing's temporary window ----

// What the stack reported to one pairing's window (its user-data slot).
struct TPairing {
  bool Failed = false;
  bool Done = false;
};

LRESULT PairingProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == kPairingMessage)
    if (auto* P = static_cast<TPairing*>(GetWindowUserData(Window))) {
      if (WParam == tb::BT_CONNECT_FAILED) P->Failed = true;
      if (WParam == tb::BT_CONNECT_SUCCEEDED) P->Failed = false;
      if (WParam == tb::BT_CONNECT_END) P->Done = true;
    }
  return DefWindowProc(Window, Msg, WParam, LParam);
}

// ---- Waits for the stack's reports ----

int RemainingMs(std::chrono::steady_clock::time_point Deadline) {
  auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
  return Left.count() > 0 ? static_cast<int>(Left.count()) : 0;
}

// Takes Window's reports of number Msg until End: 0, OZR_ERROR_DRIVER when
// Failure came meanwhile, OZR_ERROR_TIMEOUT when End did not come within
// LimitMs. Other messages of the thread stay queued.
TozrError AwaitReport(HWND Window, UINT Msg, uintptr_t Failure, uintptr_t End, int LimitMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
  TozrError Error = OZR_ERROR_NONE;
  for (;;) {
    TozrMessage M;
    if (!GetMessageFiltered(M, Window, Msg, Msg, RemainingMs(Deadline))) return OZR_ERROR_TIMEOUT;
    if (M.WParam == Failure) Error = OZR_ERROR_DRIVER;
    if (M.WParam == End) return Error;
  }
}

// ---- Discovery ----

// The devices in range, or nullptr when the inquiry failed. Runs on the worker.
std::unique_ptr<TozrBluetoothDevices> Inquire(uint8_t Timeout) {
  HWND Own = CreateMessageWindow();
  if (!Own) return nullptr;
  tb::BT_STATUS Status = 0;
  void* List = nullptr;
  bool Failed = false;
  if (!BtDiscoverRemoteDevice2(&List, 0, &Status, Own, WM_OZR_TOSHIBA_DISCOVERY, 0)) {
    Failed = true;
  } else {
    AddToshibaDiscoveryWindow(Own);
    const int Limit = Timeout * kInquiryUnitMs + ToshibaSearchWaitLimit();
    if (TozrError Error = AwaitReport(Own, WM_OZR_TOSHIBA_DISCOVERY, tb::BT_DISCOVERY_FAILED, tb::BT_DISCOVERY_END,
                                      Limit)) {
      // A silent stack is told to stop, so that it writes nothing later.
      if (Error == OZR_ERROR_TIMEOUT) BtCancelDiscoverRemoteDevice(&Status);
      Failed = true;
    }
    RemoveToshibaDiscoveryWindow(Own);
  }
  std::unique_ptr<TozrBluetoothDevices> Devices;
  if (!Failed) {
    Devices = std::make_unique<TozrBluetoothDevices>();
    std::vector<std::string> Addresses;
    if (List && !ReadToshibaDiscoveryList(static_cast<const uint8_t*>(List), BtMemSize(List), Addresses))
      Devices.reset();
    for (const std::string& Address : Addresses) {
      auto Device = std::make_unique<TozrBluetoothDevice>();
      Device->SetAddress(Address);
      Devices->Add(Device.release());
    }
  }
  // Released also after a failure: the stack may have filled it anyway.
  if (List) BtMemFree(List);
  DestroyWindow(Own);
  return Devices;
}

class TozrToshibaStack : public TozrBluetoothStack {
 public:
  TozrError GetName(const std::string& Address, std::string& Name) override {
    uint8_t Buffer[tb::BT_NAME_SIZE] = {};
    tb::BT_STATUS Status = 0;
    if (!BtGetRemoteName(TAddress(Address).Bytes, Buffer, &Status)) return OZR_ERROR_DRIVER;
    Name = ReadToshibaText(Buffer, sizeof Buffer);
    return OZR_ERROR_NONE;
  }

  TozrError GetPaired(const std::string& Address, bool& Paired) override {
    uint8_t Param[8] = {};
    uint32_t Count = 0;
    void* List = nullptr;
    tb::BT_STATUS Status = 0;
    if (!BtGetRemoteDeviceList2(tb::BT_LIST_PAIRED, Param, &Count, &List, &Status)) return OZR_ERROR_DRIVER;
    bool Found = false;
    const bool Read =
        ReadToshibaPairedList(static_cast<const uint8_t*>(List), List ? BtMemSize(List) : 0, Count,
                              TAddress(Address).Bytes, Found);
    if (List) BtMemFree(List);
    if (!Read) return OZR_ERROR_DRIVER;
    Paired = Found;
    return OZR_ERROR_NONE;
  }

  TozrError Pair(const std::string& Address, const std::string& PIN) override {
    bool Paired = false;
    if (TozrError Error = GetPaired(Address, Paired)) return Error;
    const TAddress A(Address);
    tb::BT_STATUS Status = 0;
    if (Paired) {
      tb::BTLINKKEYLIST1 Keys{1, {}};
      std::memcpy(Keys.Address, A.Bytes, sizeof Keys.Address);
      if (!BtDeleteLinkKey(&Keys, &Status)) return OZR_ERROR_DRIVER;
    }
    HWND Window = CreateMessageWindow();
    if (!Window) return OZR_ERROR_RESOURCES;
    // The flags belong to this pairing's window, so a pairing started from
    // inside the loop below keeps its own.
    TPairing Pairing;
    SetWindowUserData(Window, &Pairing);
    SetWindowProc(Window, PairingProc);
    TozrError Result = OZR_ERROR_NONE;
    if (!BtSetAutoReplyPinCode(A.Bytes, PIN.c_str(), static_cast<uint32_t>(PIN.size()), &Status)) {
      Result = OZR_ERROR_DRIVER;
    } else {
      BtSetIOCapabilityResponse(A.Bytes, 0, 0, 4, &Status);
      uint16_t Handle = 0;
      uint8_t Params[tb::BT_CONNECT_PARAMS_SIZE] = {};
      if (!BtConnect(A.Bytes, 3, 0, &Handle, Params, 1, &Status, Window, kPairingMessage, 0, 0, 0, 0)) {
        Result = OZR_ERROR_DRIVER;
      } else if (!RunApplicationMessagesUntil([&] { return Pairing.Done; }, ToshibaPairWaitLimit())) {
        // The phone never answered: the attempt is given up, and its late reports go nowhere.
        BtDisconnect(Handle, &Status);
        Result = OZR_ERROR_TIMEOUT;
      } else if (Pairing.Failed) {
        Result = OZR_ERROR_DRIVER;
      } else {
        BtDisconnect(Handle, &Status);
      }
      BtClearIOCapabilityResponse(A.Bytes, &Status);
      BtClearAutoReplyPinCode(A.Bytes, &Status);
    }
    SetWindowUserData(Window, nullptr);
    DestroyWindow(Window);
    return Result;
  }

  TozrError EnumServices(const std::string& Address, TozrBluetoothServices& Services, const TGUID* UUID) override {
    tb::BT_STATUS Status = 0;
    const tb::BTUUIDLIST1 UUIDs = ToshibaUUIDList(UUID ? *UUID : ShortUUID(kL2CAPUUID));
    uint32_t PatternSize = 0;
    void* Pattern = nullptr;
    if (!BtMakeServiceSearchPattern2(&UUIDs, &PatternSize, &Pattern, &Status)) return OZR_ERROR_DRIVER;
    uint32_t AttributesSize = 0;
    void* Attributes = nullptr;
    if (!BtMakeAttributeIDList2(tb::BT_ATTRIBUTE_MASK, &AttributesSize, &Attributes, &Status)) {
      BtMemFree(Pattern);
      return OZR_ERROR_DRIVER;
    }
    HWND Window = CreateMessageWindow();
    if (!Window) {
      BtMemFree(Attributes);
      BtMemFree(Pattern);
      return OZR_ERROR_RESOURCES;
    }
    TozrError Error = OZR_ERROR_NONE;
    uint16_t SDP = 0;
    void* Result = nullptr;
    const bool Connected = BtConnectSDP(TAddress(Address).Bytes, &SDP, &Status, Window, kSDPConnectMessage, 0) != 0;
    if (!Connected)
      Error = OZR_ERROR_DRIVER;
    else
      Error = AwaitReport(Window, kSDPConnectMessage, tb::BT_SDP_CONNECT_FAILED, tb::BT_SDP_CONNECT_END,
                          ToshibaSearchWaitLimit());
    if (!Error) {
      if (!BtServiceSearchAttribute2(SDP, PatternSize, Pattern, AttributesSize, Attributes, &Result, &Status, Window,
                                     kSDPSearchMessage, 0))
        Error = OZR_ERROR_DRIVER;
      else
        Error = AwaitReport(Window, kSDPSearchMessage, tb::BT_SDP_SEARCH_FAILED, tb::BT_SDP_SEARCH_END,
                            ToshibaSearchWaitLimit());
    }
    if (!Error) {
      Error = Analyse(Result, Services);
      BtMemFree(Result);
      Result = nullptr;
    }
    // Also after a connect that failed or went silent: the stack then writes nothing more.
    if (Connected) BtDisconnectSDP(SDP, &Status);
    if (Result) BtMemFree(Result);
    DestroyWindow(Window);
    BtMemFree(Attributes);
    BtMemFree(Pattern);
    return Error;
  }

  TozrError StartDiscovery(HWND Window, uint8_t Timeout) override {
    bool Started = StartToshibaThread(
        [Window, Timeout] { RunInquiry(Window, [Timeout] { return Inquire(Timeout); }); });
    return Started ? OZR_ERROR_NONE : OZR_ERROR_RESOURCES;
  }

  // The stack ends the inquiry and reports its end to the worker, whose
  // result then goes to a window that is gone.
  void StopDiscovery(HWND Window) override {
    tb::BT_STATUS Status = 0;
    BtCancelDiscoverRemoteDevice(&Status);
  }

  // The stack never asks by itself; the library's own requests (the COM
  // connect) go to this window.
  TozrError OpenAuthenticator(HWND Window) override {
    SetToshibaPINWindow(Window);
    return OZR_ERROR_NONE;
  }

  void CloseAuthenticator() override { SetToshibaPINWindow(NullWindow); }

 private:
  // The analysed records of a search's result list, into Services.
  static TozrError Analyse(const void* Result, TozrBluetoothServices& Services) {
    tb::BT_STATUS Status = 0;
    void* Analysed = nullptr;
    if (!BtAnalyzeServiceAttributeLists2(tb::BT_ATTRIBUTE_MASK, Result, &Analysed, &Status)) return OZR_ERROR_DRIVER;
    auto ChannelOf = [](const void* Entry, uint8_t& Channel) {
      tb::BTPROTOCOLPARAM2 Block{};
      Block.Size = sizeof Block;
      tb::BT_STATUS S = 0;
      if (!BtAnalyzeProtocolParameter2(Entry, reinterpret_cast<uint8_t*>(&Block), &S)) return false;
      if (!(Block.Flags & tb::BT_PROTOCOL_HAS_CHANNEL)) return false;
      Channel = Block.Channel;
      return true;
    };
    std::vector<TozrToshibaService> Found;
    const bool Read = Analysed && ReadToshibaServices(static_cast<const uint8_t*>(Analysed), BtMemSize(Analysed),
                                                      ChannelOf, Found);
    BtFreePBTANALYZEDATTRLIST2(&Analysed, &Status);
    if (!Read) return OZR_ERROR_DRIVER;
    Services.Clear();
    for (TozrToshibaService& S : Found) {
      auto Service = std::make_unique<TozrBluetoothService>();
      Service->FChannel = S.Channel;
      Service->FUUID = S.UUID;
      Service->FName = std::move(S.Name);
      Service->FDescription = std::move(S.Description);
      Service->FHandle = S.Handle;
      Services.Add(Service.release());
    }
    return OZR_ERROR_NONE;
  }
};

}  // namespace

TozrBluetoothStack* ToshibaBluetoothStack() {
  static TozrToshibaStack Stack;
  return &Stack;
}

}  // namespace ozr
