// The OBEX client engine against a scripted peer: the test plays the phone on the master
// side of a pseudo-terminal, reads the exact request bytes the client sends and writes
// canned responses. Every wait has a watchdog.
#include "ozrOBEX.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ozrAPI.h"
#include "ozrRegistry.h"
#include "ozrTestBytes.h"
#include "ozrTestFiles.h"
#include "ozrTestPty.h"

using namespace ozr;
using namespace ozr::test;

namespace {

// The fixture sets the environment variable TELVORA_COM41 to the slave path of the
// pseudo-terminal, and the client constructor selects port 41. Both sides must use this one
// number, or the client would open something other than the scripted peer.
constexpr uint32_t kPort = 41;
// The upper limit for a wait, not a delay: waits return as soon as their condition holds. It must
// stay well above the 1000 ms time-outs some tests set, or the watchdog would give up before the
// client's own timer fires.
constexpr int kWatchdogMs = 10000;

// ---- Bytes ----

TozrBytes Cat(std::initializer_list<TozrBytes> Parts) {
  TozrBytes Out;
  for (const TozrBytes& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// Adds no terminating zero. A Type header needs one, so callers append it themselves.
TozrBytes Str(std::string_view Text) { return TozrBytes(Text.begin(), Text.end()); }

// A packet: Code, the 2-byte length, then Parts.
TozrBytes Pkt(uint8_t Code, std::initializer_list<TozrBytes> Parts = {}) {
  TozrBytes Body = Cat(Parts);
  // The length counts the code and the length field too, so a packet without parts is A0 00 03. It
  // is sent high byte first.
  const size_t N = Body.size() + 3;
  TozrBytes Out{Code, uint8_t(N >> 8), uint8_t(N)};
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// A byte-sequence header.
TozrBytes Hdr(uint8_t Id, const TozrBytes& Value) {
  // As in a packet, the length includes the identifier and the length field: Hdr(0x48, Str("abc"))
  // gives 48 00 06 61 62 63.
  const size_t N = Value.size() + 3;
  return Cat({{Id, uint8_t(N >> 8), uint8_t(N)}, Value});
}

// A Name header of ASCII text.
TozrBytes Name(std::string_view Text) {
  TozrBytes V;
  // Each character becomes a big-endian UTF-16 unit and a zero unit closes the text: Name("p") is
  // 01 00 07 00 70 00 00. The empty name that means the root folder, 01 00 03, has no such
  // terminator, so tests write it by hand.
  for (char C : Text) V.insert(V.end(), {0, uint8_t(C)});
  V.insert(V.end(), {0, 0});
  return Hdr(0x01, V);
}

// The Length header is a four-byte quantity, so it has no length field of its own: Len(300) is C3
// 00 00 01 2C.
TozrBytes Len(uint32_t N) { return {0xC3, uint8_t(N >> 24), uint8_t(N >> 16), uint8_t(N >> 8), uint8_t(N)}; }

// The Connection Id header with the value 1, which kConnectAnswer hands out and later requests
// must repeat. It has to be defined before the constants below, because they are built from it
// during static initialization, in order of definition.
const TozrBytes CI = Hex("CB 00 00 00 01");
// 26 bytes (1A): code and length 3, then version 1.0, flags 0 and the client's packet size 10 00
// (4096, the default), then a 19-byte Target header with the 16-byte folder browsing identifier.
// Changing the default packet size or target changes this request.
const TozrBytes kConnectRequest = Hex("80 00 1A 10 00 10 00 46 00 13 F9 EC 7B C4 95 3C 11 D2 98 4E 52 54 00 DC 9E 09");
// Success, version 1.0, the peer takes 255-byte packets, Connection Id 1.
const TozrBytes kConnectAnswer = Pkt(0xA0, {Hex("10 00 00 FF"), CI});
// The request that opens the fixture's PutHello: Connection Id, Length 5, Name "p".
const TozrBytes kPutHelloRequest = Pkt(0x02, {CI, Len(5), Name("p")});

// ---- The scripted peer ----

class Peer {
 public:
  bool Ok() const { return FPty.Ok(); }
  const std::string& SlavePath() const { return FPty.SlavePath; }

  // Reads exactly Count bytes (the watchdog gives up after kWatchdogMs), running the
  // client's message loop meanwhile: the client answers from there.
  TozrBytes Read(size_t Count) {
    // Client and peer share one thread, so a blocking read would stop the client from ever
    // sending. The descriptor is polled without waiting, and when it is empty the message loop
    // runs for 5 ms before the next try.
    TozrBytes Got;
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
    uint8_t Buf[4096];
    // At the deadline the bytes read so far are returned. Expect then fails on the comparison and
    // shows how much of the request arrived.
    while (Got.size() < Count && std::chrono::steady_clock::now() < Deadline) {
      pollfd P{FPty.Master, POLLIN, 0};
      if (poll(&P, 1, 0) <= 0) {
        RunMessagesUntil([] { return false; }, 5);
        continue;
      }
      // Asks for no more than is still missing, so bytes of a following request stay in the
      // terminal for the next Expect or for Quiet.
      ssize_t N = read(FPty.Master, Buf, std::min(sizeof Buf, Count - Got.size()));
      if (N <= 0) break;
      Got.insert(Got.end(), Buf, Buf + N);
    }
    return Got;
  }
  // The client sent exactly Expected next.
  void Expect(const TozrBytes& Expected) { EXPECT_EQ(ToHex(Read(Expected.size())), ToHex(Expected)); }
  // Nothing more was sent (the client writes synchronously, so a request would be there).
  bool Quiet() {
    // The loop runs for 100 ms first, so that timers and answers already on their way can still
    // cause a request. The poll result must be 0: waiting bytes, a hang-up and an error all count
    // as not quiet.
    RunMessagesUntil([] { return false; }, 100);
    pollfd P{FPty.Master, POLLIN, 0};
    return poll(&P, 1, 0) == 0;
  }
  // A failed assertion here leaves just this function, not the test; the test then fails again at
  // its next wait.
  void Reply(const TozrBytes& Bytes) { ASSERT_TRUE(FPty.WriteAll(Bytes.data(), Bytes.size())); }

 private:
  Pty FPty;
};

// ---- The client under test, with every event logged ----

class Client : public TozrFTPClient {
 public:
  // One line per event, in order of arrival. Tests compare the whole list, so an extra, missing or
  // misplaced event fails them, and they use its length to know how long to wait.
  std::vector<std::string> Log;
  std::string Received;            // the stream of the last Get, when in memory
  TozrStream* Handed = nullptr;    // the stream the last Get handed over
  bool ReceivedAtStart = false;    // it was positioned at its start
  // -1 means that no list was handed over, which differs from 0, an empty folder.
  int Listed = -1;                 // entries of the last Dir
  std::vector<std::string> Names;  // and their names
  // Runs inside the completion event of an operation, after it is logged, so a test can call the
  // client from within its own callback. It is not called for OnOBEXConnect.
  std::function<void(TozrError)> AfterComplete;

  Client() {
    SetTransport(ctSerial);
    SerialParams()->SetPort(kPort);
    OnConnect = [this](TozrCustomClientConnection*, TozrError E) { Add("transport " + std::to_string(E)); };
    OnDisconnect = [this](void* Sender) {
      // The sender arrives as void*, which carries no type, so the comparison needs the address of
      // exactly this base class.
      EXPECT_EQ(Sender, static_cast<TozrCustomClientConnection*>(this));
      Add("disconnect");
    };
    OnOBEXConnect = [this](TozrCustomOBEXClient* S, TozrError E) {
      EXPECT_EQ(S, this);
      Add("connect " + std::to_string(E));
    };
    // A test that replaces one of these handlers loses its logging and has to call Add itself, or
    // the log will miss those lines.
    OnOBEXDisconnect = [this](void*) { Add("obexdisconnect"); };
    OnOBEXProgress = [this](TozrCustomOBEXClient*, uint64_t P, uint64_t S) {
      Add("progress " + std::to_string(P) + "/" + std::to_string(S));
    };
    OnOBEXPutComplete = [this](TozrCustomOBEXClient*, TozrError E) { Done("put", E); };
    OnOBEXDeleteComplete = [this](TozrCustomOBEXClient*, TozrError E) { Done("delete", E); };
    OnOBEXSetPathComplete = [this](TozrCustomOBEXClient*, TozrError E) { Done("setpath", E); };
    OnOBEXMakeDirComplete = [this](TozrCustomOBEXClient*, TozrError E) { Done("mkdir", E); };
    OnOBEXGetComplete = [this](TozrCustomOBEXClient*, TozrError E, TozrStream* S) {
      // Error and stream exclude each other: a stream comes with error 0, and a failed Get hands
      // over none, even when the caller supplied a destination.
      EXPECT_EQ(E == 0, S != nullptr);
      // Cleared before the new result is looked at, so a failed Get cannot leave the text of an
      // earlier one behind.
      Received.clear();
      Handed = S;
      // The cast gives null for no stream and for a file stream; Received then stays empty, and a
      // test checks the file itself.
      if (auto* M = dynamic_cast<TozrMemoryStream*>(S)) {
        ReceivedAtStart = M->Position() == 0;
        Received.assign(reinterpret_cast<const char*>(M->Memory()), M->Size());
      }
      // The two names put the presence of the stream into the log, so that comparing the log
      // checks it too.
      Done(S ? "get" : "get-nostream", E);
    };
    OnOBEXDirComplete = [this](TozrCustomOBEXClient*, TozrFileSystemObjects* L, TozrError E) {
      EXPECT_EQ(E == 0, L != nullptr);
      Listed = L ? L->Count() : -1;
      Names.clear();
      for (int I = 0; L && I < L->Count(); ++I) Names.push_back(L->Items(I)->Name());
      Done("dir", E);
    };
  }
  // Ends the session while the log still exists.
  ~Client() override {
    // Disconnect completes a running operation and would call the hook. Its lambda may refer to
    // locals of the test that were declared after the client and are already destroyed.
    AfterComplete = nullptr;
    Disconnect();
  }

  void Add(const std::string& Line) { Log.push_back(Line); }
  void Done(const std::string& What, TozrError E) {
    // Logged before the hook runs, so that events the hook triggers, such as a Disconnect, appear
    // after the completion that caused them.
    Add(What + " " + std::to_string(E));
    if (AfterComplete) AfterComplete(E);
  }
  // Runs the loop until the log has Count lines.
  bool WaitLog(size_t Count) {
    // Returns once Count lines are there, so an event that comes later is not seen. Tests that
    // must exclude further traffic call Quiet afterwards. Count starts from the last clearing of
    // the log.
    return RunMessagesUntil([&] { return Log.size() >= Count; }, kWatchdogMs);
  }
  std::string Last() const { return Log.empty() ? "" : Log.back(); }
};

using Lines = std::vector<std::string>;

class OBEXClientEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    Dir = std::filesystem::temp_directory_path() / ("ozr-obex-engine-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    SetRegistryFile((Dir / "registry").string());
    ASSERT_TRUE(Phone.Ok());
    // Must be set before a client connects, since this variable leads port 41 to the
    // pseudo-terminal.
    setenv(("TELVORA_COM" + std::to_string(kPort)).c_str(), Phone.SlavePath().c_str(), 1);
    ASSERT_EQ(API.Load(), 0);
  }
  void TearDown() override {
    API.Unload();
    // The abort time-out is a global setting, not one of the client. Tests that shorten it to 300
    // ms would otherwise pass that on to the tests after them.
    SetOBEXAbortTimeout(5000);
    std::filesystem::remove_all(Dir);
  }

  // Opens the transport of C.
  void OpenTransport(Client& C) {
    // A result of 0 only says that the attempt has started; the outcome comes later as an event,
    // from the message loop. The same holds for OBEXConnect and for the operations.
    ASSERT_EQ(C.Connect(), 0);
    ASSERT_TRUE(C.WaitLog(1));
    ASSERT_EQ(C.Log.back(), "transport 0");
    // Tests count their log lines from zero, so the lines of the set-up have to go.
    C.Log.clear();
  }
  // Opens the transport and the OBEX session (Connection Id 1, peer packets of 255).
  void OpenSession(Client& C) {
    // A fatal failure inside a helper returns from that helper alone. If the transport does not
    // open, the OBEXConnect check below stops this one.
    OpenTransport(C);
    ASSERT_EQ(C.OBEXConnect(), 0);
    Phone.Expect(kConnectRequest);
    Phone.Reply(kConnectAnswer);
    ASSERT_TRUE(C.WaitLog(1));
    ASSERT_EQ(C.Log, Lines{"connect 0"});
    C.Log.clear();
  }
  // Starts a Put of the five bytes "hello" as "p" (kPutHelloRequest opens it); they are read
  // from the fixture's stream, which outlives the test's client.
  TozrError PutHello(Client& C) {
    // Nothing empties Hello between calls, so call this once per test: a second call would not
    // start from an empty stream and the Length of 5 in kPutHelloRequest would no longer be
    // certain. A test that needs a second Put makes its own stream.
    Hello.Write("hello", 5);
    return C.Put("p", &Hello, "");
  }
  // The peer answers PutHello's opening request with Success: the Put fails (the peer
  // holds no data) and nothing more (no body, no Abort) is sent.
  void ExpectPutHelloAnsweredAtOnce(Client& C) {
    Phone.Expect(kPutHelloRequest);
    Phone.Reply(Pkt(0xA0));
    ASSERT_TRUE(C.WaitLog(1));
    // Success (A0) maps to 0 in OBEXResponseToError, so this 107 comes from the Put itself: the
    // answer arrived before the data did. It is the same number that response A6 maps to.
    EXPECT_EQ(C.Log, Lines{"put 107"});
    EXPECT_TRUE(Phone.Quiet());
  }

  std::filesystem::path Dir;
  Peer Phone;
  TozrAPI API;
  TozrMemoryStream Hello;
};

// ---------------------------------------------------------------------------------------
// Session

TEST_F(OBEXClientEngine, ConnectSendsTheFolderBrowsingTargetAndReadsTheAnswer) {
  Client C;
  // Without a transport the call is refused at once by its return value, and no event follows.
  EXPECT_EQ(C.OBEXConnect(), OZR_ERROR_NOT_CONNECTED);
  OpenTransport(C);
  ASSERT_EQ(C.OBEXConnect(), 0);
  EXPECT_EQ(C.OBEXState(), osConnecting);
  EXPECT_EQ(C.Operation(), opConnect);
  // A second call while the first is waiting is refused, and so is one after the session is up.
  // Quiet then shows that the refused call sent no second request.
  EXPECT_EQ(C.OBEXConnect(), OZR_ERROR_OBEX_SESSION_ACTIVE);
  Phone.Expect(kConnectRequest);
  EXPECT_TRUE(Phone.Quiet());
  // A one-byte quantity before the Connection Id is stepped over.
  Phone.Reply(Pkt(0xA0, {Hex("10 00 7F FF 97 01"), Hex("CB 00 00 00 2A")}));
  ASSERT_TRUE(C.WaitLog(1));
  EXPECT_EQ(C.Log, Lines{"connect 0"});
  EXPECT_EQ(C.OBEXState(), osConnected);
  EXPECT_EQ(C.Operation(), opNone);
  // The values come from the answer above: 00 00 00 2A is 42, and 7F FF in the fixed fields is the
  // packet size the peer accepts.
  EXPECT_EQ(C.ConnectionID(), 42u);
  EXPECT_EQ(C.PeerPacketSize(), 0x7FFF);
  EXPECT_EQ(C.OBEXConnect(), OZR_ERROR_OBEX_SESSION_ACTIVE);
  // Later requests carry the Connection Id first.
  ASSERT_EQ(C.SetPath(".."), 0);
  // The length is 10: 3 bytes of packet start, the flags 03 with the zero constants byte, and the
  // 5-byte Connection Id. The flags and constants are fixed fields, so they stand before the
  // headers.
  Phone.Expect(Hex("85 00 0A 03 00 CB 00 00 00 2A"));
}

TEST_F(OBEXClientEngine, ConnectAnswersAndTheirOutcome) {
  // An accepting answer must bring the four fixed bytes (version, flags, packet size) and
  // well-formed headers: CB 00 00 announces four value bytes but has two. A refusal such as C3
  // needs no fields. A missing Connection Id is accepted. A Who header must equal the requested
  // target; the inbox case differs in its last byte, 0A for 09.
  struct Case {
    const char* What;
    TozrBytes Answer;
    TozrError Error;
  } Cases[] = {
      {"success", kConnectAnswer, 0},
      {"created, with fields", Pkt(0xA1, {Hex("10 00 01 00")}), 0},
      {"forbidden", Pkt(0xC3), 117},
      {"accepted, without fields", Pkt(0xA2), OZR_ERROR_OBEX_UNKNOWN},
      {"continue, without fields", Pkt(0x90), OZR_ERROR_OBEX_UNKNOWN},
      {"success, header past the end", Pkt(0xA0, {Hex("10 00 01 00 CB 00 00")}), OZR_ERROR_OBEX_UNKNOWN},
      {"success, Who of the folder-browsing service",
       Pkt(0xA0, {Hex("10 00 01 00"), CI, Hex("4A 00 13 F9 EC 7B C4 95 3C 11 D2 98 4E 52 54 00 DC 9E 09")}), 0},
      {"success, Who of another service (an inbox)",
       Pkt(0xA0, {Hex("10 00 01 00"), CI, Hex("4A 00 13 F9 EC 7B C4 95 3C 11 D2 98 4E 52 54 00 DC 9E 0A")}),
       OZR_ERROR_OBEX_WRONG_SERVICE},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.What);
    // A new client for each answer, so that a session refused in one case cannot influence the
    // next.
    Client C;
    OpenTransport(C);
    ASSERT_EQ(C.OBEXConnect(), 0);
    Phone.Expect(kConnectRequest);
    Phone.Reply(K.Answer);
    ASSERT_TRUE(C.WaitLog(1));
    EXPECT_EQ(C.Log, Lines{"connect " + std::to_string(K.Error)});
    EXPECT_EQ(C.OBEXState(), K.Error ? osIdle : osConnected);
    // A refused session leaves the transport to its owner.
    EXPECT_EQ(C.State(), csConnected);
    C.Disconnect();
  }
}

TEST_F(OBEXClientEngine, ConnectTimeoutClosesTheTransport) {
  Client C;
  // Has to come before the transport opens, because changes are refused while connected. 1000 ms
  // is the smallest value the setter accepts.
  C.OBEXParams()->SetTimeout(1000);
  OpenTransport(C);
  ASSERT_EQ(C.OBEXConnect(), 0);
  Phone.Expect(kConnectRequest);
  ASSERT_TRUE(C.WaitLog(2));
  // There is no "obexdisconnect" line: that event belongs to a session that was open, and this one
  // never was.
  EXPECT_EQ(C.Log, (Lines{"connect 43", "disconnect"}));
  EXPECT_EQ(C.State(), csDisconnected);
  EXPECT_EQ(C.OBEXState(), osIdle);
}

TEST_F(OBEXClientEngine, DisconnectWhileConnectingEndsSilently) {
  Client C;
  OpenTransport(C);
  ASSERT_EQ(C.OBEXConnect(), 0);
  Phone.Expect(kConnectRequest);
  C.Disconnect();
  // The log is compared without running the loop, so Disconnect must have raised its event before
  // it returned. The pending OBEXConnect gets no completion.
  EXPECT_EQ(C.Log, Lines{"disconnect"});
  EXPECT_EQ(C.OBEXState(), osIdle);
}

TEST_F(OBEXClientEngine, ResponseSplitAfterItsFirstByte) {
  Client C;
  OpenSession(C);
  ASSERT_EQ(C.SetPath(".."), 0);
  Phone.Expect(Pkt(0x85, {Hex("03 00"), CI}));
  Phone.Reply(Hex("A0"));
  RunMessagesUntil([] { return false; }, 200);  // the first byte arrives alone
  EXPECT_TRUE(C.Log.empty());
  // With these two bytes the length, 3, is known and the packet is complete. Until then the client
  // has to keep the lone A0 and must not take it for an answer.
  Phone.Reply(Hex("00 03"));
  ASSERT_TRUE(C.WaitLog(1));
  EXPECT_EQ(C.Log, Lines{"setpath 0"});
}

TEST_F(OBEXClientEngine, TwoResponsesArrivingTogetherAreBothHandled) {
  Client C;
  OpenSession(C);
  ASSERT_EQ(C.Get("b", ""), 0);
  Phone.Expect(Pkt(0x83, {CI, Name("b")}));
  // A peer that answers ahead: both Continue answers come in one block.
  Phone.Reply(Cat({Pkt(0x90, {Hdr(0x48, Str("abc"))}), Pkt(0x90, {Hdr(0x48, Str("de"))})}));
  // Each Continue is answered with its own request, although both arrived in one block. If the
  // client handled one packet per read, the second would stay in its buffer and the next Expect
  // would time out.
  Phone.Expect(Pkt(0x83, {CI}));
  Phone.Expect(Pkt(0x83, {CI}));
  Phone.Reply(Pkt(0xA0, {Hdr(0x49, Str("f"))}));
  ASSERT_TRUE(C.WaitLog(4));
  // Without a Length header the total is unknown, so the bytes received so far are reported as the
  // total as well.
  EXPECT_EQ(C.Log, (Lines{"progress 3/3", "progress 5/5", "progress 6/6", "get 0"}));
  EXPECT_EQ(C.Received, "abcdef");
  EXPECT_TRUE(C.ReceivedAtStart);
}

// Nothing after such a packet can be cut out of the stream, and a later Get would wait for
// ever: the session ends with the link.
TEST_F(OBEXClientEngine, LengthFieldBelowThreeEndsTheSession) {
  Client C;
  OpenSession(C);
  ASSERT_EQ(C.Get("b", ""), 0);
  Phone.Expect(Pkt(0x83, {CI, Name("b")}));
  // The length field says 1, less than the 3 bytes that code and length take up themselves.
  Phone.Reply(Hex("90 00 01 48 00"));
  ASSERT_TRUE(C.WaitLog(3));
  // The Get completes first, then the session ends, then the transport. Other tests that lose a
  // session during an operation expect the same order.
  EXPECT_EQ(C.Log, (Lines{"get-nostream 199", "obexdisconnect", "disconnect"}));
  EXPECT_EQ(C.State(), csDisconnected);
  EXPECT_EQ(C.OBEXState(), osIdle);
  EXPECT_EQ(C.Dir(), OZR_ERROR_NOT_CONNECTED);
}

TEST_F(OBEXClientEngine, ResponseWithoutOperationIsDropped) {
  Client C;
  OpenSession(C);
  Phone.Reply(Pkt(0xC4));
  // The loop must take in the stray C4 before the Delete goes out. If it were read later, or kept,
  // it would pass for the answer and the Delete would end with 118.
  RunMessagesUntil([] { return false; }, 200);
  EXPECT_TRUE(C.Log.empty());
  ASSERT_EQ(C.Delete("a.txt"), 0);
  // The Delete of the worked example, with the Connection Id.
  Phone.Expect(Hex("82 00 17 CB 00 00 00 01 01 00 0F 00 61 00 2E 00 74 00 78 00 74 00 00"));
  Phone.Reply(Pkt(0x90));  // Continue also completes a Delete
  ASSERT_TRUE(C.WaitLog(1));
  EXPECT_EQ(C.Log, Lines{"delete 0"});
}

// ---------------------------------------------------------------------------------------
// Operations: checks and requests

TEST_F(OBEXClientEngine, RefusalsSendNothing) {
  Client C;
  TozrMemoryStream One;
  One.Write("x", 1);
  // The checks run from the outside in: first the transport, then the session, then the running
  // operation or the arguments. Each stage has its own error code.
  EXPECT_EQ(C.Dir(), OZR_ERROR_NOT_CONNECTED);
  EXPECT_EQ(C.Abort(), OZR_ERROR_NOT_CONNECTED);
  OpenTransport(C);
  EXPECT_EQ(C.Dir(), OZR_ERROR_OBEX_SESSION_NOT_ACTIVE);
  EXPECT_EQ(C.Abort(), OZR_ERROR_OBEX_SESSION_NOT_ACTIVE);
  // OpenSession opens the transport itself, so it has to start from a closed one.
  C.Disconnect();
  // OpenTransport waits for one log line. A "disconnect" line left here would end that wait at
  // once and fail the check for "transport 0".
  C.Log.clear();
  OpenSession(C);
  // The names "..", "\" and the empty one stand for the parent folder, the root or nothing, so
  // they cannot name an object to delete, create, get or put. SetPath accepts the first two and
  // refuses just the empty name. Get and Put may lack a name if they have a type.
  struct Case {
    const char* What;
    std::function<TozrError()> Call;
  } Cases[] = {
      {"Delete empty", [&] { return C.Delete(""); }},
      {"Delete ..", [&] { return C.Delete(".."); }},
      {"Delete \\", [&] { return C.Delete("\\"); }},
      {"MakeDir empty", [&] { return C.MakeDir(""); }},
      {"MakeDir ..", [&] { return C.MakeDir(".."); }},
      {"SetPath empty", [&] { return C.SetPath(""); }},
      {"Get nothing", [&] { return C.Get("", ""); }},
      {"Get ..", [&] { return C.Get("..", ""); }},
      {"Get \\", [&] { return C.Get("\\", "text/plain"); }},
      {"Put nil stream", [&] { return C.Put("a", nullptr, ""); }},
      {"Put no name or type", [&] { return C.Put("", &One, ""); }},
      {"Put ..", [&] { return C.Put("..", &One, ""); }},
      {"Get bad UTF-8", [&] { return C.Get("\xff", ""); }},
  };
  for (const Case& K : Cases) EXPECT_EQ(K.Call(), OZR_ERROR_INVALID_ARGUMENT) << K.What;
  // The refused calls left no operation behind that could be aborted.
  EXPECT_EQ(C.Abort(), OZR_ERROR_OBEX_OPERATION_NOT_ACTIVE);
  EXPECT_TRUE(Phone.Quiet());
  EXPECT_EQ(C.Operation(), opNone);

  ASSERT_EQ(C.Dir(), 0);
  // The length 24 is 36 bytes: packet start 3, Connection Id 5, Type 25 and an empty Name 3. The
  // Type header is 19 (25) long because its 21 characters are followed by a zero, which is the
  // first byte of the last part here; 01 00 03 after it is the Name.
  Phone.Expect(Cat({Hex("83 00 24"), CI, Hex("42 00 19"), Str("x-obex/folder-listing"), Hex("00 01 00 03")}));
  EXPECT_EQ(C.Delete("a"), OZR_ERROR_OBEX_OPERATION_IN_PROGRESS);
  EXPECT_EQ(C.Abort(), OZR_ERROR_OBEX_OPERATION_NOT_ACTIVE);  // a Dir cannot be aborted
  EXPECT_TRUE(Phone.Quiet());
  EXPECT_TRUE(C.Log.empty());
}

TEST_F(OBEXClientEngine, FolderRequests) {
  Client C;
  OpenSession(C);
  // The flags byte decides what a SetPath request does: 02 enters an existing folder and does not
  // create it, 03 goes to the parent, 00 creates the folder. MakeDir therefore shares the code 85
  // with SetPath and differs from it in the flags and in its completion event.
  struct Case {
    const char* What;
    std::function<TozrError()> Call;
    TozrBytes Request;
    TozrBytes Answer;
    std::string Event;
  } Cases[] = {
      {"into", [&] { return C.SetPath("sub"); }, Pkt(0x85, {Hex("02 00"), CI, Name("sub")}), Pkt(0xA0), "setpath 0"},
      {"root", [&] { return C.SetPath("\\"); }, Pkt(0x85, {Hex("02 00"), CI, Hex("01 00 03")}), Pkt(0xA0), "setpath 0"},
      {"parent", [&] { return C.SetPath(".."); }, Pkt(0x85, {Hex("03 00"), CI}), Pkt(0xC3), "setpath 117"},
      {"missing", [&] { return C.SetPath("nope"); }, Pkt(0x85, {Hex("02 00"), CI, Name("nope")}), Pkt(0xC4),
       "setpath 118"},
      {"mkdir", [&] { return C.MakeDir("new"); }, Pkt(0x85, {Hex("00 00"), CI, Name("new")}), Pkt(0xA0), "mkdir 0"},
      {"delete", [&] { return C.Delete("f"); }, Pkt(0x82, {CI, Name("f")}), Pkt(0xCC), "delete 126"},
      {"unknown code", [&] { return C.Delete("f"); }, Pkt(0x82, {CI, Name("f")}), Pkt(0x10), "delete 199"},
  };
  // The cases share one session, so each refused operation also has to leave the session ready for
  // the next request.
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.What);
    C.Log.clear();
    ASSERT_EQ(K.Call(), 0);
    Phone.Expect(K.Request);
    Phone.Reply(K.Answer);
    ASSERT_TRUE(C.WaitLog(1));
    EXPECT_EQ(C.Log, Lines{K.Event});
    EXPECT_EQ(C.Operation(), opNone);
  }
}

