// Message-only windows and per-thread queues on Linux.
//
// Each thread that uses windows gets a queue: posted messages, sends waiting
// to be handled, and timers, guarded by one mutex. Standalone loops wait on
// the queue's condition variable; embedding loops poll an epoll descriptor
// that holds an eventfd (set while messages wait) and a timerfd (armed at the
// earliest timer).
#include "ozrWindows.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ozrWaits.h"

namespace ozr {

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

struct SendRecord {
  TozrMessage Message;
  LRESULT Result = 0;
  bool Done = false;  // guarded by Sender->Mutex
  std::shared_ptr<ThreadQueue> Sender;
};

struct Timer {
  HWND Window;
  uintptr_t Id;
  Clock::duration Interval;
  Clock::time_point Due;
};

struct ThreadQueue {
  std::mutex Mutex;
  std::condition_variable Wake;
  std::deque<TozrMessage> Posted;
  std::deque<std::shared_ptr<SendRecord>> Sent;
  std::vector<Timer> Timers;
  bool Quit = false;
  bool Alive = true;
  bool Signalled = false;  // the eventfd counter is nonzero
  int EpollFd = -1;
  int EventFd = -1;
  int TimerFd = -1;
  // Readable once a message is sent to this thread; WaitServingSends polls it
  // beside the awaited event (EventFd would also wake it for posts it leaves alone).
  int SentFd = -1;

  ThreadQueue() {
    EventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    SentFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    TimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    EpollFd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event Ev{};
    Ev.events = EPOLLIN;
    Ev.data.fd = EventFd;
    epoll_ctl(EpollFd, EPOLL_CTL_ADD, EventFd, &Ev);
    Ev.data.fd = TimerFd;
    epoll_ctl(EpollFd, EPOLL_CTL_ADD, TimerFd, &Ev);
  }

  ~ThreadQueue() {
    if (EpollFd >= 0) close(EpollFd);
    if (EventFd >= 0) close(EventFd);
    if (TimerFd >= 0) close(TimerFd);
    if (SentFd >= 0) close(SentFd);
  }

  // The following helpers are called with Mutex held.

  void Notify() {
    if (!Signalled) {
      uint64_t One = 1;
      (void)!write(EventFd, &One, sizeof One);
      Signalled = true;
    }
    Wake.notify_all();
  }

  void ClearSignalIfIdle() {
    if (Signalled && Posted.empty() && Sent.empty() && !Quit) {
      uint64_t Value;
      (void)!read(EventFd, &Value, sizeof Value);
      Signalled = false;
    }
  }

  Timer* EarliestTimer() {
    Timer* Best = nullptr;
    for (auto& T : Timers)
      if (!Best || T.Due < Best->Due) Best = &T;
    return Best;
  }

  void RearmTimerFd() {
    uint64_t Expirations;
    (void)!read(TimerFd, &Expirations, sizeof Expirations);
    itimerspec Spec{};
    if (Timer* T = EarliestTimer()) {
      auto Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(T->Due.time_since_epoch()).count();
      if (Ns <= 0) Ns = 1;
      Spec.it_value.tv_sec = Ns / 1000000000;
      Spec.it_value.tv_nsec = Ns % 1000000000;
    }
    // steady_clock is CLOCK_MONOTONIC on Linux, so its epoch matches.
    timerfd_settime(TimerFd, TFD_TIMER_ABSTIME, &Spec, nullptr);
  }
};

struct WindowRecord {
  std::shared_ptr<ThreadQueue> Queue;
  std::atomic<void*> UserData{nullptr};
  std::atomic<TozrWndProc> Proc{nullptr};
  bool Destroyed = false;  // guarded by Queue->Mutex
};

std::mutex gWindowsMutex;
std::unordered_map<HWND, std::shared_ptr<WindowRecord>> gWindows;
std::atomic<HWND> gNextWindow{1};

std::shared_ptr<WindowRecord> FindWindow(HWND Window) {
  std::lock_guard Lock(gWindowsMutex);
  auto It = gWindows.find(Window);
  return It == gWindows.end() ? nullptr : It->second;
}

void Complete(const std::shared_ptr<SendRecord>& Record, LRESULT Result) {
  auto& Sender = *Record->Sender;
  std::lock_guard Lock(Sender.Mutex);
  Record->Result = Result;
  Record->Done = true;
  Sender.Wake.notify_all();
}

// Ends a thread's queue with the thread: its windows disappear and senders
// waiting on it are released with 0.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> Queue = std::make_shared<ThreadQueue>();

