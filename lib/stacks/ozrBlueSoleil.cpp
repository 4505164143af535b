#include "ozrBlueSoleil.h"

#include "ozrStackAdapter.h"

namespace ozr {

namespace {

// The entry points this unit fetches; none is called yet.
TozrEntryTable gEntries(nullptr, 0);

class TozrBlueSoleilLoader : public TozrStackAdapter {
 public:
  explicit TozrBlueSoleilLoader(HWND APIWindow) : TozrStackAdapter(baBlueSoleil) {
    if (!BindLibrary(gEntries, {"btfunc.dll"})) return;
    // The stack's presence check comes with this adapter; until then the stack counts as absent.
    Attach(APIWindow);
  }
};

TozrStackUnit<TozrBlueSoleilLoader> gUnit;

}  // namespace

bool LoadBlueSoleil(HWND Window) { return gUnit.Load(Window); }

void UnloadBlueSoleil() { gUnit.Unload(); }

}  // namespace ozr