TEST_F(OBEXClientEngine, NextOperationMayStartFromTheCompletionEvent) {
  Client C;
  OpenSession(C);
  // Keeps -1 if the hook is never called, so the check below cannot pass by accident.
  TozrError Started = -1;
  C.AfterComplete = [&](TozrError) {
    // Removed before the Dir starts, so that the end of the Dir does not start yet another one.
    C.AfterComplete = nullptr;
    Started = C.Dir();
  };
  ASSERT_EQ(C.SetPath("sub"), 0);
  EXPECT_EQ(C.Dir(), OZR_ERROR_OBEX_OPERATION_IN_PROGRESS);
  Phone.Expect(Pkt(0x85, {Hex("02 00"), CI, Name("sub")}));
  Phone.Reply(Pkt(0xA0));
  ASSERT_TRUE(C.WaitLog(1));
  EXPECT_EQ(Started, 0);
  // The client must have cleared the SetPath before raising its event. Otherwise the Dir started
  // there would be refused as in progress, or be wiped out when the event returns.
  EXPECT_EQ(C.Operation(), opDir);
  Phone.Expect(Cat({Hex("83 00 24"), CI, Hex("42 00 19"), Str("x-obex/folder-listing"), Hex("00 01 00 03")}));
}

// ---------------------------------------------------------------------------------------
// Dir

