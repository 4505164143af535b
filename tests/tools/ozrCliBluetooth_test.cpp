// telvora-cli over Bluetooth: scan, services and a File Transfer session on
// the Microsoft stand-in over a simulated world that the test writes (the
// phone "Pocket", which serves a folder, and a phone without a name).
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

class CliBluetooth : public ::testing::Test {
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
    WriteFile(Dir / "world.json", R"J({"radios": [{"stack": "microsoft", "address": "(00:10:60:AA:BB:CC)"}],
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

TEST_F(CliBluetooth, ScanListsDevicesWithNameOrAddress) {
  ASSERT_EQ(Cli({"scan"}), 0) << Stderr;
  EXPECT_EQ(Stdout,
            "(00:1A:7D:DA:71:13)  unpaired  Pocket\n"
            "(00:1A:7D:DA:71:14)  unpaired  (00:1A:7D:DA:71:14)\n");  // a phone without a name
  ASSERT_EQ(Cli({"scan", "--json"}), 0) << Stderr;
  EXPECT_EQ(Stdout,
            "[{\"address\":\"(00:1A:7D:DA:71:13)\",\"name\":\"Pocket\",\"paired\":false},"
            "{\"address\":\"(00:1A:7D:DA:71:14)\",\"name\":\"(00:1A:7D:DA:71:14)\",\"paired\":false}]\n");
}

TEST_F(CliBluetooth, ServicesPairFirstShowingThePin) {
  ASSERT_EQ(Cli({"services", "(00:1A:7D:DA:71:13)"}), 0) << Stderr;
  EXPECT_EQ(Stdout, "{00001106-0000-1000-8000-00805F9B34FB}  10  Files\n");
  EXPECT_NE(Stderr.find("telvora-cli: pairing with (00:1A:7D:DA:71:13): type "), std::string::npos) << Stderr;
  EXPECT_EQ(Cli({"services", "00:1A:7D:DA:71:13"}), 2);  // not an address: usage
}

TEST_F(CliBluetooth, FileTransferSession) {
  WriteWorld("\"1234\"");
  ASSERT_EQ(Cli({"--bluetooth", "(00:1A:7D:DA:71:13)", "--pin", "1234", "--output", (Dir / "out").string(), "ls",
                 "get", "note.txt"}),
            0)
      << Stderr;
  EXPECT_NE(Stdout.find("note.txt"), std::string::npos) << Stdout;
  EXPECT_EQ(ReadFile(Dir / "out" / "note.txt"), "hello from the phone");
  EXPECT_EQ(Stderr.find("type "), std::string::npos);  // the given PIN is not shown

  EXPECT_EQ(Cli({"--bluetooth", "(00:1A:7D:DA:71:13)", "--pin", "0000", "ls"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: connect (00:1A:7D:DA:71:13): Authentication failed.\n");
}

TEST_F(CliBluetooth, NoStackPresent) {
  unsetenv("TELVORA_STACK_PATH");
  EXPECT_EQ(Cli({"scan"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: scan: Specified transport is not available.\n");
  EXPECT_EQ(Cli({"--bluetooth", "(00:1A:7D:DA:71:13)", "ls"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: connect (00:1A:7D:DA:71:13): Specified transport is not available.\n");
}

}  // namespace
