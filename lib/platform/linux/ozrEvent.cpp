/*
 * Implements an event that stays set until Reset, as a mutex-guarded flag mirrored in an eventfd,
 * so the same state can be waited for on a condition variable or polled as a descriptor.
 */
#include "ozrEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace ozr {

TozrEvent::TozrEvent(bool InitiallySet) : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (InitiallySet) Set();
}

TozrEvent::~TozrEvent() {
  if (FFd >= 0) close(FFd);
}

void TozrEvent::Set() {
  std::lock_guard Lock(FMutex);
  // Writing only on the change from clear to set keeps the counter at 1, so the single read in
  // Reset leaves it empty.
  if (!FSet) {
    uint64_t One = 1;
    (void)!write(FFd, &One, sizeof One);
    FSet = true;
  }
  FCond.notify_all();
}

void TozrEvent::Reset() {
  std::lock_guard Lock(FMutex);
  if (FSet) {
    uint64_t Value;
    (void)!read(FFd, &Value, sizeof Value);
    FSet = false;
  }
}

bool TozrEvent::IsSet() const {
  std::lock_guard Lock(FMutex);
  return FSet;
}

bool TozrEvent::WaitFor(int TimeoutMs) const {
  std::unique_lock Lock(FMutex);
  if (TimeoutMs < 0) {
    FCond.wait(Lock, [this] { return FSet; });
    return true;
  }
  return FCond.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), [this] { return FSet; });
}

}  // namespace ozr