TEST_F(OBEXClientEngine, DirHandsTheParsedListingOrNothing) {
  Client C;
  OpenSession(C);
  // The same 36-byte request each time: a finished or refused Dir leaves nothing behind that would
  // change the next one.
  const TozrBytes Request = Cat({Hex("83 00 24"), CI, Hex("42 00 19"), Str("x-obex/folder-listing"), Hex("00 01 00 03")});
  const std::string Listing =
      "<?xml version=\"1.0\"?><folder-listing version=\"1.0\"><folder name=\"Sub\"/>"
      "<file name=\"a&amp;b.txt\" size=\"10\"/></folder-listing>";

  ASSERT_EQ(C.Dir(), 0);
  Phone.Expect(Request);
  // The cut after 60 characters falls inside the first folder element, right after the "n" of its
  // name attribute, so the listing can be parsed only once the parts are joined.
  Phone.Reply(Pkt(0x90, {Hdr(0x48, Str(Listing.substr(0, 60)))}));
  Phone.Expect(Pkt(0x83, {CI}));
  Phone.Reply(Pkt(0xA0, {Hdr(0x49, Str(Listing.substr(60)))}));
  ASSERT_TRUE(C.WaitLog(1));
  // A Dir arrives in packets like a Get but reports no progress.
  EXPECT_EQ(C.Log, Lines{"dir 0"});
  // Folders and files come in the order of the listing, with the entity &amp; decoded.
  EXPECT_EQ(C.Names, (std::vector<std::string>{"Sub", "a&b.txt"}));

  C.Log.clear();
  ASSERT_EQ(C.Dir(), 0);
  Phone.Expect(Request);
  Phone.Reply(Pkt(0xA0, {Hdr(0x49, Str("<folder-listing version=\"1.0\"></folder-listing>"))}));
  ASSERT_TRUE(C.WaitLog(1));
  EXPECT_EQ(C.Log, Lines{"dir 0"});
  EXPECT_EQ(C.Listed, 0);

  C.Log.clear();
  ASSERT_EQ(C.Dir(), 0);
  Phone.Expect(Request);
  Phone.Reply(Pkt(0xC3));
  ASSERT_TRUE(C.WaitLog(1));
  EXPECT_EQ(C.Log, Lines{"dir 117"});
  EXPECT_EQ(C.Listed, -1);
}

