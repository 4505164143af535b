/*
 * Drives the one shared TozrWorld through its public calls, in the way the radio stacks and the
 * controlling tests do: load a world, search, pair, open links, and move phones and radios in and
 * out. The fixture writes a small file tree, and Load builds a JSON world whose phone Pocket
 * serves that tree. A link is a socket pair: the world gets one end and the test speaks OBEX over
 * the other through WriteAll, ReadResponse and Fetch. The world outlives each test, so TearDown
 * clears it, and changing its state while a call waits or a link is open is a large part of what
 * is tested.
 */
#include "ozrWorld.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ozrPhoneServer.h"
#include "ozrPhoneTestClient.h"
#include "ozrTestFiles.h"
#include "ozrTestWorld.h"

using namespace ozr;
using namespace ozr::phonetest;
using namespace std::chrono_literals;

namespace {

// The control calls, such as SetInRange, LinkCount and SetPaired, take an address as text; the
// calls a stack makes, such as OpenLink, Pair and Services, take it parsed. Both forms of the same
// phone are therefore kept.
const std::string Pocket = "(00:1A:7D:DA:71:13)";
const std::string Dongle = "(00:10:60:AA:BB:CC)";
// Built from Pocket before any test runs, so it has to stay below it: objects at this level are
// initialised in the order they are written.
const TozrWorldAddress PocketAddress = *ParseWorldAddress(Pocket);

// A world file in a fresh folder, with "phone/" served by Pocket on channel 10.
class WorldTest : public ::testing::Test {
 protected:
  // Must run before Load, since loading a world fails when a served folder does not exist. The
  // file makes the folder and gives the link tests something to fetch.
  void SetUp() override {
    Tree.Write(Tree.Root() / "hello.txt", "hello");
  }
  // Runs before the fixture's members are destroyed, so the world lets go of the served folder
  // while Tree still exists, and the next test starts without this one's phones.
  void TearDown() override { test::ClearTestWorld(); }

  // Loads a world whose Pocket serves the test folder with Serve's extra fields.
  void Load(const std::string& Extra = "", const std::string& Serve = "", double InquirySeconds = 0) {
    // Extra is pasted after the last device and Serve after the folder entry, so a text passed for
    // either has to start with a comma. The world has two microsoft radios and one widcomm radio:
    // tests of "the last radio" need the pair, and tests of another stack need the single one. Of
    // Pocket's services only channel 10 serves anything.
    std::string Json = R"J({"radios": [{"stack": "microsoft", "address": "(00:10:60:AA:BB:CC)"},
                                      {"stack": "microsoft", "address": "(00:10:60:AA:BB:CD)"},
                                      {"stack": "widcomm", "address": "(00:10:60:AA:BB:CE)"}],
      "inquirySeconds": )J" + std::to_string(InquirySeconds) + R"J(,
      "devices": [
        {"address": "(00:1A:7D:DA:71:13)", "name": "Pocket", "pin": "1234", "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": {"folder": "root")J" + Serve + R"J(}},
          {"uuid": "1105", "name": "OBEX Object Push", "channel": 9},
          {"uuid": "1101", "name": "Serial", "channel": 1}]},
        {"address": "(00:00:00:00:00:02)", "name": "Away", "inRange": false}
        )J" + Extra + "]}";
    // "folder": "root" is resolved against Tree.Base, which leads to Tree.Root(), where SetUp
    // wrote hello.txt.
    test::LoadTestWorld(Json, Tree.Base);
  }

  // The near end of a link opened to Pocket (-1 when it did not open).
  int Open(uint8_t Channel, TozrWorldLinkResult Expected = TozrWorldLinkResult::lrOpen,
           const std::string& Stack = "microsoft") {
    int Pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    // Pair[1] is given to the world whatever the result, and the tests never close it themselves.
    // They own only Pair[0]. The class passed along matters when Channel is 0.
    EXPECT_EQ(TozrWorld::Instance().OpenLink(Stack, PocketAddress, Channel, WorldUUID16(0x1106), Pair[1]), Expected);
    if (Expected == TozrWorldLinkResult::lrOpen) return Pair[0];
    ::close(Pair[0]);
    return -1;
  }

  // Base holds the world files the tests write, and Root below it is the folder the phone serves.
  TTempTree Tree;
};

// A send may take only part of the data, so the loop goes on from Pos until everything is gone.
// MSG_NOSIGNAL turns a link that has already closed into a failed send; otherwise SIGPIPE would
// end the whole test program. The ASSERT leaves this helper only, and the calling test goes on.
void WriteAll(int Fd, const TozrBytes& Bytes) {
  size_t Pos = 0;
  while (Pos < Bytes.size()) {
    ssize_t N = ::send(Fd, Bytes.data() + Pos, Bytes.size() - Pos, MSG_NOSIGNAL);
    ASSERT_GT(N, 0);
    Pos += static_cast<size_t>(N);
  }
}

