/*
 * Checks the message windows from both sides: the thread that owns a window and other threads that
 * post or send to it. Posted messages and timer ticks wait in the owner's queue until it runs its
 * loop, while a send from another thread blocks the sender until the owner serves it or the window
 * goes. Most tests therefore start a sender thread, keep the owner serving, and only then join;
 * joining first would leave both waiting. Results start at -1, a value the procedures here do not
 * return for the messages sent, so a change means the send has come back.
 */
#include "ozrWindows.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "ozrCountedThreads.h"
#include "ozrEvent.h"
#include "ozrWaits.h"

using namespace ozr;
using namespace std::chrono_literals;

namespace {

// Records what a window received; the procedure finds it in the user-data slot.
struct Log {
  // Needs no lock: the procedure runs on the window's owner thread, which is also the thread that
  // reads the log.
  std::vector<TozrMessage> Received;
  std::thread::id Thread;
};

// Returns twice WParam, so a sender can tell a real answer from the 0 of a failed send: 21 gives
// 42.
LRESULT LogProc(HWND W, UINT Msg, WPARAM WP, LPARAM LP) {
  auto* L = static_cast<Log*>(GetWindowUserData(W));
  L->Received.push_back({W, Msg, WP, LP});
  L->Thread = std::this_thread::get_id();
  return static_cast<LRESULT>(WP) * 2;
}

// The window keeps a bare pointer to the log, so the log must outlive it; the tests destroy the
// window before the log leaves scope. The pointer is stored before the procedure is set, because
// LogProc uses it without a check.
HWND MakeWindow(Log& L) {
  HWND W = CreateMessageWindow();
  SetWindowUserData(W, &L);
  SetWindowProc(W, LogProc);
  return W;
}

}  // namespace

TEST(Windows, PostIsDeliveredInOrderOnOwnerLoop) {
  Log L;
  HWND W = MakeWindow(L);
  for (WPARAM I = 0; I < 100; ++I) ASSERT_TRUE(PostMessage(W, WM_USER, I, 0));
  EXPECT_TRUE(L.Received.empty()) << "posting must not call the procedure";
  EXPECT_EQ(ProcessMessages(), 100);
  ASSERT_EQ(L.Received.size(), 100u);
  for (WPARAM I = 0; I < 100; ++I) EXPECT_EQ(L.Received[I].WParam, I);
  DestroyWindow(W);
}

TEST(Windows, SendWithinThreadCallsAtOnce) {
  Log L;
  HWND W = MakeWindow(L);
  EXPECT_EQ(SendMessage(W, WM_USER, 21, 0), 42);
  EXPECT_EQ(L.Received.size(), 1u);
  DestroyWindow(W);
}

TEST(Windows, DestroyedWindowDropsPostedAndRefusesNew) {
  Log L;
  HWND W = MakeWindow(L);
  PostMessage(W, WM_USER, 1, 0);
  SetTimer(W, 7, 1);
  DestroyWindow(W);
  EXPECT_FALSE(IsWindow(W));
  EXPECT_FALSE(PostMessage(W, WM_USER, 2, 0));
  EXPECT_EQ(SendMessage(W, WM_USER, 3, 0), 0);
  EXPECT_FALSE(SetTimer(W, 8, 1));
  // Long enough for the 1 ms timer set before the destruction to fall due, had it survived.
  std::this_thread::sleep_for(5ms);
  ProcessMessages();
  EXPECT_TRUE(L.Received.empty());
}

TEST(Windows, PostFromOtherThreadRunsOnOwner) {
  Log L;
  HWND W = MakeWindow(L);
  std::thread T([W] { PostMessage(W, WM_USER + 5, 9, 0); });
  // Joining before the read is fine for a post, which does not wait for the owner. A send would
  // hang here.
  T.join();
  TozrMessage M;
  ASSERT_TRUE(GetNextMessage(M, 1000));
  // GetNextMessage only takes the message from the queue; the procedure runs at this call, on the
  // calling thread.
  DispatchMessage(M);
  ASSERT_EQ(L.Received.size(), 1u);
  EXPECT_EQ(L.Thread, std::this_thread::get_id());
  DestroyWindow(W);
}

TEST(Windows, CrossThreadSendWaitsForOwnerAndReturnsResult) {
  Log L;
  HWND W = MakeWindow(L);
  std::atomic<LRESULT> Result{-1};
  std::thread T([&] {
    Result = SendMessage(W, WM_USER, 50, 0);
    PostMessage(W, WM_NULL, 0, 0);  // wakes the loop to see Result
  });
  // The sender stays blocked until this loop runs LogProc for it, which turns 50 into 100.
  ASSERT_TRUE(RunMessagesUntil([&] { return Result != -1; }, 5000));
  T.join();
  EXPECT_EQ(Result, 100);
  EXPECT_EQ(L.Thread, std::this_thread::get_id());
  DestroyWindow(W);
}

