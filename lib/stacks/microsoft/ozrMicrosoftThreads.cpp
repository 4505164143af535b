/*
 * Forwards to one process-wide thread set, built on the first Start or WaitAll call and shared by
 * both.
 */
#include "ozrMicrosoftThreads.h"

#include "ozrCountedThreads.h"

namespace ozr {

namespace {

TozrCountedThreads& Threads() {
  static TozrCountedThreads Threads;
  return Threads;
}

}  // namespace

bool TozrMicrosoftThreads::Start(std::function<void()> Body) { return Threads().Start(std::move(Body)); }

void TozrMicrosoftThreads::WaitAll() { Threads().WaitAll(); }

}  // namespace ozr
