// The calling thread's message loop for tests that wait for events.
#pragma once

#include <chrono>
#include <functional>

#include "ozrWindows.h"

namespace ozr::test {

// Runs the loop until Done, also when what Done watches changes on another
// thread without a message; false after Ms.
inline bool RunUntil(const std::function<bool()>& Done, int Ms = 30000) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!RunMessagesUntil(Done, 10))
    if (std::chrono::steady_clock::now() > Deadline) return false;
  return true;
}

}  // namespace ozr::test