// Reads one OBEX response; Code 0 when the link closed first.
TResponse ReadResponse(int Fd, bool IsConnect = false) {
  TozrBytes In;
  // Bytes 1 and 2 hold the length of the whole packet, high byte first, header included: A0 00 03
  // is complete after three bytes. The size test comes first, so the length is not read before it
  // has arrived.
  while (In.size() < 3 || In.size() < size_t(In[1] << 8 | In[2])) {
    pollfd P{Fd, POLLIN, 0};
    // The five seconds apply to each wait, so a slow link that keeps sending does not run into
    // them.
    if (::poll(&P, 1, 5000) != 1) return {};
    uint8_t Buf[4096];
    ssize_t N = ::recv(Fd, Buf, sizeof Buf, 0);
    if (N <= 0) return {};
    In.insert(In.end(), Buf, Buf + N);
  }
  // Takes the first response only. That suffices because the tests send the next request after
  // reading the answer to the last. A CONNECT response has to be announced to the parser, since it
  // carries extra fields before its headers.
  return ParseResponses(In, IsConnect).at(0);
}

// CONNECT, then the body of a GET of Name.
std::string Fetch(int Fd, const std::string& Name) {
  // OBEX wants the session opened first, so the CONNECT answer is read before the GET goes out.
  WriteAll(Fd, ConnectRequest());
  EXPECT_EQ(ReadResponse(Fd, true).Code, OBEX_RSP_SUCCESS);
  WriteAll(Fd, GetRequest(Name));
  std::string Body;
  for (;;) {
    TResponse R = ReadResponse(Fd);
    // A packet may carry body bytes under either header, the second marking the last piece. Taking
    // BODY first keeps the bytes in order should one packet hold both.
    for (uint8_t Id : {OBEX_HDR_BODY, OBEX_HDR_END_OF_BODY})
      if (R.Has(Id)) Body.append(R.Headers[Id].begin(), R.Headers[Id].end());
    // Anything but CONTINUE ends the loop, including the code 0 of a link that closed or went
    // silent, so a broken link fails the check below and does not loop forever.
    if (R.Code != OBEX_RSP_CONTINUE) {
      EXPECT_EQ(R.Code, OBEX_RSP_SUCCESS);
      return Body;
    }
    // Each CONTINUE has to be answered by another bare GET before the phone sends the next piece.
    WriteAll(Fd, BareRequest(OBEX_OP_GET_FINAL));
  }
}

// Poll also reports a closed stream as readable, and recv then gives 0. A byte still waiting gives
// 1 and so false, which means a caller must first read every answer it has asked for.
bool ReadsEnd(int Fd) {
  pollfd P{Fd, POLLIN, 0};
  char C;
  return ::poll(&P, 1, 5000) == 1 && ::recv(Fd, &C, 1, 0) == 0;
}

}  // namespace

TEST_F(WorldTest, FileErrorsLeaveAnEmptyWorldAndSayWhere) {
  // A good world comes first, and its two radios are confirmed, so that the empty list after the
  // failed load shows the old world was dropped and not kept.
  Load();
  ASSERT_EQ(TozrWorld::Instance().Radios("microsoft").size(), 2u);
  test::WriteFile(Tree.Base / "bad.json", "{\"devices\": [{\"address\": \"(00:1A)\"}]}");
  std::string Error;
  EXPECT_FALSE(TozrWorld::Instance().LoadFile((Tree.Base / "bad.json").string(), &Error));
  EXPECT_EQ(Error, (Tree.Base / "bad.json").string() +
                       ": at /devices/0/address: \"(00:1A)\" is not a Bluetooth address like \"(00:1A:7D:DA:71:13)\"");
  EXPECT_EQ(TozrWorld::Instance().LoadError(), Error);
  EXPECT_TRUE(TozrWorld::Instance().Radios("microsoft").empty()) << "the stack counts as absent";

  // A file that cannot be read has no place to report, so the message is just the path and the
  // reason.
  EXPECT_FALSE(TozrWorld::Instance().LoadFile((Tree.Base / "missing.json").string(), &Error));
  EXPECT_EQ(Error, (Tree.Base / "missing.json").string() + ": cannot be read");

  // Valid as JSON and as a world, yet the load fails because the folder is not there. The message
  // shows the relative "gone" joined to the folder of the world file. The infrared case after it
  // proves the same check on that side.
  test::WriteFile(Tree.Base / "nofolder.json",
                  R"J({"devices": [{"address": "(00:00:00:00:00:01)", "services": [{"uuid": "1106", "channel": 1, "serve": {"folder": "gone"}}]}]})J");
  EXPECT_FALSE(TozrWorld::Instance().LoadFile((Tree.Base / "nofolder.json").string(), &Error));
  EXPECT_EQ(Error, (Tree.Base / "nofolder.json").string() + ": at /devices/0/services/0/serve/folder: " +
                       (Tree.Base / "gone").string() + " is not a folder");
  test::WriteFile(Tree.Base / "noirfolder.json",
                  R"J({"irda": {"devices": [{"address": "(00:00:00:01)", "services": [{"name": "OBEX", "serve": {"folder": "gone"}}]}]}})J");
  EXPECT_FALSE(TozrWorld::Instance().LoadFile((Tree.Base / "noirfolder.json").string(), &Error));
  EXPECT_EQ(Error, (Tree.Base / "noirfolder.json").string() + ": at /irda/devices/0/services/0/serve/folder: " +
                       (Tree.Base / "gone").string() + " is not a folder");
  // A later load that succeeds has to clear the stored error, or LoadError would go on reporting
  // the old one.
  Load();
  EXPECT_EQ(TozrWorld::Instance().LoadError(), "");
}

