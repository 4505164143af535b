// The transport parameters of a client connection: Bluetooth, IrDA and
// serial. Every setter follows the guarded-setter rule of
// TozrCustomConnectionParams (unchanged value: nothing; connection not idle:
// ozrEConnectionActive "Connection is active."; then the value's own check).
// Assign and AssignTo copy through the target's setters, so its checks and
// couplings apply. Owning thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ozrBluetoothRadio.h"
#include "ozrCustomConnection.h"

namespace ozr {

enum TozrBaudRate : uint8_t {
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200,
  br128000,
  br256000,
  brCustom,
};

enum TozrByteSize : uint8_t { bs4, bs5, bs6, bs7, bs8 };
enum TozrParity : uint8_t { paNone, paOdd, paEven, paMark, paSpace };
enum TozrStopBits : uint8_t { sb1, sb15, sb2 };

// The rate of a table entry in bits per second; 0 for brCustom.
uint32_t BaudRateToValue(TozrBaudRate Rate);
// The table entry with this rate, or brCustom when none has it.
TozrBaudRate BaudRateFromValue(uint32_t Value);

// "(XX:XX:XX:XX:XX:XX)", hexadecimal digits of either case.
bool ValidClientBluetoothAddress(const std::string& Text);
// "(XX:XX:XX:XX)", hexadecimal digits of either case.
bool ValidIrDAAddress(const std::string& Text);
// The 4-byte IrDA device identifier named by a valid address text: the
// text's first pair is byte 3, its last pair byte 0.
uint32_t IrDAAddressToDeviceId(const std::string& Text);

// The service class {00000000-0000-1000-8000-00805F9B34FB} (Bluetooth base UUID).
constexpr TGUID BluetoothBaseUUID{0x00000000, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

class TozrCustomBuetoothParams : public TozrCustomConnectionParams {
 public:
  explicit TozrCustomBuetoothParams(TozrCustomConnection* Connection);
  ~TozrCustomBuetoothParams() override;

  // Default true. Setting false while Encryption is true clears Encryption too.
  bool Authentication() const { return FAuthentication; }
  void SetAuthentication(bool Value);
  // RFCOMM channel; default 0 = take it from the service records.
  uint8_t Channel() const { return FChannel; }
  void SetChannel(uint8_t Value);
  // Default false. Setting true while Authentication is false sets it too.
  bool Encryption() const { return FEncryption; }
  void SetEncryption(bool Value);
  // The object keeps its own copy of the radio (nullptr = none, the default).
  // Setting a radio of the stack already held, or nil when none is held,
  // does nothing; otherwise guarded; nil frees the own copy. Read-only here:
  // the stack of an open connection's radio changes only through SetRadio.
  const TozrBluetoothRadio* Radio() const { return FRadio.get(); }
  void SetRadio(const TozrBluetoothRadio* Value);
  // Service class; default the Bluetooth base UUID.
  const TGUID& UUID() const { return FUUID; }
  void SetUUID(const TGUID& Value);

  void Assign(const TozrCustomConnectionParams* Source) override;
  void AssignTo(TozrCustomConnectionParams* Dest) const override;
  const char* ClassName() const override { return "TozrCustomBuetoothParams"; }

 private:
  bool FAuthentication = true;
  uint8_t FChannel = 0;
  bool FEncryption = false;
  std::unique_ptr<TozrBluetoothRadio> FRadio;
  TGUID FUUID = BluetoothBaseUUID;
};

class TozrClientBluetoothParams : public TozrCustomBuetoothParams {
 public:
  explicit TozrClientBluetoothParams(TozrCustomConnection* Connection);

  // The device, default "(00:00:00:00:00:00)", stored as given. A text that
  // is not an address raises ozrEInvalidAddress
  // "<text> is not valid bluetooth address.".
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& Value);

  void Assign(const TozrCustomConnectionParams* Source) override;
  void AssignTo(TozrCustomConnectionParams* Dest) const override;
  const char* ClassName() const override { return "TozrClientBluetoothParams"; }

 private:
  std::string FAddress = "(00:00:00:00:00:00)";
};

class TozrCustomIrDAParams : public TozrCustomConnectionParams {
 public:
  explicit TozrCustomIrDAParams(TozrCustomConnection* Connection);

  // Default true (the OBEX client sets it false).
  bool NineWire() const { return FNineWire; }
  void SetNineWire(bool Value);
  // IAS service name, default "IrDA:IrCOMM"; empty raises ozrEInvalidArgument
  // "Invalid service.".
  const std::string& Service() const { return FService; }
  void SetService(const std::string& Value);

  void Assign(const TozrCustomConnectionParams* Source) override;
  void AssignTo(TozrCustomConnectionParams* Dest) const override;
  const char* ClassName() const override { return "TozrCustomIrDAParams"; }

 private:
  bool FNineWire = true;
  std::string FService = "IrDA:IrCOMM";
};

class TozrClientIrDAParams : public TozrCustomIrDAParams {
 public:
  explicit TozrClientIrDAParams(TozrCustomConnection* Connection);

  // The device, default "(00:00:00:00)", stored as given. A text that is not
  // an IrDA address raises ozrEInvalidAddress "<text> is not valid IrDA address.".
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& Value);

  void Assign(const TozrCustomConnectionParams* Source) override;
  void AssignTo(TozrCustomConnectionParams* Dest) const override;
  const char* ClassName() const override { return "TozrClientIrDAParams"; }

 private:
  std::string FAddress = "(00:00:00:00)";
};

class TozrClientSerialParams : public TozrCustomConnectionParams {
 public:
  explicit TozrClientSerialParams(TozrCustomConnection* Connection);

  // Default br115200. A table entry also sets BaudRateValue; brCustom keeps
  // it. A value beyond brCustom raises ozrEInvalidArgument "Invalid BaudRate value.".
  TozrBaudRate BaudRate() const { return FBaudRate; }
  void SetBaudRate(TozrBaudRate Value);
  // Default 115200; 0 raises ozrEInvalidArgument "Invalid BaudRate value.".
  // BaudRate follows: the table entry with this rate, else brCustom.
  uint32_t BaudRateValue() const { return FBaudRateValue; }
  void SetBaudRateValue(uint32_t Value);
  // Default bs8.
  TozrByteSize ByteSize() const { return FByteSize; }
  void SetByteSize(TozrByteSize Value);
  // Default paNone.
  TozrParity Parity() const { return FParity; }
  void SetParity(TozrParity Value);
  // COM port number, default 1; 0 raises ozrEInvalidArgument "Invalid port number".
  uint32_t Port() const { return FPort; }
  void SetPort(uint32_t Value);
  // Default sb1.
  TozrStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TozrStopBits Value);

  void Assign(const TozrCustomConnectionParams* Source) override;
  void AssignTo(TozrCustomConnectionParams* Dest) const override;
  const char* ClassName() const override { return "TozrClientSerialParams"; }

 private:
  TozrBaudRate FBaudRate = br115200;
  uint32_t FBaudRateValue = 115200;
  TozrByteSize FByteSize = bs8;
  TozrParity FParity = paNone;
  uint32_t FPort = 1;
  TozrStopBits FStopBits = sb1;
};

}  // namespace ozr
