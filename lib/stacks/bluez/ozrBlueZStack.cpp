#include "ozrBlueZStack.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "ozrBlueZBus.h"
#include "ozrBlueZLink.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrEvent.h"
#include "ozrMicrosoftStack.h"
#include "ozrSDPParser.h"
#include "ozrStackText.h"
#include "ozrWaits.h"

namespace ozr {

namespace {

constexpr const char* kAgentPath = "/org/telvora/agent";
constexpr const char* kAgentInterface = "org.bluez.Agent1";
constexpr const char* kAgentManagerInterface = "org.bluez.AgentManager1";
// One unit of inquiry length, as the other stacks count it.
constexpr int kInquiryUnitMs = 1280;

bool StartThread(std::function<void()> Body) { return BlueZStartThread(std::move(Body)); }

// ---- Properties ----

template <typename T>
std::optional<T> Property(const TozrBlueZProperties& Properties, const char* Name) {
  // A missing property and one of another type look the same to callers; get would throw on the
  // latter.
  auto It = Properties.find(Name);
  if (It == Properties.end() || !It->second.containsValueOfType<T>()) return std::nullopt;
  return It->second.get<T>();
}

struct TDeviceObject {
  std::string Path;
  TozrBlueZProperties Properties;
};

// The device object of Address, preferring one on a powered adapter; false
// when bluetoothd does not know the device (or does not answer).
bool FindDevice(TozrBlueZBus& Bus, const std::string& Address, TDeviceObject& Device) {
  TozrBlueZObjects Objects;
  if (!Bus.ManagedObjects(Objects)) return false;
  const std::string Wanted = AddressTextToBlueZ(Address);
  bool Found = false;
  for (const auto& [Path, Interfaces] : Objects) {
    auto It = Interfaces.find(BlueZDeviceInterface);
    if (It == Interfaces.end()) continue;
    auto Text = Property<std::string>(It->second, "Address");
    // A malformed address converts to an empty text, which never equals the parenthesised one.
    if (!Text || BlueZToAddressText(*Text) != "(" + Wanted + ")") continue;
    bool Powered = false;
    if (auto Adapter = Property<sdbus::ObjectPath>(It->second, "Adapter")) {
      auto A = Objects.find(*Adapter);
      if (A != Objects.end())
        if (auto I = A->second.find(BlueZAdapterInterface); I != A->second.end())
          Powered = Property<bool>(I->second, "Powered").value_or(false);
    }
    // The first match is kept until a powered one turns up. A phone known to hci0 (off) and hci1
    // (on) is first taken from hci0, then replaced by the hci1 object, which ends the search.
    if (!Found || Powered) {
      Device = {Path, It->second};
      Found = true;
      if (Powered) break;
    }
  }
  return Found;
}

// Every service runs over L2CAP: searching for it finds them all.
constexpr uint32_t kL2CAPUUID = 0x0100;
// A phone's SDP server answers within seconds; one that does not is as good as absent.
constexpr int kServiceQueryMs = 10000;

// ---- The agent ----

// The authenticator's window while one is open on this stack.
std::atomic<HWND> gAgentWindow{NullWindow};

// The pairings this process runs, by address text: bluetoothd asks our
// agent for their PINs and shows their passkeys through it.
struct TPairing {
  std::string PIN;   // empty: the open authenticator's
  std::string Path;  // the device's object
  bool Displayed = false;  // its passkey went to the authenticator
};
std::mutex gPairLock;  // guards gPairings
std::map<std::string, TPairing> gPairings;

std::u16string Wide(const std::string& Text) { return StackUtf8ToUtf16(Text); }

sdbus::Error Rejected() { return sdbus::Error("org.bluez.Error.Rejected", "Rejected by user"); }

// The device of the last question put to the authenticator (0: none yet):
// bluetoothd's Cancel names none, and it has one question open at a time.
std::atomic<uint64_t> gQuestion{0};

// The PIN for Address: our own pairing's, else the authenticator's (empty: refused).
std::string AskPIN(const std::string& Address) {
  {
    std::lock_guard Lock(gPairLock);
    // An empty PIN: a pairing before a connect, whose PIN the authenticator gives.
    if (auto It = gPairings.find(Address); It != gPairings.end() && !It->second.PIN.empty()) return It->second.PIN;
  }
  HWND Window = gAgentWindow.load();
  if (Window == NullWindow) return {};
  TozrAuthenticationRequest Request;
  Request.Address = Wide(Address);
  gQuestion.store(AddressToValue(Address));
  SendMessage(Window, WM_OZR_PIN_REQUEST, reinterpret_cast<WPARAM>(&Request), 0);
  return StackUtf16ToUtf8(Request.PIN);
}

bool AskPasskey(const std::string& Address, uint32_t Passkey, bool Display) {
  HWND Window = gAgentWindow.load();
  if (Window == NullWindow) return false;
  TozrPasskeyRequest Request;
  Request.Address = Wide(Address);
  Request.Passkey = Passkey;
  Request.Display = Display;
  if (!Display) gQuestion.store(AddressToValue(Address));
  SendMessage(Window, WM_OZR_PASSKEY_REQUEST, reinterpret_cast<WPARAM>(&Request), 0);
  return Request.Accept;
}

// Answers on a thread of its own: the question goes to the owner's loop, and
// the event thread must stay free meanwhile (the owner may be waiting for
// bluetoothd, which waits for this answer).
template <typename TResult>
void Answer(TResult&& Result, std::function<void(TResult&)> Body) {
  // Shared because std::function needs a copyable body, and because the refusal below still needs
  // the result when no thread started.
  auto Shared = std::make_shared<TResult>(std::move(Result));
  bool Started = StartThread([Shared, Body = std::move(Body)] {
    try {
      Body(*Shared);
    } catch (const sdbus::Error&) {
      // The bus is gone; bluetoothd sees no answer.
    }
  });
  // Refused at once on the event thread, so that bluetoothd is not left waiting for its own
  // timeout.
  if (!Started) Shared->returnError(Rejected());
}

// Asks bluetoothd to end a pairing of Path that it may still run; an answer
// that there is none is as good.
void CancelPairing(TozrBlueZBus& Bus, const std::string& Path) {
  try {
    auto Proxy = sdbus::createProxy(Bus.Connection(), BlueZService, Path);
    Proxy->callMethod("CancelPairing").onInterface(BlueZDeviceInterface);
  } catch (const sdbus::Error&) {
    // Already over, or bluetoothd is gone: nothing pairs any more.
  }
}

// A passkey for the phone's user to type: shown once per pairing (the first
// display of a pairing this process runs; of any other, the one before the
// first key), on a thread of its own as the questions are. A refusal cancels
// the pairing, since bluetoothd goes on without an answer.
void ShowPasskey(const std::string& Address, const std::string& Path, uint32_t Passkey, uint16_t Entered) {
  if (Address.empty()) return;
  {
    std::lock_guard Lock(gPairLock);
    auto It = gPairings.find(Address);
    if (It != gPairings.end() ? std::exchange(It->second.Displayed, true) : Entered != 0) return;
  }
  StartThread([Address, Path, Passkey] {
    if (AskPasskey(Address, Passkey, true)) return;
    if (auto Bus = BlueZBus()) CancelPairing(*Bus, Path);
  });
}

std::shared_ptr<void> MakeAgent(sdbus::IConnection& Connection) {
  std::shared_ptr<sdbus::IObject> Agent = sdbus::createObject(Connection, kAgentPath);
  Agent->registerMethod("Release").onInterface(kAgentInterface).implementedAs([] {});
  Agent->registerMethod("RequestPinCode")
      .onInterface(kAgentInterface)
      .implementedAs([](sdbus::Result<std::string>&& Result, sdbus::ObjectPath Device) {
        std::string Address = BlueZPathToAddress(Device);
        Answer<sdbus::Result<std::string>>(std::move(Result), [Address](sdbus::Result<std::string>& R) {
          std::string PIN = Address.empty() ? std::string() : AskPIN(Address);
          if (PIN.empty()) R.returnError(Rejected());
          else R.returnResults(PIN);
        });
      });
  Agent->registerMethod("DisplayPinCode")
      .onInterface(kAgentInterface)
      .implementedAs([](sdbus::ObjectPath, std::string) {});
  Agent->registerMethod("RequestPasskey")
      .onInterface(kAgentInterface)
      .implementedAs([](sdbus::Result<uint32_t>&& Result, sdbus::ObjectPath Device) {
        std::string Address = BlueZPathToAddress(Device);
        Answer<sdbus::Result<uint32_t>>(std::move(Result), [Address](sdbus::Result<uint32_t>& R) {
          // The user types the number the phone shows, as a PIN.
          std::string Text = Address.empty() ? std::string() : AskPIN(Address);
          unsigned Value = 0;
          auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
          if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size() || Value > 999999)
            R.returnError(Rejected());
          else
            R.returnResults(static_cast<uint32_t>(Value));
        });
      });
  auto Confirm = [](sdbus::Result<>&& Result, sdbus::ObjectPath Device, uint32_t Passkey) {
    std::string Address = BlueZPathToAddress(Device);
    Answer<sdbus::Result<>>(std::move(Result), [Address, Passkey](sdbus::Result<>& R) {
      if (!Address.empty() && AskPasskey(Address, Passkey, false)) R.returnResults();
      else R.returnError(Rejected());
    });
  };
  Agent->registerMethod("RequestConfirmation").onInterface(kAgentInterface).implementedAs(Confirm);
  // bluetoothd does not wait for this one: the phone's user types the
  // passkey, and each key typed shows it again (Entered counts them).
  Agent->registerMethod("DisplayPasskey")
      .onInterface(kAgentInterface)
      .implementedAs([](sdbus::ObjectPath Device, uint32_t Passkey, uint16_t Entered) {
        ShowPasskey(BlueZPathToAddress(Device), Device, Passkey, Entered);
      });
  // Incoming requests of the phone are not ours to grant.
  Agent->registerMethod("RequestAuthorization")
      .onInterface(kAgentInterface)
      .implementedAs([](sdbus::ObjectPath) { throw Rejected(); });
  Agent->registerMethod("AuthorizeService")
      .onInterface(kAgentInterface)
      .implementedAs([](sdbus::ObjectPath, std::string) { throw Rejected(); });
  // The phone withdrew the open question: whatever shows it closes, which
  // also ends the handler (and the thread) that waits for the user.
  Agent->registerMethod("Cancel").onInterface(kAgentInterface).implementedAs([] {
    HWND Window = gAgentWindow.load();
    if (uint64_t Device = gQuestion.load(); Device && Window != NullWindow)
      PostMessage(Window, WM_OZR_PAIRING_CANCEL, static_cast<WPARAM>(Device), 0);
  });
  Agent->finishRegistration();
  return Agent;
}

void RegisterAgent(sdbus::IConnection& Connection) {
  auto Manager = sdbus::createProxy(Connection, BlueZService, "/org/bluez");
  // Not the default agent: bluetoothd asks the agent of whoever called Pair,
  // and the desktop's own agent keeps serving everyone else.
  Manager->callMethod("RegisterAgent")
      .onInterface(kAgentManagerInterface)
      .withArguments(sdbus::ObjectPath(kAgentPath), std::string("KeyboardDisplay"));
}

// Exports and registers the agent on Bus once (and again with each new
// bluetoothd); false when bluetoothd refuses.
bool EnsureAgent(TozrBlueZBus& Bus) {
  sdbus::IConnection* Connection = &Bus.Connection();
  try {
    return Bus.Exported("agent", [Connection] { return MakeAgent(*Connection); },
                        [Connection] { RegisterAgent(*Connection); }) != nullptr;
  } catch (const sdbus::Error&) {
    return false;
  }
}

// ---- Discovery ----

// Taken by the owning thread (Discover, Terminate): held for no call to bluetoothd.
std::mutex gDiscoveryLock;  // guards gStops
std::map<HWND, std::shared_ptr<TozrEvent>> gStops;
// Taken by the inquiry workers only, around bluetoothd's Start/StopDiscovery,
// so that the first inquiry of an adapter starts its discovery and the last stops it.
std::mutex gInquiryLock;  // guards gDiscoveries
std::map<std::string, int> gDiscoveries;  // running inquiries per adapter path

// The first powered adapter; false when there is none.
bool PoweredAdapter(const TozrBlueZObjects& Objects, std::string& Path) {
  for (const auto& [P, Interfaces] : Objects) {
    auto It = Interfaces.find(BlueZAdapterInterface);
    if (It != Interfaces.end() && Property<bool>(It->second, "Powered").value_or(false)) {
      Path = P;
      return true;
    }
  }
  return false;
}

// The devices of Adapter to offer: found by the running inquiry (they carry
// an RSSI), linked to us, or bonded (paired once, the phone is expected in
// the list whether or not it is discoverable now), as the Microsoft stack
// lists remembered devices.
std::unique_ptr<TozrBluetoothDevices> DevicesInRange(const TozrBlueZObjects& Objects, const std::string& Adapter) {
  auto Devices = std::make_unique<TozrBluetoothDevices>();
  for (const auto& [Path, Interfaces] : Objects) {
    auto It = Interfaces.find(BlueZDeviceInterface);
    if (It == Interfaces.end()) continue;
    const TozrBlueZProperties& P = It->second;
    auto Owner = Property<sdbus::ObjectPath>(P, "Adapter");
    if (!Owner || *Owner != Adapter) continue;
    const bool Known = Property<bool>(P, "Connected").value_or(false) || Property<bool>(P, "Paired").value_or(false) ||
                       Property<bool>(P, "Bonded").value_or(false);
    if (!P.count("RSSI") && !Known) continue;
    std::string Address = BlueZToAddressText(Property<std::string>(P, "Address").value_or(""));
    if (Address.empty() || Address == NoBluetoothAddress) continue;
    auto Device = std::make_unique<TozrBluetoothDevice>();
    Device->SetAddress(Address);
    Devices->Add(Device.release());
  }
  return Devices;
}

// Runs the inquiry on a worker; nullptr on failure.
std::unique_ptr<TozrBluetoothDevices> Inquire(TozrBlueZBus& Bus, uint8_t Timeout, const TozrEvent& Stop) {
  TozrBlueZObjects Objects;
  std::string Adapter;
  if (!Bus.ManagedObjects(Objects) || !PoweredAdapter(Objects, Adapter)) return nullptr;
  try {
    auto Proxy = sdbus::createProxy(Bus.Connection(), BlueZService, Adapter);
    {
      std::lock_guard Lock(gInquiryLock);
      // Discovery belongs to our connection: one StartDiscovery serves every inquiry of it.
      if (gDiscoveries[Adapter]++ == 0) {
        try {
          Proxy->callMethod("StartDiscovery").onInterface(BlueZAdapterInterface);
        } catch (const sdbus::Error&) {
          --gDiscoveries[Adapter];
          throw;
        }
      }
    }
    Stop.WaitFor(Timeout * kInquiryUnitMs);
    std::unique_ptr<TozrBluetoothDevices> Devices;
    if (!Stop.IsSet() && Bus.ManagedObjects(Objects)) Devices = DevicesInRange(Objects, Adapter);
    std::lock_guard Lock(gInquiryLock);
    if (--gDiscoveries[Adapter] == 0) {
      try {
        Proxy->callMethod("StopDiscovery").onInterface(BlueZAdapterInterface);
      } catch (const sdbus::Error&) {
        // The adapter went away; its discovery went with it.
      }
    }
    return Devices;
  } catch (const sdbus::Error&) {
    return nullptr;
  }
}

// ---- The stack ----

class TozrBlueZStack : public TozrBluetoothStack {
 public:
  TozrError GetName(const std::string& Address, std::string& Name) override {
    auto Bus = BlueZBus();
    TDeviceObject Device;
    if (!Bus || !FindDevice(*Bus, Address, Device)) return OZR_ERROR_DRIVER;
    auto DeviceName = Property<std::string>(Device.Properties, "Name");
    std::string Result;
    if (!BlueZDeviceName(DeviceName.value_or(""), DeviceName.has_value(),
                         Property<std::string>(Device.Properties, "Alias").value_or(""), Address, Result))
      return OZR_ERROR_DRIVER;
    Name = Result;
    return OZR_ERROR_NONE;
  }

