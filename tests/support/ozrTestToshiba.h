// The Toshiba stand-in's controls, for the tests that drive it (it stays
// loaded once loaded, so these reach the copy the adapter loaded).
#pragma once

#include <dlfcn.h>

#include <string>

namespace ozr::test::toshiba {

inline void* Library() {
  static void* Handle = dlopen(OZR_STACK_LIBRARY_DIR "/libozr-tosbtapi.so", RTLD_NOW);
  return Handle;
}
template <typename Fn>
Fn* Control(const char* Name) {
  return reinterpret_cast<Fn*>(Library() ? dlsym(Library(), Name) : nullptr);
}

// The entry point answers 0 from now on; nullptr: every entry point answers again.
inline void Refuse(const char* Entry) { Control<void(const char*)>("OzrToshibaStandinRefuse")(Entry); }
// Asynchronous calls are taken and never reported.
inline void Silent(bool On) { Control<void(int)>("OzrToshibaStandinSilent")(On); }
// Every COM port is taken.
inline void PortsBusy(bool On) { Control<void(int)>("OzrToshibaStandinPortsBusy")(On); }
// A state report to the windows registered for it.
inline void ReportState(bool Available) { Control<void(int)>("OzrToshibaStandinReportState")(Available); }
inline int OpenInterfaces() { return Control<int()>("OzrToshibaStandinOpenInterfaces")(); }
// Whether the last BtCloseAPI found the window it was opened with still there.
inline bool ClosedWithWindow() { return Control<int()>("OzrToshibaStandinClosedWithWindow")() != 0; }
// Memory blocks the stand-in handed out and got no BtMemFree for.
inline int LiveBlocks() { return Control<int()>("OzrToshibaStandinLiveBlocks")(); }
// COM ports created and not destroyed.
inline int Ports() { return Control<int()>("OzrToshibaStandinPorts")(); }

}  // namespace ozr::test::toshiba