TEST_F(WorldTest, InquiryFindsDevicesInRangeThroughAnAttachedRadio) {
  Load();
  auto Found = TozrWorld::Instance().Inquiry("microsoft");
  // No answer and an empty answer differ: an inquiry without a usable radio gives nothing at all,
  // while one that runs gives a list, which may be empty.
  ASSERT_TRUE(Found);
  // Away is in the world but out of range, so Pocket alone is found until SetInRange brings the
  // other one near.
  ASSERT_EQ(Found->size(), 1u);
  EXPECT_EQ((*Found)[0], PocketAddress);
  EXPECT_FALSE(TozrWorld::Instance().Inquiry("toshiba")) << "no radio of that stack";

  TozrWorld::Instance().SetInRange("(00:00:00:00:00:02)", true);
  EXPECT_EQ(TozrWorld::Instance().Inquiry("microsoft")->size(), 2u);
  TozrWorld::Instance().SetRadioAttached(Dongle, false);
  EXPECT_TRUE(TozrWorld::Instance().Inquiry("microsoft")) << "the second radio still answers";
  TozrWorld::Instance().SetRadioAttached("(00:10:60:AA:BB:CD)", false);
  EXPECT_FALSE(TozrWorld::Instance().Inquiry("microsoft"));
}

TEST_F(WorldTest, InquiryLastsTheWorldsInquiryTime) {
  Load("", "", 0.2);
  auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(TozrWorld::Instance().Inquiry("microsoft")->size(), 1u);
  // Only the lower limit is checked, since a busy machine may take longer than 0.2 seconds but
  // never less.
  EXPECT_GE(std::chrono::steady_clock::now() - Start, 200ms);

  // Loading another world ends a running inquiry without an answer.
  std::thread Loader([&] {
    // 50 ms lets the inquiry start and leaves about 150 ms of it to be cut short. Should the load
    // come first after all, the answer is the same, because the empty world has no radio.
    std::this_thread::sleep_for(50ms);
    TozrWorld::Instance().LoadText("{}", ".", "empty");
  });
  EXPECT_FALSE(TozrWorld::Instance().Inquiry("microsoft"));
  Loader.join();
}

TEST_F(WorldTest, PairingFollowsThePhonesPinRule) {
  const std::string Json = R"J(, {"address": "(00:00:00:00:00:10)", "pin": "any"},
      {"address": "(00:00:00:00:00:11)"},
      {"address": "(00:00:00:00:00:12)", "paired": true},
      {"address": "(00:00:00:00:00:13)", "pin": "any", "refusesPairing": true})J";
  using R = TozrWorldPairResult;
  // Pin has three states: no value means that the stack offered none, an empty text means that the
  // user cancelled, and anything else is what was typed. So Pocket, which wants "1234", answers
  // the first with prWrongPin and the second with prCancelled. An address the world does not know
  // is as unreachable as a phone out of range.
  struct {
    std::string Address;
    std::optional<std::string> Pin;
    R Expected;
  } Cases[] = {
      {Pocket, "0000", R::prWrongPin},
      {Pocket, std::nullopt, R::prWrongPin},
      {Pocket, "", R::prCancelled},
      {Pocket, "1234", R::prPaired},
      {"(00:00:00:00:00:10)", "987654", R::prPaired},
      {"(00:00:00:00:00:10)", std::nullopt, R::prWrongPin},
      {"(00:00:00:00:00:11)", std::nullopt, R::prPaired},
      {"(00:00:00:00:00:12)", "1234", R::prAlreadyPaired},
      {"(00:00:00:00:00:13)", "1234", R::prRefused},
      {"(00:00:00:00:00:02)", "1234", R::prUnreachable},
      {"(00:00:00:00:00:99)", "1234", R::prUnreachable},
  };
  for (const auto& C : Cases) {
    // Reloading for each case keeps them independent: once "1234" has paired Pocket, every later
    // case on it would answer prAlreadyPaired.
    Load(Json);
    auto A = *ParseWorldAddress(C.Address);
    EXPECT_EQ(TozrWorld::Instance().Pair("microsoft", A, C.Pin), C.Expected) << C.Address << " " << C.Pin.value_or("(none)");
    // The table includes an address that is not in the world, so D may be empty; it is looked into
    // only for results that need a known phone.
    auto D = TozrWorld::Instance().Device(A);
    if (C.Expected == R::prPaired) {
      EXPECT_TRUE(D && D->Paired);
    }
    if (C.Expected == R::prWrongPin || C.Expected == R::prCancelled) {
      EXPECT_FALSE(D->Paired);
    }
    // What the phone's user was shown, as tests compare it with the PIN window.
    const bool Given = C.Pin && C.Expected != R::prAlreadyPaired && C.Expected != R::prUnreachable;
    // The phone remembers a PIN whenever one reached it, even if it was wrong, cancelled or
    // refused. The cancelled case therefore expects an empty text, which is not the same as no
    // value. Already paired and unreachable phones are never asked, so nothing is remembered.
    EXPECT_EQ(TozrWorld::Instance().LastPin(C.Address), Given ? C.Pin : std::nullopt) << C.Address;
  }
  Load();
  EXPECT_EQ(TozrWorld::Instance().LastPin(Pocket), std::nullopt) << "a new world forgets the PINs";
  Load();
  EXPECT_EQ(TozrWorld::Instance().Pair("toshiba", PocketAddress, "1234"), R::prUnreachable) << "no radio";
  // SetPaired changes the state directly, without a PIN, and its result says whether the phone
  // exists. The pairing after it then stops at prAlreadyPaired although the PIN is right.
  EXPECT_TRUE(TozrWorld::Instance().SetPaired(Pocket, true));
  EXPECT_EQ(TozrWorld::Instance().Pair("microsoft", PocketAddress, "1234"), R::prAlreadyPaired);
  EXPECT_TRUE(TozrWorld::Instance().SetPaired(Pocket, false));
  EXPECT_FALSE(TozrWorld::Instance().Device(PocketAddress)->Paired);
  EXPECT_FALSE(TozrWorld::Instance().SetPaired("(00:00:00:00:00:99)", true));
}

