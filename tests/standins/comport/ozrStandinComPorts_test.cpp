#include "ozrStandinComPorts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ozrPhoneTestClient.h"
#include "ozrTestFiles.h"
#include "ozrTestResources.h"
#include "ozrTestWorld.h"
#include "ozrVirtualPorts.h"

using namespace ozr;
using namespace ozr::phonetest;
using namespace ozr::standin;

namespace {

const std::string Pocket = "(00:1A:7D:DA:71:13)";
const TozrWorldAddress PocketAddress = *ParseWorldAddress(Pocket);

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tree.Write(Tree.Root() / "hello.txt", "hello");
    test::LoadTestWorld(R"J({"radios": [{"stack": "bluesoleil", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [{"address": "(00:1A:7D:DA:71:13)", "services": [
        {"uuid": "1101", "name": "Serial", "channel": 3, "serve": {"folder": "root"}},
        {"uuid": "1105", "channel": 9}]}]})J",
                        Tree.Base);
  }
  void TearDown() override { test::ClearTestWorld(); }

  TozrWorldLinkResult Open(uint8_t Channel, uint32_t& Handle, uint32_t& Port) {
    return Ports.Open(
        [&](int FarEnd) { return TozrWorld::Instance().OpenLink("bluesoleil", PocketAddress, Channel, {}, FarEnd); },
        [this](uint32_t H) {
          std::lock_guard Guard(Lock);
          // The port has left the table before the stack hears of the loss.
          LostWhileListed = LostWhileListed || Ports.ComPort(H) != 0;
          Lost.push_back(H);
          Changed.notify_all();
        },
        Handle, Port);
  }
  bool WaitLost(size_t Count) {
    std::unique_lock Guard(Lock);
    return Changed.wait_for(Guard, std::chrono::seconds(5), [&] { return Lost.size() >= Count; });
  }

  TTempTree Tree;
  TozrStandinComPorts Ports;
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<uint32_t> Lost;
  bool LostWhileListed = false;
};