  ~QueueHolder() {
    {
      std::lock_guard Lock(gWindowsMutex);
      for (auto It = gWindows.begin(); It != gWindows.end();)
        It = It->second->Queue == Queue ? gWindows.erase(It) : std::next(It);
    }
    std::deque<std::shared_ptr<SendRecord>> Pending;
    {
      std::lock_guard Lock(Queue->Mutex);
      Queue->Alive = false;
      Pending.swap(Queue->Sent);
      Queue->Posted.clear();
      Queue->Timers.clear();
    }
    for (auto& Record : Pending) Complete(Record, 0);
  }
};

thread_local QueueHolder tQueue;

ThreadQueue& CurrentQueue() { return *tQueue.Queue; }

LRESULT CallProc(const TozrMessage& M) {
  auto Record = FindWindow(M.Window);
  if (!Record || Record->Queue != tQueue.Queue) return 0;
  TozrWndProc Proc = Record->Proc.load();
  return Proc ? Proc(M.Window, M.Msg, M.WParam, M.LParam)
              : DefWindowProc(M.Window, M.Msg, M.WParam, M.LParam);
}

void HandleSent(const std::shared_ptr<SendRecord>& Record) {
  LRESULT Result = 0;
  try {
    Result = CallProc(Record->Message);
  } catch (...) {
    // The sender must not wait for ever; the exception goes on to the
    // loop's caller, whose handler shows it.
    Complete(Record, 0);
    throw;
  }
  Complete(Record, Result);
}

// Handles the first message waiting in Q.Sent. Lock holds Q.Mutex on entry
// and again on return; the handler runs without it.
void ServeFirstSend(ThreadQueue& Q, std::unique_lock<std::mutex>& Lock) {
  auto Record = std::move(Q.Sent.front());
  Q.Sent.pop_front();
  Q.ClearSignalIfIdle();
  Lock.unlock();
  HandleSent(Record);
  Lock.lock();
}

enum class Wait { Message, HandledSend, TimedOut, Quit };

// Takes the next thing from the calling thread's queue: a sent message is
// handled here; a posted message or due timer is returned for dispatch.
// Timers due after TimerHorizon are not taken. Blocks until Deadline.
Wait TakeNext(TozrMessage& Out, Clock::time_point Deadline, Clock::time_point TimerHorizon) {
  ThreadQueue& Q = CurrentQueue();
  std::unique_lock Lock(Q.Mutex);
  for (;;) {
    if (!Q.Sent.empty()) {
      ServeFirstSend(Q, Lock);
      return Wait::HandledSend;
    }
    if (Q.Quit) {
      Q.Quit = false;
      Q.ClearSignalIfIdle();
      return Wait::Quit;
    }
    if (!Q.Posted.empty()) {
      Out = Q.Posted.front();
      Q.Posted.pop_front();
      Q.ClearSignalIfIdle();
      return Wait::Message;
    }
    auto Now = Clock::now();
    Timer* T = Q.EarliestTimer();
    if (T && T->Due <= Now && T->Due <= TimerHorizon) {
      Out = TozrMessage{T->Window, WM_TIMER, T->Id, 0};
      T->Due = Now + T->Interval;
      Q.RearmTimerFd();
      return Wait::Message;
    }
    if (Now >= Deadline) return Wait::TimedOut;
    auto Until = Deadline;
    if (T && T->Due > Now && T->Due < Until) Until = T->Due;
    Q.Wake.wait_until(Lock, Until);
  }
}

