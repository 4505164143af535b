#include "ozrBlueZ.h"

#include <mutex>

#include "ozrBlueZBus.h"
#include "ozrStackAdapter.h"

namespace ozr {

namespace {

class TozrBlueZLoader : public TozrStackAdapter {
 public:
  explicit TozrBlueZLoader(HWND APIWindow) : TozrStackAdapter(baBlueZ) {
    // No system bus: absent, and nothing to follow.
    FBus = TozrBlueZBus::Open([this](bool Present) { Changed(Present); });
    if (!FBus) return;
    // Asked without FLock: the event thread holds the bus while it reports,
    // so a call made under FLock could wait for it forever.
    bool Present = FBus->QueryPresent();
    {
      std::lock_guard Lock(FLock);
      if (!FReported) FKnown = Present;  // a report already made is newer
      SetPresent(FKnown);
    }
    SetBlueZBus(FBus);
    Attach(APIWindow);
  }

 protected:
  void Release() override {
    if (!FBus) return;
    SetBlueZBus(nullptr);
    FBus->Close();
    // Users have closed (the manager's unload broadcast came first); their
    // threads end soon and must not outlive the bus.
    BlueZWaitThreads();
    FBus.reset();  // users still holding it keep it until their call returns
  }

 private:
  // The event thread: posts only real changes.
  void Changed(bool Present) {
    std::lock_guard Lock(FLock);
    FReported = true;
    if (Present == FKnown) return;
    FKnown = Present;
    ReportPresence(Present);
  }

  std::shared_ptr<TozrBlueZBus> FBus;
  std::mutex FLock;  // guards FKnown, FReported and orders the reports
  bool FKnown = false;
  bool FReported = false;
};

TozrStackUnit<TozrBlueZLoader> gUnit;

}  // namespace

bool LoadBlueZ(HWND Window) { return gUnit.Load(Window); }

void UnloadBlueZ() { gUnit.Unload(); }

}  // namespace ozr
