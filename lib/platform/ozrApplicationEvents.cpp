/*
 * Waits on this thread's messages in short slices and calls a per-thread handler after each, until
 * a condition holds or time runs out.
 */
#include "ozrApplicationEvents.h"

#include <chrono>

#include "ozrWindows.h"

namespace ozr {

namespace {

thread_local std::function<void()> tApplicationEvents;
constexpr int kSliceMs = 10;

}  // namespace

void SetApplicationEvents(std::function<void()> Handle) { tApplicationEvents = std::move(Handle); }

void ProcessApplicationMessages() {
  ProcessMessages();
  // A copy: the application may replace its handler from inside.
  if (std::function<void()> Handle = tApplicationEvents) Handle();
}

bool RunApplicationMessagesUntil(const std::function<bool()>& Done, int TimeoutMs) {
  if (!tApplicationEvents) return RunMessagesUntil(Done, TimeoutMs);
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done()) {
    // A 25 ms timeout gives slices of at most 10, 10 and 5 ms; a negative one keeps full slices
    // and ignores the deadline.
    int Slice = kSliceMs;
    if (TimeoutMs >= 0) {
      const auto Left =
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
      // Asked once more, as the last handler call may have made it true.
      if (Left <= 0) return Done();
      if (Left < Slice) Slice = static_cast<int>(Left);
    }
    if (RunMessagesUntil(Done, Slice)) break;
    if (std::function<void()> Handle = tApplicationEvents) Handle();
  }
  return true;
}

}  // namespace ozr