// "pinSeconds" stands for the time the phone's user needs to type. It delays Pair only when there
// is a PIN to compare.
TEST_F(WorldTest, APhoneAnswersAPinOnceItsUserHasTypedIt) {
  const std::string Typist = "(00:00:00:00:00:10)";
  const TozrWorldAddress TypistAddress = *ParseWorldAddress(Typist);
  Load(R"J(, {"address": "(00:00:00:00:00:10)", "pin": "any", "pinSeconds": 0.2})J");
  auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(TozrWorld::Instance().Pair("microsoft", TypistAddress, "4711"), TozrWorldPairResult::prPaired);
  EXPECT_GE(std::chrono::steady_clock::now() - Start, 200ms);
  EXPECT_TRUE(TozrWorld::Instance().Device(TypistAddress)->Paired);

  // No PIN, or a cancelled one, is answered at once; the world is not held meanwhile.
  Load(R"J(, {"address": "(00:00:00:00:00:10)", "pin": "any", "pinSeconds": 60})J");
  EXPECT_EQ(TozrWorld::Instance().Pair("microsoft", TypistAddress, std::nullopt), TozrWorldPairResult::prWrongPin);
  EXPECT_EQ(TozrWorld::Instance().Pair("microsoft", TypistAddress, ""), TozrWorldPairResult::prCancelled);
  // Runs while Pair below sits in its 60-second wait. The Device call can return only if that wait
  // does not hold the world's lock, and the load then wakes it.
  std::thread Walker([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(TozrWorld::Instance().Device(TypistAddress));
    TozrWorld::Instance().LoadText("{}", ".", "empty");  // a new world ends the wait
  });
  // The phone is gone from the new world, so the interrupted pairing reports it as unreachable and
  // not as a wrong PIN. The result is the same if the load happens to win the race.
  EXPECT_EQ(TozrWorld::Instance().Pair("microsoft", TypistAddress, "4711"), TozrWorldPairResult::prUnreachable);
  Walker.join();
}

TEST_F(WorldTest, ServiceSearchMatchesAnyUUIDOfARecord) {
  Load();
  auto& W = TozrWorld::Instance();
  // Collects the names found for one pattern, in the order of the answer. It looks into the answer
  // without a check, so it is used only where the phone can be reached; the two failing searches
  // at the end call Services directly.
  auto Names = [&](std::optional<TozrWorldUUID> Pattern) {
    std::vector<std::string> N;
    auto Found = W.Services("microsoft", PocketAddress, Pattern);
    for (const auto& S : *Found) N.push_back(S.Name);
    return N;
  };
  using V = std::vector<std::string>;
  // The inner parentheses are needed because the macro would otherwise split the list at its
  // commas.
  EXPECT_EQ(Names(std::nullopt), (V{"OBEX File Transfer", "OBEX Object Push", "Serial"}));
  // The pattern is compared with every UUID in a record, not just its class. L2CAP is in all the
  // protocol lists, so everything matches, while OBEX below leaves out the serial port.
  EXPECT_EQ(Names(WorldUUID16(0x0100)), (V{"OBEX File Transfer", "OBEX Object Push", "Serial"})) << "L2CAP";
  EXPECT_EQ(Names(WorldUUID16(0x1106)), V{"OBEX File Transfer"});
  EXPECT_EQ(Names(WorldUUID16(0x0008)), (V{"OBEX File Transfer", "OBEX Object Push"})) << "OBEX";
  // A phone that answers without a match gives an empty list. A phone that cannot be asked gives
  // no list, as the next two checks show.
  EXPECT_EQ(Names(WorldUUID16(0x1112)), V{});
  EXPECT_FALSE(W.Services("microsoft", *ParseWorldAddress("(00:00:00:00:00:02)"), std::nullopt)) << "out of range";
  EXPECT_FALSE(W.Services("toshiba", PocketAddress, std::nullopt));
}

TEST_F(WorldTest, LinkCarriesOBEXToTheServedFolder) {
  Load();
  int Fd = Open(10);
  ASSERT_GE(Fd, 0);
  EXPECT_EQ(TozrWorld::Instance().LinkCount(Pocket), 1);
  EXPECT_EQ(Fetch(Fd, "hello.txt"), "hello");
  ::close(Fd);
  // The world learns of the close in its own time, so the count is waited for and not read at
  // once.
  EXPECT_TRUE(TozrWorld::Instance().WaitLinkCount(Pocket, 0, 5s)) << "closing the near end ends the link";

  // Channel 0 picks the service by its class.
  Fd = Open(0);
  ASSERT_GE(Fd, 0);
  // Open passes class 0x1106 and no channel. The file arrives only if that led to channel 10,
  // because the phone's other two services serve nothing.
  EXPECT_EQ(Fetch(Fd, "hello.txt"), "hello");
  ::close(Fd);
}