// ---------------------------------------------------------------------------------------
// Get

TEST_F(OBEXClientEngine, GetOutcomes) {
  // The announced Length is checked at the end: 5 bytes of 10 make the Get fail with 107. Once
  // more bytes arrive than announced, the Length is given up: with Length 2 and 3 bytes received,
  // progress is 3/3 and the Get succeeds. A zero byte after the last header is tolerated, but 48
  // 00 09 61 claims 9 bytes where 4 exist and ends the Get with 199.
  struct Case {
    const char* What;
    std::vector<TozrBytes> Answers;  // each but the last answered by a continuation
    Lines Log;
    std::string Data;
  } Cases[] = {
      {"with Length",
       {Pkt(0x90, {Len(5), Hdr(0x48, Str("abc"))}), Pkt(0xA0, {Hdr(0x49, Str("de"))})},
       {"progress 3/5", "progress 5/5", "get 0"},
       "abcde"},
      {"without Length",
       {Pkt(0x90, {Hdr(0x48, Str("abc"))}), Pkt(0x90, {}), Pkt(0xA0, {Hdr(0x49, {})})},
       {"progress 3/3", "progress 3/3", "get 0"},
       "abc"},
      {"refused", {Pkt(0xC4)}, {"get-nostream 118"}, ""},
      {"shorter than its Length",
       {Pkt(0x90, {Len(10), Hdr(0x48, Str("abc"))}), Pkt(0xA0, {Hdr(0x49, Str("de"))})},
       {"progress 3/10", "progress 5/10", "get-nostream 107"},
       ""},
      {"every body header of a response counts, in order",
       {Pkt(0x90, {Hdr(0x48, Str("ab")), Hdr(0x48, Str("cd"))}), Pkt(0xA0, {Hdr(0x48, Str("e")), Hdr(0x49, Str("f"))})},
       {"progress 4/4", "progress 6/6", "get 0"},
       "abcdef"},
      {"a byte of padding after the last header", {Pkt(0xA0, {Hdr(0x49, Str("ab")), {0x00}})}, {"progress 2/2", "get 0"},
       "ab"},
      {"a Length that the object outgrows (4 GiB and more wrap)",
       {Pkt(0x90, {Len(2), Hdr(0x48, Str("abc"))}), Pkt(0xA0, {Hdr(0x49, Str("de"))})},
       {"progress 3/3", "progress 5/5", "get 0"},
       "abcde"},
      {"damaged header", {Pkt(0xA0, {Hex("48 00 09 61")})}, {"get-nostream 199"}, ""},
  };
  Client C;
  OpenSession(C);
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.What);
    C.Log.clear();
    ASSERT_EQ(C.Get("b", ""), 0);
    Phone.Expect(Pkt(0x83, {CI, Name("b")}));
    for (size_t I = 0; I < K.Answers.size(); ++I) {
      // A continuation carries nothing but the Connection Id; the name is sent in the first
      // request alone.
      if (I > 0) Phone.Expect(Pkt(0x83, {CI}));
      Phone.Reply(K.Answers[I]);
    }
    ASSERT_TRUE(C.WaitLog(K.Log.size()));
    EXPECT_EQ(C.Log, K.Log);
    // For the failing cases this expects an empty text, even where some bytes had arrived before
    // the failure.
    EXPECT_EQ(C.Received, K.Data);
    // After the final answer no further continuation may go out, nor an Abort after a failure.
    EXPECT_TRUE(Phone.Quiet());
  }
}