  TozrError GetPaired(const std::string& Address, bool& Paired) override {
    auto Bus = BlueZBus();
    TDeviceObject Device;
    if (!Bus || !FindDevice(*Bus, Address, Device)) return OZR_ERROR_DRIVER;
    Paired = Property<bool>(Device.Properties, "Paired").value_or(false);
    return OZR_ERROR_NONE;
  }

  TozrError Pair(const std::string& Address, const std::string& PIN) override { return BlueZPair(Address, PIN); }

  TozrError EnumServices(const std::string& Address, TozrBluetoothServices& Services, const TGUID* UUID) override {
    // The phone's own records, from its SDP server (bluetoothd's UUIDs carry
    // no channel and are often empty before pairing), read by the rules the
    // Microsoft stack's records follow. The list stays as it was on failure.
    std::vector<uint8_t> Lists;
    if (BlueZQueryRecords(Address, UUID ? *UUID : ShortUUID(kL2CAPUUID), kServiceQueryMs, Lists))
      return OZR_ERROR_DRIVER;
    TozrSDPParser Parser(Lists.data(), Lists.size());
    Services.Clear();
    for (const TozrSDPServiceRecord& Record : Parser.Records()) {
      auto Service = std::make_unique<TozrBluetoothService>();
      if (MicrosoftRecordToService(Record, *Service)) Services.Add(Service.release());
    }
    return OZR_ERROR_NONE;
  }

