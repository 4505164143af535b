// Threads a stack starts for its own work (discovery, pairing, answers to the
// stack's questions), which may still call into the stack after whoever
// started them went away. The stack's adapter waits for all of them before it
// lets the stack's library or connection go.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ozrEvent.h"

namespace ozr {

// All members may be called from any thread, WaitAll from a thread that owns windows.
class TozrCountedThreads {
 public:
  TozrCountedThreads() = default;
  TozrCountedThreads(const TozrCountedThreads&) = delete;
  TozrCountedThreads& operator=(const TozrCountedThreads&) = delete;
  // Threads still known are waited for; an adapter waits before this.
  ~TozrCountedThreads() {
    if (!FThreads.empty()) WaitAll();
  }

  // Runs Body on a new thread counted until Body returns and its captures are
  // gone; false when no thread can be started.
  bool Start(std::function<void()> Body);
  // Blocks until every thread started has ended, handling messages sent to the
  // calling thread's windows meanwhile (a thread may be inside a send to them),
  // then joins them: joined, not detached, so nothing of theirs (such as the
  // thread-local message queue a thread made) runs on beside what comes next,
  // the process's exit included.
  void WaitAll();

 private:
  struct TThread {
    std::thread Thread;
    std::shared_ptr<bool> Ended;  // guarded by FLock
  };
  // Takes the threads whose body has ended (all of them with All) out of the
  // list, for joining outside the lock. Holds FLock.
  std::vector<std::thread> TakeEnded(bool All);

  std::mutex FLock;  // guards FThreads, FRunning and the state of FNoneRunning
  std::vector<TThread> FThreads;  // started and not yet joined
  int FRunning = 0;               // of those, the ones whose body runs
  TozrEvent FNoneRunning{true};
};

}  // namespace ozr
