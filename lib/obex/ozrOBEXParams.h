// The OBEX parameters of a client: the packet size it announces, the Target and Who
// headers it sends, and the time it waits for the answers that it guards.
//
// Parameter objects belong to their client, which creates them in its constructor and
// never replaces them. Every setter follows the guarded-setter rule of
// TozrCustomConnectionParams: an unchanged value does nothing; a client that is not idle
// (its State is not csDisconnected) raises ozrEConnectionActive "Connection is active.";
// then the value is checked and stored. Owning thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ozrCustomConnection.h"

namespace ozr {

class TozrCustomOBEXParams : public TozrCustomConnectionParams {
 public:
  explicit TozrCustomOBEXParams(TozrCustomConnection* Connection);

  // The largest packet the client accepts, announced in CONNECT. Default 4096; 0 raises
  // ozrEInvalidArgument "Invalid packet size.".
  uint16_t PacketSize() const { return FPacketSize; }
  void SetPacketSize(uint16_t Value);
  // The Target header of CONNECT; empty (the default) sends none. Hexadecimal digit pairs
  // unless TargetAsString; text that is not whole pairs makes OBEXConnect return 5.
  const std::string& Target() const { return FTarget; }
  void SetTarget(const std::string& Value);
  bool TargetAsString() const { return FTargetAsString; }
  void SetTargetAsString(bool Value);
  // The Who header of CONNECT, Get and the opening packet of Put; empty sends none.
  const std::string& Who() const { return FWho; }
  void SetWho(const std::string& Value);
  bool WhoAsString() const { return FWhoAsString; }
  void SetWhoAsString(bool Value);

  // Copying, in both directions, takes PacketSize only (through the setter); Target, Who,
  // their flags and Timeout keep their values. Other classes go to the inherited copy,
  // which raises EConvertError.
  void Assign(const TozrCustomConnectionParams* Source) override;
  void AssignTo(TozrCustomConnectionParams* Dest) const override;
  const char* ClassName() const override { return "TozrCustomOBEXParams"; }

 private:
  uint16_t FPacketSize = 4096;
  std::string FTarget;
  bool FTargetAsString = false;
  std::string FWho;
  bool FWhoAsString = false;
};

class TozrClientOBEXParams : public TozrCustomOBEXParams {
 public:
  // Owner must be a TozrCustomOBEXClient, else ozrEInvalidArgument "Invalid params owner.".
  explicit TozrClientOBEXParams(TozrCustomConnection* Owner);

  // Milliseconds the client waits for the answer to CONNECT and to the first two packets
  // of a Put. Default 60000; below 1000 raises ozrEInvalidArgument "Invalid timeout value.".
  uint32_t Timeout() const { return FTimeout; }
  void SetTimeout(uint32_t Value);

  const char* ClassName() const override { return "TozrClientOBEXParams"; }

 private:
  uint32_t FTimeout = 60000;
};

}  // namespace ozr