  // Returns at once; the rest comes as messages to Window from the worker: started, then complete
  // with the device list, or null when the inquiry failed. A stop seen before the completion
  // suppresses it.
  TozrError StartDiscovery(HWND Window, uint8_t Timeout) override {
    auto Bus = BlueZBus();
    if (!Bus) return OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
    auto Stop = std::make_shared<TozrEvent>();
    {
      std::lock_guard Lock(gDiscoveryLock);
      // Stored before the thread starts, so a StopDiscovery right after this call finds it.
      gStops[Window] = Stop;
    }
    // The worker's copy of Bus keeps the connection alive until it ends.
    bool Started = StartThread([Bus, Stop, Window, Timeout] {
      SendMessage(Window, WM_OZR_DISCOVERY_STARTED, 0, 0);
      std::unique_ptr<TozrBluetoothDevices> Devices = Inquire(*Bus, Timeout, *Stop);
      // The list is freed when the worker ends, so the window must finish with it inside the
      // message. gDiscoveryLock is not held here, since the handler may call StopDiscovery.
      if (!Stop->IsSet()) SendMessage(Window, WM_OZR_DISCOVERY_COMPLETE, reinterpret_cast<WPARAM>(Devices.get()), 0);
      std::lock_guard Lock(gDiscoveryLock);
      // A newer discovery of the same window may have replaced the event; only this worker's own
      // is removed.
      if (auto It = gStops.find(Window); It != gStops.end() && It->second == Stop) gStops.erase(It);
    });
    if (!Started) {
      std::lock_guard Lock(gDiscoveryLock);
      gStops.erase(Window);
      return OZR_ERROR_RESOURCES;
    }
    return OZR_ERROR_NONE;
  }