Clock::time_point DeadlineAfter(int TimeoutMs) {
  return TimeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(TimeoutMs);
}

}  // namespace

HWND CreateMessageWindow() {
  auto Record = std::make_shared<WindowRecord>();
  Record->Queue = tQueue.Queue;
  if (Record->Queue->EpollFd < 0 || Record->Queue->EventFd < 0 || Record->Queue->TimerFd < 0 ||
      Record->Queue->SentFd < 0)
    return NullWindow;
  HWND Window = gNextWindow.fetch_add(1);
  std::lock_guard Lock(gWindowsMutex);
  gWindows.emplace(Window, std::move(Record));
  return Window;
}

void DestroyWindow(HWND Window) {
  std::shared_ptr<WindowRecord> Record;
  {
    std::lock_guard Lock(gWindowsMutex);
    auto It = gWindows.find(Window);
    if (It == gWindows.end()) return;
    Record = std::move(It->second);
    gWindows.erase(It);
  }
  // Posted messages for it are dropped when they come up; timers go now, and so do
  // pending sends, whose senders must not wait for an owner that may never loop again.
  // Destroyed stops a post, send or timer that found the window just before.
  std::deque<std::shared_ptr<SendRecord>> Released;
  {
    ThreadQueue& Q = *Record->Queue;
    std::lock_guard Lock(Q.Mutex);
    Record->Destroyed = true;
    auto& T = Q.Timers;
    T.erase(std::remove_if(T.begin(), T.end(), [&](const Timer& X) { return X.Window == Window; }), T.end());
    Q.RearmTimerFd();
    for (auto It = Q.Sent.begin(); It != Q.Sent.end();) {
      if ((*It)->Message.Window == Window) {
        Released.push_back(std::move(*It));
        It = Q.Sent.erase(It);
      } else {
        ++It;
      }
    }
    Q.ClearSignalIfIdle();
  }
  for (auto& R : Released) Complete(R, 0);
}

bool IsWindow(HWND Window) { return FindWindow(Window) != nullptr; }

void SetWindowUserData(HWND Window, void* Data) {
  if (auto Record = FindWindow(Window)) Record->UserData = Data;
}

void* GetWindowUserData(HWND Window) {
  auto Record = FindWindow(Window);
  return Record ? Record->UserData.load() : nullptr;
}

void SetWindowProc(HWND Window, TozrWndProc Proc) {
  if (auto Record = FindWindow(Window)) Record->Proc = Proc;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

bool PostMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto Record = FindWindow(Window);
  if (!Record) return false;
  ThreadQueue& Q = *Record->Queue;
  std::lock_guard Lock(Q.Mutex);
  if (!Q.Alive || Record->Destroyed) return false;
  Q.Posted.push_back(TozrMessage{Window, Msg, WParam, LParam});
  Q.Notify();
  return true;
}

LRESULT SendMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto Target = FindWindow(Window);
  if (!Target) return 0;
  TozrMessage M{Window, Msg, WParam, LParam};
  if (Target->Queue == tQueue.Queue) return CallProc(M);

  auto Record = std::make_shared<SendRecord>();
  Record->Message = M;
  Record->Sender = tQueue.Queue;
  {
    ThreadQueue& Q = *Target->Queue;
    std::lock_guard Lock(Q.Mutex);
    if (!Q.Alive || Target->Destroyed) return 0;
    Q.Sent.push_back(Record);
    Q.Notify();
    uint64_t One = 1;
    (void)!write(Q.SentFd, &One, sizeof One);
  }
  ThreadQueue& Me = CurrentQueue();
  std::unique_lock Lock(Me.Mutex);
  while (!Record->Done) {
    if (!Me.Sent.empty()) {
      ServeFirstSend(Me, Lock);
      continue;
    }
    Me.Wake.wait(Lock);
  }
  return Record->Result;
}

