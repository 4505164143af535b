/*
 * Stores and validates the Bluetooth, IrDA and serial settings of a connection. Setters call
 * CheckIdle before they validate, so a bad value given to an active connection reports the active
 * connection. Assign and AssignTo use dynamic_cast to find what both objects have in common: the
 * client classes copy the address, the custom classes the shared settings, and an object of
 * another family is passed on to TozrCustomConnectionParams. The functions at the top convert baud
 * rates and check and decode address text.
 */
#include "ozrConnectionParams.h"

namespace ozr {

namespace {

// Indexed by TozrBaudRate, so the order must follow the enumeration: br9600 is 6 and kBaudRates[6]
// is 9600.
constexpr uint32_t kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                   19200, 38400, 56000, 57600, 115200, 128000, 256000};
// Fails the build when a rate is added on one side only; brCustom comes last and so equals the
// number of real rates, 15.
static_assert(sizeof kBaudRates / sizeof kBaudRates[0] == brCustom);

bool IsHexDigit(char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f'); }

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return C - 'a' + 10;
}

// "(" + Pairs two-digit pairs separated by ":" + ")".
bool ValidPairText(const std::string& Text, size_t Pairs) {
  // Each pair takes two digits and a colon or the closing bracket, after one opening bracket: 6
  // pairs make 19 characters, 4 make 13. The fixed size also guarantees that front() and back()
  // have a character to read.
  if (Text.size() != Pairs * 3 + 1) return false;
  if (Text.front() != '(' || Text.back() != ')') return false;
  for (size_t I = 1; I + 1 < Text.size(); ++I) {
    // Index 0 holds the bracket, so digits fall on 1, 2, 4, 5 and colons on 3, 6, 9; the loop
    // stops before the closing bracket, whose index is also a multiple of 3.
    bool Separator = I % 3 == 0;
    if (Separator ? Text[I] != ':' : !IsHexDigit(Text[I])) return false;
  }
  return true;
}

}  // namespace

uint32_t BaudRateToValue(TozrBaudRate Rate) { return Rate < brCustom ? kBaudRates[Rate] : 0; }

TozrBaudRate BaudRateFromValue(uint32_t Value) {
  for (int I = 0; I < brCustom; ++I)
    if (kBaudRates[I] == Value) return static_cast<TozrBaudRate>(I);
  return brCustom;
}

bool ValidClientBluetoothAddress(const std::string& Text) { return ValidPairText(Text, 6); }

bool ValidIrDAAddress(const std::string& Text) { return ValidPairText(Text, 4); }

// Each step shifts the earlier pairs up one byte and adds the next: "(12:34:56:78)" gives
// 0x12345678. The text is not checked here, so it must have passed ValidIrDAAddress.
uint32_t IrDAAddressToDeviceId(const std::string& Text) {
  uint32_t Id = 0;
  for (size_t Pos = 1; Pos + 1 < Text.size(); Pos += 3)
    Id = Id << 8 | static_cast<uint32_t>(HexValue(Text[Pos]) << 4 | HexValue(Text[Pos + 1]));
  return Id;
}

// ---- TozrCustomBuetoothParams ----

TozrCustomBuetoothParams::TozrCustomBuetoothParams(TozrCustomConnection* Connection)
    : TozrCustomConnectionParams(Connection) {}

TozrCustomBuetoothParams::~TozrCustomBuetoothParams() = default;

void TozrCustomBuetoothParams::SetAuthentication(bool Value) {
  if (Value == FAuthentication) return;
  CheckIdle();
  FAuthentication = Value;
  if (!Value) FEncryption = false;  // encryption needs an authenticated link
}

void TozrCustomBuetoothParams::SetChannel(uint8_t Value) {
  if (Value == FChannel) return;
  CheckIdle();
  FChannel = Value;
}

void TozrCustomBuetoothParams::SetEncryption(bool Value) {
  if (Value == FEncryption) return;
  CheckIdle();
  FEncryption = Value;
  if (Value) FAuthentication = true;
}

