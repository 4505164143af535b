// The File Transfer client end to end over pseudo-terminals, against servers it did not
// write itself: our phone server (the telvora-phone executable) and BlueZ obexd, the
// server of Linux desktops (through shared/peers/obexd-peer beside the checkout, and socat).
// Every effect is checked on the server's disk; every wait has a watchdog.
#include "ozrOBEX.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ozrAPI.h"
#include "ozrRegistry.h"
#include "ozrTestFiles.h"
#include "ozrTestPeers.h"
#include "ozrTestProcess.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPort = 42;
constexpr int kWatchdogMs = 60000;

void Stop(pid_t& Pid, int Signal = SIGTERM) {
  if (Pid <= 0) return;
  ::kill(Pid, Signal);
  WaitExit(Pid);
  Pid = -1;
}

bool WaitFor(const std::function<bool()>& Done, int Ms = 10000) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A File Transfer client driven one operation at a time.
class SyncClient {
 public:
  TozrFTPClient C;
  std::vector<std::string> Events;
  std::string Data;                        // the last Get
  std::vector<std::pair<std::string, uint64_t>> Listing;  // the last Dir: name, size
  std::function<void(uint64_t, uint64_t)> Progress;

  explicit SyncClient(uint16_t PacketSize) {
    C.SetTransport(ctSerial);
    C.SerialParams()->SetPort(kPort);
    C.OBEXParams()->SetPacketSize(PacketSize);
    C.OnConnect = [this](TozrCustomClientConnection*, TozrError E) { Complete("transport", E); };
    C.OnDisconnect = [this](void*) { Events.push_back("disconnect"); };
    C.OnOBEXDisconnect = [this](void*) { Events.push_back("obexdisconnect"); };
    C.OnOBEXConnect = [this](TozrCustomOBEXClient*, TozrError E) { Complete("connect", E); };
    C.OnOBEXProgress = [this](TozrCustomOBEXClient*, uint64_t P, uint64_t S) {
      if (Progress) Progress(P, S);
    };
    auto Simple = [this](const char* What) {
      return [this, What](TozrCustomOBEXClient*, TozrError E) { Complete(What, E); };
    };
    C.OnOBEXPutComplete = Simple("put");
    C.OnOBEXDeleteComplete = Simple("delete");
    C.OnOBEXSetPathComplete = Simple("setpath");
    C.OnOBEXMakeDirComplete = Simple("mkdir");
    C.OnOBEXGetComplete = [this](TozrCustomOBEXClient*, TozrError E, TozrStream* S) {
      Data.clear();
      if (S) {
        EXPECT_EQ(S->Position(), 0u);
        Data.resize(S->Size());
        EXPECT_EQ(S->Read(Data.data(), Data.size()), Data.size());
      }
      Complete("get", E);
    };
    C.OnOBEXDirComplete = [this](TozrCustomOBEXClient*, TozrFileSystemObjects* L, TozrError E) {
      Listing.clear();
      for (int I = 0; L && I < L->Count(); ++I) Listing.emplace_back(L->Items(I)->Name(), L->Items(I)->Size());
      Complete("dir", E);
    };
  }
  ~SyncClient() { C.Disconnect(); }

  // Starts an operation and runs the loop until its completion; its error, or the
  // start's refusal, or -1 when the watchdog fired.
  TozrError Run(const std::function<TozrError()>& Start) {
    FDone = false;
    if (TozrError E = Start()) return E;
    if (!RunMessagesUntil([&] { return FDone; }, kWatchdogMs)) return -1;
    return FResult;
  }
  TozrError Open() {
    if (TozrError E = Run([&] { return C.Connect(); })) return E;
    return Run([&] { return C.OBEXConnect(); });
  }
  bool Lists(const std::string& Name, uint64_t* Size = nullptr) const {
    for (auto& [N, S] : Listing)
      if (N == Name) {
        if (Size) *Size = S;
        return true;
      }
    return false;
  }
  TozrError PutData(const std::string& Name, const std::string& Bytes) {
    TozrMemoryStream S;
    S.Write(Bytes.data(), Bytes.size());
    return Run([&] { return C.Put(Name, &S, ""); });
  }

 private:
  void Complete(const std::string& What, TozrError E) {
    Events.push_back(What + " " + std::to_string(E));
    FResult = E;
    FDone = true;
  }
  bool FDone = false;
  TozrError FResult = 0;
};

