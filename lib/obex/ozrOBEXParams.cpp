/*
 * Guards the settings of an OBEX client so that they change only while its connection is idle.
 * Each setter compares first, then calls CheckIdle, then checks the range where there is one, and
 * stores last, so an exception leaves the old value in place. Copying between parameter objects
 * runs through the same packet size setter.
 */
#include "ozrOBEXParams.h"

#include "ozrOBEXClient.h"

namespace ozr {

// ---- TozrCustomOBEXParams ----

TozrCustomOBEXParams::TozrCustomOBEXParams(TozrCustomConnection* Connection)
    : TozrCustomConnectionParams(Connection) {}

void TozrCustomOBEXParams::SetPacketSize(uint16_t Value) {
  if (Value == FPacketSize) return;
  CheckIdle();
  // Comes after CheckIdle, so 0 on an active connection reports the connection, not the size.
  if (Value == 0) throw ozrEInvalidArgument("Invalid packet size.");
  FPacketSize = Value;
}

void TozrCustomOBEXParams::SetTarget(const std::string& Value) {
  if (Value == FTarget) return;
  CheckIdle();
  FTarget = Value;
}

void TozrCustomOBEXParams::SetTargetAsString(bool Value) {
  if (Value == FTargetAsString) return;
  CheckIdle();
  FTargetAsString = Value;
}

void TozrCustomOBEXParams::SetWho(const std::string& Value) {
  if (Value == FWho) return;
  CheckIdle();
  FWho = Value;
}

void TozrCustomOBEXParams::SetWhoAsString(bool Value) {
  if (Value == FWhoAsString) return;
  CheckIdle();
  FWhoAsString = Value;
}

void TozrCustomOBEXParams::Assign(const TozrCustomConnectionParams* Source) {
  if (auto* S = dynamic_cast<const TozrCustomOBEXParams*>(Source)) {
    SetPacketSize(S->PacketSize());
  } else {
    TozrCustomConnectionParams::Assign(Source);
  }
}

void TozrCustomOBEXParams::AssignTo(TozrCustomConnectionParams* Dest) const {
  if (auto* D = dynamic_cast<TozrCustomOBEXParams*>(Dest)) {
    // The setter of D runs its own CheckIdle, so Dest's connection has to be idle, not this one's.
    D->SetPacketSize(FPacketSize);
  } else {
    TozrCustomConnectionParams::AssignTo(Dest);
  }
}

// ---- TozrClientOBEXParams ----

namespace {

TozrCustomConnection* CheckOBEXOwner(TozrCustomConnection* Owner) {
  // A null Owner fails the cast too, and is rejected before the base constructor runs.
  if (!dynamic_cast<TozrCustomOBEXClient*>(Owner)) throw ozrEInvalidArgument("Invalid params owner.");
  return Owner;
}

}  // namespace

TozrClientOBEXParams::TozrClientOBEXParams(TozrCustomConnection* Owner)
    : TozrCustomOBEXParams(CheckOBEXOwner(Owner)) {}

void TozrClientOBEXParams::SetTimeout(uint32_t Value) {
  if (Value == FTimeout) return;
  CheckIdle();
  // 1000 is accepted, 999 raises.
  if (Value < 1000) throw ozrEInvalidArgument("Invalid timeout value.");
  FTimeout = Value;
}

}  // namespace ozr
