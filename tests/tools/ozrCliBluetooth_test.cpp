// telvora-cli over Bluetooth: scan, services, a File Transfer session and
// pushes on each stack's stand-in (one row each in kStacks) over a simulated
// world that the test writes (the phone "Pocket", which serves a folder, a
// phone without a name, and tablets that take files by Object Push only, one
// of them BlueZ obexd); and --stack choosing among the radios of several stacks.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ozrTestFiles.h"
#include "ozrTestPeers.h"
#include "ozrTestProcess.h"

using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// A stack the CLI runs on; what differs between stacks is said here, the
// output is expected alike otherwise.
struct TStackRow {
  const char* Stack;  // the world's and --stack's name, and the row's name
  const char* WrongPin;  // the message of a connect whose PIN the phone rejects
  // The message of a connect to a service the phone does not list.
  const char* NoService = "Specified service was not found.";
  // The message of a service search or push whose bond the phone refuses.
  const char* BondRefused = "Authentication failed.";
};

const TStackRow kStacks[] = {
    // The link's pairing step fails.
    {"microsoft", "Authentication failed."},
    // The service search, which comes first, fails without the bond.
    {"widcomm", "Internal driver error."},
    // The stack's connect fails without the bond, and it looks for no
    // service before it connects: its connect just fails.
    {"bluesoleil", "Internal driver error.", "Internal driver error."},
    // The pairing before the COM connect fails; the stack tells no more.
    {"toshiba", "Internal driver error.", "Specified service was not found.", "Internal driver error."},
};

class CliBluetooth : public ::testing::TestWithParam<TStackRow> {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-cli-bt-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "phone");
    fs::create_directories(Dir / "out");
    WriteFile(Dir / "phone" / "note.txt", "hello from the phone");
    setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
    setenv("TELVORA_STACK_PATH", OZR_STACK_LIBRARY_DIR, 1);
    setenv("TELVORA_WORLD", (Dir / "world.json").c_str(), 1);
    WriteWorld("\"any\"");
  }
  void TearDown() override {
    for (const char* Name : {"TELVORA_STACK_PATH", "TELVORA_WORLD"}) unsetenv(Name);
    fs::remove_all(Dir);
  }
  // The world the CLI reads when it starts: Pocket asks PIN Pin (JSON) and
  // offers File Transfer on channel 10 from "phone/".
  void WriteWorld(const std::string& Pin) {
    WriteFile(Dir / "world.json", R"J({"radios": [{"stack": ")J" + std::string(GetParam().Stack) +
                                      R"J(", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [
        {"address": "(00:1A:7D:DA:71:13)", "name": "Pocket", "pin": )J" + Pin + R"J(, "services": [
          {"uuid": "1106", "name": "Files", "channel": 10, "serve": {"folder": "phone"}}]},
        {"address": "(00:1A:7D:DA:71:14)"}]})J");
  }
  int Cli(std::vector<std::string> Args) {
    Args.insert(Args.begin(), CLI_EXECUTABLE);
    pid_t Pid = SpawnToFiles(Args, Dir / "cli.out", Dir / "cli.err");
    EXPECT_GT(Pid, 0);
    int Exit = WaitExit(Pid, 60000);
    Stdout = ReadFile(Dir / "cli.out");
    Stderr = ReadFile(Dir / "cli.err");
    return Exit;
  }

  // Pocket as above and a tablet with Object Push only on channel 12, whose
  // inbox is Serve (a JSON serve object).
  void WriteTabletWorld(const std::string& Serve) {
    WriteFile(Dir / "world.json", R"J({"radios": [{"stack": ")J" + std::string(GetParam().Stack) +
                                      R"J(", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [
        {"address": "(00:1A:7D:DA:71:13)", "name": "Pocket", "paired": true, "services": [
          {"uuid": "1106", "name": "Files", "channel": 10, "serve": {"folder": "phone"}}]},
        {"address": ")J" + std::string(kTablet) + R"J(", "name": "Tablet", "services": [
          {"uuid": "1105", "name": "OBEX Object Push", "channel": 12, "serve": )J" + Serve + R"J(}]}]})J");
  }
  static constexpr const char* kTablet = "(00:1A:7D:DA:71:15)";

  fs::path Dir;
  std::string Stdout, Stderr;
};