// After an aborted transfer: a peer that answered the ABORT keeps the session; one that
// did not (BlueZ obexd 5.66 never does) leaves its state unknown, and the client ends the
// session, so Reopen must give a new one.
void AfterAbort(SyncClient& S, const std::function<void()>& Reopen) {
  if (!Reopen) {
    EXPECT_EQ(S.C.OBEXState(), osConnected);
    return;
  }
  ASSERT_TRUE(RunMessagesUntil([&] { return S.C.State() == csDisconnected; }, kWatchdogMs));
  EXPECT_EQ(S.C.OBEXState(), osIdle);
  EXPECT_EQ(std::vector<std::string>(S.Events.end() - 2, S.Events.end()),
            (std::vector<std::string>{"obexdisconnect", "disconnect"}));
  Reopen();
}

// The session script both servers go through. Root is the folder the server serves and
// holds "big.bin" (Big) beforehand. Reopen: see AfterAbort.
void RunSessionScript(SyncClient& S, const fs::path& Root, const std::string& Big,
                      const std::function<void()>& Reopen = nullptr) {
  const std::string Upload = Pattern(200 * 1000 + 17, 7);  // many packets at any size

  ASSERT_EQ(S.Run([&] { return S.C.Dir(); }), 0);
  uint64_t Size = 0;
  EXPECT_TRUE(S.Lists("big.bin", &Size));
  EXPECT_EQ(Size, Big.size());

  // A new folder is created and entered.
  ASSERT_EQ(S.Run([&] { return S.C.MakeDir("New Folder"); }), 0);
  EXPECT_TRUE(fs::is_directory(Root / "New Folder"));
  ASSERT_EQ(S.Run([&] { return S.C.Dir(); }), 0);
  EXPECT_TRUE(S.Listing.empty());

  // A multi-packet round trip, byte for byte.
  ASSERT_EQ(S.PutData("up.bin", Upload), 0);
  EXPECT_EQ(ReadFile(Root / "New Folder" / "up.bin"), Upload);
  ASSERT_EQ(S.Run([&] { return S.C.Dir(); }), 0);
  EXPECT_TRUE(S.Lists("up.bin", &Size));
  EXPECT_EQ(Size, Upload.size());
  ASSERT_EQ(S.Run([&] { return S.C.Get("up.bin", ""); }), 0);
  EXPECT_TRUE(S.Data == Upload);

  // Up, back in, and to the root.
  ASSERT_EQ(S.Run([&] { return S.C.SetPath(".."); }), 0);
  ASSERT_EQ(S.Run([&] { return S.C.Dir(); }), 0);
  EXPECT_TRUE(S.Lists("New Folder"));
  ASSERT_EQ(S.Run([&] { return S.C.SetPath("New Folder"); }), 0);
  ASSERT_EQ(S.Run([&] { return S.C.Dir(); }), 0);
  EXPECT_TRUE(S.Lists("up.bin"));
  ASSERT_EQ(S.Run([&] { return S.C.SetPath("\\"); }), 0);
  ASSERT_EQ(S.Run([&] { return S.C.Dir(); }), 0);
  EXPECT_TRUE(S.Lists("big.bin"));

  // Refusals come back as the mapped codes.
  EXPECT_EQ(S.Run([&] { return S.C.Get("missing.txt", ""); }), 118);
  EXPECT_EQ(S.Run([&] { return S.C.SetPath("missing"); }), 118);

  // A download of the prepared file, then one stopped in the middle.
  ASSERT_EQ(S.Run([&] { return S.C.Get("big.bin", ""); }), 0);
  EXPECT_TRUE(S.Data == Big);
  S.Progress = [&](uint64_t, uint64_t) { EXPECT_EQ(S.C.Abort(), 0); };
  EXPECT_EQ(S.Run([&] { return S.C.Get("big.bin", ""); }), OZR_ERROR_CANCELLED);
  EXPECT_TRUE(S.Data.empty());
  AfterAbort(S, Reopen);
  // An upload stopped in the middle leaves nothing behind.
  EXPECT_EQ(S.PutData("aborted.bin", Upload), OZR_ERROR_CANCELLED);
  S.Progress = nullptr;
  EXPECT_FALSE(fs::exists(Root / "aborted.bin"));
  AfterAbort(S, Reopen);

  // The session goes on after both.
  ASSERT_EQ(S.Run([&] { return S.C.SetPath("New Folder"); }), 0);
  ASSERT_EQ(S.Run([&] { return S.C.Delete("up.bin"); }), 0);
  EXPECT_FALSE(fs::exists(Root / "New Folder" / "up.bin"));
  ASSERT_EQ(S.Run([&] { return S.C.SetPath(".."); }), 0);
  ASSERT_EQ(S.Run([&] { return S.C.Delete("New Folder"); }), 0);
  EXPECT_FALSE(fs::exists(Root / "New Folder"));
  EXPECT_EQ(S.Run([&] { return S.C.Delete("New Folder"); }), 118);
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-obex-peers-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    Root = Dir / "root";
    fs::create_directories(Root);
    SetRegistryFile((Dir / "registry").string());
    Tty = (Dir / "tty").string();
    setenv(("TELVORA_COM" + std::to_string(kPort)).c_str(), Tty.c_str(), 1);
    ASSERT_EQ(API.Load(), 0);
    Big = Pattern(1 << 20, 3);
    WriteFile(Root / "big.bin", Big);
  }
  void TearDown() override {
    API.Unload();
    fs::remove_all(Dir);
  }

  fs::path Dir, Root;
  std::string Tty, Big;
  TozrAPI API;
};

