// Internal: threads of the Microsoft stack's code that may still call into
// the stack's library after whoever started them went away.
#pragma once

#include <functional>

namespace ozr {

// Threads of this unit that may still call into the stack's library after
// their requester went away (discovery workers, pairing threads). The
// adapter waits for them before it frees the library.
class TozrMicrosoftThreads {
 public:
  // Runs Body on a new detached thread counted until it ends; false when the
  // thread cannot be started. Any thread.
  static bool Start(std::function<void()> Body);
  // Blocks until every counted thread has ended. While it waits, messages
  // sent to the calling thread's windows are handled (the threads may be
  // inside a send to them).
  static void WaitAll();
};

}  // namespace ozr