// A procedure that raises while handling a send from another thread: the
// sender is released (with 0) and the exception reaches the owner's loop.
LRESULT ThrowingProc(HWND, UINT Msg, WPARAM, LPARAM) {
  if (Msg == WM_USER) throw std::runtime_error("raised in a handler");
  return 0;
}

TEST(Windows, SendWhoseHandlerRaisesReleasesTheSender) {
  HWND W = CreateMessageWindow();
  SetWindowProc(W, ThrowingProc);
  std::atomic<LRESULT> Result{-1};
  std::thread T([&] { Result = SendMessage(W, WM_USER, 1, 0); });
  bool Raised = false;
  auto Deadline = std::chrono::steady_clock::now() + 5s;
  // The loop has a deadline, so the test does not spin for ever if the exception is lost.
  // ProcessMessages both serves the send and lets the exception out.
  while (!Raised && std::chrono::steady_clock::now() < Deadline) {
    try {
      ProcessMessages();
    } catch (const std::runtime_error& E) {
      Raised = std::string(E.what()) == "raised in a handler";
    }
    std::this_thread::sleep_for(1ms);
  }
  T.join();  // would hang if the sender were still waiting
  EXPECT_TRUE(Raised);
  EXPECT_EQ(Result, 0);
  DestroyWindow(W);
}

// Each thread sends to the other's window at the same time; a send that did not
// handle incoming sends while waiting would deadlock here.
LRESULT EchoProc(HWND W, UINT Msg, WPARAM WP, LPARAM LP) {
  if (Msg == WM_USER) {
    HWND Other = static_cast<HWND>(LP);
    return SendMessage(Other, WM_USER + 1, WP, 0) + 1;
  }
  return static_cast<LRESULT>(WP) + 1000;
}

TEST(Windows, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  constexpr int Rounds = 200;
  HWND A = CreateMessageWindow();
  SetWindowProc(A, EchoProc);
  std::atomic<HWND> B{NullWindow};
  std::atomic<bool> Stop{false};
  std::atomic<int> BDone{0};
  std::thread T([&] {
    HWND Mine = CreateMessageWindow();
    SetWindowProc(Mine, EchoProc);
    B = Mine;
    for (int I = 0; I < Rounds; ++I) {
      EXPECT_EQ(SendMessage(A, WM_USER, I, static_cast<LPARAM>(Mine)), I + 1001);
      ++BDone;
      PostMessage(A, WM_NULL, 0, 0);
    }
    // The thread goes on serving after its own rounds, since the main thread may still be sending
    // to its window. If it ended early, the window would go with it and those sends would return
    // 0.
    RunMessagesUntil([&] { return Stop.load(); });
    DestroyWindow(Mine);
  });
  while (B == NullWindow) std::this_thread::yield();
  for (int I = 0; I < Rounds; ++I) EXPECT_EQ(SendMessage(B, WM_USER, I, static_cast<LPARAM>(A)), I + 1001);
  ASSERT_TRUE(RunMessagesUntil([&] { return BDone == Rounds; }, 10000));
  // The flag is set before the quit, so a loop woken by the quit already finds its condition true.
  Stop = true;
  QuitThreadLoop(B);
  T.join();
  DestroyWindow(A);
}

TEST(Windows, SendToWindowOfEndedThreadReturnsZero) {
  HWND W = NullWindow;
  std::thread([&] { W = CreateMessageWindow(); }).join();
  EXPECT_FALSE(IsWindow(W)) << "a thread's windows end with it";
  EXPECT_EQ(SendMessage(W, WM_USER, 1, 0), 0);
}

TEST(Windows, SendReleasedWhenOwnerDestroysWindow) {
  Log L;
  HWND W = MakeWindow(L);
  std::atomic<LRESULT> Result{-1};
  std::thread T([&] { Result = SendMessage(W, WM_USER, 50, 0); });
  // Gives the send time to be queued. If the thread is slower than that, the send finds no window
  // and returns 0 just the same, so the result does not depend on timing.
  std::this_thread::sleep_for(20ms);
  DestroyWindow(W);
  ProcessMessages();  // the pending send finds no window and is released
  T.join();
  EXPECT_EQ(Result, 0);
  EXPECT_TRUE(L.Received.empty());
}