// ---------------------------------------------------------------------------------------
// Our phone server

class PhonePeer : public PeerTest {
 protected:
  void StartPhone(std::vector<std::string> Extra = {}) {
    std::vector<std::string> Args = {PHONE_EXECUTABLE, "--root", Root.string(), "--pty", Tty};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    Phone = SpawnToLog(Args, Dir / "phone.log");
    ASSERT_GT(Phone, 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Tty); }));
  }
  void TearDown() override {
    Stop(Phone);
    PeerTest::TearDown();
  }
  pid_t Phone = -1;
};

TEST_F(PhonePeer, SessionScriptWithLargePackets) {
  StartPhone();
  SyncClient S(65535);
  ASSERT_EQ(S.Open(), 0);
  EXPECT_EQ(S.C.PeerPacketSize(), 65535);
  EXPECT_NE(S.C.ConnectionID(), 0u);
  RunSessionScript(S, Root, Big);
}

TEST_F(PhonePeer, SessionScriptWithSmallPackets) {
  StartPhone({"--max-packet", "255"});
  SyncClient S(4096);
  ASSERT_EQ(S.Open(), 0);
  EXPECT_EQ(S.C.PeerPacketSize(), 255);
  RunSessionScript(S, Root, Big);
}

TEST_F(PhonePeer, LinkLostDuringAGet) {
  // Each answer takes over 1 s, so the phone dies while the client waits for one (a write
  // into the dead link would end the Get with the write's error instead).
  StartPhone({"--delay", "500"});
  SyncClient S(4096);
  ASSERT_EQ(S.Open(), 0);
  S.Events.clear();
  std::thread Killer;
  S.Progress = [&](uint64_t, uint64_t) {
    if (Killer.joinable()) return;
    const pid_t Pid = Phone;
    Killer = std::thread([Pid] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(Pid, SIGKILL);
    });
  };
  EXPECT_EQ(S.Run([&] { return S.C.Get("big.bin", ""); }), OZR_ERROR_CONNECTION_TERMINATED);
  ASSERT_TRUE(Killer.joinable());
  Killer.join();
  ASSERT_TRUE(RunMessagesUntil([&] { return S.Events.size() >= 3; }, kWatchdogMs));
  EXPECT_EQ(S.Events, (std::vector<std::string>{"get 47", "obexdisconnect", "disconnect"}));
  EXPECT_EQ(S.C.State(), csDisconnected);
  EXPECT_EQ(S.C.OBEXState(), osIdle);
}

// ---------------------------------------------------------------------------------------
// BlueZ obexd

class ObexdPeer : public PeerTest {
 protected:
  void TearDown() override {
    Stop(Socat);
    if (Port) {
      pid_t P = SpawnToLog({PeersDir() + "/obexd-peer", "stop", std::to_string(Port)}, Dir / "obexd.log");
      if (P > 0) WaitExit(P);
    }
    PeerTest::TearDown();
  }
  uint16_t Port = 0;
  pid_t Socat = -1;
};

TEST_F(ObexdPeer, SessionScript) {
  const std::string Script = PeersDir() + "/obexd-peer";
  if (access(Script.c_str(), X_OK) != 0) GTEST_SKIP() << "obexd cannot start: " << Script << " is missing";
  setenv("OBEXD_PEER_STATE", (Dir / "obexd-state").string().c_str(), 1);
  const uint16_t Candidate = FreeTcpPort();
  pid_t Start = SpawnToLog({Script, "start", Root.string(), std::to_string(Candidate)}, Dir / "obexd.log");
  ASSERT_GT(Start, 0);
  if (int Exit = WaitExit(Start); Exit != 0)
    GTEST_SKIP() << "obexd cannot start (obexd-peer exit " << Exit << "): " << ReadFile(Dir / "obexd.log");
  Port = Candidate;

  // One socat per session: it ends when the client closes the terminal.
  auto StartSocat = [&] {
    Stop(Socat);
    fs::remove(Tty);
    Socat = SpawnToLog({"socat", "PTY,link=" + Tty + ",raw,echo=0,waitslave", "TCP:127.0.0.1:" + std::to_string(Port)},
                       Dir / "socat.log");
    ASSERT_GT(Socat, 0) << "socat is missing (Debian package socat)";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Tty); })) << ReadFile(Dir / "socat.log");
  };
  StartSocat();

  // obexd never answers an ABORT during a transfer: the shortened wait keeps this brief.
  SetOBEXAbortTimeout(1000);
  SyncClient S(65535);
  ASSERT_EQ(S.Open(), 0);
  EXPECT_EQ(S.C.PeerPacketSize(), 32767);
  EXPECT_NE(S.C.ConnectionID(), 0u);
  RunSessionScript(S, Root, Big, [&] {
    StartSocat();
    ASSERT_EQ(S.Open(), 0);
  });
  SetOBEXAbortTimeout(5000);
}

