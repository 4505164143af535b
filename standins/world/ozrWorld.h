// The simulated Bluetooth world under every stand-in stack library: radios,
// devices with names, bonds and PIN behaviour, their service records, and the
// RFCOMM links opened to them; beside it the infrared side (adapters plugged
// in and out as USB devices, infrared devices with named services) and a
// handheld that the desktop synchronisation service sees come and go.
//
// One world per process. It lives in its own shared library, so that every
// stand-in (each loaded with dlopen) and the test program that drives it share
// it; it stays loaded when a stand-in is unloaded, as the radio and the phones
// outlive a driver reload.
//
// The world is read from the JSON file named by TELVORA_WORLD the first time a
// stand-in asks (README: "The simulated Bluetooth world"), or from what a test
// loads. A file that cannot be read or is malformed leaves an empty world (no
// radio: every stack counts as absent) and one message on standard error that
// names the file and the place.
//
// Threading: every member may be called from any thread. The world never
// calls out (radio listeners, link threads) while it holds its lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ozr {

// Six address bytes, most significant first: "(00:1A:7D:DA:71:13)" is
// 00 1A 7D DA 71 13.
using TozrWorldAddress = std::array<uint8_t, 6>;
// A UUID in its 16 big-endian bytes, as sent on the air.
using TozrWorldUUID = std::array<uint8_t, 16>;

// "(00:1A:7D:DA:71:13)" in either letter case; nullopt for anything else.
std::optional<TozrWorldAddress> ParseWorldAddress(const std::string& Text);
// The upper-case text form of an address.
std::string WorldAddressText(const TozrWorldAddress& Address);
// A 16-bit UUID on the Bluetooth base UUID.
TozrWorldUUID WorldUUID16(uint16_t Value);
// The 16-bit value of a UUID on the base, or nullopt for any other UUID.
std::optional<uint16_t> WorldUUIDShort(const TozrWorldUUID& UUID);

struct TozrWorldRadio {
  std::string Stack;  // "microsoft", "widcomm", "bluesoleil", "toshiba"
  TozrWorldAddress Address{};
  std::string Name;
  bool Attached = true;
  bool On = true;  // switched on; a switched-off radio stays attached but carries nothing
};

enum class TozrWorldPin : uint8_t {
  wpNone,   // no PIN is asked: any pairing succeeds
  wpAny,    // the phone's user types whatever PIN the computer shows
  wpFixed,  // only this PIN succeeds
};

// Where a service's channel leads.
struct TozrWorldServe {
  std::string Folder;         // absolute; served by the phone server in process
  uint16_t MaxPacket = 65535;
  uint32_t Rate = 0;          // bytes per second each way; 0 unlimited
  uint32_t DelayMs = 0;       // one-way delay
  uint64_t MaxObject = 0;     // the largest object a push or upload may store; 0 no limit
  std::string TcpHost;        // or relayed to this IPv4 endpoint
  uint16_t TcpPort = 0;
};

struct TozrWorldService {
  TozrWorldUUID UUID{};
  std::string Name;
  uint8_t Channel = 0;
  uint32_t Handle = 0;                     // record handle on the device
  std::optional<TozrWorldServe> Serve;     // none: connections are refused
  std::vector<uint8_t> Record;             // the service record as SDP bytes
};

struct TozrWorldDevice {
  TozrWorldAddress Address{};
  std::string Name;
  bool Paired = false;
  TozrWorldPin PinKind = TozrWorldPin::wpNone;
  std::string Pin;             // for wpFixed
  double PinSeconds = 0;       // how long the phone's user takes to type a PIN before the phone answers
  bool ShowsServicesUnpaired = false;  // a phone that asks a PIN shows its services before it is paired
  bool RefusesPairing = false;  // the phone's user declines every pairing
  bool InRange = true;
  double AcceptSeconds = 0;    // how long the phone takes to accept a link (a slow connect)
  std::vector<TozrWorldService> Services;
};

// An infrared adapter: a USB dongle, plugged in or not.
struct TozrWorldIrDAAdapter {
  std::string Name;
  bool Attached = true;
};

// A named service of an infrared device (its IAS class name, such as "OBEX").
struct TozrWorldIrDAService {
  std::string Name;                    // 1 to 24 bytes: what a connect can name
  std::optional<TozrWorldServe> Serve;  // none: connections are refused
};