TEST(Windows, DestroyWindowReleasesPendingSendWithoutLoop) {
  // An owner that destroys its window and then waits for the sender (a worker's join)
  // must not hang: the pending send returns 0 at the destruction.
  Log L;
  HWND W = MakeWindow(L);
  // Empties the queue first, so that the descriptor becoming readable below can only mean the send
  // has arrived.
  ProcessMessages();
  TozrEvent Returned;
  std::atomic<LRESULT> Result{-1};
  std::thread T([&] {
    Result = SendMessage(W, WM_USER, 50, 0);
    Returned.Set();
  });
  pollfd P{MessageQueueDescriptor(), POLLIN, 0};
  // Polling sees the queued send without serving it, so it is certainly still pending when the
  // window is destroyed.
  ASSERT_EQ(poll(&P, 1, 10000), 1) << "the send is queued";
  DestroyWindow(W);
  // No messages are processed during this wait; the release has to come from DestroyWindow alone.
  const bool Released = Returned.WaitFor(10000);
  if (!Released) ProcessMessages();  // release it anyway, so the test ends
  T.join();
  EXPECT_TRUE(Released);
  EXPECT_EQ(Result, 0);
  EXPECT_TRUE(L.Received.empty());
}

TEST(Windows, TimersRepeatPerWindowAndIdAndReplace) {
  Log L1, L2;
  HWND W1 = MakeWindow(L1), W2 = MakeWindow(L2);
  SetTimer(W1, 1, 10);
  SetTimer(W1, 2, 10000);
  // Both windows use id 1, so a timer is known by its window and id together.
  SetTimer(W2, 1, 15);
  auto Count = [](const Log& L, WPARAM Id) {
    int N = 0;
    // The comparison adds 1 for a tick of this id and 0 for any other message.
    for (auto& M : L.Received) N += M.Msg == WM_TIMER && M.WParam == Id;
    return N;
  };
  ASSERT_TRUE(RunMessagesUntil([&] { return Count(L1, 1) >= 3 && Count(L2, 1) >= 2; }, 5000));
  EXPECT_EQ(Count(L1, 2), 0);
  // Replacing id 1 with a long interval stops its ticks.
  SetTimer(W1, 1, 100000);
  L1.Received.clear();
  // The condition is never true, so the loop runs for the full 50 ms, time for several ticks at
  // the old 10 ms interval.
  RunMessagesUntil([] { return false; }, 50);
  EXPECT_EQ(Count(L1, 1), 0);
  EXPECT_TRUE(KillTimer(W1, 1));
  EXPECT_FALSE(KillTimer(W1, 1));
  DestroyWindow(W1);
  DestroyWindow(W2);
}

TEST(Windows, DescriptorIsReadableWhileWorkWaits) {
  Log L;
  HWND W = MakeWindow(L);
  int Fd = MessageQueueDescriptor();
  auto Readable = [Fd](int Ms) {
    pollfd P{Fd, POLLIN, 0};
    return poll(&P, 1, Ms) == 1;
  };
  ProcessMessages();
  EXPECT_FALSE(Readable(0));
  std::thread([W] { PostMessage(W, WM_USER, 1, 0); }).join();
  EXPECT_TRUE(Readable(1000));
  ProcessMessages();
  EXPECT_FALSE(Readable(0));
  SetTimer(W, 1, 20);
  EXPECT_TRUE(Readable(2000)) << "a due timer makes the descriptor readable";
  EXPECT_EQ(ProcessMessages(), 1);
  KillTimer(W, 1);
  // Waits more than two of the timer's 20 ms intervals, so a timer still running would show.
  EXPECT_FALSE(Readable(50));
  DestroyWindow(W);
}

TEST(Windows, FilteredGetTakesOnlyItsWindowAndRangeAndServesSends) {
  Log LA, LB;
  HWND A = MakeWindow(LA), B = MakeWindow(LB);
  PostMessage(A, WM_USER + 1, 1, 0);
  PostMessage(B, WM_USER + 5, 2, 0);
  PostMessage(A, WM_USER + 5, 3, 0);
  std::thread Sender([&] { EXPECT_EQ(SendMessage(A, WM_USER + 9, 21, 0), 42); });
  TozrMessage M;
  // Takes the message posted last: the first is for A but below the range, the second is in the
  // range but for B.
  ASSERT_TRUE(GetMessageFiltered(M, A, WM_USER + 4, WM_USER + 6, 5000));
  EXPECT_EQ(M.Window, A);
  EXPECT_EQ(M.WParam, 3u);
  EXPECT_FALSE(GetMessageFiltered(M, A, WM_USER + 4, WM_USER + 6, 0)) << "nothing else matches";
  // The sender is answered while the filter waits for a message that never comes.
  EXPECT_FALSE(GetMessageFiltered(M, A, WM_USER + 100, WM_USER + 100, 200));
  Sender.join();
  ASSERT_EQ(LA.Received.size(), 1u);
  EXPECT_EQ(LA.Received[0].Msg, WM_USER + 9);
  ASSERT_TRUE(GetMessageFiltered(M, NullWindow, WM_USER + 5, WM_USER + 5, 0));
  EXPECT_EQ(M.Window, B) << "any window of the thread";
  // Only the first post is left; taking the two others from behind it has not disturbed it.
  ASSERT_TRUE(GetNextMessage(M, 0));
  EXPECT_EQ(M.WParam, 1u) << "the rest stays queued in order";
  EXPECT_FALSE(GetNextMessage(M, 0));
  SetTimer(A, 7, 1);
  ASSERT_TRUE(GetMessageFiltered(M, A, WM_TIMER, WM_TIMER, 5000));
  EXPECT_EQ(M.WParam, 7u);
  DestroyWindow(A);
  DestroyWindow(B);
}

