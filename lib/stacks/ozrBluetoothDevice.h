// Remote devices, their services, and the owning lists of radios, devices and
// services, with the device operations that go through a radio's stack.
//
// Value objects: not locked; an object belongs to one thread at a time. The
// device operations run on the caller's thread and block until the stack has
// answered (a pairing waits for the user).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ozrBluetoothRadio.h"
#include "ozrErrors.h"
#include "ozrTypes.h"

namespace ozr {

class TozrBluetoothServices;

class TozrBluetoothService {
 public:
  TozrBluetoothService();

  uint8_t Channel() const { return FChannel; }  // 0: the stack reported none
  const std::string& Description() const { return FDescription; }
  uint32_t Handle() const { return FHandle; }
  const std::string& Name() const { return FName; }
  const TGUID& UUID() const { return FUUID; }  // default: the Bluetooth base UUID

  // Filled by the stacks' service searches.
  uint8_t FChannel = 0;
  std::string FDescription;
  uint32_t FHandle = 0;
  std::string FName;
  TGUID FUUID;
};

class TozrBluetoothDevice {
 public:
  TozrBluetoothDevice() = default;

  // Copies Source's address. nil raises ozrEInvalidArgument "Device parameter is not valid.".
  void Assign(const TozrBluetoothDevice* Source);

  const std::string& Address() const { return FAddress; }
  // The same text again does nothing; a text that is not an address raises
  // ozrEInvalidAddress "<text> is not valid Bluetooth address." and keeps the
  // old one; otherwise stored as given (letter case kept).
  void SetAddress(const std::string& Value);

  // 0 when Radio's stack can be used; OZR_ERROR_TRANSPORT_NOT_AVAILABLE without
  // any Bluetooth stack, OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE when Radio's is
  // not loaded. nil raises "Radio parameter is not valid.".
  TozrError CheckRadio(const TozrBluetoothRadio* Radio) const;
  // The out values are written only when the result is 0.
  TozrError GetName(const TozrBluetoothRadio* Radio, std::string& Name) const;
  TozrError GetPaired(const TozrBluetoothRadio* Radio, bool& Paired) const;
  // Pairs with PIN (UTF-8). An empty PIN on a usable radio raises
  // ozrEInvalidArgument "\"\" is not valid PIN.". OZR_ERROR_ALREADY_PAIRED,
  // OZR_ERROR_AUTHENTICATION_FAILED (wrong PIN), OZR_ERROR_CANCELLED,
  // OZR_ERROR_ACCESS_DENIED (refused), OZR_ERROR_DRIVER for any other failure.
  TozrError Pair(const TozrBluetoothRadio* Radio, const std::string& PIN) const;
  // Fills Services with the device's services of class UUID (nullptr: all).
  // Services nil raises "Services parameter is not valid." before the radio
  // is checked. The list is cleared only when the search succeeded. The
  // Microsoft stack may pair first, asking its PIN window for the PIN.
  TozrError EnumServices(const TozrBluetoothRadio* Radio, TozrBluetoothServices* Services,
                         const TGUID* UUID) const;

 private:
  std::string FAddress = "(00:00:00:00:00:00)";
};

// Owning lists. Add takes ownership of a new item (nil raises
// ozrEInvalidArgument "<Kind> parameter is not valid."), Items raises
// ozrEIndexOutOfBounds "Index out of bounds (<Index>)." outside 0..Count-1.
template <class TItem, const char* KindMessage>
class TozrBluetoothList {
 public:
  int Add(TItem* Item) {
    if (!Item) throw ozrEInvalidArgument(KindMessage);
    FItems.emplace_back(Item);
    return static_cast<int>(FItems.size()) - 1;
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  TItem* Items(int Index) const {
    if (Index < 0 || Index >= Count()) throw ozrEIndexOutOfBounds(Index);
    return FItems[static_cast<size_t>(Index)].get();
  }
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TItem>> FItems;
};

inline constexpr char RadioParameterMessage[] = "Radio parameter is not valid.";
inline constexpr char DeviceParameterMessage[] = "Device parameter is not valid.";
inline constexpr char ServiceParameterMessage[] = "Service parameter is not valid.";

class TozrBluetoothRadios : public TozrBluetoothList<TozrBluetoothRadio, RadioParameterMessage> {};
class TozrBluetoothServices : public TozrBluetoothList<TozrBluetoothService, ServiceParameterMessage> {};

class TozrBluetoothDevices : public TozrBluetoothList<TozrBluetoothDevice, DeviceParameterMessage> {
 public:
  // Replaces the items with independent copies of Source's, in order. nil
  // raises "Devices parameter is not valid."; Source itself does nothing.
  void Assign(const TozrBluetoothDevices* Source);
};

}  // namespace ozr