struct TozrWorldIrDADevice {
  uint32_t Id = 0;  // the 32-bit device identifier; "(AA:BB:CC:DD)" is 0xAABBCCDD
  std::string Name;
  bool InRange = true;
  std::vector<TozrWorldIrDAService> Services;
};

// "(AA:BB:CC:DD)" in either letter case; nullopt for anything else.
std::optional<uint32_t> ParseWorldIrDAAddress(const std::string& Text);
std::string WorldIrDAAddressText(uint32_t Id);

enum class TozrWorldPairResult : uint8_t {
  prPaired,          // a bond exists now
  prAlreadyPaired,   // a bond existed before; nothing changed
  prWrongPin,        // the phone rejected the PIN
  prCancelled,       // an empty PIN: the user gave up
  prRefused,         // the phone's user declined
  prUnreachable,     // no radio of the stack, or the device is out of range or unknown
};

enum class TozrWorldLinkResult : uint8_t {
  lrOpen,         // the link runs; the world owns the far end
  lrNoRadio,      // no attached radio of the stack
  lrUnreachable,  // the device is unknown or out of range
  lrNoService,    // no service on that channel, or of that class
  lrRefused,      // the service exists but nothing answers on it
  lrFailed,       // the far end could not be served (folder gone, TCP peer down)
};

// Called when a radio of a stack is attached (true) or removed (false).
using TozrWorldRadioListener = std::function<void(const TozrWorldRadio& Radio, bool Attached)>;
// Called when a USB device (an infrared adapter or anything else) is plugged
// in (true) or out (false); Name tells which.
using TozrWorldUsbListener = std::function<void(const std::string& Name, bool Arrival)>;
// Called on every connection event of the handheld: true connected, false disconnected.
using TozrWorldHandheldListener = std::function<void(bool Connected)>;

class TozrWorld {
 public:
  // The process's world. On first use it reads TELVORA_WORLD (none: an empty world).
  static TozrWorld& Instance();

  // ---- Loading (tests, tools) ----

  // Replaces the world with the one in the file at Path. Existing links are
  // dropped first. False on any problem, with the message in Error ("PATH: ..."
  // naming the place); the world is then empty.
  bool LoadFile(const std::string& Path, std::string* Error = nullptr);
  // The same from JSON text; BaseFolder anchors relative folders, SourceName
  // names the text in messages.
  bool LoadText(const std::string& Json, const std::string& BaseFolder, const std::string& SourceName,
                std::string* Error = nullptr);
  // The message of the last failed load; empty after a good one.
  std::string LoadError() const;

  // ---- What stand-ins ask ----

  // Attached radios of Stack that are switched on, in file order; with
  // WithSwitchedOff the attached ones that are switched off too.
  std::vector<TozrWorldRadio> Radios(const std::string& Stack, bool WithSwitchedOff = false) const;
  // Every device, in or out of range, in file order.
  std::vector<TozrWorldDevice> Devices() const;
  // A device's record as the world holds it, in or out of range; nullopt for an
  // address the world does not know.
  std::optional<TozrWorldDevice> Device(const TozrWorldAddress& Address) const;
  // Runs an inquiry through Stack's radio: blocks for inquirySeconds (whatever
  // length the stack asked for), then answers the addresses of the devices in
  // range, in file order. nullopt when the stack has no attached radio.
  std::optional<std::vector<TozrWorldAddress>> Inquiry(const std::string& Stack) const;
  // Pairs with the device. Pin nullopt: no PIN was given (only a device that
  // asks none pairs); an empty PIN: the user cancelled. A PIN given to a device
  // that asks one is answered after the device's PinSeconds (the caller blocks
  // meanwhile); a new world or the device leaving range then makes it unreachable.
  TozrWorldPairResult Pair(const std::string& Stack, const TozrWorldAddress& Address,
                           const std::optional<std::string>& Pin);
  // The service records that match Pattern (every record when nullopt): a
  // record matches when the UUID occurs in it, as an SDP service search does.
  // nullopt when the stack has no radio or the device is out of range or unknown.
  std::optional<std::vector<TozrWorldService>> Services(const std::string& Stack, const TozrWorldAddress& Address,
                                                        const std::optional<TozrWorldUUID>& Pattern) const;
  // Opens an RFCOMM link to the device's service on Channel, or with Channel 0
  // to the first service of class UUID. FarEnd is one end of a connected
  // stream socket pair; the world takes it in every case (it closes it unless
  // the link opened) and serves it until the link ends or is dropped. A device
  // with AcceptSeconds answers after that long (the caller blocks meanwhile);
  // a new world, the radio or the device going away meanwhile makes it unreachable.
  TozrWorldLinkResult OpenLink(const std::string& Stack, const TozrWorldAddress& Address, uint8_t Channel,
                               const TozrWorldUUID& UUID, int FarEnd);