// An object of 4 GiB or more goes without a Length header. obexd takes such a Put: the
// client's packets for it, with a small object, straight over TCP.
TEST_F(ObexdPeer, PutWithoutLength) {
  const std::string Script = PeersDir() + "/obexd-peer";
  if (access(Script.c_str(), X_OK) != 0) GTEST_SKIP() << "obexd cannot start: " << Script << " is missing";
  setenv("OBEXD_PEER_STATE", (Dir / "obexd-state").string().c_str(), 1);
  const uint16_t Candidate = FreeTcpPort();
  pid_t Start = SpawnToLog({Script, "start", Root.string(), std::to_string(Candidate)}, Dir / "obexd.log");
  ASSERT_GT(Start, 0);
  if (int Exit = WaitExit(Start); Exit != 0)
    GTEST_SKIP() << "obexd cannot start (obexd-peer exit " << Exit << "): " << ReadFile(Dir / "obexd.log");
  Port = Candidate;

  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(Port);
  ASSERT_EQ(connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
  auto Exchange = [&](const TozrBytes& Request) -> TozrBytes {
    EXPECT_EQ(send(Fd, Request.data(), Request.size(), 0), ssize_t(Request.size()));
    TozrBytes In(65535);
    size_t Got = 0;
    uint16_t Length = 0;
    while (!PeekOBEXPacketLength({In.data(), Got}, Length) || Got < Length) {
      const ssize_t N = recv(Fd, In.data() + Got, In.size() - Got, 0);
      if (N <= 0) return {};
      Got += size_t(N);
    }
    In.resize(Length);
    return In;
  };
  TozrBytes Packet;
  ASSERT_EQ(BuildOBEXConnectRequest(65535, OBEX_FOLDER_BROWSING_TARGET, false, "", false, Packet), 0);
  TozrOBEXConnectResponse Connected;
  ASSERT_EQ(ReadOBEXConnectResponse(Exchange(Packet), Connected), TozrOBEXParseStatus::psOK);
  ASSERT_EQ(Connected.Code, OBEX_RSP_SUCCESS);

  const std::string Object = Pattern(100 * 1000 + 3, 9);
  ASSERT_EQ(BuildOBEXPutOpenRequest("nolength.bin", "", "", false, 1ull << 32, Connected.ConnectionID, Packet), 0);
  bool HasLength = true;
  TozrOBEXPacketView View;
  TozrOBEXHeader H;
  ASSERT_EQ(ParseOBEXPacket(Packet, 0, View), TozrOBEXParseStatus::psOK);
  FindOBEXHeader(View.Headers, OBEX_HDR_LENGTH, HasLength, H);
  EXPECT_FALSE(HasLength);
  // Without Length the first data go in the opening packet (obexd takes a first packet
  // with neither for a delete).
  size_t Sent = OBEXPutOpenBodyRoom(Packet.size(), Connected.PeerPacketSize);
  ASSERT_EQ(AddOBEXPutOpenBody(Packet, TozrByteSpan(reinterpret_cast<const uint8_t*>(Object.data()), Sent),
                               Connected.PeerPacketSize),
            0);
  TozrBytes Answer = Exchange(Packet);
  ASSERT_FALSE(Answer.empty());
  EXPECT_EQ(Answer[0], OBEX_RSP_CONTINUE);
  for (;;) {
    size_t Taken = 0;
    const TozrByteSpan Rest(reinterpret_cast<const uint8_t*>(Object.data()) + Sent, Object.size() - Sent);
    ASSERT_EQ(BuildOBEXPutBodyRequest(Rest, Connected.PeerPacketSize, Connected.ConnectionID, Packet, Taken), 0);
    Answer = Exchange(Packet);
    ASSERT_FALSE(Answer.empty());
    Sent += Taken;
    if (Taken == 0) break;
    ASSERT_EQ(Answer[0], OBEX_RSP_CONTINUE);
  }
  EXPECT_EQ(Answer[0], OBEX_RSP_SUCCESS);
  close(Fd);
  EXPECT_TRUE(ReadFile(Root / "nolength.bin") == Object);
}

}  // namespace