TEST_F(WorldTest, LinkRefusalsSayWhy) {
  Load();
  // Channel 11 is not in the list at all, while channel 9 is listed but serves nothing. The first
  // gives lrNoService and the second lrRefused.
  Open(11, TozrWorldLinkResult::lrNoService);
  Open(9, TozrWorldLinkResult::lrRefused);
  Open(10, TozrWorldLinkResult::lrNoRadio, "toshiba");
  TozrWorld::Instance().SetInRange(Pocket, false);
  Open(10, TozrWorldLinkResult::lrUnreachable);
  // Has to be undone before the next step, or the link would stop at lrUnreachable and never get
  // as far as the missing folder.
  TozrWorld::Instance().SetInRange(Pocket, true);
  // The folder was there when the world was loaded, so only opening the link can notice that it
  // has gone.
  std::filesystem::remove_all(Tree.Root());
  Open(10, TozrWorldLinkResult::lrFailed);
  EXPECT_EQ(TozrWorld::Instance().LinkCount(Pocket), 0);
}

TEST_F(WorldTest, LinkRelaysToATcpServer) {
  TozrPhoneOptions Options;
  Options.Root = Tree.Root().string();
  TozrPhoneServer Server(Options);
  // Port 0 lets the system pick a free one, and the number returned is written into the world
  // below.
  uint16_t Port = Server.StartTcp(0);
  Load(R"J(, {"address": "(00:00:00:00:00:20)", "services": [{"uuid": "1106", "channel": 4, "serve": {"tcp": "127.0.0.1:)J" +
       std::to_string(Port) + R"J("}}]})J");
  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  // No class is needed here because channel 4 already names the service.
  ASSERT_EQ(TozrWorld::Instance().OpenLink("microsoft", *ParseWorldAddress("(00:00:00:00:00:20)"), 4, {}, Pair[1]),
            TozrWorldLinkResult::lrOpen);
  EXPECT_EQ(Fetch(Pair[0], "hello.txt"), "hello");
  WriteAll(Pair[0], BareRequest(OBEX_OP_DISCONNECT));
  // This answer has to be read before ReadsEnd, which would otherwise find its bytes and not the
  // end of the stream.
  EXPECT_EQ(ReadResponse(Pair[0]).Code, OBEX_RSP_SUCCESS);
  EXPECT_TRUE(ReadsEnd(Pair[0])) << "the server ending its session closes the link";
  ::close(Pair[0]);

  // With nobody listening on the port any more, OpenLink itself reports the failure, so the relay
  // connects to the server before it calls a link open.
  Server.Stop();
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  EXPECT_EQ(TozrWorld::Instance().OpenLink("microsoft", *ParseWorldAddress("(00:00:00:00:00:20)"), 4, {}, Pair[1]),
            TozrWorldLinkResult::lrFailed);
  ::close(Pair[0]);
}

// An Object Push service's folder is its inbox: pushes land there, and a
// folder-browsing session is refused, as by a tablet that shares no folders.
TEST_F(WorldTest, AnObjectPushServiceServesOnlyItsInbox) {
  Load(R"J(, {"address": "(00:00:00:00:00:21)", "services": [
              {"uuid": "1105", "channel": 12, "serve": {"folder": "root"}}]})J");
  // Each round opens a link of its own to the same service. The file transfer session must be
  // turned away with SERVICE_UNAVAILABLE; the plain one may push.
  for (bool FileTransfer : {true, false}) {
    SCOPED_TRACE(FileTransfer);
    int Pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    ASSERT_EQ(TozrWorld::Instance().OpenLink("microsoft", *ParseWorldAddress("(00:00:00:00:00:21)"), 12, {}, Pair[1]),
              TozrWorldLinkResult::lrOpen);
    WriteAll(Pair[0], ConnectRequest(FileTransfer));
    EXPECT_EQ(ReadResponse(Pair[0], true).Code, FileTransfer ? OBEX_RSP_SERVICE_UNAVAILABLE : OBEX_RSP_SUCCESS);
    if (!FileTransfer) {
      // Five bytes, matching the length announced in the opening packet. That packet is answered
      // with CONTINUE, and the one carrying the body, marked as final, with SUCCESS.
      const uint8_t Card[] = {'v', 'c', 'a', 'r', 'd'};
      WriteAll(Pair[0], PutOpenRequest("hello.txt", 5));
      EXPECT_EQ(ReadResponse(Pair[0]).Code, OBEX_RSP_CONTINUE);
      WriteAll(Pair[0], PutBodyRequest(TozrByteSpan(Card), true));
      EXPECT_EQ(ReadResponse(Pair[0]).Code, OBEX_RSP_SUCCESS);
    }
    ::close(Pair[0]);
  }
  // SetUp already wrote a hello.txt, so the pushed file has the same name on purpose. The old
  // content stays, and the new file gets a number.
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "hello.txt"), "hello");  // kept
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "hello (1).txt"), "vcard");
}

TEST_F(WorldTest, LinkRateIsEmulated) {
  // 40 000 bytes at 200 000 bytes a second cannot arrive in less than 0.2 seconds.
  Tree.Write(Tree.Root() / "big.bin", std::string(40000, 'x'));
  Load("", R"(, "rate": 200000, "delay": 5)");
  int Fd = Open(10);
  // Started after the link is open, so only the CONNECT and the transfer are measured. Their extra
  // bytes and the delay can only add to the 0.2 seconds.
  auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(Fd, "big.bin").size(), 40000u);
  EXPECT_GE(std::chrono::steady_clock::now() - Start, 200ms);
  ::close(Fd);
}