bool SetTimer(HWND Window, uintptr_t Id, uint32_t IntervalMs) {
  auto Record = FindWindow(Window);
  if (!Record) return false;
  ThreadQueue& Q = *Record->Queue;
  std::lock_guard Lock(Q.Mutex);
  if (!Q.Alive || Record->Destroyed) return false;
  auto Interval = std::chrono::milliseconds(std::max<uint32_t>(IntervalMs, 1));
  auto Due = Clock::now() + Interval;
  auto It = std::find_if(Q.Timers.begin(), Q.Timers.end(),
                         [&](const Timer& T) { return T.Window == Window && T.Id == Id; });
  if (It != Q.Timers.end()) {
    It->Interval = Interval;
    It->Due = Due;
  } else {
    Q.Timers.push_back(Timer{Window, Id, Interval, Due});
  }
  Q.RearmTimerFd();
  Q.Wake.notify_all();
  return true;
}

bool KillTimer(HWND Window, uintptr_t Id) {
  auto Record = FindWindow(Window);
  if (!Record) return false;
  ThreadQueue& Q = *Record->Queue;
  std::lock_guard Lock(Q.Mutex);
  auto It = std::find_if(Q.Timers.begin(), Q.Timers.end(),
                         [&](const Timer& T) { return T.Window == Window && T.Id == Id; });
  if (It == Q.Timers.end()) return false;
  Q.Timers.erase(It);
  Q.RearmTimerFd();
  return true;
}

int ProcessMessages() {
  // Timers fire at most once per call, so a short interval cannot keep it busy.
  auto Horizon = Clock::now();
  int Count = 0;
  for (;;) {
    TozrMessage M;
    Wait W = TakeNext(M, Clock::time_point::min(), Horizon);
    if (W == Wait::Message) {
      DispatchMessage(M);
    } else if (W != Wait::HandledSend) {
      break;
    }
    ++Count;
  }
  return Count;
}

bool GetNextMessage(TozrMessage& Message, int TimeoutMs) {
  auto Deadline = DeadlineAfter(TimeoutMs);
  for (;;) {
    switch (TakeNext(Message, Deadline, Clock::time_point::max())) {
      case Wait::Message: return true;
      case Wait::HandledSend: continue;
      case Wait::TimedOut:
      case Wait::Quit: return false;
    }
  }
}

LRESULT DispatchMessage(const TozrMessage& Message) { return CallProc(Message); }

bool RunMessagesUntil(const std::function<bool()>& Done, int TimeoutMs) {
  auto Deadline = DeadlineAfter(TimeoutMs);
  while (!Done()) {
    TozrMessage M;
    Wait W = TakeNext(M, Deadline, Clock::time_point::max());
    if (W == Wait::Message) DispatchMessage(M);
    if (W == Wait::TimedOut || W == Wait::Quit) return Done();
  }
  return true;
}

void QuitThreadLoop(HWND Window) {
  auto Record = FindWindow(Window);
  if (!Record) return;
  ThreadQueue& Q = *Record->Queue;
  std::lock_guard Lock(Q.Mutex);
  Q.Quit = true;
  Q.Notify();
}

int MessageQueueDescriptor() { return CurrentQueue().EpollFd; }

// ---- Waits that serve sends (ozrWaits.h) ----

namespace {

// Handles one message sent to this thread if any waits; true when it did.
bool ServeOneSend(ThreadQueue& Q) {
  std::unique_lock Lock(Q.Mutex);
  if (Q.Sent.empty()) return false;
  ServeFirstSend(Q, Lock);
  return true;
}

int MsUntil(Clock::time_point Deadline) {
  if (Deadline == Clock::time_point::max()) return -1;
  auto Ms = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now()).count();
  return Ms < 0 ? 0 : static_cast<int>(std::min<int64_t>(Ms, INT32_MAX));
}

}  // namespace