// Opens the COM port's device as the serial transport does.
int OpenSlave(uint32_t Port) {
  std::string Device;
  if (!FindVirtualComPort(Port, Device)) return -1;
  return ::open(Device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// One OBEX response read from the terminal; Code 0 when it hung up or nothing came.
TResponse ReadResponse(int Fd, bool IsConnect, int TimeoutMs = 5000) {
  TozrBytes In;
  while (In.size() < 3 || In.size() < size_t(In[1] << 8 | In[2])) {
    pollfd P{Fd, POLLIN, 0};
    if (::poll(&P, 1, TimeoutMs) != 1) return {};
    uint8_t Buf[4096];
    ssize_t N = ::read(Fd, Buf, sizeof Buf);
    if (N <= 0) return {};
    In.insert(In.end(), Buf, Buf + N);
  }
  return ParseResponses(In, IsConnect).at(0);
}

bool Send(int Fd, const TozrBytes& Bytes) { return ::write(Fd, Bytes.data(), Bytes.size()) == ssize_t(Bytes.size()); }

// True once the terminal reads a hang-up (end of file or EIO).
bool HungUp(int Fd) {
  pollfd P{Fd, POLLIN, 0};
  char C;
  return ::poll(&P, 1, 5000) == 1 && ::read(Fd, &C, 1) <= 0;
}

}  // namespace

TEST_F(ComPortTest, CarriesTheLinkBothWaysAndCloseWithdrawsWithoutALoss) {
  uint32_t Handle = 0, Port = 0;
  ASSERT_EQ(Open(3, Handle, Port), TozrWorldLinkResult::lrOpen);
  EXPECT_NE(Handle, 0u);
  EXPECT_GE(Port, kFirstVirtualComPort);
  EXPECT_EQ(Ports.ComPort(Handle), Port);
  int Fd = OpenSlave(Port);
  ASSERT_GE(Fd, 0);
  ASSERT_TRUE(Send(Fd, ConnectRequest()));
  EXPECT_EQ(ReadResponse(Fd, true).Code, OBEX_RSP_SUCCESS);
  // The serial transport may close and open the port again; the relay goes on.
  ::close(Fd);
  Fd = OpenSlave(Port);
  ASSERT_TRUE(Send(Fd, GetRequest("hello.txt")));
  TResponse R = ReadResponse(Fd, false);
  EXPECT_EQ(R.Code, OBEX_RSP_SUCCESS);
  EXPECT_EQ(std::string(R.Headers[OBEX_HDR_END_OF_BODY].begin(), R.Headers[OBEX_HDR_END_OF_BODY].end()), "hello");

  EXPECT_TRUE(Ports.Close(Handle));
  std::string Device;
  EXPECT_FALSE(FindVirtualComPort(Port, Device));
  EXPECT_TRUE(HungUp(Fd));
  EXPECT_TRUE(TozrWorld::Instance().WaitLinkCount(Pocket, 0, std::chrono::seconds(5)));
  EXPECT_FALSE(Ports.Close(Handle)) << "closed once";
  EXPECT_TRUE(Lost.empty()) << "a close by the stack is no loss";
  ::close(Fd);
}

TEST_F(ComPortTest, ALinkThatEndsWithdrawsThePortThenReportsTheLossOnce) {
  uint32_t Handle = 0, Port = 0;
  ASSERT_EQ(Open(3, Handle, Port), TozrWorldLinkResult::lrOpen);
  int Fd = OpenSlave(Port);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(TozrWorld::Instance().DropLinks(Pocket), 1);
  ASSERT_TRUE(WaitLost(1));
  {
    std::lock_guard Guard(Lock);
    EXPECT_EQ(Lost, std::vector<uint32_t>{Handle});
    EXPECT_FALSE(LostWhileListed);
  }
  std::string Device;
  EXPECT_FALSE(FindVirtualComPort(Port, Device));
  EXPECT_EQ(Ports.ComPort(Handle), 0u);
  // The port stays up until the stack closes it: writes go nowhere, nothing arrives.
  EXPECT_TRUE(Send(Fd, ConnectRequest()));
  EXPECT_EQ(ReadResponse(Fd, true, 200).Code, 0);
  // A new port may take the number again; the lost one's handle still closes only itself.
  uint32_t Handle2 = 0, Port2 = 0;
  ASSERT_EQ(Open(3, Handle2, Port2), TozrWorldLinkResult::lrOpen);
  EXPECT_NE(Handle2, Handle);
  EXPECT_TRUE(Ports.Close(Handle));
  EXPECT_TRUE(HungUp(Fd));
  EXPECT_EQ(Ports.ComPort(Handle2), Port2);
  EXPECT_TRUE(FindVirtualComPort(Port2, Device));
  EXPECT_TRUE(Ports.Close(Handle2));
  EXPECT_EQ(Lost.size(), 1u);
  ::close(Fd);
}

TEST_F(ComPortTest, ALinkThatDoesNotOpenLeavesNothing) {
  auto Before = test::ProcessResources();
  struct {
    uint8_t Channel;
    TozrWorldLinkResult Result;
  } Rows[] = {{9, TozrWorldLinkResult::lrRefused}, {20, TozrWorldLinkResult::lrNoService}};
  for (const auto& Row : Rows) {
    uint32_t Handle = 7, Port = 7;
    EXPECT_EQ(Open(Row.Channel, Handle, Port), Row.Result);
    EXPECT_EQ(Handle, 0u);
    EXPECT_EQ(Port, 0u);
  }
  EXPECT_EQ(Ports.Count(), 0u);
  EXPECT_EQ(test::ProcessResources(), Before);
}

// Opens and closes, lost links among them (one closed from its own loss report),
// leave descriptors, threads and pseudo-terminals where they were.
TEST_F(ComPortTest, CyclesLeaveNothingBehind) {
  auto Before = test::ProcessResources();
  size_t LostSoFar = 0;
  for (int I = 0; I < 30; ++I) {
    uint32_t Handle = 0, Port = 0;
    ASSERT_EQ(Open(3, Handle, Port), TozrWorldLinkResult::lrOpen);
    int Fd = OpenSlave(Port);
    ASSERT_GE(Fd, 0);
    if (I % 3 == 1) {
      TozrWorld::Instance().DropLinks(Pocket);
      ASSERT_TRUE(WaitLost(++LostSoFar));
    }
    ::close(Fd);
    EXPECT_TRUE(Ports.Close(Handle));
  }
  // Close from inside the loss report itself.
  {
    TozrStandinComPorts Own;
    std::promise<void> Closed;
    uint32_t Handle = 0, Port = 0;
    ASSERT_EQ(Own.Open([&](int FarEnd) {
                return TozrWorld::Instance().OpenLink("bluesoleil", PocketAddress, 3, {}, FarEnd);
              },
                       [&](uint32_t H) {
                         EXPECT_TRUE(Own.Close(H));
                         Closed.set_value();
                       },
                       Handle, Port),
              TozrWorldLinkResult::lrOpen);
    TozrWorld::Instance().DropLinks(Pocket);
    ASSERT_EQ(Closed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(Own.Count(), 0u);
  }
  EXPECT_TRUE(TozrWorld::Instance().WaitLinkCount(Pocket, 0, std::chrono::seconds(5)));
  test::ClearTestWorld();  // the world lets go of the links that ended
  // The detached relay of the self-closed port ends right after its report.
  for (int Wait = 0; Wait < 500 && test::ProcessResources() != Before; ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::ProcessResources(), Before);
}

// A stack that numbers its ports creates one first and links it later; what
// was written before the link goes out once it runs.
TEST_F(ComPortTest, APortCreatedUnderItsNumberIsLinkedLater) {
  uint32_t Handle = 0, Taken = 0;
  ASSERT_TRUE(Ports.Create(7, Handle));
  EXPECT_FALSE(Ports.Create(7, Taken)) << "COM7 is taken";
  EXPECT_FALSE(Ports.Create(0, Taken));
  int Fd = OpenSlave(7);
  ASSERT_GE(Fd, 0);
  ASSERT_TRUE(Send(Fd, ConnectRequest()));
  auto Link = [&](uint8_t Channel) {
    return [Channel](int FarEnd) {
      return TozrWorld::Instance().OpenLink("bluesoleil", PocketAddress, Channel, {}, FarEnd);
    };
  };
  EXPECT_EQ(Ports.Attach(Handle, Link(9), nullptr), TozrWorldLinkResult::lrRefused);
  EXPECT_EQ(Ports.ComPort(Handle), 7u) << "a refused link leaves the port";
  EXPECT_EQ(Ports.Attach(Handle, Link(3), nullptr), TozrWorldLinkResult::lrOpen);
  EXPECT_EQ(Ports.Attach(Handle, Link(3), nullptr), TozrWorldLinkResult::lrFailed) << "linked once";
  EXPECT_EQ(ReadResponse(Fd, true).Code, OBEX_RSP_SUCCESS);
  EXPECT_TRUE(Ports.Close(Handle));
  std::string Device;
  EXPECT_FALSE(FindVirtualComPort(7, Device));
  ::close(Fd);
  EXPECT_TRUE(Ports.Create(7, Handle)) << "free again";
  EXPECT_TRUE(Ports.Close(Handle));
}
