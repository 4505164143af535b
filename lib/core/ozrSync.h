// The library's lock: one re-entrant critical section.
#pragma once

#include <mutex>

namespace ozr {

// The same thread may Enter again while it holds the lock; each Enter needs
// its Leave. Also usable with std::lock_guard / std::unique_lock.
class TozrSync {
 public:
  TozrSync() = default;
  TozrSync(const TozrSync&) = delete;
  TozrSync& operator=(const TozrSync&) = delete;

  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex FMutex;
};

}  // namespace ozr