  void StopDiscovery(HWND Window) override {
    std::lock_guard Lock(gDiscoveryLock);
    // Only signals. The worker wakes from its wait, gives up its share of the discovery and
    // removes the entry itself.
    if (auto It = gStops.find(Window); It != gStops.end()) It->second->Set();
  }

  TozrError OpenAuthenticator(HWND Window) override {
    auto Bus = BlueZBus();
    if (!Bus || !EnsureAgent(*Bus)) return OZR_ERROR_AUTHENTICATOR_CALLBACK;
    gAgentWindow.store(Window);
    return OZR_ERROR_NONE;
  }

  void CloseAuthenticator() override { gAgentWindow.store(NullWindow); }
};

}  // namespace

TozrBluetoothStack* BlueZBluetoothStack() {
  static TozrBlueZStack Stack;
  return &Stack;
}

TozrError BlueZPairError(const std::string& ErrorName) {
  const std::string Prefix = "org.bluez.Error.";
  if (ErrorName.rfind(Prefix, 0) != 0) return OZR_ERROR_DRIVER;
  const std::string Name = ErrorName.substr(Prefix.size());
  if (Name == "AuthenticationFailed") return OZR_ERROR_AUTHENTICATION_FAILED;
  // The phone's user declined: the Microsoft stack's access denied.
  if (Name == "AuthenticationRejected") return OZR_ERROR_ACCESS_DENIED;
  if (Name == "AuthenticationCanceled") return OZR_ERROR_CANCELLED;
  if (Name == "AlreadyExists") return OZR_ERROR_ALREADY_PAIRED;
  return OZR_ERROR_DRIVER;
}

