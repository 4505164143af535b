// The phone server over real byte streams: socket pairs, a pseudo-terminal, TCP, and
// the telvora-phone executable itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>

#include <algorithm>
#include <sstream>
#include <mutex>
#include <thread>

#include "ozrPhoneServer.h"
#include "ozrPhoneTestClient.h"
#include "ozrTestProcess.h"

namespace ozr {
namespace {

using namespace phonetest;
using namespace test;
using namespace std::chrono_literals;

// A client over a descriptor; every read has a watchdog so a fault fails, never hangs.
class TFdClient {
 public:
  // The client owns Fd from here on. A failed open or connect may pass -1, which Close skips, so
  // tests check Fd() before relying on the link.
  explicit TFdClient(int Fd) : FFd(Fd) {}
  ~TFdClient() { Close(); }
  // Resetting FFd makes a second call harmless. Tests close early to drop the link and the
  // destructor calls this again; without the reset it could close a descriptor number that has
  // since been reused.
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  int Fd() const { return FFd; }

  // A stream may take only part of a large packet at a time, so the rest is written in further
  // rounds. An error throws, which gtest reports as a failure of the running test.
  void Write(const TozrBytes& Bytes) {
    size_t Done = 0;
    while (Done < Bytes.size()) {
      ssize_t N = ::write(FFd, Bytes.data() + Done, Bytes.size() - Done);
      if (N <= 0) throw std::runtime_error("write failed");
      Done += static_cast<size_t>(N);
    }
  }
  // Reads exactly N bytes; false at end of stream.
  bool ReadExactly(uint8_t* Data, size_t N) {
    size_t Done = 0;
    while (Done < N) {
      pollfd P = {FFd, POLLIN, 0};
      // The 10 s limit applies to each wait, not to the whole read, so a slow transfer passes as
      // long as bytes keep coming. A hang-up also wakes poll, and the read below then tells the
      // end of the stream.
      if (::poll(&P, 1, 10000) != 1) throw std::runtime_error("no response within 10 s");
      ssize_t R = ::read(FFd, Data + Done, N - Done);
      // A read error, such as a connection reset, counts as the end of the stream too. Bytes
      // already stored in Data do not change the result.
      if (R <= 0) return false;
      Done += static_cast<size_t>(R);
    }
    return true;
  }
  TResponse Read(bool IsConnect = false) {
    TozrBytes P(3);
    if (!ReadExactly(P.data(), 3)) throw std::runtime_error("stream ended");
    // An OBEX packet starts with a code byte and a big-endian 16-bit length that includes these
    // three bytes. For 0xA0 0x00 0x03, Len is 3 and nothing more is read; for a length of 0x01
    // 0x2C, Len is 300 and 297 bytes follow.
    size_t Len = (P[1] << 8) | P[2];
    P.resize(Len);
    if (!ReadExactly(P.data() + 3, Len - 3)) throw std::runtime_error("stream ended");
    return ParseResponses(P, IsConnect).at(0);
  }
  // One request, then one response: nothing may be left unread from an earlier request, or it
  // would be taken for the answer to this one.
  TResponse Send(const TozrBytes& Request, bool IsConnect = false) {
    Write(Request);
    return Read(IsConnect);
  }
  uint8_t Code(const TozrBytes& Request) { return Send(Request).Code; }
  // True when the peer has closed (read gives end of stream) within the watchdog.
  bool PeerClosed() {
    // A byte that arrives instead of the end gives false, so every response must have been read
    // before this is asked. A peer that stays silent for 10 s makes ReadExactly throw rather than
    // return.
    uint8_t B;
    return !ReadExactly(&B, 1);
  }
  std::string Get(const std::string& Name, uint8_t& Code) {
    std::string Body;
    TResponse R = Send(GetRequest(Name));
    // Each Continue is answered with a bare GET for the next part, until another code ends the
    // exchange. That code may be an error, so the caller has to look at Code as well as at the
    // data: a missing object gives an empty string and Not Found.
    for (;;) {
      // Body is looked at before End of Body, so a response that carries both is joined in the
      // right order.
      for (uint8_t Id : {OBEX_HDR_BODY, OBEX_HDR_END_OF_BODY}) {
        if (R.Has(Id)) Body.append(R.Headers[Id].begin(), R.Headers[Id].end());
      }
      if (R.Code != OBEX_RSP_CONTINUE) break;
      R = Send(BareRequest(OBEX_OP_GET_FINAL));
    }
    Code = R.Code;
    return Body;
  }

