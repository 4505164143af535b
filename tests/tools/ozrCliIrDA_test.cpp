// telvora-cli status and File Transfer over infrared, on the stand-ins over a
// simulated world the test writes; the sysfs root is the test's own.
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

// Runs telvora-cli as a child process against a world of files under Dir. SetUp creates the
// folders and points the environment at them but writes no world.json, so each test writes one
// before its first Cli call.
class CliIrDA : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder; the
    // removal clears what an aborted run with the same id left.
    Dir = fs::temp_directory_path() / ("ozr-cli-irda-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "phone");
    fs::create_directories(Dir / "out");
    fs::create_directories(Dir / "sys");
    setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
    setenv("TELVORA_STACK_PATH", OZR_STACK_LIBRARY_DIR, 1);
    setenv("TELVORA_WORLD", (Dir / "world.json").c_str(), 1);
    setenv("TELVORA_SYSFS_ROOT", (Dir / "sys").c_str(), 1);
  }
  void TearDown() override {
    // These name paths under Dir, which goes next; a later test in this process must not inherit
    // them.
    for (const char* Name : {"TELVORA_STACK_PATH", "TELVORA_WORLD", "TELVORA_SYSFS_ROOT"}) unsetenv(Name);
    fs::remove_all(Dir);
  }
  // Stdout and Stderr hold the latest run only, so a test checks them before it calls Cli again.
  int Cli(std::vector<std::string> Args) {
    Args.insert(Args.begin(), CLI_EXECUTABLE);
    pid_t Pid = SpawnToFiles(Args, Dir / "cli.out", Dir / "cli.err");
    // Not ASSERT_GT, which returns without a value and so does not compile in a function that
    // returns int.
    EXPECT_GT(Pid, 0);
    int Exit = WaitExit(Pid, 60000);
    Stdout = ReadFile(Dir / "cli.out");
    Stderr = ReadFile(Dir / "cli.err");
    return Exit;
  }

  fs::path Dir;
  std::string Stdout, Stderr;
};

// Both services serve the same folder, so either name reaches the same files; the two names give
// --service something to choose between.
const char kIrDAWorld[] = R"J({"irda": {"adapters": [{"name": "USB IrDA"}],
  "devices": [{"address": "(A1:B2:C3:D4)", "name": "Old Phone", "services": [
    {"name": "OBEX", "serve": {"folder": "phone"}}, {"name": "Files", "serve": {"folder": "phone"}}]}]}})J";

}  // namespace

// Compares the whole JSON line, so every kind and stack must be listed, in this order, even when
// absent. Serial is present in all three worlds, and an adapter or handheld that is described but
// not attached or connected counts as absent.
TEST_F(CliIrDA, StatusOverWorldsWithAndWithoutEachKind) {
  struct {
    const char* Name;
    std::string World;
    bool Wireless;
    const char* Json;
  } Cases[] = {
      {"nothing", "{}", false,
       R"({"kinds":{"rapi":false,"bluetooth":false,"irda":false,"serial":true,"wifi":false},)"
       R"("stacks":{"microsoft":false,"widcomm":false,"bluesoleil":false,"toshiba":false,"bluez":false}})"},
      {"everything", R"J({"radios": [{"stack": "microsoft", "address": "(00:10:60:AA:BB:CC)"}],
          "irda": {"adapters": [{"name": "USB IrDA"}]}, "handheld": {"connected": true}})J",
       true,
       R"({"kinds":{"rapi":true,"bluetooth":true,"irda":true,"serial":true,"wifi":true},)"
       R"("stacks":{"microsoft":true,"widcomm":false,"bluesoleil":false,"toshiba":false,"bluez":false}})"},
      {"adapter unplugged, handheld away", R"J({"irda": {"adapters": [{"name": "USB IrDA", "attached": false}]},
          "handheld": {"connected": false}})J",
       false,
       R"({"kinds":{"rapi":false,"bluetooth":false,"irda":false,"serial":true,"wifi":false},)"
       R"("stacks":{"microsoft":false,"widcomm":false,"bluesoleil":false,"toshiba":false,"bluez":false}})"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteFile(Dir / "world.json", C.World);
    // Rebuilt for each row: the wlan0 of the second row would otherwise make wifi present in the
    // third.
    fs::remove_all(Dir / "sys");
    // An interface without a "wireless" folder is there in each row and must not count as wifi.
    fs::create_directories(Dir / "sys" / "class" / "net" / "lo");
    if (C.Wireless) fs::create_directories(Dir / "sys" / "class" / "net" / "wlan0" / "wireless");
    ASSERT_EQ(Cli({"status", "--json"}), 0) << Stderr;
    EXPECT_EQ(Stdout, std::string(C.Json) + "\n");
  }
  ASSERT_EQ(Cli({"status"}), 0) << Stderr;  // the last world of the table
  EXPECT_EQ(Stdout,
            "kinds\n  rapi        absent\n  bluetooth   absent\n  irda        absent\n  serial      present\n"
            "  wifi        absent\nstacks\n  microsoft   absent\n  widcomm     absent\n  bluesoleil  absent\n"
            "  toshiba     absent\n  bluez       absent\n");
  // status is not a session command, so a command after it is a usage error.
  EXPECT_EQ(Cli({"status", "ls"}), 2);
}