TEST_P(CliBluetooth, PushGoesToTheObjectPushServiceItsRecordNames) {
  fs::create_directories(Dir / "tablet");
  WriteTabletWorld(R"({"folder": "tablet"})");
  WriteFile(Dir / "photo.jpg", "a picture");
  ASSERT_EQ(Cli({"--bluetooth", kTablet, "push", (Dir / "photo.jpg").string()}), 0) << Stderr;
  EXPECT_EQ(ReadFile(Dir / "tablet" / "photo.jpg"), "a picture");
  ASSERT_EQ(Cli({"--bluetooth", kTablet, "--channel", "12", "push", (Dir / "photo.jpg").string()}), 0) << Stderr;
  EXPECT_EQ(ReadFile(Dir / "tablet" / "photo (1).jpg"), "a picture");  // the inbox keeps the first
  // A phone that lists no Object Push service.
  EXPECT_EQ(Cli({"--bluetooth", "(00:1A:7D:DA:71:13)", "push", (Dir / "photo.jpg").string()}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: connect (00:1A:7D:DA:71:13): " + std::string(GetParam().NoService) + "\n");
}

// BlueZ obexd's Object Push server behind the tablet's channel: names beyond
// ASCII and an empty file arrive byte-exact.
TEST_P(CliBluetooth, PushToBlueZObexdsObjectPushServer) {
  const std::string Script = PeersDir() + "/obexd-peer";
  if (access(Script.c_str(), X_OK) != 0) GTEST_SKIP() << "obexd cannot start: " << Script << " is missing";
  const fs::path Served = Dir / "obexd-root";
  fs::create_directories(Served);
  setenv("OBEXD_PEER_STATE", (Dir / "obexd-state").c_str(), 1);
  setenv("OBEXD_PEER_PROFILE", "opp", 1);
  const uint16_t Port = FreeTcpPort();
  pid_t Start = SpawnToLog({Script, "start", Served.string(), std::to_string(Port)}, Dir / "obexd.log");
  unsetenv("OBEXD_PEER_PROFILE");
  ASSERT_GT(Start, 0);
  if (int Exit = WaitExit(Start, 30000); Exit != 0)
    GTEST_SKIP() << "obexd cannot start (obexd-peer exit " << Exit << "): " << ReadFile(Dir / "obexd.log");
  struct TStop {
    std::string Script, Port;
    fs::path Log;
    ~TStop() {
      pid_t P = SpawnToLog({Script, "stop", Port}, Log);
      if (P > 0) WaitExit(P, 30000);
    }
  } Stop{Script, std::to_string(Port), Dir / "obexd-stop.log"};

  WriteTabletWorld(R"({"tcp": "127.0.0.1:)" + std::to_string(Port) + R"("})");
  std::string Picture(150000, '\0');
  for (size_t I = 0; I < Picture.size(); ++I) Picture[I] = char(I * 131 % 251);
  const std::string Named = "Zoë – résumé.txt";
  WriteFile(Dir / Named, "Grüße");
  WriteFile(Dir / "empty.txt", "");
  WriteFile(Dir / "picture.jpg", Picture);
  ASSERT_EQ(Cli({"--bluetooth", kTablet, "--json", "push", (Dir / Named).string(), (Dir / "empty.txt").string(),
                 (Dir / "picture.jpg").string()}),
            0)
      << Stderr << ReadFile(Dir / "obexd.log");
  EXPECT_EQ(ReadFile(Served / Named), "Grüße");
  ASSERT_TRUE(fs::exists(Served / "empty.txt"));
  EXPECT_EQ(fs::file_size(Served / "empty.txt"), 0u);
  EXPECT_TRUE(ReadFile(Served / "picture.jpg") == Picture);
  EXPECT_EQ(Stdout.find("\"sent\":false"), std::string::npos) << Stdout;
}


TEST_P(CliBluetooth, ScanListsDevicesWithNameOrAddress) {
  ASSERT_EQ(Cli({"scan"}), 0) << Stderr;
  EXPECT_EQ(Stdout,
            "(00:1A:7D:DA:71:13)  unpaired  Pocket\n"
            "(00:1A:7D:DA:71:14)  unpaired  (00:1A:7D:DA:71:14)\n");  // a phone without a name
  ASSERT_EQ(Cli({"scan", "--json"}), 0) << Stderr;
  EXPECT_EQ(Stdout,
            "[{\"address\":\"(00:1A:7D:DA:71:13)\",\"name\":\"Pocket\",\"paired\":false},"
            "{\"address\":\"(00:1A:7D:DA:71:14)\",\"name\":\"(00:1A:7D:DA:71:14)\",\"paired\":false}]\n");
}

TEST_P(CliBluetooth, ServicesPairFirstShowingThePin) {
  ASSERT_EQ(Cli({"services", "(00:1A:7D:DA:71:13)"}), 0) << Stderr;
  EXPECT_EQ(Stdout, "{00001106-0000-1000-8000-00805F9B34FB}  10  Files\n");
  EXPECT_NE(Stderr.find("telvora-cli: pairing with (00:1A:7D:DA:71:13): type "), std::string::npos) << Stderr;
  EXPECT_EQ(Cli({"services", "00:1A:7D:DA:71:13"}), 2);  // not an address: usage
}

// A phone that takes only its own PIN: the search fails with the pairing's
// answer, after one PIN shown (a stack whose search pairs is not asked again).
TEST_P(CliBluetooth, ServicesOfAPhoneThatRefusesThePin) {
  WriteWorld("\"1234\"");
  EXPECT_EQ(Cli({"services", "(00:1A:7D:DA:71:13)", "--pin", "0000"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: services (00:1A:7D:DA:71:13): " + std::string(GetParam().BondRefused) + "\n");
  EXPECT_EQ(Cli({"services", "(00:1A:7D:DA:71:13)"}), 1);
  const size_t Shown = Stderr.find("telvora-cli: pairing with (00:1A:7D:DA:71:13): type ");
  ASSERT_NE(Shown, std::string::npos) << Stderr;
  EXPECT_EQ(Stderr.find("pairing with", Shown + 20), std::string::npos) << Stderr;  // one PIN only
  EXPECT_NE(Stderr.find("services (00:1A:7D:DA:71:13): " + std::string(GetParam().BondRefused)), std::string::npos)
      << Stderr;
}

// A phone that shows its services, Object Push too, only to a bonded computer:
// the push pairs with the PIN given, on a stack whose search does not pair as well.
TEST_P(CliBluetooth, PushToAPhoneThatShowsItsServicesOnlyWhenPaired) {
  fs::create_directories(Dir / "inbox");
  WriteFile(Dir / "world.json", R"J({"radios": [{"stack": ")J" + std::string(GetParam().Stack) +
                                    R"J(", "address": "(00:10:60:AA:BB:CC)"}],
    "devices": [{"address": "(00:1A:7D:DA:71:13)", "name": "Pocket", "pin": "1234", "services": [
      {"uuid": "1105", "name": "OBEX Object Push", "channel": 9, "serve": {"folder": "inbox"}}]}]})J");
  WriteFile(Dir / "photo.jpg", "a picture");
  ASSERT_EQ(Cli({"--bluetooth", "(00:1A:7D:DA:71:13)", "--pin", "1234", "push", (Dir / "photo.jpg").string()}), 0)
      << Stderr;
  EXPECT_EQ(ReadFile(Dir / "inbox" / "photo.jpg"), "a picture");
  EXPECT_EQ(Cli({"--bluetooth", "(00:1A:7D:DA:71:13)", "--pin", "0000", "push", (Dir / "photo.jpg").string()}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: connect (00:1A:7D:DA:71:13): " + std::string(GetParam().BondRefused) + "\n");
}

TEST_P(CliBluetooth, FileTransferSession) {
  WriteWorld("\"1234\"");
  ASSERT_EQ(Cli({"--bluetooth", "(00:1A:7D:DA:71:13)", "--pin", "1234", "--output", (Dir / "out").string(), "ls",
                 "get", "note.txt"}),
            0)
      << Stderr;
  EXPECT_NE(Stdout.find("note.txt"), std::string::npos) << Stdout;
  EXPECT_EQ(ReadFile(Dir / "out" / "note.txt"), "hello from the phone");
  EXPECT_EQ(Stderr.find("type "), std::string::npos);  // the given PIN is not shown

  EXPECT_EQ(Cli({"--bluetooth", "(00:1A:7D:DA:71:13)", "--pin", "0000", "ls"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: connect (00:1A:7D:DA:71:13): " + std::string(GetParam().WrongPin) + "\n");
}

TEST_P(CliBluetooth, NoStackPresent) {
  unsetenv("TELVORA_STACK_PATH");
  EXPECT_EQ(Cli({"scan"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: scan: Specified transport is not available.\n");
  EXPECT_EQ(Cli({"--bluetooth", "(00:1A:7D:DA:71:13)", "ls"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: connect (00:1A:7D:DA:71:13): Specified transport is not available.\n");
}

// A world with radios of several stacks: --stack picks one, the first is used without it.
TEST_P(CliBluetooth, StackChoosesTheRadio) {
  // The row's stack beside two others, and a stack with no radio here.
  const std::string Row = GetParam().Stack;
  std::string Radios = R"J({"stack": "microsoft", "address": "(00:10:60:AA:BB:CC)"},
      {"stack": "widcomm", "address": "(00:10:60:AA:BB:CD)"})J";
  if (Row != "microsoft" && Row != "widcomm")
    Radios += R"J(, {"stack": ")J" + Row + R"J(", "address": "(00:10:60:AA:BB:CE)"})J";
  const char* Absent = Row == "toshiba" ? "bluesoleil" : "toshiba";
  WriteFile(Dir / "world.json", R"J({"radios": [)J" + Radios + R"J(],
    "devices": [{"address": "(00:1A:7D:DA:71:13)", "name": "Pocket", "pin": "1234", "services": [
      {"uuid": "1106", "name": "Files", "channel": 10, "serve": {"folder": "phone"}}]}]})J");
  ASSERT_EQ(Cli({"scan", "--stack", GetParam().Stack}), 0) << Stderr;
  EXPECT_EQ(Stdout, "(00:1A:7D:DA:71:13)  unpaired  Pocket\n");
  // The option before the command, as it stands before --bluetooth.
  ASSERT_EQ(Cli({"--stack", GetParam().Stack, "scan"}), 0) << Stderr;
  EXPECT_EQ(Stdout, "(00:1A:7D:DA:71:13)  unpaired  Pocket\n");
  // The stacks tell a rejected PIN apart, so the message names the stack that ran.
  EXPECT_EQ(Cli({"--stack", GetParam().Stack, "--bluetooth", "(00:1A:7D:DA:71:13)", "--pin", "0000", "ls"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: connect (00:1A:7D:DA:71:13): " + std::string(GetParam().WrongPin) + "\n");
  EXPECT_EQ(Cli({"scan", "--stack", Absent}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: scan: Specified bluetooth API is not available.\n");
  EXPECT_EQ(Cli({"--stack", "Widcomm", "scan"}), 2);  // not a stack's name: usage
}

INSTANTIATE_TEST_SUITE_P(Stacks, CliBluetooth, ::testing::ValuesIn(kStacks),
                         [](const ::testing::TestParamInfo<TStackRow>& Row) { return std::string(Row.param.Stack); });

}  // namespace