 private:
  int FFd;
};

// Starts a session of Server on one end of a new socket pair; the other end, or -1.
int StartOnSocketPair(TozrPhoneServer& Server) {
  int Pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return -1;
  // The test does not close Pair[1] after this. An end of stream seen on Pair[0] therefore comes
  // from the server giving up its end.
  Server.StartStream(Pair[1]);
  return Pair[0];
}

// Gets Name through C: it must come whole, with Success.
void ExpectGot(TFdClient& C, const std::string& Name, const std::string& Data) {
  uint8_t Code;
  // Get fills Code, so Code may be read only in the statement after this one.
  EXPECT_EQ(C.Get(Name, Code), Data) << Name;
  EXPECT_EQ(Code, OBEX_RSP_SUCCESS) << Name;
}

// Gives each test its own folder tree with one known file. Options takes effect through the server
// a test constructs, so a test changes its limits and timeouts before that line.
class PhoneServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Options.Root = Tree.Root().string();
    TTempTree::Write(Tree.Root() / "a.txt", "alpha");
  }
  TTempTree Tree;
  TozrPhoneOptions Options;
};

TEST_F(PhoneServer, ServesASessionOverASocketPairAndClosesAfterDisconnect) {
  std::string Big(300000, '\0');
  // The pattern runs through all 256 byte values, including zero, since 13 is odd: byte 19 is 247
  // and byte 20 is 260 % 256 = 4. Swapped or lost bytes show up, and so does code that stops at a
  // zero byte.
  for (size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<char>(I * 13 % 256);
  TTempTree::Write(Tree.Root() / "big.bin", Big);
  TozrPhoneServer Server(Options);
  TFdClient C(StartOnSocketPair(Server));
  ASSERT_GE(C.Fd(), 0);
  // With packets of at most 4096 bytes, the 300000-byte object needs at least 74 responses, so the
  // Continue loop in Get is really exercised.
  ASSERT_EQ(C.Send(ConnectRequest(true, 4096), true).Code, OBEX_RSP_SUCCESS);
  ExpectGot(C, "big.bin", Big);
  EXPECT_EQ(C.Code(BareRequest(OBEX_OP_DISCONNECT)), OBEX_RSP_SUCCESS);
  EXPECT_TRUE(C.PeerClosed());
  EXPECT_TRUE(Server.WaitEndedSessions(1, 10s));
}

TEST_F(PhoneServer, ABrokenConnectionMidPutLeavesNoFile) {
  const auto Before = Tree.Snapshot();
  TozrPhoneServer Server(Options);
  TFdClient C(StartOnSocketPair(Server));
  ASSERT_GE(C.Fd(), 0);
  ASSERT_EQ(C.Send(ConnectRequest(), true).Code, OBEX_RSP_SUCCESS);
  ASSERT_EQ(C.Code(PutOpenRequest("up.bin", 100000)), OBEX_RSP_CONTINUE);
  const TozrBytes Data(30000, 0x55);
  ASSERT_EQ(C.Code(PutBodyRequest(Data, false)), OBEX_RSP_CONTINUE);
  // Half a packet, then the link is gone.
  auto Body = PutBodyRequest(Data, false);
  // The packet's length field announces more than 30000 bytes but only 1000 are sent, so the
  // server is still waiting for the rest when the link closes.
  C.Write(TozrBytes(Body.begin(), Body.begin() + 1000));
  C.Close();
  // The upload is discarded on the server's side after the close, so the folder can be compared
  // only once the session has ended.
  ASSERT_TRUE(Server.WaitEndedSessions(1, 10s));
  EXPECT_EQ(Tree.Snapshot(), Before);
}

TEST_F(PhoneServer, StopEndsSessionsAndDiscardsUnfinishedUploads) {
  const auto Before = Tree.Snapshot();
  int Pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  // Declared outside the block so that it outlives the server: the checks below look at what Stop
  // and the destructor left behind, with the client's end still open.
  TFdClient C(Pair[0]);
  {
    TozrPhoneServer Server(Options);
    Server.StartStream(Pair[1]);
    ASSERT_EQ(C.Send(ConnectRequest(), true).Code, OBEX_RSP_SUCCESS);
    ASSERT_EQ(C.Code(PutOpenRequest("up.bin", 100)), OBEX_RSP_CONTINUE);
    Server.Stop();
  }
  EXPECT_TRUE(C.PeerClosed());
  EXPECT_EQ(Tree.Snapshot(), Before);
}

// Opens the server's terminal as a serial client would.
int OpenTerminal(const fs::path& Link) {
  // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process.
  int Fd = ::open(Link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return -1;
  // Raw mode is needed for binary packets. The default line settings would hold input back until a
  // newline, translate carriage returns, echo, and treat some byte values as control characters.
  termios T;
  ::tcgetattr(Fd, &T);
  ::cfmakeraw(&T);
  ::tcsetattr(Fd, TCSANOW, &T);
  return Fd;
}

TEST_F(PhoneServer, PseudoTerminalServesOneSessionAfterAnother) {
  fs::path Link = Tree.Base / "phone-tty";
  TozrPhoneServer Server(Options);
  std::string Slave = Server.StartPty(Link.string());
  EXPECT_TRUE(fs::is_symlink(Link));
  EXPECT_EQ(fs::read_symlink(Link).string(), Slave);
  const auto Before = Tree.Snapshot();

  uint32_t LastId = 0;
  // Round 0 ends with DISCONNECT, round 1 vanishes in mid-upload, and round 2 shows that the
  // terminal still serves a new client after that.
  for (int Round = 0; Round < 3; ++Round) {
    TFdClient C(OpenTerminal(Link));
    ASSERT_GE(C.Fd(), 0);
    TResponse R = C.Send(ConnectRequest(true, 1024), true);
    ASSERT_EQ(R.Code, OBEX_RSP_SUCCESS) << Round;
    // LastId starts at 0, so the first round also checks that the id is not zero; later rounds
    // compare with the session just before.
    EXPECT_NE(R.Quantity(OBEX_HDR_CONNECTION_ID), LastId);
    LastId = R.Quantity(OBEX_HDR_CONNECTION_ID);
    ExpectGot(C, "a.txt", "alpha");
    if (Round == 1) {
      // This client goes away in the middle of an upload, without DISCONNECT.
      ASSERT_EQ(C.Code(PutOpenRequest("up.bin", 5000)), OBEX_RSP_CONTINUE);
      ASSERT_EQ(C.Code(PutBodyRequest(TozrBytes(500, 1), false)), OBEX_RSP_CONTINUE);
      C.Close();
      // The count is cumulative: round 0 ended one session and this broken one is the second.
      // Waiting here also keeps the next round from opening the terminal while the old session is
      // being cleared away.
      ASSERT_TRUE(Server.WaitEndedSessions(2, 10s));
      EXPECT_EQ(Tree.Snapshot(), Before);
      continue;
    }
    EXPECT_EQ(C.Code(BareRequest(OBEX_OP_DISCONNECT)), OBEX_RSP_SUCCESS);
  }
  // The same client may also run several sessions without closing the terminal.
  TFdClient C(OpenTerminal(Link));
  // Unlike on a socket pair, DISCONNECT does not end the stream here: the second CONNECT goes
  // through the same open descriptor.
  for (int Round = 0; Round < 2; ++Round) {
    ASSERT_EQ(C.Send(ConnectRequest(), true).Code, OBEX_RSP_SUCCESS);
    EXPECT_EQ(C.Code(BareRequest(OBEX_OP_DISCONNECT)), OBEX_RSP_SUCCESS);
  }
  C.Close();
  Server.Stop();
  // symlink_status looks at the link itself. A plain exists would follow it and report false for a
  // link left dangling after its terminal was gone, hiding the failure.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Link)));
}

// Success means only that the kernel completed the handshake; the server may not have accepted the
// connection yet. The tests of the session cap and of exhausted descriptors depend on that
// difference.
int ConnectTcp(uint16_t Port) {
  int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(Port);
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    ::close(Fd);
    return -1;
  }
  return Fd;
}

TEST_F(PhoneServer, TcpServesConcurrentAndSequentialSessions) {
  TozrPhoneServer Server(Options);
  // Port 0 lets the system pick a free port, which StartTcp returns, so parallel test runs do not
  // collide.
  uint16_t Port = Server.StartTcp(0);
  ASSERT_NE(Port, 0);
  TFdClient A(ConnectTcp(Port)), B(ConnectTcp(Port));
  ASSERT_GE(A.Fd(), 0);
  ASSERT_GE(B.Fd(), 0);
  TResponse RA = A.Send(ConnectRequest(), true);
  TResponse RB = B.Send(ConnectRequest(), true);
  ASSERT_EQ(RA.Code, OBEX_RSP_SUCCESS);
  ASSERT_EQ(RB.Code, OBEX_RSP_SUCCESS);
  EXPECT_NE(RA.Quantity(OBEX_HDR_CONNECTION_ID), RB.Quantity(OBEX_HDR_CONNECTION_ID));
  // Interleaved work on both, each in its own folder.
  EXPECT_EQ(A.Code(SetPathRequest(0, "A")), OBEX_RSP_SUCCESS);
  EXPECT_EQ(B.Code(SetPathRequest(0, "B")), OBEX_RSP_SUCCESS);
  uint8_t Code;
  EXPECT_EQ(A.Get("missing", Code), "");
  EXPECT_EQ(Code, OBEX_RSP_NOT_FOUND);
  EXPECT_EQ(A.Code(PutOpenRequest("f", std::nullopt)), OBEX_RSP_CONTINUE);
  EXPECT_EQ(B.Code(PutOpenRequest("f", std::nullopt)), OBEX_RSP_CONTINUE);
  const uint8_t X[] = {'x'}, Y[] = {'y'};
  // Both uploads use the name f and are open at once, and B finishes first although A opened
  // first. Any folder or upload state shared between the sessions would put the wrong letter into
  // one of the files.
  EXPECT_EQ(B.Code(PutBodyRequest(Y, true)), OBEX_RSP_SUCCESS);
  EXPECT_EQ(A.Code(PutBodyRequest(X, true)), OBEX_RSP_SUCCESS);
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "A" / "f"), "x");
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "B" / "f"), "y");
  A.Close();
  B.Close();
  for (int I = 0; I < 3; ++I) {
    TFdClient C(ConnectTcp(Port));
    ASSERT_EQ(C.Send(ConnectRequest(), true).Code, OBEX_RSP_SUCCESS);
    EXPECT_EQ(C.Code(BareRequest(OBEX_OP_DISCONNECT)), OBEX_RSP_SUCCESS);
    EXPECT_TRUE(C.PeerClosed());
  }
  // A and B, dropped without DISCONNECT, and the three sessions of the loop make five.
  EXPECT_TRUE(Server.WaitEndedSessions(5, 10s));
}