TEST_F(OBEXClientEngine, GetWithTypeAndNoName) {
  Client C;
  OpenSession(C);
  ASSERT_EQ(C.Get("", "text/x-vcard"), 0);
  // The Name header is left out altogether. An empty one would be a request of its own kind, as in
  // Dir.
  Phone.Expect(Pkt(0x83, {CI, Hdr(0x42, Cat({Str("text/x-vcard"), TozrBytes{0}}))}));
}

// ---------------------------------------------------------------------------------------
// Put

TEST_F(OBEXClientEngine, PutSizesItsPacketsReportsProgressAndCopiesTheStream) {
  Client C;
  OpenSession(C);
  TozrMemoryStream Source;
  std::string Object(300, '\0');
  // The letters repeat every 26 bytes, and 244 is no multiple of 26, so the second packet does not
  // begin like the first.
  for (size_t I = 0; I < Object.size(); ++I) Object[I] = char('A' + I % 26);
  Source.Write(Object.data(), Object.size());
  ASSERT_EQ(C.Put("p", &Source, ""), 0);
  // Changing the caller's stream afterwards changes nothing that is sent.
  Source.Seek(0);
  // Overwrites the first five letters in place while no body packet has been sent yet, so a client
  // that still read from this stream would send "#####".
  Source.Write("#####", 5);
  EXPECT_EQ(C.Put("q", &Source, ""), OZR_ERROR_OBEX_OPERATION_IN_PROGRESS);

  Phone.Expect(Pkt(0x02, {CI, Len(300), Name("p")}));
  Phone.Reply(Pkt(0x90));
  // Peer packets of 255: 244 bytes of data per packet.
  Phone.Expect(Pkt(0x02, {CI, Hdr(0x48, Str(Object.substr(0, 244)))}));
  // 255 less the packet start (3), the Connection Id (5) and the Body header's start (3) leaves
  // 244, so this packet fills the peer's limit exactly. The second one carries the remaining 56
  // bytes.
  EXPECT_EQ(Pkt(0x02, {CI, Hdr(0x48, Str(Object.substr(0, 244)))}).size(), 255u);
  Phone.Reply(Pkt(0x90));
  Phone.Expect(Pkt(0x02, {CI, Hdr(0x48, Str(Object.substr(244)))}));
  Phone.Reply(Pkt(0x90));
  // The data is followed by a packet of its own with the final bit set (82 for 02) and an empty
  // End of Body. No Body packet before it is marked as the last.
  Phone.Expect(Pkt(0x82, {CI, Hex("49 00 03")}));
  Phone.Reply(Pkt(0xA0));
  ASSERT_TRUE(C.WaitLog(4));
  // Progress is reported when the peer has confirmed a packet, not when it is sent: the answer to
  // the opening request gives 0/300.
  EXPECT_EQ(C.Log, (Lines{"progress 0/300", "progress 244/300", "progress 300/300", "put 0"}));
}

// Success before the last packet: the phone kept only part of the file.
TEST_F(OBEXClientEngine, PutAnsweredWithSuccessBeforeItsLastPacketFails) {
  Client C;
  OpenSession(C);
  ASSERT_EQ(PutHello(C), 0);
  ExpectPutHelloAnsweredAtOnce(C);
  // After the last body packet, before the closing one.
  C.Log.clear();
  TozrMemoryStream Again;
  Again.Write("hello", 5);
  ASSERT_EQ(C.Put("p", &Again, ""), 0);
  Phone.Expect(kPutHelloRequest);
  Phone.Reply(Pkt(0x90));
  Phone.Expect(Pkt(0x02, {CI, Hdr(0x48, Str("hello"))}));
  Phone.Reply(Pkt(0xA0));
  ASSERT_TRUE(C.WaitLog(2));
  // Even with all five bytes sent, Success before the closing packet counts as a failure, and the
  // unconfirmed packet does not show up as 5/5.
  EXPECT_EQ(C.Log, (Lines{"progress 0/5", "put 107"}));
  EXPECT_TRUE(Phone.Quiet());
}

// An empty object goes as the opening packet and an empty End of Body: a Put without any
// body would delete.
TEST_F(OBEXClientEngine, PutOfAnEmptyStreamSendsAnEmptyEndOfBody) {
  Client C;
  OpenSession(C);
  TozrMemoryStream Empty;
  ASSERT_EQ(C.Put("e", &Empty, ""), 0);
  Phone.Expect(Pkt(0x02, {CI, Len(0), Name("e")}));
  Phone.Reply(Pkt(0x90));
  Phone.Expect(Pkt(0x82, {CI, Hex("49 00 03")}));
  Phone.Reply(Pkt(0xA0));
  ASSERT_TRUE(C.WaitLog(2));
  // The Continue after the opening request still reports progress, here with a total of 0, so
  // handlers that compute a percentage must expect that.
  EXPECT_EQ(C.Log, (Lines{"progress 0/0", "put 0"}));
}