void TozrCustomBuetoothParams::SetRadio(const TozrBluetoothRadio* Value) {
  if (Value == FRadio.get()) return;
  if (Value && FRadio && Value->API() == FRadio->API()) return;
  CheckIdle();
  if (!Value) {
    FRadio.reset();
    return;
  }
  // An object already held is reused and overwritten, so a pointer obtained from Radio() stays
  // valid across a change of stack, but not across SetRadio(nullptr), which frees it.
  if (!FRadio) FRadio = std::make_unique<TozrBluetoothRadio>();
  FRadio->Assign(Value);
}

void TozrCustomBuetoothParams::SetUUID(const TGUID& Value) {
  if (Value == FUUID) return;
  CheckIdle();
  FUUID = Value;
}

void TozrCustomBuetoothParams::Assign(const TozrCustomConnectionParams* Source) {
  if (auto* S = dynamic_cast<const TozrCustomBuetoothParams*>(Source)) {
    // Neither object can hold encryption without authentication, so the coupling in the setters
    // does not undo a value copied here: copying false and false onto true and true clears both in
    // this call, and SetEncryption then finds nothing to do.
    SetAuthentication(S->Authentication());
    SetChannel(S->Channel());
    SetEncryption(S->Encryption());
    SetRadio(S->Radio());
    SetUUID(S->UUID());
  } else {
    TozrCustomConnectionParams::Assign(Source);
  }
}

// The copy runs through the setters of Dest, so the connection of Dest must be idle if anything
// differs; this object's own connection may be active.
void TozrCustomBuetoothParams::AssignTo(TozrCustomConnectionParams* Dest) const {
  if (auto* D = dynamic_cast<TozrCustomBuetoothParams*>(Dest)) {
    D->SetAuthentication(FAuthentication);
    D->SetChannel(FChannel);
    D->SetEncryption(FEncryption);
    D->SetRadio(FRadio.get());
    D->SetUUID(FUUID);
  } else {
    TozrCustomConnectionParams::AssignTo(Dest);
  }
}

// ---- TozrClientBluetoothParams ----

TozrClientBluetoothParams::TozrClientBluetoothParams(TozrCustomConnection* Connection)
    : TozrCustomBuetoothParams(Connection) {}

void TozrClientBluetoothParams::SetAddress(const std::string& Value) {
  // The comparison is on the text, so the same address in another letter case counts as a change
  // and needs an idle connection.
  if (Value == FAddress) return;
  CheckIdle();
  if (!ValidClientBluetoothAddress(Value)) throw ozrEInvalidAddress(Value + " is not valid bluetooth address.");
  FAddress = Value;
}

void TozrClientBluetoothParams::Assign(const TozrCustomConnectionParams* Source) {
  if (auto* S = dynamic_cast<const TozrClientBluetoothParams*>(Source)) SetAddress(S->Address());
  TozrCustomBuetoothParams::Assign(Source);
}

void TozrClientBluetoothParams::AssignTo(TozrCustomConnectionParams* Dest) const {
  if (auto* D = dynamic_cast<TozrClientBluetoothParams*>(Dest)) D->SetAddress(FAddress);
  TozrCustomBuetoothParams::AssignTo(Dest);
}

// ---- TozrCustomIrDAParams ----

TozrCustomIrDAParams::TozrCustomIrDAParams(TozrCustomConnection* Connection)
    : TozrCustomConnectionParams(Connection) {}

void TozrCustomIrDAParams::SetNineWire(bool Value) {
  if (Value == FNineWire) return;
  CheckIdle();
  FNineWire = Value;
}

void TozrCustomIrDAParams::SetService(const std::string& Value) {
  if (Value == FService) return;
  CheckIdle();
  if (Value.empty()) throw ozrEInvalidArgument("Invalid service.");
  FService = Value;
}

void TozrCustomIrDAParams::Assign(const TozrCustomConnectionParams* Source) {
  if (auto* S = dynamic_cast<const TozrCustomIrDAParams*>(Source)) {
    SetNineWire(S->NineWire());
    SetService(S->Service());
  } else {
    TozrCustomConnectionParams::Assign(Source);
  }
}

void TozrCustomIrDAParams::AssignTo(TozrCustomConnectionParams* Dest) const {
  if (auto* D = dynamic_cast<TozrCustomIrDAParams*>(Dest)) {
    D->SetNineWire(FNineWire);
    D->SetService(FService);
  } else {
    TozrCustomConnectionParams::AssignTo(Dest);
  }
}

