// Internal: the presence loaders and stack adapters the API manager asks.
//
// Each Load function creates its unit's singleton on first call, remembers
// the manager's window (later changes are posted to it) and answers whether
// its API is present now; each Unload frees the singleton so a later Load
// starts anew. The manager calls them through this table so tests can put
// fakes in their place.
#pragma once

#include "ozrWindows.h"

namespace ozr {

struct TozrAPIProviders {
  bool (*LoadIrDA)(HWND);
  bool (*LoadWiFi)(HWND);
  bool (*LoadRAPI)(HWND);
  bool (*LoadMicrosoft)(HWND);
  bool (*LoadToshiba)(HWND);
  bool (*LoadBlueSoleil)(HWND);
  bool (*LoadWidComm)(HWND);
  void (*UnloadIrDA)();
  void (*UnloadMicrosoft)();
  void (*UnloadWidComm)();
  void (*UnloadToshiba)();
  void (*UnloadBlueSoleil)();
  void (*UnloadWiFi)();
  void (*UnloadRAPI)();
};

// The real loaders and adapters.
const TozrAPIProviders& DefaultAPIProviders();
// Replaces the table (tests); call only while no manager is loaded.
void SetAPIProviders(const TozrAPIProviders& Providers);

}  // namespace ozr
