#include "ozrBlueZBus.h"

#include <cctype>
#include <memory>
#include <mutex>

#include "ozrCountedThreads.h"

namespace ozr {

namespace {

std::mutex gBusLock;  // guards gBus
// Users copy the pointer, so a bus replaced here lives on until the last of them lets go.
std::shared_ptr<TozrBlueZBus> gBus;

// Signals after which bluetoothd's presence may differ. No sender in the
// rules: bluetoothd's well-known name is matched by its owner's unique name,
// which changes when it restarts.
const char* const kPresenceRules[] = {
    "type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
    "type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesAdded'",
    "type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved'",
    "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='org.bluez.Adapter1'",
};
const char* const kOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.bluez'";

}  // namespace

std::shared_ptr<TozrBlueZBus> TozrBlueZBus::Open(std::function<void(TozrBlueZState State)> OnState) {
  std::shared_ptr<TozrBlueZBus> Bus(new TozrBlueZBus);
  try {
    Bus->FConnection = sdbus::createSystemBusConnection();
    Bus->FConnection->setMethodCallTimeout(std::chrono::duration_cast<std::chrono::microseconds>(BlueZQueryTimeout));
    Bus->FRoot = sdbus::createProxy(*Bus->FConnection, BlueZService, "/");
    Bus->FOnState = std::move(OnState);
    TozrBlueZBus* Self = Bus.get();
    for (const char* Rule : kPresenceRules)
      Bus->FMatches.push_back(Bus->FConnection->addMatch(Rule, [Self](sdbus::Message&) { Self->Reevaluate(); }));
    Bus->FMatches.push_back(Bus->FConnection->addMatch(kOwnerRule, [Self](sdbus::Message& Message) {
      std::string Name, Old, New;
      Message >> Name >> Old >> New;
      if (!New.empty()) Self->RegisterAgain();
    }));
    Bus->FConnection->enterEventLoopAsync();
    Bus->FLoopRunning = true;
  } catch (const sdbus::Error&) {
    return nullptr;  // no system bus: the stack is absent
  }
  return Bus;
}

TozrBlueZBus::~TozrBlueZBus() {
  Close();
  if (FLoopRunning) FConnection->leaveEventLoop();
  FExported.clear();
}

void TozrBlueZBus::Reevaluate() {
  const TozrBlueZState State = QueryState();
  // Held during the report so that Close waits for one in progress.
  std::lock_guard Lock(FReportLock);
  if (FOnState) FOnState(State);
}

TozrBlueZState TozrBlueZBus::QueryState() {
  try {
    auto DBus = sdbus::createProxy(*FConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool HasOwner = false;
    // Asked first so that a call to org.bluez never starts bluetoothd by activation.
    DBus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(std::string(BlueZService))
        .storeResultsTo(HasOwner);
    if (!HasOwner) return bzNoDaemon;
  } catch (const sdbus::Error&) {
    return bzNoDaemon;
  }
  TozrBlueZObjects Objects;
  try {
    FRoot->callMethod("GetManagedObjects").onInterface("org.freedesktop.DBus.ObjectManager").storeResultsTo(Objects);
  } catch (const sdbus::Error& E) {
    // The bus's policy: bluetoothd's own allows its group and the local desktop's users.
    return E.getName() == "org.freedesktop.DBus.Error.AccessDenied" ? bzAccessDenied : bzNoDaemon;
  }
  TozrBlueZState State = bzNoAdapter;
  for (const auto& [Path, Interfaces] : Objects) {
    auto Adapter = Interfaces.find(BlueZAdapterInterface);
    if (Adapter == Interfaces.end()) continue;
    State = bzAdapterOff;
    auto Powered = Adapter->second.find("Powered");
    if (Powered != Adapter->second.end() && Powered->second.containsValueOfType<bool>() &&
        Powered->second.get<bool>())
      return bzPresent;
  }
  return State;
}

bool TozrBlueZBus::ManagedObjects(TozrBlueZObjects& Objects) {
  try {
    FRoot->callMethod("GetManagedObjects").onInterface("org.freedesktop.DBus.ObjectManager").storeResultsTo(Objects);
    return true;
  } catch (const sdbus::Error&) {
    return false;
  }
}

std::shared_ptr<void> TozrBlueZBus::Exported(const std::string& Key,
                                             const std::function<std::shared_ptr<void>()>& Make,
                                             std::function<void()> Register) {
  std::lock_guard Lock(FExportedLock);
  std::shared_ptr<void>& Object = FExported[Key];
  if (!Object) {
    std::shared_ptr<void> Made = Make();
    // A refusal throws, and the object goes: it is made again next time.
    if (Made && Register) {
      Register();
      std::lock_guard Registers(FRegisterLock);
      FRegisters.push_back(std::move(Register));
    }
    Object = std::move(Made);
  }
  return Object;
}

void TozrBlueZBus::RegisterAgain() {
  std::vector<std::function<void()>> Registers;
  {
    std::lock_guard Lock(FRegisterLock);
    Registers = FRegisters;
  }
  for (const auto& Register : Registers) {
    try {
      Register();
    } catch (const sdbus::Error&) {
      // bluetoothd refused or went again; its next owner is asked anew.
    }
  }
}

void TozrBlueZBus::Close() {
  std::lock_guard Lock(FReportLock);
  FOnState = nullptr;
}

namespace {

TozrCountedThreads& Threads() {
  static TozrCountedThreads Threads;
  return Threads;
}

}  // namespace

bool BlueZStartThread(std::function<void()> Body) { return Threads().Start(std::move(Body)); }

void BlueZWaitThreads() { Threads().WaitAll(); }

std::shared_ptr<TozrBlueZBus> BlueZBus() {
  std::lock_guard Lock(gBusLock);
  return gBus;
}

void SetBlueZBus(std::shared_ptr<TozrBlueZBus> Bus) {
  std::lock_guard Lock(gBusLock);
  gBus = std::move(Bus);
}

std::string BlueZToAddressText(const std::string& BlueZAddress) {
  if (BlueZAddress.size() != 17) return {};
  std::string Text = "(";
  for (size_t I = 0; I < 17; ++I) {
    char C = BlueZAddress[I];
    // Indexes 2, 5, 8, 11 and 14 must hold colons and the other twelve hex digits:
    // "aa:bb:cc:dd:ee:ff" gives "(AA:BB:CC:DD:EE:FF)".
    bool Colon = I % 3 == 2;
    if (Colon ? C != ':' : !std::isxdigit(static_cast<unsigned char>(C))) return {};
    Text += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  }
  return Text + ")";
}

std::string AddressTextToBlueZ(const std::string& AddressText) {
  // Drops the parentheses. The text must not be empty, or substr throws.
  std::string Address = AddressText.substr(1, 17);
  for (char& C : Address) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Address;
}

}  // namespace ozr