// Connections beyond the cap are closed at once; a freed place serves the next one.
TEST_F(PhoneServer, TcpRefusesConnectionsBeyondTheCap) {
  Options.MaxSessions = 2;
  TozrPhoneServer Server(Options);
  uint16_t Port = Server.StartTcp(0);
  TFdClient A(ConnectTcp(Port)), B(ConnectTcp(Port));
  // The answers prove that both sessions hold their places before C connects.
  ASSERT_EQ(A.Send(ConnectRequest(), true).Code, OBEX_RSP_SUCCESS);
  ASSERT_EQ(B.Send(ConnectRequest(), true).Code, OBEX_RSP_SUCCESS);
  TFdClient C(ConnectTcp(Port));
  ASSERT_GE(C.Fd(), 0);
  // The connect itself succeeded, so the refusal shows as an end of stream without any response.
  EXPECT_TRUE(C.PeerClosed());
  EXPECT_EQ(Server.RefusedSessions(), 1u);
  A.Close();
  // Closing A frees its place only when the server notices and ends the session. D would risk
  // being refused if it connected before that.
  ASSERT_TRUE(Server.WaitEndedSessions(1, 10s));
  TFdClient D(ConnectTcp(Port));
  EXPECT_EQ(D.Send(ConnectRequest(), true).Code, OBEX_RSP_SUCCESS);
  EXPECT_EQ(B.Code(BareRequest(OBEX_OP_DISCONNECT)), OBEX_RSP_SUCCESS);
}

