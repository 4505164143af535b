#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "ozrMicrosoftThreads.h"
#include "ozrWindows.h"

namespace ozr {

namespace {

std::mutex gThreadsLock;  // guards gThreadCount
std::condition_variable gThreadsDone;
int gThreadCount = 0;

}  // namespace

bool TozrMicrosoftThreads::Start(std::function<void()> Body) {
  {
    std::lock_guard Lock(gThreadsLock);
    ++gThreadCount;
  }
  try {
    std::thread([Body = std::move(Body)] {
      Body();
      std::lock_guard Lock(gThreadsLock);
      if (--gThreadCount == 0) gThreadsDone.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard Lock(gThreadsLock);
    if (--gThreadCount == 0) gThreadsDone.notify_all();
    return false;
  }
}

void TozrMicrosoftThreads::WaitAll() {
  std::unique_lock Lock(gThreadsLock);
  while (gThreadCount > 0) {
    Lock.unlock();
    ProcessMessages();  // a thread may be inside a send to one of our windows
    Lock.lock();
    gThreadsDone.wait_for(Lock, std::chrono::milliseconds(5), [] { return gThreadCount == 0; });
  }
}

}  // namespace ozr