TEST_F(WorldTest, DroppedOrDepartedDevicesAndRemovedRadiosEndLinks) {
  Load();
  int A = Open(10), B = Open(10);
  EXPECT_EQ(TozrWorld::Instance().LinkCount(Pocket), 2);
  // The result is the number of links ended. Dropping leaves the phone in range, which is why a
  // new link can be opened right after.
  EXPECT_EQ(TozrWorld::Instance().DropLinks(Pocket), 2);
  EXPECT_TRUE(ReadsEnd(A));
  EXPECT_TRUE(ReadsEnd(B));
  ::close(A);
  ::close(B);

  A = Open(10);
  TozrWorld::Instance().SetInRange(Pocket, false);
  EXPECT_TRUE(ReadsEnd(A)) << "out of range";
  ::close(A);
  TozrWorld::Instance().SetInRange(Pocket, true);

  A = Open(10);
  // Links belong to the stack and not to one radio. With Dongle gone the second microsoft radio
  // keeps the link alive, and only its removal ends it.
  TozrWorld::Instance().SetRadioAttached(Dongle, false);
  EXPECT_EQ(TozrWorld::Instance().LinkCount(Pocket), 1) << "another radio of the stack remains";
  TozrWorld::Instance().SetRadioAttached("(00:10:60:AA:BB:CD)", false);
  EXPECT_TRUE(ReadsEnd(A)) << "the stack's last radio went";
  ::close(A);
  EXPECT_EQ(TozrWorld::Instance().LinkCount(Pocket), 0);
}

// A radio switched off stays attached but carries nothing until it is on again.
TEST_F(WorldTest, ASwitchedOffRadioCarriesNothingAndEndsItsStacksLinks) {
  Load();
  auto& W = TozrWorld::Instance();
  const std::string WidCommRadio = "(00:10:60:AA:BB:CE)";
  int Heard = W.Subscribe("widcomm", [&](const TozrWorldRadio&, bool) { ++Heard; });
  int A = Open(10, TozrWorldLinkResult::lrOpen, "widcomm");
  EXPECT_TRUE(W.SetRadioOn(WidCommRadio, false));
  EXPECT_TRUE(ReadsEnd(A));
  ::close(A);
  EXPECT_TRUE(W.Radios("widcomm").empty());
  // The second argument also counts radios that are switched off. Without it, the stack looks as
  // if it had no radio.
  EXPECT_EQ(W.Radios("widcomm", true).size(), 1u) << "still attached";
  // While the radio is off, every call behaves as it does for a stack without one: no inquiry, no
  // service search, pairing unreachable and links refused with lrNoRadio.
  EXPECT_FALSE(W.Inquiry("widcomm"));
  EXPECT_FALSE(W.Services("widcomm", PocketAddress, std::nullopt));
  EXPECT_EQ(W.Pair("widcomm", PocketAddress, "1234"), TozrWorldPairResult::prUnreachable);
  Open(10, TozrWorldLinkResult::lrNoRadio, "widcomm");
  EXPECT_EQ(W.Radios("microsoft").size(), 2u) << "other stacks go on";
  EXPECT_TRUE(W.SetRadioOn(WidCommRadio, true));
  ::close(Open(10, TozrWorldLinkResult::lrOpen, "widcomm"));
  EXPECT_FALSE(W.SetRadioOn("(00:00:00:00:00:99)", false));
  W.Unsubscribe(Heard);
  EXPECT_EQ(Heard, 1) << "switching is no arrival or removal";
}

// A phone that takes its time to accept: the link opens after acceptSeconds,
// and the radio going away meanwhile ends the wait at once.
TEST_F(WorldTest, ASlowPhoneAcceptsLateUnlessItsRadioGoes) {
  // The two phones differ in their waiting time: 0.05 seconds shows that a late accept still opens
  // the link, and 30 seconds leaves plenty of time to interrupt one.
  Load(R"J(, {"address": "(00:00:00:00:00:03)", "acceptSeconds": 30,
              "services": [{"uuid": "1106", "channel": 1, "serve": {"folder": "root"}}]},
           {"address": "(00:00:00:00:00:04)", "acceptSeconds": 0.05,
              "services": [{"uuid": "1106", "channel": 1, "serve": {"folder": "root"}}]})J");
  auto& W = TozrWorld::Instance();
  int Quick[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Quick), 0);
  EXPECT_EQ(W.OpenLink("microsoft", *ParseWorldAddress("(00:00:00:00:00:04)"), 1, {}, Quick[1]),
            TozrWorldLinkResult::lrOpen);
  ::close(Quick[0]);
  std::thread Off([&] {
    // Gives OpenLink time to get into its wait. With the radios already off when it starts, the
    // result would be lrNoRadio instead of lrUnreachable.
    std::this_thread::sleep_for(50ms);
    W.SetRadioOn(Dongle, false);
    // Both microsoft radios have to go, because the stack can still carry the link while one is
    // left.
    W.SetRadioOn("(00:10:60:AA:BB:CD)", false);
  });
  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(W.OpenLink("microsoft", *ParseWorldAddress("(00:00:00:00:00:03)"), 1, {}, Pair[1]),
            TozrWorldLinkResult::lrUnreachable);
  // 20 seconds lies well below the phone's 30 and far above the 50 ms after which the radios go,
  // so a slow machine does not upset the check.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 20s) << "ended by the radio, not by the phone";
  Off.join();
  ::close(Pair[0]);
}

