#include "ozrMicrosoftThreads.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "ozrEvent.h"
#include "ozrWaits.h"

namespace ozr {

namespace {

std::mutex gThreadsLock;      // guards gThreadCount and the state of gNoThreads
int gThreadCount = 0;
TozrEvent gNoThreads{true};   // set while no counted thread runs

void Leave() {
  std::lock_guard Lock(gThreadsLock);
  if (--gThreadCount == 0) gNoThreads.Set();
}

}  // namespace

bool TozrMicrosoftThreads::Start(std::function<void()> Body) {
  {
    std::lock_guard Lock(gThreadsLock);
    if (gThreadCount++ == 0) gNoThreads.Reset();
  }
  try {
    std::thread([Body = std::move(Body)] {
      Body();
      Leave();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    Leave();
    return false;
  }
}

void TozrMicrosoftThreads::WaitAll() {
  // A thread may be inside a send to one of this thread's windows.
  WaitServingSends(gNoThreads);
}

}  // namespace ozr