TEST(Windows, WaitForMessagesOrEvent) {
  Log L;
  HWND W = MakeWindow(L);
  TozrEvent E;
  EXPECT_EQ(WaitForMessagesOrEvent(E, 20), wrTimeout);
  PostMessage(W, WM_USER, 0, 0);
  EXPECT_EQ(WaitForMessagesOrEvent(E, 5000), wrMessage);
  E.Set();
  EXPECT_EQ(WaitForMessagesOrEvent(E, 5000), wrEvent) << "the event is checked first";
  E.Reset();
  // The posted message is still queued, since the waits only report it. Left there, it would end
  // the next wait with wrMessage before the event is set.
  ProcessMessages();
  std::thread Setter([&] { E.Set(); });
  EXPECT_EQ(WaitForMessagesOrEvent(E, 5000), wrEvent);
  Setter.join();
  E.Reset();
  std::thread Poster([&] { PostMessage(W, WM_USER, 0, 0); });
  EXPECT_EQ(WaitForMessagesOrEvent(E, 5000), wrMessage);
  Poster.join();
  ProcessMessages();
  DestroyWindow(W);
}

TEST(Windows, WaitServingSendsAnswersSendsUntilTheEvent) {
  Log L;
  HWND W = MakeWindow(L);
  TozrEvent Done;
  // Queued before the wait starts, yet it must not be delivered during it: only sends are served.
  PostMessage(W, WM_USER + 1, 0, 0);
  std::thread Worker([&] {
    EXPECT_EQ(SendMessage(W, WM_USER + 2, 5, 0), 10);
    Done.Set();
  });
  EXPECT_TRUE(WaitServingSends(Done, 10000));
  Worker.join();
  ASSERT_EQ(L.Received.size(), 1u) << "posted messages wait for the loop";
  EXPECT_EQ(L.Received[0].Msg, WM_USER + 2);
  TozrEvent Never;
  EXPECT_FALSE(WaitServingSends(Never, 20));
  ProcessMessages();
  // The posted message, first in time, is delivered second, once the loop runs.
  EXPECT_EQ(L.Received.size(), 2u);
  DestroyWindow(W);
}

// Set by a thread-local object's destructor: the last thing a thread does.
std::atomic<int> gTornDown{0};
struct TTornDown {
  ~TTornDown() { ++gTornDown; }
};

TEST(Windows, CountedThreadsAreWaitedForWhileTheirSendsAreServedAndJoined) {
  Log L;
  HWND W = MakeWindow(L);
  TozrCountedThreads Threads;
  // Counts from zero again when the tests are repeated in one process.
  gTornDown = 0;
  for (int I = 0; I < 3; ++I)
    ASSERT_TRUE(Threads.Start([W, I] {
      // Built when the thread passes this line and destroyed as the thread exits, after the
      // function has returned. A wait that ended with the function could return before the count
      // is complete.
      thread_local TTornDown Mark;
      (void)Mark;
      EXPECT_EQ(SendMessage(W, WM_USER + 2, I, 0), 2 * I);
    }));
  // The workers' sends can only be answered by this thread, so the wait must serve them; a plain
  // join would hang.
  Threads.WaitAll();
  EXPECT_EQ(L.Received.size(), 3u);
  EXPECT_EQ(gTornDown, 3) << "the threads' own teardown has run when the wait returns";
  // A second round after the wait works the same.
  ASSERT_TRUE(Threads.Start([W] { SendMessage(W, WM_USER + 3, 0, 0); }));
  Threads.WaitAll();
  EXPECT_EQ(L.Received.size(), 4u);
  DestroyWindow(W);
}