// A client that neither sends nor reads loses its session (and its unfinished upload).
TEST_F(PhoneServer, IdleSessionsEnd) {
  Options.IdleTimeoutMs = 200;
  const auto Before = Tree.Snapshot();
  TozrPhoneServer Server(Options);
  uint16_t Port = Server.StartTcp(0);
  TFdClient C(ConnectTcp(Port));
  ASSERT_EQ(C.Send(ConnectRequest(), true).Code, OBEX_RSP_SUCCESS);
  ASSERT_EQ(C.Code(PutOpenRequest("up.bin", 100)), OBEX_RSP_CONTINUE);
  // The client now stays silent. PeerClosed waits up to 10 s, far longer than the 200 ms timeout,
  // so the timeout has ample room on a busy machine.
  EXPECT_TRUE(C.PeerClosed());
  EXPECT_TRUE(Server.WaitEndedSessions(1, 10s));
  EXPECT_EQ(Tree.Snapshot(), Before);
}

// What a killed server left is removed when a server starts on that folder; a live
// upload (which holds its file's lock) is not.
TEST_F(PhoneServer, StartRemovesUploadsLeftByAKilledServer) {
  fs::create_directories(Tree.Root() / "Sub");
  TTempTree::Write(Tree.Root() / ".telvora-put-dead1", "x");
  TTempTree::Write(Tree.Root() / "Sub" / ".telvora-put-dead2", "y");
  TTempTree::Write(Tree.Root() / ".telvora-put-live", "z");
  TTempTree::Write(Tree.Root() / "Sub" / "keep.txt", "k");
  int Live = ::open((Tree.Root() / ".telvora-put-live").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Live, 0);
  // A flock lock belongs to the open file description, not to the process. The server's own open
  // of this file therefore meets a conflict here, though it runs in the same process as the test.
  ASSERT_EQ(::flock(Live, LOCK_EX), 0);
  { TozrPhoneServer Server(Options); }
  // The server above was constructed and destroyed without serving anything, so the cleaning up is
  // done by the constructor. The file in Sub shows that it reaches subfolders.
  EXPECT_FALSE(fs::exists(Tree.Root() / ".telvora-put-dead1"));
  EXPECT_FALSE(fs::exists(Tree.Root() / "Sub" / ".telvora-put-dead2"));
  EXPECT_TRUE(fs::exists(Tree.Root() / ".telvora-put-live"));
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "Sub" / "keep.txt"), "k");
  ::close(Live);

  // The real case: the executable killed in mid-upload, then started again.
  fs::remove(Tree.Root() / ".telvora-put-live");
  // Taken again because the tree now has the Sub folder and keep.txt, which must survive both
  // runs.
  const auto Before = Tree.Snapshot();
  for (int Run = 0; Run < 2; ++Run) {
    int Pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    int Null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t Pid = Spawn({PHONE_EXECUTABLE, "--root", Tree.Root().string(), "--stdio"}, Pair[1], Pair[1], Null);
    ASSERT_GT(Pid, 0);
    ::close(Pair[1]);
    ::close(Null);
    TFdClient C(Pair[0]);
    ASSERT_EQ(C.Send(ConnectRequest(), true).Code, OBEX_RSP_SUCCESS);
    if (Run == 0) {
      // The answer arrives before the kill, so the upload has really been opened. The comparison
      // after the kill relies on its temporary file being there.
      ASSERT_EQ(C.Code(PutOpenRequest("up.bin", 100)), OBEX_RSP_CONTINUE);
      ::kill(Pid, SIGKILL);
      // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137. SIGKILL
      // cannot be handled, so the process gets no chance to clean up.
      EXPECT_EQ(WaitExit(Pid, 10000), 128 + SIGKILL);
      EXPECT_NE(Tree.Snapshot(), Before) << "the temporary file stays behind a killed server";
    } else {
      EXPECT_EQ(C.Code(BareRequest(OBEX_OP_DISCONNECT)), OBEX_RSP_SUCCESS);
      EXPECT_EQ(WaitExit(Pid, 10000), 0);
    }
  }
  EXPECT_EQ(Tree.Snapshot(), Before);
}

