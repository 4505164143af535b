// Internal: the presence loaders and stack adapters the API manager asks.
//
// Each Load creates its unit's singleton on first call, remembers the
// manager's window (later changes are posted to it) and answers whether its
// API is present now; each Unload frees the singleton so a later Load starts
// anew. The manager calls them through this table so tests can put fakes in
// their place; an empty entry counts as absent. Adding a stack is one entry
// in Stacks; the order in which the manager asks and frees them is its own
// (ozrAPI.cpp).
#pragma once

#include "ozrTypes.h"

namespace ozr {

struct TozrAPIProvider {
  bool (*Load)(HWND Window) = nullptr;
  void (*Unload)() = nullptr;
};

constexpr int kAPIKindCount = 6;   // akRAPI .. akWiFi
constexpr int kStackCount = 5;     // baBlueSoleil .. baBlueZ

struct TozrAPIProviders {
  // By TozrAPIKind; only akIrDA, akWiFi and akRAPI have a loader (serial and
  // spare are always present, Bluetooth follows the stacks).
  TozrAPIProvider Kinds[kAPIKindCount];
  // By TozrBluetoothAPI.
  TozrAPIProvider Stacks[kStackCount];
};

// The real loaders and adapters.
const TozrAPIProviders& DefaultAPIProviders();
// Replaces the table (tests); call only while no manager is loaded.
void SetAPIProviders(const TozrAPIProviders& Providers);

}  // namespace ozr
