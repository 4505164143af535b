// Internal: the BlueZ stack's link to bluetoothd on the system D-Bus.
//
// One connection per loaded BlueZ adapter, with its own event thread that
// runs sdbus-c++'s loop: signal handlers and the calls bluetoothd makes to
// objects we export (the agent) run there. Method calls may be made from any
// thread; a call made from a thread that owns windows and that may make
// bluetoothd ask our agent must be asynchronous (see CallPumping in the
// stack), because the agent's answer needs that thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "ozrBlueZ.h"

namespace ozr {

inline constexpr const char* BlueZService = "org.bluez";
inline constexpr const char* BlueZAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* BlueZDeviceInterface = "org.bluez.Device1";

using TozrBlueZProperties = std::map<std::string, sdbus::Variant>;
using TozrBlueZInterfaces = std::map<std::string, TozrBlueZProperties>;
using TozrBlueZObjects = std::map<sdbus::ObjectPath, TozrBlueZInterfaces>;

// Bounds every call that only reads: a missing or hung bluetoothd must not
// stall the program's start or a listing.
constexpr std::chrono::milliseconds BlueZQueryTimeout{1500};

class TozrBlueZBus {
 public:
  // Connects to the system bus and starts following bluetoothd. nullptr
  // when there is no system bus. OnState runs on the event thread whenever
  // the state may have changed.
  static std::shared_ptr<TozrBlueZBus> Open(std::function<void(TozrBlueZState State)> OnState);
  // Stops the event thread, then frees the exported objects. Not from the
  // event thread.
  ~TozrBlueZBus();
  TozrBlueZBus(const TozrBlueZBus&) = delete;
  TozrBlueZBus& operator=(const TozrBlueZBus&) = delete;

  sdbus::IConnection& Connection() { return *FConnection; }
  // Whether org.bluez has an owner that answers and a powered adapter (then
  // bzPresent), or what is missing, asked now. Any thread but the event
  // thread's handlers use it too.
  TozrBlueZState QueryState();
  // bluetoothd's objects now; false when it does not answer.
  bool ManagedObjects(TozrBlueZObjects& Objects);

  // The object a user exports on this connection under Key, made by Make on
  // the first call (nullptr from Make: none, asked again next time). Such
  // objects live until the event thread has stopped, so no call to them runs
  // while they go. Register (may be empty) makes it known to bluetoothd:
  // called after Make, and again whenever org.bluez gets a new owner (a
  // restarted bluetoothd knows nothing of it), on the event thread. Any thread.
  std::shared_ptr<void> Exported(const std::string& Key, const std::function<std::shared_ptr<void>()>& Make,
                                 std::function<void()> Register = {});
  // Stops reporting presence; waits for a report in progress. Owner's thread.
  void Close();

 private:
  TozrBlueZBus() = default;
  void Reevaluate();
  void RegisterAgain();

  std::unique_ptr<sdbus::IConnection> FConnection;
  std::unique_ptr<sdbus::IProxy> FRoot;  // bluetoothd's object manager
  std::vector<sdbus::Slot> FMatches;
  std::mutex FReportLock;  // guards FOnState
  std::function<void(TozrBlueZState)> FOnState;
  std::mutex FExportedLock;  // guards FExported; held while an object is made and registered
  std::map<std::string, std::shared_ptr<void>> FExported;
  // The event thread takes only this one, inside sdbus-c++'s own lock, and
  // holds it for no call: FExportedLock is held across calls into sdbus-c++.
  std::mutex FRegisterLock;  // guards FRegisters
  std::vector<std::function<void()>> FRegisters;
  bool FLoopRunning = false;
};

// The bus of the loaded BlueZ adapter, or nullptr while none is loaded. Any thread.
std::shared_ptr<TozrBlueZBus> BlueZBus();
// Set by the adapter when it loads and unloads.
void SetBlueZBus(std::shared_ptr<TozrBlueZBus> Bus);

// Threads of the stack that use the bus after their requester returned
// (discovery workers, the agent's answers): runs Body on a new thread
// counted until it ends; false when none can be started. Any thread.
bool BlueZStartThread(std::function<void()> Body);
// Blocks until every counted thread has ended, answering sends to the
// calling thread's windows meanwhile (a thread may be inside one), then
// joins them, so that nothing of theirs runs on after (their thread-local
// message queues go with them). The adapter waits so before its bus goes.
void BlueZWaitThreads();

// "(AA:BB:CC:DD:EE:FF)" from BlueZ's "AA:BB:CC:DD:EE:FF" (upper-cased);
// empty when the text is not an address.
std::string BlueZToAddressText(const std::string& BlueZAddress);
// BlueZ's form of a valid address text.
std::string AddressTextToBlueZ(const std::string& AddressText);

}  // namespace ozr