bool BlueZDeviceName(const std::string& Name, bool HasName, const std::string& Alias, const std::string& Address,
                     std::string& Result) {
  if (HasName) {
    Result = Name;
    return true;
  }
  // bluetoothd's alias for a nameless device is its address with dashes, so "AA-BB-CC-DD-EE-FF" is
  // compared as "AA:BB:CC:DD:EE:FF" and does not pass for a name. An alias with other dashes, as
  // "My-Phone", converts to an empty text and is returned unchanged.
  std::string Plain = Alias;
  std::replace(Plain.begin(), Plain.end(), '-', ':');
  if (Alias.empty() || BlueZToAddressText(Plain) == BlueZToAddressText(AddressTextToBlueZ(Address)))
    return false;
  Result = Alias;
  return true;
}

std::string BlueZPathToAddress(const std::string& Path) {
  size_t Slash = Path.rfind('/');
  std::string Tail = Path.substr(Slash == std::string::npos ? 0 : Slash + 1);
  // 21 is "dev_" plus 17 characters: "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" gives
  // "(AA:BB:CC:DD:EE:FF)".
  if (Tail.size() != 21 || Tail.rfind("dev_", 0) != 0) return {};
  std::string Address = Tail.substr(4);
  std::replace(Address.begin(), Address.end(), '_', ':');
  return BlueZToAddressText(Address);
}