TEST_F(OBEXClientEngine, PutToAPeerWithTinyPacketsIsRefused) {
  Client C;
  OpenTransport(C);
  ASSERT_EQ(C.OBEXConnect(), 0);
  Phone.Expect(kConnectRequest);
  Phone.Reply(Pkt(0xA0, {Hex("10 00 00 0B")}));  // 11 bytes: no room for a Body header's data
  ASSERT_TRUE(C.WaitLog(1));
  ASSERT_EQ(C.Log, Lines{"connect 0"});
  // The refusal is the return value of Put, so no completion event follows and no operation is
  // left active. The session itself was accepted and stays open.
  EXPECT_EQ(PutHello(C), OZR_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(Phone.Quiet());
  EXPECT_EQ(C.Operation(), opNone);
}

TEST_F(OBEXClientEngine, PutWithoutAnswerTimesOutAndClosesTheSession) {
  Client C;
  C.OBEXParams()->SetTimeout(1000);
  OpenSession(C);
  ASSERT_EQ(PutHello(C), 0);
  Phone.Expect(kPutHelloRequest);
  ASSERT_TRUE(C.WaitLog(3));
  // The time-out ends the whole connection, not just the Put: a late answer could no longer be
  // told from the answer to a later request.
  EXPECT_EQ(C.Log, (Lines{"put 43", "obexdisconnect", "disconnect"}));
  EXPECT_EQ(C.State(), csDisconnected);
}

// A handler of the time-out's completion that closes the transport and opens it again
// keeps the new attempt: the time-out's own close must not end it silently.
TEST_F(OBEXClientEngine, ReconnectFromATimeoutEventIsKept) {
  // A time-out can strike while a session is being opened or during an operation. Both ways raise
  // an event and then close the transport, so both are tried.
  for (bool DuringPut : {false, true}) {
    SCOPED_TRACE(DuringPut ? "put" : "connect");
    Client C;
    C.OBEXParams()->SetTimeout(1000);
    if (DuringPut) {
      OpenSession(C);
      C.AfterComplete = [&](TozrError) {
        C.Disconnect();
        EXPECT_EQ(C.Connect(), 0);
      };
      ASSERT_EQ(PutHello(C), 0);
      Phone.Expect(kPutHelloRequest);
    } else {
      OpenTransport(C);
      // Replaces the logging handler, so it writes the line itself. It is needed because
      // AfterComplete is not called for a connect.
      C.OnOBEXConnect = [&](TozrCustomOBEXClient*, TozrError E) {
        C.Add("connect " + std::to_string(E));
        C.Disconnect();
        EXPECT_EQ(C.Connect(), 0);
      };
      ASSERT_EQ(C.OBEXConnect(), 0);
      Phone.Expect(kConnectRequest);
    }
    // The additional line in the Put case is "obexdisconnect": there a session was open when the
    // handler disconnected. "transport 0" at the end belongs to the new attempt.
    ASSERT_TRUE(C.WaitLog(DuringPut ? 4 : 3));
    if (DuringPut)
      EXPECT_EQ(C.Log, (Lines{"put 43", "obexdisconnect", "disconnect", "transport 0"}));
    else
      EXPECT_EQ(C.Log, (Lines{"connect 43", "disconnect", "transport 0"}));
    EXPECT_EQ(C.State(), csConnected);
    C.AfterComplete = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Streaming: a Put read from a file as it goes, a Get written into a destination

// Object bytes that differ from packet to packet.
std::string Pattern(size_t N) {
  std::string S(N, '\0');
  // I * 7 alone would repeat every 256 bytes. The slow term I / 251 moves it on: byte 0 is 0, but
  // byte 256 is 1, since 1792 is a multiple of 256. Swapped, repeated or shifted packets therefore
  // show up in the comparison.
  for (size_t I = 0; I < N; ++I) S[I] = char(I * 7 + I / 251);
  return S;
}

// A destination that takes Limit bytes, then refuses (a full disk).
class FullDisk : public TozrMemoryStream {
 public:
  // With the initial 0, a write of one byte or more is refused.
  size_t Limit = 0;
  size_t Write(const void* Buffer, size_t Count) override {
    // A write is taken whole or not at all. With a Limit of 100, the first 100 bytes fit and the
    // next 100 are refused with nothing stored. The sum assumes that writes go to the end of the
    // stream.
    if (Size() + Count > Limit) return 0;
    return TozrMemoryStream::Write(Buffer, Count);
  }
};

// Peer packets of 255: 244 bytes of data per Put packet. Sizes around that boundary.
TEST_F(OBEXClientEngine, PutOfAFileReadsItPacketByPacket) {
  Client C;
  OpenSession(C);
  // No data, a single byte, one less than a full packet, exactly one, one byte more, and three
  // full packets with 5 bytes left over. At 244 no empty Body packet may follow the full one.
  for (size_t N : {size_t{0}, size_t{1}, size_t{243}, size_t{244}, size_t{245}, size_t{3 * 244 + 5}}) {
    SCOPED_TRACE(N);
    C.Log.clear();
    const std::string Object = Pattern(N);
    WriteFile(Dir / "up.bin", Object);
    {
      TozrFileStream File((Dir / "up.bin").string(), TozrFileStream::fmRead);
      ASSERT_EQ(C.Put("f", &File, ""), 0);
    }  // the caller's file is closed at once; the client reads through its own handle
    Phone.Expect(Pkt(0x02, {CI, Len(uint32_t(N)), Name("f")}));
    Phone.Reply(Pkt(0x90));
    for (size_t Sent = 0; Sent < N; Sent += 244) {
      Phone.Expect(Pkt(0x02, {CI, Hdr(0x48, Str(Object.substr(Sent, 244)))}));
      Phone.Reply(Pkt(0x90));
    }
    Phone.Expect(Pkt(0x82, {CI, Hex("49 00 03")}));
    Phone.Reply(Pkt(0xA0));
    // (N + 243) / 244 is the number of body packets, rounded up. One more line comes from the
    // progress at 0 and one from "put 0": 245 bytes need 2 packets and give 4 lines, and 0 bytes
    // give 2.
    ASSERT_TRUE(C.WaitLog((N + 243) / 244 + 2));
    EXPECT_EQ(C.Last(), "put 0");
    // The last progress line must reach the full size; for the empty file it is 0/0.
    EXPECT_EQ(C.Log.end()[-2], "progress " + std::to_string(N) + "/" + std::to_string(N));
  }
}

// The peer would store neither the old file nor the new one: the Put ends with an error
// and sends nothing more.
TEST_F(OBEXClientEngine, PutOfAFileThatChangesSizeFails) {
  Client C;
  OpenSession(C);
  const std::string Object = Pattern(600);
  for (bool Grow : {false, true}) {
    SCOPED_TRACE(Grow ? "grows" : "shrinks");
    C.Log.clear();
    WriteFile(Dir / "up.bin", Object);
    TozrFileStream File((Dir / "up.bin").string(), TozrFileStream::fmRead);
    // File stays open here, but the resize below goes through the path, as if another program had
    // changed the file.
    ASSERT_EQ(C.Put("f", &File, ""), 0);
    Phone.Expect(Pkt(0x02, {CI, Len(600), Name("f")}));
    Phone.Reply(Pkt(0x90));
    Phone.Expect(Pkt(0x02, {CI, Hdr(0x48, Str(Object.substr(0, 244)))}));
    // Done while the first packet waits for its answer, so the change is found before the second
    // one. After shrinking, 56 bytes of that packet would be left. After growing, the announced
    // 600 could still be read, so a short read alone would not reveal it.
    std::filesystem::resize_file(Dir / "up.bin", Grow ? 700 : 300);
    Phone.Reply(Pkt(0x90));
    ASSERT_TRUE(C.WaitLog(3));
    EXPECT_EQ(C.Log, (Lines{"progress 0/600", "progress 244/600", "put 140"}));
    // No Abort is sent either, and the next round starts its Put in the same session.
    EXPECT_TRUE(Phone.Quiet());
  }
}

TEST_F(OBEXClientEngine, GetIntoADestinationWritesEachPacketAsItArrives) {
  Client C;
  OpenSession(C);
  const std::string Object = Pattern(3 * 244 + 5);
  TozrFileStream File((Dir / "down.bin").string(), TozrFileStream::fmCreate);
  std::vector<uintmax_t> OnDisk;  // the file's size at each progress event
  // Replaces the logging handler, so the line is added here as well.
  C.OnOBEXProgress = [&](TozrCustomOBEXClient*, uint64_t P, uint64_t S) {
    C.Add("progress " + std::to_string(P) + "/" + std::to_string(S));
    OnDisk.push_back(std::filesystem::file_size(Dir / "down.bin"));
  };
  ASSERT_EQ(C.Get("b", "", &File), 0);
  Phone.Expect(Pkt(0x83, {CI, Name("b")}));
  Phone.Reply(Pkt(0x90, {Len(uint32_t(Object.size())), Hdr(0x48, Str(Object.substr(0, 244)))}));
  Phone.Expect(Pkt(0x83, {CI}));
  // This packet is larger than 255 bytes. That limit is the peer's; towards the client its own
  // packet size of 4096 applies.
  Phone.Reply(Pkt(0x90, {Hdr(0x48, Str(Object.substr(244, 244))), Hdr(0x48, Str(Object.substr(488, 244)))}));
  Phone.Expect(Pkt(0x83, {CI}));
  Phone.Reply(Pkt(0xA0, {Hdr(0x49, Str(Object.substr(732)))}));
  ASSERT_TRUE(C.WaitLog(4));
  EXPECT_EQ(C.Log, (Lines{"progress 244/737", "progress 732/737", "progress 737/737", "get 0"}));
  // The sizes equal the reported positions, so the bytes must be in the file before the progress
  // event is raised, not held back in a buffer.
  EXPECT_EQ(OnDisk, (std::vector<uintmax_t>{244, 732, 737}));
  EXPECT_EQ(C.Handed, &File);
  // The caller's stream is left where writing ended. A memory stream that the client supplies is
  // positioned at its start instead, as ReceivedAtStart shows.
  EXPECT_EQ(File.Position(), Object.size());
  File.Close();
  EXPECT_TRUE(ReadFile(Dir / "down.bin") == Object);
}

// A Get that does not complete keeps in its destination exactly what arrived.
TEST_F(OBEXClientEngine, GetIntoADestinationCutOffOrRefused) {
  // Shortens the wait for the one case whose Abort stays unanswered; TearDown sets it back to
  // 5000.
  SetOBEXAbortTimeout(300);
  const std::string Object = Pattern(500);
  enum Ending { eLinkLost, eAborted, eAbortUnanswered, eDiskFull };
  struct Case {
    const char* What;
    Ending How;
    Lines Log;
    size_t Kept;
  } Cases[] = {
      {"link lost", eLinkLost, {"progress 200/500", "get-nostream 47", "obexdisconnect", "disconnect"}, 200},
      {"aborted", eAborted, {"progress 200/500", "get-nostream 32"}, 200},
      {"abort unanswered", eAbortUnanswered,
       {"progress 200/500", "get-nostream 32", "obexdisconnect", "disconnect"}, 200},
      {"destination full", eDiskFull, {"get-nostream 142"}, 100},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.What);
    Client C;
    OpenSession(C);
    // Declared after the client and so destroyed before it. That requires the Get to be over at
    // the end of the round, because the client writes straight into this object.
    FullDisk Destination;
    // 1000 is more than the 200 bytes that arrive, so the limit plays no part in the other cases.
    Destination.Limit = K.How == eDiskFull ? 100 : 1000;
    ASSERT_EQ(C.Get("b", "", &Destination), 0);
    Phone.Expect(Pkt(0x83, {CI, Name("b")}));
    if (K.How == eAborted || K.How == eAbortUnanswered) {
      // The request is still unanswered, so the Abort is held back until the answer comes. The
      // data in that answer is still written and reported, which explains the 200 bytes kept in
      // the aborted cases.
      ASSERT_EQ(C.Abort(), 0);
    }
    // The full destination takes the first 100 bytes of the packet's two Body headers.
    Phone.Reply(Pkt(0x90, {Len(500), Hdr(0x48, Str(Object.substr(0, 100))), Hdr(0x48, Str(Object.substr(100, 100)))}));
    if (K.How == eLinkLost) {
      // The first packet has to be fully handled before the link goes, and the continuation proves
      // that it was.
      Phone.Expect(Pkt(0x83, {CI}));
      C.Disconnect();
    } else if (K.How != eDiskFull) {
      // The Abort packet takes the place of the continuation.
      Phone.Expect(Pkt(0xFF, {CI}));
      if (K.How == eAborted) Phone.Reply(Pkt(0xA0));
    }
    ASSERT_TRUE(C.WaitLog(K.Log.size()));
    EXPECT_EQ(C.Log, K.Log);
    // With the full destination, half of the packet is kept and no progress is reported for it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Destination.Memory()), Destination.Size()),
              Object.substr(0, K.Kept));
  }
}

// ---------------------------------------------------------------------------------------
// Abort

TEST_F(OBEXClientEngine, AbortTwiceSendsOneAbortAndTheSessionGoesOn) {
  Client C;
  OpenSession(C);
  TozrMemoryStream Source;
  Source.Write(std::string(1000, 'x').data(), 1000);
  ASSERT_EQ(C.Put("p", &Source, ""), 0);
  // The opening request has no answer yet, so both calls just note the wish to abort and return 0.
  EXPECT_EQ(C.Abort(), 0);
  EXPECT_EQ(C.Abort(), 0);
  Phone.Expect(Pkt(0x02, {CI, Len(1000), Name("p")}));
  Phone.Reply(Pkt(0x90));
  Phone.Expect(Pkt(0xFF, {CI}));
  EXPECT_TRUE(Phone.Quiet());
  // The operation changes to opAbort when the Abort packet goes out, not when Abort is called.
  // From then on another call is refused as in progress.
  EXPECT_EQ(C.Operation(), opAbort);
  EXPECT_EQ(C.Abort(), OZR_ERROR_OBEX_OPERATION_IN_PROGRESS);
  Phone.Reply(Pkt(0xA0));
  ASSERT_TRUE(C.WaitLog(1));
  // The Put ends with its own completion event and the error 32; the Abort has no event of its
  // own. The Continue that released the Abort is not reported as progress.
  EXPECT_EQ(C.Log, Lines{"put 32"});
  EXPECT_EQ(C.Abort(), OZR_ERROR_OBEX_OPERATION_NOT_ACTIVE);
  ASSERT_EQ(C.SetPath(".."), 0);
  Phone.Expect(Pkt(0x85, {Hex("03 00"), CI}));
  Phone.Reply(Pkt(0xA0));
  ASSERT_TRUE(C.WaitLog(2));
  EXPECT_EQ(C.Last(), "setpath 0");
}

// The peer may still be in the transfer, and its late answer would pass for the next
// request's: the session ends.
TEST_F(OBEXClientEngine, AbortWhoseAnswerNeverComesEndsTheSessionAfterItsWait) {
  SetOBEXAbortTimeout(300);
  Client C;
  OpenSession(C);
  ASSERT_EQ(C.Get("b", ""), 0);
  Phone.Expect(Pkt(0x83, {CI, Name("b")}));
  ASSERT_EQ(C.Abort(), 0);
  Phone.Reply(Pkt(0x90, {Len(100), Hdr(0x48, Str("abc"))}));
  Phone.Expect(Pkt(0xFF, {CI}));
  ASSERT_TRUE(C.WaitLog(4));
  // The Get is completed with 32 as if the Abort had been answered, and then the connection is
  // closed.
  EXPECT_EQ(C.Log, (Lines{"progress 3/100", "get-nostream 32", "obexdisconnect", "disconnect"}));
  EXPECT_EQ(C.State(), csDisconnected);
  EXPECT_EQ(C.OBEXState(), osIdle);
}

TEST_F(OBEXClientEngine, AbortLosesToAFinalAnswer) {
  Client C;
  OpenSession(C);
  C.OnOBEXProgress = [&](TozrCustomOBEXClient*, uint64_t P, uint64_t S) {
    C.Add("progress " + std::to_string(P) + "/" + std::to_string(S));
    // At 0/5 the handler does nothing. At 5/5 the body is confirmed and just the closing packet is
    // missing.
    if (P == S) {
      EXPECT_EQ(C.Abort(), 0);  // the closing packet goes out all the same
    }
  };
  ASSERT_EQ(PutHello(C), 0);
  Phone.Expect(kPutHelloRequest);
  Phone.Reply(Pkt(0x90));
  Phone.Expect(Pkt(0x02, {CI, Hdr(0x48, Str("hello"))}));
  Phone.Reply(Pkt(0x90));
  Phone.Expect(Pkt(0x82, {CI, Hex("49 00 03")}));
  Phone.Reply(Pkt(0xA0));
  ASSERT_TRUE(C.WaitLog(3));
  // The peer answered the closing packet with Success and so holds the object: the Put ends with
  // 0, and the Abort asked for is dropped without a packet.
  EXPECT_EQ(C.Log, (Lines{"progress 0/5", "progress 5/5", "put 0"}));
  EXPECT_TRUE(Phone.Quiet());
}

TEST_F(OBEXClientEngine, AbortFromTheProgressEvent) {
  Client C;
  OpenSession(C);
  C.OnOBEXProgress = [&](TozrCustomOBEXClient*, uint64_t P, uint64_t S) {
    C.Add("progress " + std::to_string(P) + "/" + std::to_string(S));
    // The event is raised before the next request is sent, so the Abort replaces the continuation.
    // Half of the object is still missing, unlike in the test above, where the transfer could be
    // finished.
    EXPECT_EQ(C.Abort(), 0);
  };
  ASSERT_EQ(C.Get("b", ""), 0);
  Phone.Expect(Pkt(0x83, {CI, Name("b")}));
  Phone.Reply(Pkt(0x90, {Len(6), Hdr(0x48, Str("abc"))}));
  Phone.Expect(Pkt(0xFF, {CI}));
  Phone.Reply(Pkt(0xA0));
  ASSERT_TRUE(C.WaitLog(2));
  EXPECT_EQ(C.Log, (Lines{"progress 3/6", "get-nostream 32"}));
}

// ---------------------------------------------------------------------------------------
// Ending the session

TEST_F(OBEXClientEngine, DisconnectDuringAGetCompletesItFirst) {
  Client C;
  OpenSession(C);
  ASSERT_EQ(C.Get("b", ""), 0);
  Phone.Expect(Pkt(0x83, {CI, Name("b")}));
  C.Disconnect();
  // Disconnect raises the three events before it returns, so no waiting is needed. The Get ends
  // with 47, since no answer can come any more.
  EXPECT_EQ(C.Log, (Lines{"get-nostream 47", "obexdisconnect", "disconnect"}));
  EXPECT_EQ(C.OBEXState(), osIdle);
  // The values agreed with the peer are reset, so nothing of this session can be used in the next
  // one.
  EXPECT_EQ(C.ConnectionID(), 0u);
  EXPECT_EQ(C.PeerPacketSize(), 0u);
}

TEST_F(OBEXClientEngine, DisconnectDuringTheAbortExchangeCompletesNothing) {
  Client C;
  OpenSession(C);
  ASSERT_EQ(PutHello(C), 0);
  ASSERT_EQ(C.Abort(), 0);
  Phone.Expect(kPutHelloRequest);
  Phone.Reply(Pkt(0x90));
  Phone.Expect(Pkt(0xFF, {CI}));
  C.Disconnect();
  // Once the Abort packet is out, a Disconnect does not raise the Put's completion: code that
  // waits for "put" has to watch for the end of the session too.
  EXPECT_EQ(C.Log, (Lines{"obexdisconnect", "disconnect"}));
}

TEST_F(OBEXClientEngine, DisconnectFromACompletionEventFinishesInOrder) {
  Client C;
  OpenSession(C);
  // The hook calls Disconnect while the outer Disconnect is still completing the Dir. Each event
  // must still come once and in the usual order, whichever of the two calls raises it.
  C.AfterComplete = [&](TozrError) { C.Disconnect(); };
  ASSERT_EQ(C.Dir(), 0);
  C.Disconnect();
  EXPECT_EQ(C.Log, (Lines{"dir 47", "obexdisconnect", "disconnect"}));
}

TEST_F(OBEXClientEngine, SessionOpenedFromOnOBEXDisconnectEndsWithTheTransport) {
  Client C;
  OpenSession(C);
  TozrError Again = -1;
  C.OnOBEXDisconnect = [&](void*) {
    C.Add("obexdisconnect");
    Again = C.OBEXConnect();  // the transport is still up here, but about to close
  };
  C.Disconnect();
  // No "connect" line appears: the session begun in the handler was still waiting for its answer,
  // and such a session ends silently.
  EXPECT_EQ(C.Log, (Lines{"obexdisconnect", "disconnect"}));
  EXPECT_EQ(C.State(), csDisconnected);
  EXPECT_EQ(C.OBEXState(), osIdle);
  EXPECT_EQ(C.Operation(), opNone);
  // Nothing is left over: the next transport opens a new session.
  C.OnOBEXDisconnect = nullptr;
  C.Log.clear();
  // If that OBEXConnect was accepted, its request is still waiting in the terminal. It must be
  // read away, or OpenSession would take it for the request of the new session.
  if (Again == 0) Phone.Read(kConnectRequest.size());
  OpenSession(C);
}

// ---------------------------------------------------------------------------------------
// Parameters

TEST_F(OBEXClientEngine, ParameterChecksAndCopying) {
  Client C;
  TozrClientOBEXParams& P = *C.OBEXParams();
  EXPECT_EQ(P.PacketSize(), 4096);
  EXPECT_EQ(P.Timeout(), 60000u);
  // 999 and 1000 mark the lower limit. The refused value must not be stored.
  EXPECT_THROW(P.SetTimeout(999), ozrEInvalidArgument);
  try {
    P.SetTimeout(999);
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "Invalid timeout value.");
  }
  P.SetTimeout(1000);
  EXPECT_EQ(P.Timeout(), 1000u);
  try {
    P.SetPacketSize(0);
    ADD_FAILURE();
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "Invalid packet size.");
  }

  // Copying takes the packet size only.
  Client Other;
  Other.OBEXParams()->SetPacketSize(512);
  Other.OBEXParams()->SetTarget("ABCD");
  Other.OBEXParams()->SetTimeout(2000);
  C.SetOBEXParams(Other.OBEXParams());
  EXPECT_EQ(P.PacketSize(), 512);
  // The target and the time-out keep the values of the receiving object, although the source had
  // others.
  EXPECT_EQ(P.Target(), std::string(OBEX_FOLDER_BROWSING_TARGET));
  EXPECT_EQ(P.Timeout(), 1000u);
  // Assigning the client its own parameters must go through without an exception.
  C.SetOBEXParams(C.OBEXParams());
  try {
    C.SetOBEXParams(nullptr);
    ADD_FAILURE();
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "OBEXParams object is not valid.");
  }
  TozrBuffers Buffers(&C);
  // A parameter object of another kind is no valid source for Assign.
  EXPECT_THROW(P.Assign(&Buffers), EConvertError);

  // An owner that is no OBEX client.
  TozrCustomClientConnection Plain;
  try {
    // The constructor checks its owner and throws, so no object exists afterwards.
    TozrClientOBEXParams Orphan(&Plain);
    ADD_FAILURE();
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "Invalid params owner.");
  }

  // While connected: unchanged values pass, changes are refused.
  C.OBEXParams()->SetPacketSize(4096);
  OpenTransport(C);
  P.SetPacketSize(4096);
  try {
    // 0 is invalid as well as a change. The exception shows that the open connection is checked
    // before the value.
    P.SetPacketSize(0);
    ADD_FAILURE();
  } catch (const ozrEConnectionActive& E) {
    EXPECT_STREQ(E.what(), "Connection is active.");
  }
  EXPECT_THROW(P.SetTimeout(5000), ozrEConnectionActive);
  // Refused because the packet size to copy, 512, differs from the current 4096.
  EXPECT_THROW(C.SetOBEXParams(Other.OBEXParams()), ozrEConnectionActive);
}

