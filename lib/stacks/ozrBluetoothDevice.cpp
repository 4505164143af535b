/*
 * Carries out operations on a remote device by passing its address to the stack that the given
 * radio names. Each operation runs CheckRadio first, then looks up the stack, and returns an error
 * code when either finds nothing usable; bad parameters throw instead. The device object keeps
 * just an address text, so name, pairing state and services are asked of the stack on each call.
 */
#include "ozrBluetoothDevice.h"

#include "ozrAPI.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothStack.h"

namespace ozr {

TozrBluetoothService::TozrBluetoothService() : FUUID(ShortUUID(0)) {}

void TozrBluetoothDevice::Assign(const TozrBluetoothDevice* Source) {
  if (!Source) throw ozrEInvalidArgument(DeviceParameterMessage);
  if (Source != this) FAddress = Source->FAddress;
}

void TozrBluetoothDevice::SetAddress(const std::string& Value) {
  // Compares the exact text, so the same address in other letter case goes on to be checked and
  // stored.
  if (Value == FAddress) return;
  if (!ValidBluetoothAddress(Value)) throw ozrEInvalidAddress(Value + " is not valid Bluetooth address.");
  FAddress = Value;
}

TozrError TozrBluetoothDevice::CheckRadio(const TozrBluetoothRadio* Radio) const {
  if (!Radio) throw ozrEInvalidArgument(RadioParameterMessage);
  // Asked before the radio's own stack, so that having no Bluetooth at all gives the transport
  // error and not the one about a single API.
  if (!APIKindAvailable(akBluetooth)) return OZR_ERROR_TRANSPORT_NOT_AVAILABLE;
  if (!BluetoothAPIAvailable(Radio->API())) return OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
  return OZR_ERROR_NONE;
}

namespace {

// The radio's stack after CheckRadio passed; nullptr when this build has none.
TozrBluetoothStack* StackOf(const TozrBluetoothRadio* Radio) { return BluetoothStack(Radio->API()); }

}  // namespace

TozrError TozrBluetoothDevice::GetName(const TozrBluetoothRadio* Radio, std::string& Name) const {
  if (TozrError Error = CheckRadio(Radio)) return Error;
  TozrBluetoothStack* Stack = StackOf(Radio);
  return Stack ? Stack->GetName(FAddress, Name) : OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
}

TozrError TozrBluetoothDevice::GetPaired(const TozrBluetoothRadio* Radio, bool& Paired) const {
  if (TozrError Error = CheckRadio(Radio)) return Error;
  TozrBluetoothStack* Stack = StackOf(Radio);
  return Stack ? Stack->GetPaired(FAddress, Paired) : OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
}

TozrError TozrBluetoothDevice::Pair(const TozrBluetoothRadio* Radio, const std::string& PIN) const {
  if (TozrError Error = CheckRadio(Radio)) return Error;
  // Checked after the radio, so an unusable radio returns its code even when the PIN is empty.
  if (PIN.empty()) throw ozrEInvalidArgument("\"" + PIN + "\" is not valid PIN.");
  TozrBluetoothStack* Stack = StackOf(Radio);
  return Stack ? Stack->Pair(FAddress, PIN) : OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
}

TozrError TozrBluetoothDevice::EnumServices(const TozrBluetoothRadio* Radio, TozrBluetoothServices* Services,
                                            const TGUID* UUID) const {
  if (!Services) throw ozrEInvalidArgument("Services parameter is not valid.");
  if (TozrError Error = CheckRadio(Radio)) return Error;
  TozrBluetoothStack* Stack = StackOf(Radio);
  return Stack ? Stack->EnumServices(FAddress, *Services, UUID) : OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
}

void TozrBluetoothDevices::Assign(const TozrBluetoothDevices* Source) {
  if (!Source) throw ozrEInvalidArgument("Devices parameter is not valid.");
  // Without this return, Clear would destroy the very items about to be copied.
  if (Source == this) return;
  Clear();
  for (int I = 0; I < Source->Count(); ++I) {
    auto Copy = std::make_unique<TozrBluetoothDevice>();
    Copy->Assign(Source->Items(I));
    Add(Copy.release());
  }
}

}  // namespace ozr
