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
  // TozrCountedThreads::Start and WaitAll, for this unit's one set of threads.
  static bool Start(std::function<void()> Body);
  static void WaitAll();
};

}  // namespace ozr
