#include "ozrBlueZ.h"

#include <atomic>
#include <mutex>

#include "ozrBlueZBus.h"
#include "ozrStackAdapter.h"

namespace ozr {

namespace {

std::atomic<TozrBlueZState> gState{bzNotLoaded};

class TozrBlueZLoader : public TozrStackAdapter {
 public:
  explicit TozrBlueZLoader(HWND APIWindow) : TozrStackAdapter(baBlueZ) {
    // No system bus: absent, and nothing to follow.
    FBus = TozrBlueZBus::Open([this](TozrBlueZState State) { Changed(State); });
    if (!FBus) {
      gState = bzNoSystemBus;
      return;
    }
    // Asked without FLock: the event thread holds the bus while it reports,
    // so a call made under FLock could wait for it forever.
    const TozrBlueZState State = FBus->QueryState();
    {
      std::lock_guard Lock(FLock);
      if (!FReported) {  // a report already made is newer
        FKnown = State == bzPresent;
        gState = State;
      }
      SetPresent(FKnown);
    }
    SetBlueZBus(FBus);
    Attach(APIWindow);
  }

 protected:
  void Release() override {
    gState = bzNotLoaded;
    if (!FBus) return;
    SetBlueZBus(nullptr);
    FBus->Close();
    // Users have closed (the manager's unload broadcast came first); their
    // threads end soon and must not outlive the bus.
    BlueZWaitThreads();
    FBus.reset();  // users still holding it keep it until their call returns
  }

 private:
  // The event thread: posts only real changes of presence.
  void Changed(TozrBlueZState State) {
    const bool Present = State == bzPresent;
    std::lock_guard Lock(FLock);
    FReported = true;
    gState = State;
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

TozrBlueZState BlueZState() { return gState; }

bool LoadBlueZ(HWND Window) { return gUnit.Load(Window); }

void UnloadBlueZ() { gUnit.Unload(); }

}  // namespace ozr
