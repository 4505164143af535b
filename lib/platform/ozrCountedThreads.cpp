/*
 * Runs bodies on threads that it counts and later joins. Each thread, once its body returns,
 * raises its Ended flag and lowers FRunning under FLock; the last one sets FNoneRunning, which
 * WaitAll waits for.
 */
#include "ozrCountedThreads.h"

#include <system_error>

#include "ozrWaits.h"

namespace ozr {

std::vector<std::thread> TozrCountedThreads::TakeEnded(bool All) {
  std::vector<std::thread> Ended;
  for (auto It = FThreads.begin(); It != FThreads.end();) {
    if (All || *It->Ended) {
      Ended.push_back(std::move(It->Thread));
      It = FThreads.erase(It);
    } else {
      ++It;
    }
  }
  return Ended;
}

bool TozrCountedThreads::Start(std::function<void()> Body) {
  std::vector<std::thread> Ended;
  bool Started = false;
  {
    std::lock_guard Lock(FLock);
    Ended = TakeEnded(false);  // reaped here, so they do not pile up between waits
    auto Flag = std::make_shared<bool>(false);
    try {
      std::thread Thread([this, Body = std::move(Body), Flag]() mutable {
        Body();
        Body = nullptr;  // its captures go before the count drops
        std::lock_guard Lock(FLock);
        *Flag = true;
        if (--FRunning == 0) FNoneRunning.Set();
      });
      FThreads.push_back({std::move(Thread), Flag});
      // The new thread needs FLock to lower the count, so even a body that returns at once cannot
      // do so before this increment.
      if (FRunning++ == 0) FNoneRunning.Reset();
      Started = true;
    } catch (const std::system_error&) {
    }
  }
  for (std::thread& T : Ended) T.join();
  return Started;
}

void TozrCountedThreads::WaitAll() {
  WaitServingSends(FNoneRunning);
  std::vector<std::thread> Ended;
  {
    std::lock_guard Lock(FLock);
    Ended = TakeEnded(true);
  }
  // A thread started just after the wait may still need FLock to finish, so joining under the lock
  // could deadlock.
  for (std::thread& T : Ended) T.join();
}

}  // namespace ozr
