// telvora-cli over Bluetooth: scan, services and a File Transfer session on
// each stack's stand-in (one row each in kStacks) over a simulated world that
// the test writes (the phone "Pocket", which serves a folder, and a phone
// without a name); and --stack choosing among the radios of several stacks.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ozrTestFiles.h"
#include "ozrTestProcess.h"

using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// A stack the CLI runs on; what differs between stacks is said here, the
// output is expected alike otherwise.
struct TStackRow {
  const char* Stack;  // the world's and --stack's name, and the row's name
  const char* WrongPin;  // the message of a connect whose PIN the phone rejects
};

const TStackRow kStacks[] = {
    // The link's pairing step fails.
    {"microsoft", "Authentication failed."},
    // The service search, which comes first, fails without the bond.
    {"widcomm", "Internal driver error."},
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

  fs::path Dir;
  std::string Stdout, Stderr;
};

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

// A world with radios of two stacks: --stack picks one, the first is used without it.
TEST_P(CliBluetooth, StackChoosesTheRadio) {
  WriteFile(Dir / "world.json", R"J({"radios": [{"stack": "microsoft", "address": "(00:10:60:AA:BB:CC)"},
      {"stack": "widcomm", "address": "(00:10:60:AA:BB:CD)"}],
    "devices": [{"address": "(00:1A:7D:DA:71:13)", "name": "Pocket"}]})J");
  ASSERT_EQ(Cli({"scan", "--stack", GetParam().Stack}), 0) << Stderr;
  EXPECT_EQ(Stdout, "(00:1A:7D:DA:71:13)  unpaired  Pocket\n");
  EXPECT_EQ(Cli({"scan", "--stack", "toshiba"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: scan: Specified bluetooth API is not available.\n");
  EXPECT_EQ(Cli({"--stack", "Widcomm", "scan"}), 2);  // not a stack's name: usage
}

INSTANTIATE_TEST_SUITE_P(Stacks, CliBluetooth, ::testing::ValuesIn(kStacks),
                         [](const ::testing::TestParamInfo<TStackRow>& Row) { return std::string(Row.param.Stack); });

}  // namespace