// ---- TozrClientIrDAParams ----

TozrClientIrDAParams::TozrClientIrDAParams(TozrCustomConnection* Connection) : TozrCustomIrDAParams(Connection) {}

void TozrClientIrDAParams::SetAddress(const std::string& Value) {
  if (Value == FAddress) return;
  CheckIdle();
  if (!ValidIrDAAddress(Value)) throw ozrEInvalidAddress(Value + " is not valid IrDA address.");
  FAddress = Value;
}

void TozrClientIrDAParams::Assign(const TozrCustomConnectionParams* Source) {
  if (auto* S = dynamic_cast<const TozrClientIrDAParams*>(Source)) SetAddress(S->Address());
  TozrCustomIrDAParams::Assign(Source);
}

void TozrClientIrDAParams::AssignTo(TozrCustomConnectionParams* Dest) const {
  if (auto* D = dynamic_cast<TozrClientIrDAParams*>(Dest)) D->SetAddress(FAddress);
  TozrCustomIrDAParams::AssignTo(Dest);
}

// ---- TozrClientSerialParams ----

TozrClientSerialParams::TozrClientSerialParams(TozrCustomConnection* Connection)
    : TozrCustomConnectionParams(Connection) {}

void TozrClientSerialParams::SetBaudRate(TozrBaudRate Value) {
  if (Value == FBaudRate) return;
  CheckIdle();
  // Must precede the store: a cast can deliver 16 or more in this uint8_t enumeration, and
  // BaudRateToValue would turn that into a rate of 0.
  if (Value > brCustom) throw ozrEInvalidArgument("Invalid BaudRate value.");
  if (Value != brCustom) FBaudRateValue = BaudRateToValue(Value);
  FBaudRate = Value;
}

void TozrClientSerialParams::SetBaudRateValue(uint32_t Value) {
  if (Value == FBaudRateValue) return;
  CheckIdle();
  if (Value == 0) throw ozrEInvalidArgument("Invalid BaudRate value.");
  FBaudRateValue = Value;
  FBaudRate = BaudRateFromValue(Value);
}

// The value is not checked against the enumeration's meaning here: bs4 is stored, and on Linux
// SerialLineFlags refuses it when the port is opened.
void TozrClientSerialParams::SetByteSize(TozrByteSize Value) {
  if (Value == FByteSize) return;
  CheckIdle();
  FByteSize = Value;
}

void TozrClientSerialParams::SetParity(TozrParity Value) {
  if (Value == FParity) return;
  CheckIdle();
  FParity = Value;
}

void TozrClientSerialParams::SetPort(uint32_t Value) {
  if (Value == FPort) return;
  CheckIdle();
  if (Value == 0) throw ozrEInvalidArgument("Invalid port number");
  FPort = Value;
}

void TozrClientSerialParams::SetStopBits(TozrStopBits Value) {
  if (Value == FStopBits) return;
  CheckIdle();
  FStopBits = Value;
}

void TozrClientSerialParams::Assign(const TozrCustomConnectionParams* Source) {
  if (auto* S = dynamic_cast<const TozrClientSerialParams*>(Source)) {
    SetBaudRate(S->BaudRate());
    // For a table entry the call above has already settled the rate and this one returns at once;
    // for brCustom with 250000 the call above kept the old rate and this one brings the new.
    SetBaudRateValue(S->BaudRateValue());
    SetByteSize(S->ByteSize());
    SetParity(S->Parity());
    SetPort(S->Port());
    SetStopBits(S->StopBits());
  } else {
    TozrCustomConnectionParams::Assign(Source);
  }
}

void TozrClientSerialParams::AssignTo(TozrCustomConnectionParams* Dest) const {
  if (auto* D = dynamic_cast<TozrClientSerialParams*>(Dest)) {
    D->SetBaudRate(FBaudRate);
    D->SetBaudRateValue(FBaudRateValue);
    D->SetByteSize(FByteSize);
    D->SetParity(FParity);
    D->SetPort(FPort);
    D->SetStopBits(FStopBits);
  } else {
    TozrCustomConnectionParams::AssignTo(Dest);
  }
}

}  // namespace ozr