TEST(OBEXClients, DefaultsOfTheObjectPushAndFileTransferClients) {
  TozrOPPClient Push;
  EXPECT_EQ(Push.BluetoothParams()->UUID(), OBEXObjectPushUUID);
  EXPECT_FALSE(Push.BluetoothParams()->Authentication());
  EXPECT_EQ(Push.IrDAParams()->Service(), "OBEX");
  EXPECT_FALSE(Push.IrDAParams()->NineWire());
  // An empty target means that no particular service is asked for when a session opens. The file
  // transfer client below has one and also differs in asking for authentication.
  EXPECT_TRUE(Push.OBEXParams()->Target().empty());
  TozrFTPClient Files;
  EXPECT_EQ(Files.BluetoothParams()->UUID(), OBEXFileTransferUUID);
  EXPECT_TRUE(Files.BluetoothParams()->Authentication());
  // The target is kept as hexadecimal text; these are the 16 bytes that end kConnectRequest.
  EXPECT_EQ(Files.OBEXParams()->Target(), "F9EC7BC4953C11D2984E525400DC9E09");
  EXPECT_EQ(Files.OBEXState(), osIdle);
  EXPECT_EQ(Files.Operation(), opNone);
}

TEST(OBEXClients, ResponseCodesMapToErrorCodes) {
  // From B0 to E1 the errors run on from 108 to 137 without a gap: C0 is 114, so C3 is 117 and CC
  // is 126. The codes A3 to A6 do not follow that pattern. A7, B6, D6 and E2 lie just past the end
  // of a range and give 199, as do 10 and 20, which are Continue and Success without the final
  // bit.
  struct Case {
    uint8_t Code;
    TozrError Error;
  } Cases[] = {
      {0x90, 0},   {0xA0, 0},   {0xA1, 0},   {0xA2, 0},   {0xA3, 106}, {0xA4, 103}, {0xA5, 105},
      {0xA6, 107}, {0xB0, 108}, {0xB5, 113}, {0xC0, 114}, {0xC3, 117}, {0xC4, 118}, {0xCC, 126},
      {0xCD, 127}, {0xCF, 129}, {0xD0, 130}, {0xD1, 131}, {0xD5, 135}, {0xE0, 136}, {0xE1, 137},
      {0x10, 199}, {0x20, 199}, {0xA7, 199}, {0xB6, 199}, {0xD6, 199}, {0xE2, 199}, {0xFF, 199},
  };
  for (const Case& K : Cases) EXPECT_EQ(OBEXResponseToError(K.Code), K.Error) << std::hex << int(K.Code);
  // Every mapped code has its own message.
  for (int Code = 0; Code < 256; ++Code) {
    TozrError E = OBEXResponseToError(uint8_t(Code));
    // 0 is no error and needs no message, so the codes that map to it are passed over.
    if (E) {
      EXPECT_NE(ErrorText(E), "Unknown error") << Code;
    }
  }
}

}  // namespace
