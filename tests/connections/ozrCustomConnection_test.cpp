// The connection base: the received-data path, the notification window, the
// worker with its stop event, and the Buffers property.
#include "ozrCustomConnection.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ozrConnectionTestSupport.h"

using namespace ozr;
using ozr::test::FakeConnection;

namespace {

struct Delivery {
  std::vector<std::string> Blocks;
  void Attach(FakeConnection& C) {
    C.OnData = [this, &C](TozrCustomConnection* Sender, const uint8_t* Buffer, uint32_t Size) {
      EXPECT_EQ(Sender, &C);
      Blocks.emplace_back(reinterpret_cast<const char*>(Buffer), Size);
    };
  }
};

void Append(FakeConnection& C, const std::string& S) { C.AppendReceived(S.data(), static_cast<uint32_t>(S.size())); }

TEST(CustomConnection, SeveralAppendsAreDeliveredByTheFirstMessage) {
  FakeConnection C;
  C.Connected = true;
  Delivery D;
  D.Attach(C);
  ASSERT_EQ(C.CreateNotifyWindow(), 0);
  for (const char* Part : {"ab", "c", "def"}) {
    Append(C, Part);
    PostMessage(C.Window(), WM_OZR_DATA, 0, 0);
  }
  ProcessMessages();
  EXPECT_EQ(D.Blocks, std::vector<std::string>{"abcdef"});
  C.DestroyNotifyWindow();
  EXPECT_EQ(C.Window(), NullWindow);
}

TEST(CustomConnection, BytesAreDroppedWhileNotConnected) {
  FakeConnection C;
  Append(C, "early");
  C.Connected = true;
  C.AppendReceived(nullptr, 4);
  C.AppendReceived("x", 0);
  Append(C, "late");
  EXPECT_EQ(C.ExtractReceived(), std::vector<uint8_t>({'l', 'a', 't', 'e'}));
  EXPECT_TRUE(C.ExtractReceived().empty());
}

TEST(CustomConnection, ExtractWhileNotConnectedKeepsTheBytes) {
  FakeConnection C;
  C.Connected = true;
  Append(C, "kept");
  C.Connected = false;
  EXPECT_TRUE(C.ExtractReceived().empty());
  C.Connected = true;
  EXPECT_EQ(C.ExtractReceived().size(), 4u);
}

TEST(CustomConnection, ProcessDataConsumesOrPassesOn) {
  FakeConnection C;
  C.Connected = true;
  Delivery D;
  D.Attach(C);
  std::string Seen;
  C.Process = [&](const uint8_t* B, uint32_t N) {
    Seen.append(reinterpret_cast<const char*>(B), N);
    return true;
  };
  Append(C, "packet");
  C.DeliverReceived();
  EXPECT_EQ(Seen, "packet");
  EXPECT_TRUE(D.Blocks.empty());

  C.Process = nullptr;  // the base hook answers false
  Append(C, "data");
  C.DeliverReceived();
  EXPECT_EQ(D.Blocks, std::vector<std::string>{"data"});

  C.OnData = nullptr;  // no handler: the bytes are simply discarded
  Append(C, "lost");
  C.DeliverReceived();
  EXPECT_TRUE(C.ExtractReceived().empty());
}

// State of the handler below, outside it: it replaces itself, so it must not read its own
// captures afterwards.
std::weak_ptr<int> gHandlerToken;
bool gHandlerAliveAfterReplacing = false;

TEST(CustomConnection, AnOnDataHandlerMayReplaceItself) {
  FakeConnection C;
  C.Connected = true;
  auto Token = std::make_shared<int>(0);
  gHandlerToken = Token;
  C.OnData = [&C, Token = std::move(Token)](TozrCustomConnection*, const uint8_t*, uint32_t) {
    C.OnData = nullptr;
    // The running handler (and what it holds) lives until it returns.
    gHandlerAliveAfterReplacing = !gHandlerToken.expired();
  };
  Append(C, "once");
  C.DeliverReceived();
  EXPECT_TRUE(gHandlerAliveAfterReplacing);
  EXPECT_TRUE(gHandlerToken.expired());
}

TEST(CustomConnection, ClearAndDestroyDiscardHeldBytes) {
  auto C = std::make_unique<FakeConnection>();
  C->Connected = true;
  Append(*C, "gone");
  C->ClearReceived();
  EXPECT_TRUE(C->ExtractReceived().empty());
  Append(*C, std::string(100000, 'x'));
  C.reset();  // the sanitizer build reports a leak if the block survives
}

// A worker appends a numbered stream in small pieces while the owning thread
// delivers: every byte arrives, in order, none twice.
TEST(CustomConnection, WorkerAppendsArriveInOrder) {
  FakeConnection C;
  C.Connected = true;
  ASSERT_EQ(C.CreateNotifyWindow(), 0);
  constexpr uint32_t kTotal = 200000;
  std::string Got;
  int Deliveries = 0;
  C.OnData = [&](TozrCustomConnection*, const uint8_t* B, uint32_t N) {
    Got.append(reinterpret_cast<const char*>(B), N);
    ++Deliveries;
  };
  const HWND W = C.Window();
  ASSERT_EQ(C.StartWorker([&C, W] {
              uint8_t Piece[7];
              for (uint32_t Sent = 0; Sent < kTotal;) {
                uint32_t N = std::min<uint32_t>(sizeof Piece, kTotal - Sent);
                for (uint32_t I = 0; I < N; ++I) Piece[I] = static_cast<uint8_t>((Sent + I) % 251);
                C.AppendReceived(Piece, N);
                PostMessage(W, WM_OZR_DATA, 0, 0);
                Sent += N;
              }
            }),
            0);
  EXPECT_TRUE(RunMessagesUntil([&] { return Got.size() >= kTotal; }, 20000));
  C.StopWorker();
  ProcessMessages();
  ASSERT_EQ(Got.size(), kTotal);
  for (uint32_t I = 0; I < kTotal; ++I)
    if (static_cast<uint8_t>(Got[I]) != I % 251) FAIL() << "byte " << I << " out of order";
  EXPECT_GE(Deliveries, 1);
  C.DestroyNotifyWindow();
}

TEST(CustomConnection, StopWorkerSignalsThePollableStopEvent) {
  FakeConnection C;
  std::atomic<bool> SawStop{false};
  ASSERT_EQ(C.StartWorker([&] {
              pollfd P{C.StopEvent()->Descriptor(), POLLIN, 0};
              while (poll(&P, 1, -1) < 0) {
              }
              SawStop = C.StopEvent()->IsSet();
            }),
            0);
  ASSERT_NE(C.StopEvent(), nullptr);
  C.StopWorker();
  EXPECT_TRUE(SawStop);
  EXPECT_EQ(C.StopEvent(), nullptr);
  C.StopWorker();  // without a worker: nothing
}

// A worker inside a send to its owner (a PIN request, say) while the owner
// stops it: the owner keeps answering sends until the worker ends. Both
// orders: the send waits before the owner starts waiting, and the send comes
// while the owner already waits.
TEST(CustomConnection, StopWorkerServesTheWorkersSends) {
  for (bool SendFirst : {true, false}) {
    SCOPED_TRACE(SendFirst ? "send waits first" : "owner waits first");
    FakeConnection C;
    ASSERT_EQ(C.CreateNotifyWindow(), 0);
    std::atomic<int> Handled{0};
    C.OnMessage = [&](UINT Msg, WPARAM, LPARAM) {
      if (Msg == WM_OZR_PIN_REQUEST) ++Handled;
    };
    TozrEvent Go;
    std::atomic<bool> Sending{false};
    std::atomic<LRESULT> Answer{-1};
    const HWND Target = C.Window();
    ASSERT_EQ(C.StartWorker([&] {
                if (!SendFirst) Go.WaitFor();
                Sending = true;
                Answer = SendMessage(Target, WM_OZR_PIN_REQUEST, 0, 0);
                C.StopEvent()->WaitFor();
              }),
              0);
    // A hang here is the fault itself: the watchdog names it.
    std::atomic<bool> Stopped{false};
    std::thread Watchdog([&] {
      for (int I = 0; I < 1000 && !Stopped; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!Stopped) {
        std::fprintf(stderr, "StopWorker deadlocked with its worker's send\n");
        std::abort();
      }
    });
    if (SendFirst) {
      while (!Sending) std::this_thread::yield();
    } else {
      Go.Set();
    }
    C.StopWorker();
    Stopped = true;
    Watchdog.join();
    EXPECT_EQ(Handled, 1);
    EXPECT_EQ(Answer, 0);
    C.DestroyNotifyWindow();
  }
}

// A second worker must not replace one still running (std::thread would end
// the process); the first keeps its stop event and stops as usual.
TEST(CustomConnection, SecondStartWorkerIsRefusedWhileOneRuns) {
  FakeConnection C;
  std::atomic<int> Runs{0};
  ASSERT_EQ(C.StartWorker([&] {
              ++Runs;
              C.StopEvent()->WaitFor();
            }),
            0);
  const TozrEvent* First = C.StopEvent();
  EXPECT_EQ(C.StartWorker([&] { ++Runs; }), OZR_ERROR_RESOURCES);
  EXPECT_EQ(C.StopEvent(), First);
  C.StopWorker();
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(C.StartWorker([&] { ++Runs; }), 0) << "after a stop a new worker may start";
  C.StopWorker();
  EXPECT_EQ(Runs, 2);
}

TEST(CustomConnection, LateMessagesDoNotReachAClosedConnection) {
  FakeConnection C;
  C.Connected = true;
  Delivery D;
  D.Attach(C);
  ASSERT_EQ(C.CreateNotifyWindow(), 0);
  Append(C, "x");
  PostMessage(C.Window(), WM_OZR_DATA, 0, 0);
  C.DestroyNotifyWindow();
  ProcessMessages();
  EXPECT_TRUE(D.Blocks.empty());
}

TEST(CustomConnection, BuffersPropertyCopies) {
  FakeConnection C, Other;
  Other.Buffers()->SetReadBuffer(10);
  Other.Buffers()->SetWriteBuffer(20);
  C.SetBuffers(Other.Buffers());
  EXPECT_EQ(C.Buffers()->ReadBuffer(), 10u);
  EXPECT_EQ(C.Buffers()->WriteBuffer(), 20u);
  EXPECT_NE(C.Buffers(), Other.Buffers());

  C.Idle = false;
  EXPECT_NO_THROW(C.SetBuffers(C.Buffers()));
  EXPECT_THROW(C.SetBuffers(Other.Buffers()), ozrEConnectionActive);
  EXPECT_THROW(C.SetBuffers(nullptr), ozrEConnectionActive);
  C.Idle = true;
  try {
    C.SetBuffers(nullptr);
    FAIL();
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "Buffers object is not valid.");
  }
}

}  // namespace