TozrError BlueZPair(const std::string& Address, const std::string& PIN, const TozrEvent* Stop, int TimeoutMs) {
  auto Bus = BlueZBus();
  TDeviceObject Device;
  if (!Bus || !FindDevice(*Bus, Address, Device)) return OZR_ERROR_DRIVER;
  // bluetoothd asks the caller's agent; without one, PIN pairing fails.
  EnsureAgent(*Bus);
  std::string Key = BlueZToAddressText(AddressTextToBlueZ(Address));
  {
    std::lock_guard Lock(gPairLock);
    if (!gPairings.emplace(Key, TPairing{PIN, Device.Path}).second) return OZR_ERROR_DRIVER;  // this process pairs it already
  }
  struct TReply {
    TozrEvent Done;
    std::mutex Lock;  // guards Error
    std::string Error;
  };
  auto Reply = std::make_shared<TReply>();
  TozrError Result = OZR_ERROR_NONE;
  try {
    auto Proxy = sdbus::createProxy(Bus->Connection(), BlueZService, Device.Path);
    Proxy->callMethodAsync("Pair")
        .onInterface(BlueZDeviceInterface)
        .withTimeout(std::chrono::milliseconds(TimeoutMs) + BlueZQueryTimeout)
        .uponReplyInvoke([Reply](const sdbus::Error* Error) {
          if (Error) {
            std::lock_guard Lock(Reply->Lock);
            Reply->Error = Error->getName();
          }
          Reply->Done.Set();
        });
    // The agent's questions may come to this thread's windows (the
    // authenticator) while it waits; nothing else of its loop runs here.
    WaitServingSends(Reply->Done, Stop, TimeoutMs);
    if (Reply->Done.IsSet()) {
      std::lock_guard Lock(Reply->Lock);
      if (!Reply->Error.empty()) Result = BlueZPairError(Reply->Error);
    } else {
      // Stopped, or the people took too long: the phone must not stay half paired.
      CancelPairing(*Bus, Device.Path);
      Result = Stop && Stop->IsSet() ? OZR_ERROR_CANCELLED : OZR_ERROR_TIMEOUT;
    }
  } catch (const sdbus::Error& Error) {
    Result = BlueZPairError(Error.getName());
  }
  std::lock_guard Lock(gPairLock);
  gPairings.erase(Key);
  return Result;
}

}  // namespace ozr