  // Plugged-in infrared adapters, in file order.
  std::vector<TozrWorldIrDAAdapter> IrDAAdapters() const;
  // Every infrared device, in or out of range, in file order.
  std::vector<TozrWorldIrDADevice> IrDADevices() const;
  // Opens an infrared link to the device's service named Service (compared
  // exactly). FarEnd as for OpenLink. lrNoRadio without a plugged-in adapter,
  // lrUnreachable for a device unknown or out of range, lrNoService for a
  // name it does not have, lrRefused for a service that serves nothing.
  TozrWorldLinkResult OpenIrDALink(uint32_t Id, const std::string& Service, int FarEnd);
  // Whether the handheld is connected to the computer now.
  bool HandheldConnected() const;

  // Listens for radio arrivals and removals of Stack; returns a token for
  // Unsubscribe. Listeners run on the thread that changed the radio.
  int Subscribe(const std::string& Stack, TozrWorldRadioListener Listener);
  // Listens for USB devices plugged in or out; a token for Unsubscribe.
  // Listeners run on the thread that plugged.
  int SubscribeUsb(TozrWorldUsbListener Listener);
  // Listens for the handheld's connection events; a token for Unsubscribe.
  // Listeners run on the thread that reported the event.
  int SubscribeHandheld(TozrWorldHandheldListener Listener);
  // After it returns, the listener is not running and will not run again.
  void Unsubscribe(int Token);

  // ---- Control for tests ----

  // Attaches or removes the radio with this address (text form); false for an
  // unknown radio. A change calls the stack's listeners; removing the last
  // radio of a stack drops that stack's links.
  bool SetRadioAttached(const std::string& Address, bool Attached);
  // Switches the radio with this address off or on without removing it; false
  // for an unknown radio. A switched-off radio counts as no radio for
  // inquiries, pairing, services and links (switching off the last one of a
  // stack drops that stack's links) but stays attached; no listener is called.
  bool SetRadioOn(const std::string& Address, bool On);
  // Moves a device in or out of range; leaving drops its links. False for an unknown device.
  bool SetInRange(const std::string& Address, bool InRange);
  // Plugs the infrared adapter of that name in or out; the USB listeners hear
  // of every change. Unplugging the last one drops the infrared links. False
  // for an unknown adapter.
  bool SetIrDAAdapterAttached(const std::string& Name, bool Attached);
  // Plugs some other USB device (a mouse) in or out: the USB listeners hear
  // of it, nothing else changes.
  void PlugUsbDevice(const std::string& Name, bool Arrival);
  // Moves an infrared device ("(AA:BB:CC:DD)") in or out of range; leaving
  // drops its links. False for an unknown device.
  bool SetIrDAInRange(const std::string& Address, bool InRange);
  // Reports a connection event of the handheld: every call reaches the
  // listeners, also one that repeats the state (a second disconnection).
  void SetHandheldConnected(bool Connected);
  // Creates or removes the bond; false for an unknown device.
  bool SetPaired(const std::string& Address, bool Paired);
  // Breaks every link to the device now, as a phone that walks away mid-transfer.
  // Returns how many were dropped. Here and below, Address is a Bluetooth
  // device's or, in the "(AA:BB:CC:DD)" form, an infrared device's.
  int DropLinks(const std::string& Address);
  // The PIN the device was last given in a pairing (the one its user typed);
  // nullopt when it was given none since the world was loaded.
  std::optional<std::string> LastPin(const std::string& Address) const;
  // Links to the device still running.
  int LinkCount(const std::string& Address) const;
  // Waits until the device has at most Count running links; false on timeout.
  bool WaitLinkCount(const std::string& Address, int Count, std::chrono::milliseconds Timeout) const;

  ~TozrWorld();

 private:
  TozrWorld();
  struct TState;
  std::unique_ptr<TState> F;
};

}  // namespace ozr
