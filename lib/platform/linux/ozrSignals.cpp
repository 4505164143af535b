/*
 * Ignores SIGPIPE, once per process and only while its default action stands, so that writing to a
 * closed pipe fails with EPIPE instead of ending the process.
 */
#include "ozrSignals.h"

#include <csignal>
#include <mutex>

namespace ozr {

void IgnoreBrokenPipe() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    struct sigaction Current {};
    if (sigaction(SIGPIPE, nullptr, &Current) != 0) return;
    if (!(Current.sa_flags & SA_SIGINFO) && Current.sa_handler == SIG_DFL) {
      struct sigaction Ignore {};
      Ignore.sa_handler = SIG_IGN;
      sigemptyset(&Ignore.sa_mask);
      sigaction(SIGPIPE, &Ignore, nullptr);
    }
  });
}

}  // namespace ozr