TEST_F(WorldTest, RadioListenersHearTheirStackOnly) {
  Load();
  auto& W = TozrWorld::Instance();
  std::vector<std::string> Heard;
  // Heard is filled without a lock and compared without a wait, so the world has to call its
  // listeners before SetRadioAttached returns.
  int Microsoft = W.Subscribe("microsoft", [&](const TozrWorldRadio& R, bool Attached) {
    Heard.push_back(WorldAddressText(R.Address) + (Attached ? " in" : " out"));
  });
  int WidComm = W.Subscribe("widcomm", [&](const TozrWorldRadio& R, bool Attached) { Heard.push_back("widcomm"); });
  // The result says whether the radio is known, not whether anything changed: repeating the call
  // still gives true, and an unknown address gives false.
  EXPECT_TRUE(W.SetRadioAttached(Dongle, false));
  EXPECT_TRUE(W.SetRadioAttached(Dongle, false)) << "no change, no call";
  EXPECT_TRUE(W.SetRadioAttached(Dongle, true));
  EXPECT_FALSE(W.SetRadioAttached("(00:00:00:00:00:99)", true));
  EXPECT_EQ(Heard, (std::vector<std::string>{Dongle + " out", Dongle + " in"}));
  W.Unsubscribe(Microsoft);
  W.Unsubscribe(WidComm);
  // Both listeners are gone by now, so this change must leave the two entries as they are.
  W.SetRadioAttached(Dongle, false);
  EXPECT_EQ(Heard.size(), 2u);
}

// The infrared side: links by device identifier and service name, the
// adapters' and other USB devices' plugging as USB device changes.
class IrDAWorldTest : public WorldTest {
 protected:
  void LoadIrDA() {
    // The Bluetooth phone's address ends in the same four bytes as the infrared phone's, so a
    // mix-up of the two kinds of address would show. One adapter starts unplugged, to be plugged
    // in later, and IrDA:IrCOMM has nothing to serve.
    test::LoadTestWorld(R"J({"devices": [{"address": "(00:00:A1:B2:C3:D4)"}], "irda": {
      "adapters": [{"name": "Dongle A"}, {"name": "Dongle B", "attached": false}],
      "devices": [{"address": "(A1:B2:C3:D4)", "name": "Old Phone", "services": [
                     {"name": "OBEX", "serve": {"folder": "root"}}, {"name": "IrDA:IrCOMM"}]},
                  {"address": "(00:00:00:02)", "inRange": false}]}})J",
                        Tree.Base);
  }
  // The infrared counterpart of Open: the world gets Pair[1] in every case, and the phone is named
  // by its number and the service by its name.
  int OpenIrDA(uint32_t Id, const std::string& Service, TozrWorldLinkResult Expected) {
    int Pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    EXPECT_EQ(TozrWorld::Instance().OpenIrDALink(Id, Service, Pair[1]), Expected) << Service;
    if (Expected == TozrWorldLinkResult::lrOpen) return Pair[0];
    ::close(Pair[0]);
    return -1;
  }
  // The text form of 0xA1B2C3D4, which the control calls take where OpenIrDALink takes the number.
  const std::string OldPhone = "(A1:B2:C3:D4)";
};

TEST_F(IrDAWorldTest, LinksReachNamedServicesAndRefusalsSayWhy) {
  LoadIrDA();
  auto& W = TozrWorld::Instance();
  ASSERT_EQ(W.IrDAAdapters().size(), 1u) << "plugged-in adapters only";
  int Fd = OpenIrDA(0xA1B2C3D4, "OBEX", TozrWorldLinkResult::lrOpen);
  ASSERT_GE(Fd, 0);
  EXPECT_EQ(Fetch(Fd, "hello.txt"), "hello");
  EXPECT_EQ(W.LinkCount(OldPhone), 1);
  EXPECT_EQ(W.LinkCount("(00:00:A1:B2:C3:D4)"), 0) << "a Bluetooth address never names an infrared link";
  EXPECT_TRUE(W.SetInRange("(00:00:A1:B2:C3:D4)", false));
  EXPECT_EQ(W.LinkCount(OldPhone), 1) << "nor does a Bluetooth phone leaving end one";

  // Service names are compared exactly, so "obex" is a different service. The next line finds its
  // service but has nothing to connect to, which is a refusal.
  OpenIrDA(0xA1B2C3D4, "obex", TozrWorldLinkResult::lrNoService);
  OpenIrDA(0xA1B2C3D4, "IrDA:IrCOMM", TozrWorldLinkResult::lrRefused);
  OpenIrDA(0x00000002, "OBEX", TozrWorldLinkResult::lrUnreachable);
  // Identifier 3 is not in the world and 2 is out of range. Both look the same from the near end.
  OpenIrDA(0x00000003, "OBEX", TozrWorldLinkResult::lrUnreachable);
  // Dongle B has not been plugged in yet, so this is the last adapter and the open link ends with
  // it.
  EXPECT_TRUE(W.SetIrDAAdapterAttached("Dongle A", false));
  EXPECT_TRUE(ReadsEnd(Fd)) << "the last adapter went";
  ::close(Fd);
  OpenIrDA(0xA1B2C3D4, "OBEX", TozrWorldLinkResult::lrNoRadio);
  // Any plugged-in adapter will do: the phone can be reached again through the second one.
  EXPECT_TRUE(W.SetIrDAAdapterAttached("Dongle B", true));
  Fd = OpenIrDA(0xA1B2C3D4, "OBEX", TozrWorldLinkResult::lrOpen);
  EXPECT_TRUE(W.SetIrDAInRange(OldPhone, false));
  EXPECT_TRUE(ReadsEnd(Fd)) << "out of range";
  ::close(Fd);
  EXPECT_FALSE(W.SetIrDAInRange("(00:00:00:09)", true));
  EXPECT_FALSE(W.SetIrDAAdapterAttached("Dongle C", true));
  EXPECT_EQ(W.LinkCount(OldPhone), 0);
}