TEST_F(PhoneServer, LinkEmulationDeliversTheSameBytes) {
  Options.Rate = 2000000;
  Options.DelayMs = 2;
  std::string Data(50000, 'e');
  TTempTree::Write(Tree.Root() / "e.bin", Data);
  TozrPhoneServer Server(Options);
  TFdClient C(StartOnSocketPair(Server));
  ASSERT_GE(C.Fd(), 0);
  ASSERT_EQ(C.Send(ConnectRequest(true, 4096), true).Code, OBEX_RSP_SUCCESS);
  // Only the content is checked, not how long the transfer took.
  ExpectGot(C, "e.bin", Data);
}

// --- The executable ---------------------------------------------------------------------

TEST_F(PhoneServer, ExecutableServesOneSessionOnStandardInputAndOutput) {
  int Pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  int Log[2];
  // The pipe collects the executable's log. The test closes its own copy of the write end after
  // the spawn; otherwise the read loop at the end would never see the end of the pipe.
  ASSERT_EQ(::pipe2(Log, O_CLOEXEC), 0);
  pid_t Pid = Spawn({PHONE_EXECUTABLE, "--root", Tree.Root().string(), "--stdio", "--verbose",
                     "--max-packet", "1000"},
                    Pair[1], Pair[1], Log[1]);
  ASSERT_GT(Pid, 0);
  ::close(Pair[1]);
  ::close(Log[1]);
  TFdClient C(Pair[0]);
  TResponse R = C.Send(ConnectRequest(), true);
  ASSERT_EQ(R.Code, OBEX_RSP_SUCCESS);
  // Bytes 5 and 6 of a CONNECT response hold the largest packet the server takes, big-endian: 0x03
  // 0xE8 is 768 + 232 = 1000, the value of --max-packet.
  EXPECT_EQ((R.Packet[5] << 8) | R.Packet[6], 1000);
  EXPECT_EQ(C.Code(PutOpenRequest("new.txt", 3)), OBEX_RSP_CONTINUE);
  const uint8_t Abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(C.Code(PutBodyRequest(Abc, true)), OBEX_RSP_SUCCESS);
  uint8_t Code;
  EXPECT_EQ(C.Get("new.txt", Code), "abc");
  EXPECT_EQ(C.Code(BareRequest(OBEX_OP_DISCONNECT)), OBEX_RSP_SUCCESS);
  EXPECT_TRUE(C.PeerClosed());
  EXPECT_EQ(WaitExit(Pid), 0);
  std::string Lines;
  char Buf[4096];
  // Read only after the executable has exited, so the whole log has to fit in the pipe's buffer; a
  // much longer one would block the process before its exit.
  for (ssize_t N; (N = ::read(Log[0], Buf, sizeof Buf)) > 0;) Lines.append(Buf, N);
  ::close(Log[0]);
  EXPECT_NE(Lines.find("PUT \"new.txt\" length 3 -> 0x90 Continue\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("DISCONNECT -> 0xA0 Success\n"), std::string::npos) << Lines;
}

TEST_F(PhoneServer, ExecutableOnStandardInputTerminatedMidPutLeavesNoFile) {
  const auto Before = Tree.Snapshot();
  int Pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  int Null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t Pid = Spawn({PHONE_EXECUTABLE, "--root", Tree.Root().string(), "--stdio"}, Pair[1], Pair[1], Null);
  ASSERT_GT(Pid, 0);
  ::close(Pair[1]);
  ::close(Null);
  TFdClient C(Pair[0]);
  ASSERT_EQ(C.Send(ConnectRequest(), true).Code, OBEX_RSP_SUCCESS);
  ASSERT_EQ(C.Code(PutOpenRequest("up.bin", 100)), OBEX_RSP_CONTINUE);
  ::kill(Pid, SIGTERM);
  // SIGTERM leads to an orderly end with status 0, in contrast to SIGKILL. Waiting for it also
  // makes sure that the discarding is over before the folder is compared.
  EXPECT_EQ(WaitExit(Pid, 10000), 0);
  EXPECT_EQ(Tree.Snapshot(), Before) << "the unfinished upload is discarded";
}

TEST_F(PhoneServer, ExecutableServesTcpUntilTerminated) {
  int Log[2];
  ASSERT_EQ(::pipe2(Log, O_CLOEXEC), 0);
  int Null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t Pid = Spawn({PHONE_EXECUTABLE, "--root", Tree.Root().string(), "--tcp", "0"}, Null, Null,
                    Log[1]);
  ASSERT_GT(Pid, 0);
  ::close(Log[1]);
  ::close(Null);
  // "telvora-phone: listening on 127.0.0.1:PORT"
  std::string Line;
  char Ch;
  pollfd P = {Log[0], POLLIN, 0};
  // Reading byte by byte stops exactly at the newline. The loop also ends on a 10 s silence or
  // when the executable exits, and the check below then prints what did arrive.
  while (Line.find('\n') == std::string::npos && ::poll(&P, 1, 10000) == 1 && ::read(Log[0], &Ch, 1) == 1) {
    Line += Ch;
  }
  // The last colon is the one before the port; the line has an earlier one after the program name.
  // stoi stops at the newline that is still in Line.
  auto Colon = Line.rfind(':');
  ASSERT_NE(Colon, std::string::npos) << Line;
  uint16_t Port = static_cast<uint16_t>(std::stoi(Line.substr(Colon + 1)));
  for (int I = 0; I < 2; ++I) {
    TFdClient C(ConnectTcp(Port));
    ASSERT_GE(C.Fd(), 0);
    ASSERT_EQ(C.Send(ConnectRequest(), true).Code, OBEX_RSP_SUCCESS);
    uint8_t Code;
    EXPECT_EQ(C.Get("a.txt", Code), "alpha");
    EXPECT_EQ(C.Code(BareRequest(OBEX_OP_DISCONNECT)), OBEX_RSP_SUCCESS);
  }
  ::kill(Pid, SIGTERM);
  EXPECT_EQ(WaitExit(Pid), 0);
  ::close(Log[0]);
}

namespace {

// User and system CPU time that process Pid has used so far, in clock ticks.
long CpuTicks(pid_t Pid) {
  // The command name may itself contain spaces and parentheses, so the split starts after the last
  // closing one. Skipping two characters, the parenthesis and the space, makes the state the first
  // field read, which is why the loop counts from 3.
  std::string Stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
  // Fields after the command name, which is in parentheses: state is field 3; utime
  // and stime are fields 14 and 15.
  std::istringstream In(Stat.substr(Stat.rfind(')') + 2));
  std::string Field;
  long UTime = 0, STime = 0;
  for (int I = 3; I <= 15 && In >> Field; ++I) {
    if (I == 14) UTime = std::stol(Field);
    if (I == 15) STime = std::stol(Field);
  }
  return UTime + STime;
}

}  // namespace

// More clients than descriptors: accept fails with EMFILE. The server must not spin,
// must keep serving its open sessions, and must take the waiting clients once
// descriptors are free again.
TEST_F(PhoneServer, ExecutableOutOfDescriptorsKeepsServing) {
  int Log[2];
  ASSERT_EQ(::pipe2(Log, O_CLOEXEC), 0);
  int Null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t Pid = Spawn({PHONE_EXECUTABLE, "--root", Tree.Root().string(), "--tcp", "0", "--max-sessions", "64"}, Null,
                    Null, Log[1]);
  ASSERT_GT(Pid, 0);
  ::close(Log[1]);
  ::close(Null);
  std::string Line;
  char Ch;
  pollfd P = {Log[0], POLLIN, 0};
  while (Line.find('\n') == std::string::npos && ::poll(&P, 1, 10000) == 1 && ::read(Log[0], &Ch, 1) == 1) {
    Line += Ch;
  }
  const auto Colon = Line.rfind(':');
  ASSERT_NE(Colon, std::string::npos) << Line;
  const uint16_t Port = static_cast<uint16_t>(std::stoi(Line.substr(Colon + 1)));
  // Room for exactly three sessions (a socket and the served folder each): the fourth
  // connection finds no descriptor for accept.
  size_t Open = 0;
  for ([[maybe_unused]] auto& E : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd")) ++Open;
  rlimit Limit;
  // The current limits are read first so that the hard limit goes back unchanged with the lowered
  // soft one.
  ASSERT_EQ(::prlimit(Pid, RLIMIT_NOFILE, nullptr, &Limit), 0);
  // The limit is one more than the highest descriptor number allowed. With Open at 6, for example,
  // it becomes 12: numbers 0 to 11, six of them free, two for each of three sessions. This counts
  // on the numbers in use having no gaps.
  Limit.rlim_cur = Open + 3 * 2;
  ASSERT_EQ(::prlimit(Pid, RLIMIT_NOFILE, &Limit, nullptr), 0);

  // Twelve clients ask at once; those the server could accept answer.
  constexpr int Clients = 12;
  // Held by pointer because a copied TFdClient would close the same descriptor twice; growing the
  // vector moves only the pointers.
  std::vector<std::unique_ptr<TFdClient>> C;
  for (int I = 0; I < Clients; ++I) {
    C.push_back(std::make_unique<TFdClient>(ConnectTcp(Port)));
    ASSERT_GE(C.back()->Fd(), 0);
    // The write succeeds even for clients not yet accepted: the kernel keeps the request until the
    // server reads it.
    C.back()->Write(ConnectRequest());
  }
  // What each client sees within a short wait: an answer, the end of the stream, or
  // nothing yet (still queued behind accept).
  enum { Waiting, Served, Closed };
  std::vector<int> State(Clients, Waiting);
  // Checks the undecided clients every 10 ms without blocking on any one of them, and runs for the
  // full time given. Served and Closed are final, so a second call adds to the result of the
  // first.
  auto Look = [&](int Ms) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (std::chrono::steady_clock::now() < Deadline) {
      for (int I = 0; I < Clients; ++I) {
        if (State[I] != Waiting) continue;
        pollfd Q = {C[I]->Fd(), POLLIN, 0};
        if (::poll(&Q, 1, 0) != 1) continue;
        uint8_t Head;
        // MSG_PEEK leaves the byte in the stream, so Read below still finds the whole packet.
        State[I] = ::recv(C[I]->Fd(), &Head, 1, MSG_PEEK) == 1 ? Served : Closed;
        if (State[I] == Served) {
          EXPECT_EQ(C[I]->Read(true).Code, OBEX_RSP_SUCCESS);
        }
      }
      std::this_thread::sleep_for(10ms);
    }
  };
  Look(1500);
  const int FirstServed = static_cast<int>(std::count(State.begin(), State.end(), Served));
  ASSERT_EQ(FirstServed, 3);
  // The other nine must be queued, not closed: running out of descriptors is no refusal, unlike
  // reaching the session cap.
  ASSERT_EQ(std::count(State.begin(), State.end(), Waiting), Clients - 3);

  // Out of descriptors with clients queued: the accept loop waits instead of spinning.
  const long Ticks = CpuTicks(Pid);
  std::this_thread::sleep_for(1s);
  // Less than a quarter of a second of CPU time within one second. At 100 ticks per second that is
  // under 25, while a spinning loop would use close to 100.
  EXPECT_LT(CpuTicks(Pid) - Ticks, sysconf(_SC_CLK_TCK) / 4);

  // The open sessions still work.
  for (int I = 0; I < Clients; ++I) {
    if (State[I] != Served) continue;
    EXPECT_EQ(C[I]->Code(SetPathRequest(2, "")), OBEX_RSP_SUCCESS) << I;
  }
  // Once they leave, the queued clients are taken.
  for (int I = 0; I < Clients; ++I) {
    if (State[I] == Served) C[I]->Close();
  }
  Look(3000);
  // The three clients served first keep that state although they are closed now, and the
  // descriptors they freed admit three more: 3 + 3 = 6. The remaining six go on waiting.
  EXPECT_EQ(std::count(State.begin(), State.end(), Served), 6);
  EXPECT_EQ(std::count(State.begin(), State.end(), Closed), 0);
  // With WNOHANG, waitpid gives 0 while the child is running and its process id once it has ended.
  EXPECT_EQ(::waitpid(Pid, nullptr, WNOHANG), 0) << "the server ended";
  ::kill(Pid, SIGTERM);
  EXPECT_EQ(WaitExit(Pid, 10000), 0);
  ::close(Log[0]);
}

TEST_F(PhoneServer, ExecutableRejectsBadArguments) {
  int Null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Each case should fail for one reason: no root, no way to serve, a packet size just under the
  // OBEX minimum of 255, two ways to serve at once, a port above 65535, a rate or object size that
  // is no usable number, and an option without its value.
  const std::vector<std::vector<std::string>> Cases = {
      {"--stdio"},
      {"--root", Tree.Root().string()},
      {"--root", Tree.Root().string(), "--stdio", "--max-packet", "254"},
      {"--root", Tree.Root().string(), "--stdio", "--tcp", "1"},
      {"--root", Tree.Root().string(), "--tcp", "70000"},
      {"--root", Tree.Root().string(), "--stdio", "--rate", "fast"},
      {"--root", Tree.Root().string(), "--stdio", "--max-object", "0"},
      {"--root", Tree.Root().string(), "--stdio", "--max-object", "big"},
      {"--root", Tree.Root().string(), "--stdio", "--inbox"},
  };
  for (const auto& Args : Cases) {
    std::vector<std::string> Full = {PHONE_EXECUTABLE};
    Full.insert(Full.end(), Args.begin(), Args.end());
    pid_t Pid = Spawn(Full, Null, Null, Null);
    ASSERT_GT(Pid, 0);
    EXPECT_EQ(WaitExit(Pid), 2) << Args.back();
  }
  // The command line is well formed here but the folder does not exist, which gives status 1
  // instead of the 2 for bad usage. The inbox below is treated alike.
  pid_t Pid = Spawn({PHONE_EXECUTABLE, "--root", (Tree.Root() / "missing").string(), "--stdio"},
                    Null, Null, Null);
  EXPECT_EQ(WaitExit(Pid), 1);
  Pid = Spawn({PHONE_EXECUTABLE, "--root", Tree.Root().string(), "--inbox", (Tree.Root() / "missing").string(), "--tcp",
               "0"},
              Null, Null, Null);
  EXPECT_EQ(WaitExit(Pid), 1);
  ::close(Null);
}

// obexftp (package obexftp), an independent client, pushes into the inbox over TCP the
// way it pushes to a phone: no folder changes, no target.
TEST_F(PhoneServer, ObexftpPushesIntoTheInbox) {
  if (::access("/usr/bin/obexftp", X_OK) != 0) GTEST_SKIP() << "obexftp is not installed (Debian package obexftp)";
  const fs::path Inbox = Tree.Base / "inbox";
  fs::create_directories(Inbox);
  // The older card must keep its content; the pushed one with the same name is expected beside it
  // as "card (1).vcf".
  TTempTree::Write(Inbox / "card.vcf", "older card");
  Options.Inbox = Inbox.string();
  std::mutex LogLock;
  std::string Log;
  Options.Log = [&](const std::string& Line) {
    // Lines can come from the server's own threads, so appending to the shared string needs the
    // lock.
    std::lock_guard Guard(LogLock);
    Log += Line + "\n";
  };
  TozrPhoneServer Server(Options);
  const uint16_t Port = Server.StartTcp(0);
  std::string Picture(20000, '\0');
  for (size_t I = 0; I < Picture.size(); ++I) Picture[I] = char(I * 131 % 251);
  const fs::path Local = Tree.Base / "local";
  fs::create_directories(Local);
  TTempTree::Write(Local / "card.vcf", "BEGIN:VCARD");
  TTempTree::Write(Local / "picture.jpg", Picture);
  // One process per file, each awaited before the next, so the pushes reach the server as separate
  // connections, one after another.
  for (const char* Name : {"card.vcf", "picture.jpg"}) {
    pid_t Pid = SpawnToLog({"/usr/bin/obexftp", "-n", "127.0.0.1:" + std::to_string(Port), "--nopath", "--noconn",
                            "--uuid", "none", "--put", (Local / Name).string()},
                           Tree.Base / "obexftp.log");
    ASSERT_GT(Pid, 0);
    WaitExit(Pid, 30000);  // obexftp's exit status says nothing: the inbox does
  }
  EXPECT_EQ(TTempTree::Read(Inbox / "card.vcf"), "older card");
  EXPECT_EQ(TTempTree::Read(Inbox / "card (1).vcf"), "BEGIN:VCARD") << TTempTree::Read(Tree.Base / "obexftp.log");
  // Compared through EXPECT_TRUE so that a mismatch prints the client's log and not 20000 binary
  // bytes.
  EXPECT_TRUE(TTempTree::Read(Inbox / "picture.jpg") == Picture) << TTempTree::Read(Tree.Base / "obexftp.log");
  EXPECT_FALSE(fs::exists(Tree.Root() / "picture.jpg"));
  // Stop comes before Log is read without the lock, so that no session is still adding lines. The
  // log is printed only when a check has failed.
  Server.Stop();
  if (HasFailure()) ADD_FAILURE() << Log;
}

}  // namespace
}  // namespace ozr
