// Message throughput of the platform layer: posts dispatched within one
// thread and across threads, and the round trip of a cross-thread send.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "ozrWindows.h"

using namespace ozr;

namespace {

std::atomic<int64_t> gHandled{0};

LRESULT CountProc(HWND, UINT, WPARAM, LPARAM) {
  gHandled.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

// A million posts, then one loop pass that dispatches them all.
void BM_PostAndDispatchSameThread(benchmark::State& State) {
  HWND W = CreateMessageWindow();
  SetWindowProc(W, CountProc);
  const int N = static_cast<int>(State.range(0));
  for (auto _ : State) {
    for (int I = 0; I < N; ++I) PostMessage(W, WM_USER, I, 0);
    ProcessMessages();
  }
  State.SetItemsProcessed(State.iterations() * N);
  DestroyWindow(W);
}
BENCHMARK(BM_PostAndDispatchSameThread)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Another thread posts a million messages while the owner dispatches them.
void BM_PostAcrossThreads(benchmark::State& State) {
  HWND W = CreateMessageWindow();
  SetWindowProc(W, CountProc);
  const int N = static_cast<int>(State.range(0));
  for (auto _ : State) {
    gHandled = 0;
    std::thread Poster([&] {
      for (int I = 0; I < N; ++I) PostMessage(W, WM_USER, I, 0);
    });
    RunMessagesUntil([&] { return gHandled.load(std::memory_order_relaxed) >= N; });
    Poster.join();
  }
  State.SetItemsProcessed(State.iterations() * N);
  DestroyWindow(W);
}
BENCHMARK(BM_PostAcrossThreads)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Round trip: this thread sends to a window owned by a thread running its loop.
void BM_CrossThreadSendRoundTrip(benchmark::State& State) {
  std::atomic<HWND> Target{NullWindow};
  std::atomic<bool> Stop{false};
  std::thread Owner([&] {
    HWND W = CreateMessageWindow();
    SetWindowProc(W, CountProc);
    Target = W;
    RunMessagesUntil([&] { return Stop.load(); });
    DestroyWindow(W);
  });
  while (Target == NullWindow) std::this_thread::yield();
  for (auto _ : State) benchmark::DoNotOptimize(SendMessage(Target, WM_USER, 0, 0));
  Stop = true;
  PostMessage(Target, WM_NULL, 0, 0);
  Owner.join();
}
BENCHMARK(BM_CrossThreadSendRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
