// Manual-reset event: stays set until Reset, releasing every waiter.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ozr {

// All members may be called from any thread.
class TozrEvent {
 public:
  explicit TozrEvent(bool InitiallySet = false);
  ~TozrEvent();
  TozrEvent(const TozrEvent&) = delete;
  TozrEvent& operator=(const TozrEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until set; TimeoutMs negative waits forever. True when set.
  bool WaitFor(int TimeoutMs = -1) const;
  // A descriptor that polls readable while the event is set, so a worker can
  // wait on its I/O and the event together. After poll reports it readable,
  // call IsSet() for the authoritative answer.
  int Descriptor() const { return FFd; }

 private:
  mutable std::mutex FMutex;
  mutable std::condition_variable FCond;
  bool FSet = false;
  int FFd = -1;
};

}  // namespace ozr
