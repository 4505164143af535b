#include "ozrToshiba.h"

#include "ozrStackAdapter.h"

namespace ozr {

namespace {

// The entry points this unit fetches; none is called yet.
TozrEntryTable gEntries(nullptr, 0);

class TozrToshibaLoader : public TozrStackAdapter {
 public:
  explicit TozrToshibaLoader(HWND APIWindow) : TozrStackAdapter(baToshiba) {
    if (!BindLibrary(gEntries, {"TosBtAPI.dll"})) return;
    // The stack's presence check comes with this adapter; until then the stack counts as absent.
    Attach(APIWindow);
  }
};

TozrStackUnit<TozrToshibaLoader> gUnit;

}  // namespace

bool LoadToshiba(HWND Window) { return gUnit.Load(Window); }

void UnloadToshiba() { gUnit.Unload(); }

}  // namespace ozr
