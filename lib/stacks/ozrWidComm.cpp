#include "ozrWidComm.h"

#include "ozrStackAdapter.h"

namespace ozr {

namespace {

// The entry points this unit fetches; none is called yet.
TozrEntryTable gEntries(nullptr, 0);

class TozrWidCommLoader : public TozrStackAdapter {
 public:
  explicit TozrWidCommLoader(HWND APIWindow) : TozrStackAdapter(baWidComm) {
    if (!BindLibrary(gEntries, {"ozr2wbt.dll"})) return;
    // The stack's presence check comes with this adapter; until then the stack counts as absent.
    Attach(APIWindow);
  }
};

TozrStackUnit<TozrWidCommLoader> gUnit;

}  // namespace

bool LoadWidComm(HWND Window) { return gUnit.Load(Window); }

void UnloadWidComm() { gUnit.Unload(); }

}  // namespace ozr
