// A Bluetooth radio: names the stack through which an operation goes.
//
// A radio object does not stand for one physical adapter; callers keep copies
// of the radios the discovery component makes, one per present stack. Not
// locked: a radio belongs to one thread at a time.
#pragma once

#include <iterator>
#include <string_view>

#include "ozrErrors.h"
#include "ozrTypes.h"

namespace ozr {

// The stacks' names as a user writes them (telvora-cli --stack, the demo, the
// simulated world), by TozrBluetoothAPI.
inline constexpr const char* kBluetoothStackNames[] = {"bluesoleil", "microsoft", "toshiba", "widcomm", "bluez"};

// The stack of Name (exact, lower case); false for any other text.
inline bool BluetoothStackFromName(std::string_view Name, TozrBluetoothAPI& API) {
  for (size_t I = 0; I < std::size(kBluetoothStackNames); ++I)
    if (Name == kBluetoothStackNames[I]) {
      API = static_cast<TozrBluetoothAPI>(I);
      return true;
    }
  return false;
}

class TozrBluetoothRadio {
 public:
  TozrBluetoothRadio() = default;
  explicit TozrBluetoothRadio(TozrBluetoothAPI API) : FAPI(API) {}

  // Copies Source's stack. Raises ozrEInvalidArgument for a nil Source.
  void Assign(const TozrBluetoothRadio* Source) {
    if (!Source) throw ozrEInvalidArgument("Radio parameter is not valid.");
    if (Source != this) FAPI = Source->FAPI;
  }

  TozrBluetoothAPI API() const { return FAPI; }
  void SetAPI(TozrBluetoothAPI Value) { FAPI = Value; }

 private:
  TozrBluetoothAPI FAPI = baBlueSoleil;
};

}  // namespace ozr