TEST_F(CliIrDA, FileTransferSessionOverInfrared) {
  WriteFile(Dir / "world.json", kIrDAWorld);
  WriteFile(Dir / "phone" / "note.txt", "hello over infrared");
  // More than 65535 bytes, the most a 16-bit OBEX packet length can state, so the upload cannot
  // fit in one packet.
  WriteFile(Dir / "up.bin", std::string(70000, 'u'));
  // The address is in lower case here and in upper case in the world: the hex digits match either
  // way.
  ASSERT_EQ(Cli({"--irda", "(a1:b2:c3:d4)", "--output", (Dir / "out").string(), "ls", "get", "note.txt", "put",
                 (Dir / "up.bin").string()}),
            0)
      << Stderr;
  EXPECT_NE(Stdout.find("note.txt"), std::string::npos) << Stdout;
  EXPECT_EQ(ReadFile(Dir / "out" / "note.txt"), "hello over infrared");
  EXPECT_EQ(ReadFile(Dir / "phone" / "up.bin"), std::string(70000, 'u'));

  // An Object Push goes to the same service, into the phone's inbox (its root here).
  WriteFile(Dir / "card.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  ASSERT_EQ(Cli({"--irda", "(A1:B2:C3:D4)", "push", (Dir / "card.vcf").string()}), 0) << Stderr;
  EXPECT_EQ(ReadFile(Dir / "phone" / "card.vcf"), "BEGIN:VCARD\r\nEND:VCARD\r\n");

  ASSERT_EQ(Cli({"--irda", "(A1:B2:C3:D4)", "--service", "Files", "ls"}), 0) << Stderr;
  // A well-formed name the device does not list fails at the connect with 1, not as usage with 2.
  EXPECT_EQ(Cli({"--irda", "(A1:B2:C3:D4)", "--service", "IrDA:IrCOMM", "ls"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: connect (A1:B2:C3:D4): Specified service was not found.\n");
}

TEST_F(CliIrDA, MalformedAddressIsRefusedBeforeAnythingIsOpened) {
  WriteFile(Dir / "world.json", kIrDAWorld);
  // In turn: no parentheses, three bytes, six bytes (the Bluetooth form), a digit that is not hex,
  // and the wrong separator.
  for (const char* Bad : {"A1:B2:C3:D4", "(A1:B2:C3)", "(A1:B2:C3:D4:E5:F6)", "(G1:B2:C3:D4)", "(A1-B2-C3-D4)"}) {
    EXPECT_EQ(Cli({"--irda", Bad, "ls"}), 2) << Bad;
    // rfind from position 0 is a prefix test: the message must come first, and what follows it is
    // left open.
    EXPECT_EQ(Stderr.rfind("telvora-cli: --irda needs an address such as (A1:B2:C3:D4)\n", 0), 0u) << Stderr;
  }
  EXPECT_EQ(Cli({"--service", "OBEX", "--serial", "/dev/null", "ls"}), 2);
  EXPECT_EQ(Stderr.rfind("telvora-cli: --service goes with --irda\n", 0), 0u) << Stderr;
  // Both addresses are valid here; it is naming two transports for one run that is refused.
  EXPECT_EQ(Cli({"--irda", "(A1:B2:C3:D4)", "--bluetooth", "(00:1A:7D:DA:71:13)", "ls"}), 2);
}