bool WaitServingSends(const TozrEvent& Event, int TimeoutMs) { return WaitServingSends(Event, nullptr, TimeoutMs); }

bool WaitServingSends(const TozrEvent& Event, const TozrEvent* Other, int TimeoutMs) {
  ThreadQueue& Q = CurrentQueue();
  const auto Deadline = DeadlineAfter(TimeoutMs);
  auto AnySet = [&] { return Event.IsSet() || (Other && Other->IsSet()); };
  for (;;) {
    while (ServeOneSend(Q)) {
    }
    if (AnySet()) return true;
    {
      // Cleared under the queue's lock: a send queued after this wakes the poll.
      std::lock_guard Lock(Q.Mutex);
      if (!Q.Sent.empty()) continue;
      uint64_t Value;
      (void)!read(Q.SentFd, &Value, sizeof Value);
    }
    const int Ms = MsUntil(Deadline);
    if (Ms == 0) return AnySet();
    pollfd Fds[3] = {{Q.SentFd, POLLIN, 0}, {Event.Descriptor(), POLLIN, 0}, {Other ? Other->Descriptor() : -1, POLLIN, 0}};
    if (poll(Fds, Other ? 3 : 2, Ms) < 0 && errno != EINTR) {
      if (Other) return AnySet();
      return Event.WaitFor(Ms);
    }
  }
}

TozrWaitResult WaitForMessagesOrEvent(const TozrEvent& Event, int TimeoutMs) {
  ThreadQueue& Q = CurrentQueue();
  const auto Deadline = DeadlineAfter(TimeoutMs);
  for (;;) {
    if (Event.IsSet()) return wrEvent;
    {
      std::lock_guard Lock(Q.Mutex);
      Timer* T = Q.EarliestTimer();
      if (!Q.Posted.empty() || !Q.Sent.empty() || Q.Quit || (T && T->Due <= Clock::now())) return wrMessage;
    }
    const int Ms = MsUntil(Deadline);
    if (Ms == 0) return wrTimeout;
    // The queue's descriptor polls readable on a post, a send or a due timer.
    pollfd Fds[2] = {{Event.Descriptor(), POLLIN, 0}, {Q.EpollFd, POLLIN, 0}};
    if (poll(Fds, 2, Ms) < 0 && errno != EINTR) return Event.WaitFor(Ms) ? wrEvent : wrTimeout;
  }
}

bool GetMessageFiltered(TozrMessage& Message, HWND Window, UINT First, UINT Last, int TimeoutMs) {
  ThreadQueue& Q = CurrentQueue();
  const auto Deadline = DeadlineAfter(TimeoutMs);
  auto Matches = [&](HWND W, UINT Msg) { return (Window == NullWindow || W == Window) && Msg >= First && Msg <= Last; };
  std::unique_lock Lock(Q.Mutex);
  for (;;) {
    if (!Q.Sent.empty()) {
      ServeFirstSend(Q, Lock);
      continue;
    }
    auto It = std::find_if(Q.Posted.begin(), Q.Posted.end(),
                           [&](const TozrMessage& M) { return Matches(M.Window, M.Msg); });
    if (It != Q.Posted.end()) {
      Message = *It;
      Q.Posted.erase(It);
      Q.ClearSignalIfIdle();
      return true;
    }
    const auto Now = Clock::now();
    Timer* Next = nullptr;  // the earliest timer this filter takes
    for (auto& T : Q.Timers)
      if (Matches(T.Window, WM_TIMER) && (!Next || T.Due < Next->Due)) Next = &T;
    if (Next && Next->Due <= Now) {
      Message = TozrMessage{Next->Window, WM_TIMER, Next->Id, 0};
      Next->Due = Now + Next->Interval;
      Q.RearmTimerFd();
      return true;
    }
    if (Now >= Deadline) return false;
    auto Until = Deadline;
    if (Next && Next->Due < Until) Until = Next->Due;
    Q.Wake.wait_until(Lock, Until);
  }
}

}  // namespace ozr