TEST_F(IrDAWorldTest, UsbListenersHearAdaptersAndOtherDevicesHandheldListenersEveryEvent) {
  LoadIrDA();
  auto& W = TozrWorld::Instance();
  std::vector<std::string> Heard;
  // Both listeners write to one list, so the comparison below also checks the order between USB
  // and handheld events.
  int Usb = W.SubscribeUsb([&](const std::string& Name, bool Arrival) { Heard.push_back(Name + (Arrival ? " in" : " out")); });
  int Hand = W.SubscribeHandheld([&](bool Connected) { Heard.push_back(Connected ? "handheld on" : "handheld off"); });
  W.SetIrDAAdapterAttached("Dongle A", false);
  W.SetIrDAAdapterAttached("Dongle A", false);  // no change, no call
  // The mouse appears nowhere in the world file. PlugUsbDevice just passes the event on, as a
  // device that has nothing to do with infrared would cause it.
  W.PlugUsbDevice("Mouse", true);
  W.SetIrDAAdapterAttached("Dongle B", true);
  EXPECT_FALSE(W.HandheldConnected());
  W.SetHandheldConnected(true);
  EXPECT_TRUE(W.HandheldConnected());
  W.SetHandheldConnected(false);
  // Unlike an adapter, the handheld is reported again even without a change. A listener has to
  // cope with repeats, and the RAPI loader's test relies on getting one.
  W.SetHandheldConnected(false);
  EXPECT_EQ(Heard, (std::vector<std::string>{"Dongle A out", "Mouse in", "Dongle B in", "handheld on", "handheld off",
                                             "handheld off"}));
  // Tokens of every kind of listener go to the same Unsubscribe. The two events after it must
  // leave the list at its six entries.
  W.Unsubscribe(Usb);
  W.Unsubscribe(Hand);
  W.PlugUsbDevice("Mouse", false);
  W.SetHandheldConnected(true);
  EXPECT_EQ(Heard.size(), 6u);
}

// Three threads open, use and close links while this one drops links, moves the phone, unplugs a
// radio and reloads the world. Hardly any single result is checked, because almost any may occur;
// what counts is that nothing crashes or hangs and that no link is left over.
TEST_F(WorldTest, ConcurrentLinksControlAndReloads) {
  Load();
  // Atomic because the threads read it while this one writes it.
  std::atomic<bool> Stop{false};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 3; ++T) {
    Threads.emplace_back([&] {
      while (!Stop) {
        int Pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) continue;
        // The other results are expected too, since the phone may be away at that moment. Whatever
        // the outcome, the thread closes its own end and tries again.
        if (TozrWorld::Instance().OpenLink("microsoft", PocketAddress, 10, {}, Pair[1]) == TozrWorldLinkResult::lrOpen) {
          // A drop may come first: the send then fails and the read sees the end.
          TozrBytes Request = ConnectRequest();
          if (::send(Pair[0], Request.data(), Request.size(), MSG_NOSIGNAL) > 0) ReadResponse(Pair[0], true);
        }
        ::close(Pair[0]);
        TozrWorld::Instance().Inquiry("microsoft");
      }
    });
  }
  // The listener does nothing, but it makes each radio change go through the notifying code while
  // links come and go.
  int Token = TozrWorld::Instance().Subscribe("microsoft", [](const TozrWorldRadio&, bool) {});
  for (int I = 0; I < 30; ++I) {
    TozrWorld::Instance().DropLinks(Pocket);
    // The steps run in different rhythms: in range on even rounds, Dongle out on every third,
    // paired on odd ones, and a reload after rounds 9, 19 and 29. This brings up many
    // combinations. The second microsoft radio stays in, so links remain possible.
    TozrWorld::Instance().SetInRange(Pocket, I % 2 == 0);
    TozrWorld::Instance().SetRadioAttached(Dongle, I % 3 != 0);
    TozrWorld::Instance().SetPaired(Pocket, I % 2 == 1);
    if (I % 10 == 9) Load();
    std::this_thread::sleep_for(2ms);
  }
  Stop = true;
  // The threads use Stop by reference, so they have to finish before this function returns.
  for (auto& T : Threads) T.join();
  TozrWorld::Instance().Unsubscribe(Token);
  Load();
  // By now every near end is closed, so links left over from earlier worlds must run out within
  // five seconds.
  EXPECT_TRUE(TozrWorld::Instance().WaitLinkCount(Pocket, 0, 5s));
}
