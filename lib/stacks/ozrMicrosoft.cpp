#include "ozrMicrosoft.h"

#include "ozrStackAdapter.h"

namespace ozr {

namespace {

// The entry points this unit fetches; none is called yet.
TozrEntryTable gEntries(nullptr, 0);

class TozrMicrosoftLoader : public TozrStackAdapter {
 public:
  explicit TozrMicrosoftLoader(HWND APIWindow) : TozrStackAdapter(baMicrosoft) {
    if (!BindLibrary(gEntries, {"bthprops.cpl", "irprops.cpl"})) return;
    // The stack's presence check comes with this adapter; until then the stack counts as absent.
    Attach(APIWindow);
  }
};

TozrStackUnit<TozrMicrosoftLoader> gUnit;

}  // namespace

bool LoadMicrosoft(HWND Window) { return gUnit.Load(Window); }

void UnloadMicrosoft() { gUnit.Unload(); }

}  // namespace ozr
