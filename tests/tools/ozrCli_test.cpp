// telvora-cli: its output formats and name checks, then whole runs of the executable
// against the phone server over a pseudo-terminal.
#include "ozrCliOutput.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ozrTestFiles.h"
#include "ozrTestProcess.h"
#include "ozrTestPty.h"

using namespace ozr;
using namespace ozr::cli;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------
// Formats

TEST(CliOutput, JsonStringsAreEscaped) {
  struct Case {
    std::string In, Out;
  } Cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1b[31m\x7f", "\"\\u001b[31m\\u007f\""},
      {"Zo\xc3\xab \xe2\x80\x93 r\xc3\xa9sum\xc3\xa9", "\"Zo\xc3\xab \xe2\x80\x93 r\xc3\xa9sum\xc3\xa9\""},
      {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate is not UTF-8
  };
  for (const Case& C : Cases) EXPECT_EQ(JsonString(C.In), C.Out) << C.In;
}

TEST(CliOutput, DateTimes) {
  // The trailing Z is accepted and dropped; the hour stays 03, with no shift to local time.
  EXPECT_EQ(FormatDateTime(ParseListingDateTime("20240102T030405Z"), 'T'), "2024-01-02T03:04:05");
  EXPECT_EQ(FormatDateTime(ParseListingDateTime("19991231T235959"), ' '), "1999-12-31 23:59:59");
  // Date values count days, with 2.0 as 1 January 1900, which puts day 0 at 30 December 1899.
  EXPECT_EQ(FormatDateTime(2.0, 'T'), "1900-01-01T00:00:00");
  // 0 stands for "no date" and gives an empty text, not the day it would count to.
  EXPECT_EQ(FormatDateTime(0, 'T'), "");
  // A value far beyond any calendar date must also give an empty text.
  EXPECT_EQ(FormatDateTime(1e300, 'T'), "");
}

TEST(CliOutput, OnlyPlainNamesBecomeLocalFiles) {
  std::string Why;
  // Built as std::string so that the last name keeps its NUL: "a\0b" is three characters, where a
  // C string would end after "a". The backslash is refused as well as the slash, although it is an
  // ordinary character in a Linux file name.
  for (std::string Bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", "/etc/passwd", "a\\b", std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsPlainFileName(Bad, Why)) << Bad;
    EXPECT_FALSE(Why.empty());
  }
  // Dots are refused only when they are the whole name, so "..hidden" and "x..y" pass.
  for (std::string Good : {"a.txt", "..hidden", "x..y", "Zo\xc3\xab.txt", "name with spaces"}) {
    EXPECT_TRUE(IsPlainFileName(Good, Why)) << Good;
  }
  // ESC, the newline and U+009B (a control character of two bytes, \xc2\x9b) turn into one "?"
  // each, while the two-byte letter at the end stays. The literal is split before "c" because
  // "\x9bc" would be read as a single hex escape.
  EXPECT_EQ(TerminalSafe("a\x1b[2Jb\n\xc2\x9b" "c\xc3\xab"), "a?[2Jb??c\xc3\xab");
}

TEST(CliOutput, DevicesAndServices) {
  // The second name carries a terminal escape sequence and a quote, as a device nearby could
  // announce. The text form replaces the ESC and leaves the quote; the JSON form escapes both and
  // so loses nothing.
  std::vector<TCliDevice> Devices = {{"(00:1A:7D:DA:71:13)", "Pocket", true},
                                     {"(00:1A:7D:DA:71:14)", "Evil\x1b[2J\"", false}};
  EXPECT_EQ(FormatDevicesText(Devices),
            "(00:1A:7D:DA:71:13)  paired    Pocket\n(00:1A:7D:DA:71:14)  unpaired  Evil?[2J\"\n");
  EXPECT_EQ(FormatDevicesJson(Devices),
            "[{\"address\":\"(00:1A:7D:DA:71:13)\",\"name\":\"Pocket\",\"paired\":true},"
            "{\"address\":\"(00:1A:7D:DA:71:14)\",\"name\":\"Evil\\u001b[2J\\\"\",\"paired\":false}]\n");
  EXPECT_EQ(FormatDevicesJson({}), "[]\n");
  // Channel 0 means the service has no channel: "-" in the text and null in the JSON, so that no
  // reader takes 0 for a channel to connect to.
  std::vector<TCliService> Services = {{"{00001106-0000-1000-8000-00805F9B34FB}", 10, "OBEX File Transfer"},
                                       {"{00001200-0000-1000-8000-00805F9B34FB}", 0, "PnP"}};
  EXPECT_EQ(FormatServicesText(Services),
            "{00001106-0000-1000-8000-00805F9B34FB}  10  OBEX File Transfer\n"
            "{00001200-0000-1000-8000-00805F9B34FB}   -  PnP\n");
  EXPECT_EQ(FormatServicesJson(Services),
            "[{\"uuid\":\"{00001106-0000-1000-8000-00805F9B34FB}\",\"channel\":10,\"name\":\"OBEX File Transfer\"},"
            "{\"uuid\":\"{00001200-0000-1000-8000-00805F9B34FB}\",\"channel\":null,\"name\":\"PnP\"}]\n");
}

TEST(CliOutput, Status) {
  // Kinds and stacks are printed in the order given here, not sorted.
  TCliStatus Status{{{"rapi", false}, {"irda", true}}, {{"microsoft", true}, {"bluez", false}}};
  EXPECT_EQ(FormatStatusText(Status),
            "kinds\n  rapi        absent\n  irda        present\n"
            "stacks\n  microsoft   present\n  bluez       absent\n");
  EXPECT_EQ(FormatStatusJson(Status),
            "{\"kinds\":{\"rapi\":false,\"irda\":true},\"stacks\":{\"microsoft\":true,\"bluez\":false}}\n");
  EXPECT_EQ(FormatStatusJson({}), "{\"kinds\":{},\"stacks\":{}}\n");
}

TEST(CliOutput, ListingsPutFoldersFirst) {
  // The entries come in mixed order with files and folders interleaved. The size 4294967296 is 2
  // to the power 32, one more than 32 bits can hold, so a size cut to 32 bits would show as 0.
  auto List = ParseFolderListing(
      "<folder-listing version=\"1.0\">"
      "<file name=\"b.txt\" size=\"13\" user-perm=\"RW\" modified=\"20240102T030405Z\"/>"
      "<folder name=\"Zed\" user-perm=\"RWD\"/>"
      "<file name=\"a&amp;&quot;\x1b.txt\" size=\"4294967296\"/>"
      "<folder name=\"Alpha\" created=\"20200101T000000\"/>"
      "</folder-listing>");
  ASSERT_EQ(List->Count(), 4);
  // Folders come first, then files, each group by name. The text form prints "-" for a folder's
  // size and for a missing date.
  EXPECT_EQ(FormatListingText(*List),
            "folder            -  -                    Alpha\n"
            "folder            -  -                    Zed\n"
            "file     4294967296  -                    a&\"?.txt\n"
            "file             13  2024-01-02 03:04:05  b.txt\n");
  // Unlike the text, the JSON gives folders a size of 0, missing dates as null and missing
  // permissions as an empty string, so every object has the same keys.
  EXPECT_EQ(FormatListingJson(*List),
            "[{\"name\":\"Alpha\",\"folder\":true,\"size\":0,\"modified\":null,\"created\":\"2020-01-01T00:00:00\","
            "\"permissions\":\"\"},"
            "{\"name\":\"Zed\",\"folder\":true,\"size\":0,\"modified\":null,\"created\":null,\"permissions\":\"RWD\"},"
            "{\"name\":\"a&\\\"\\u001b.txt\",\"folder\":false,\"size\":4294967296,\"modified\":null,\"created\":null,"
            "\"permissions\":\"\"},"
            "{\"name\":\"b.txt\",\"folder\":false,\"size\":13,\"modified\":\"2024-01-02T03:04:05\",\"created\":null,"
            "\"permissions\":\"RW\"}]\n");
  TozrFileSystemObjects Empty;
  EXPECT_EQ(FormatListingJson(Empty), "[]\n");
  EXPECT_EQ(FormatListingText(Empty), "");
}

// ---------------------------------------------------------------------------------------
// Runs of the executable

class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-cli-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    Root = Dir / "root";
    Out = Dir / "out";
    fs::create_directories(Root / "Sub Dir");
    fs::create_directories(Out);
    Tty = (Dir / "tty").string();
    Big.resize(300000);
    for (size_t I = 0; I < Big.size(); ++I) Big[I] = char(I * 131 % 251);
    WriteFile(Root / "big.bin", Big);
    // The "&" has to be escaped in the XML listing and restored by the CLI.
    WriteFile(Root / "a&b.txt", "0123456789");
    // The registry of these runs stays in the scratch folder.
    setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
    // Comes last because the server is given Root, which has to be filled by then.
    StartPhone({});
  }
  void TearDown() override {
    // The server goes before the folder it serves and writes its output to.
    StopPhone();
    fs::remove_all(Dir);
  }
  // The phone server on the pseudo-terminal, with Extra options.
  void StartPhone(const std::vector<std::string>& Extra) {
    // Lets a test call this again to restart the phone with other options. It also removes the old
    // Tty, whose presence would end the wait below before the new server is ready.
    StopPhone();
    std::vector<std::string> Args{PHONE_EXECUTABLE, "--root", Root.string(), "--pty", Tty};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    Phone = SpawnToFiles(Args, Dir / "phone.out", Dir / "phone.err");
    // A failed ASSERT leaves only this function; the calling test runs on with the failure
    // recorded.
    ASSERT_GT(Phone, 0);
    // The server makes Tty itself, so its appearance is the sign that a CLI can connect. The loop
    // looks every 10 ms and gives up after 10 seconds.
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(Tty) && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(Tty));
  }
  void StopPhone() {
    // The guard matters: kill with -1 would signal every process this user may signal, and with 0
    // the whole process group.
    if (Phone > 0) {
      ::kill(Phone, SIGTERM);
      WaitExit(Phone, 10000);
    }
    // Makes a second call harmless, as when StartPhone and then TearDown both stop the phone.
    Phone = -1;
    fs::remove(Tty);
  }

  // Runs telvora-cli with Args after --serial; its exit code, Stdout and Stderr.
  int Cli(std::vector<std::string> Args) {
    // Tty is read at each call, so a test can point it elsewhere before a run.
    Args.insert(Args.begin(), {CLI_EXECUTABLE, "--serial", Tty});
    pid_t Pid = SpawnToFiles(Args, Dir / "cli.out", Dir / "cli.err");
    EXPECT_GT(Pid, 0);
    int Exit = WaitExit(Pid, 60000);
    Stdout = ReadFile(Dir / "cli.out");
    Stderr = ReadFile(Dir / "cli.err");
    return Exit;
  }
  std::vector<std::string> OutFiles() const {
    std::vector<std::string> Names;
    for (auto& E : fs::directory_iterator(Out)) Names.push_back(E.path().filename().string());
    // A directory iterator gives no particular order; sorted, the names can be compared with a
    // fixed list.
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  fs::path Dir, Root, Out;
  std::string Tty, Big, Stdout, Stderr;
  pid_t Phone = -1;
};

TEST_F(CliRun, ListsAsJson) {
  ASSERT_EQ(Cli({"--json", "ls"}), 0) << Stderr;
  // These 42 characters end just before "modified", whose value depends on when the folder was
  // made.
  EXPECT_EQ(Stdout.substr(0, 42), "[{\"name\":\"Sub Dir\",\"folder\":true,\"size\":0,");
  EXPECT_NE(Stdout.find("{\"name\":\"a&b.txt\",\"folder\":false,\"size\":10,\"modified\":\""), std::string::npos);
  EXPECT_NE(Stdout.find("{\"name\":\"big.bin\",\"folder\":false,\"size\":300000,"), std::string::npos);
  EXPECT_EQ(Stdout.back(), '\n');
  EXPECT_EQ(Stderr, "");
}

TEST_F(CliRun, CommandsRunInOrderInOneSession) {
  WriteFile(Dir / "note.txt", "a note");
  // mkdir also enters the new folder, so put and ls work inside New. The cd steps then return to
  // the root, go into Sub Dir and come back up, where get finds big.bin. At 4096 bytes a packet,
  // its 300000 bytes need at least 74 packets.
  ASSERT_EQ(Cli({"--packet-size", "4096", "--output", Out.string(), "mkdir", "New", "put", (Dir / "note.txt").string(),
                 "ls", "cd", "/", "cd", "Sub Dir", "cd", "..", "get", "big.bin"}),
            0)
      << Stderr;
  EXPECT_EQ(ReadFile(Root / "New" / "note.txt"), "a note");
  EXPECT_NE(Stdout.find("note.txt"), std::string::npos);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes of binary data.
  EXPECT_TRUE(ReadFile(Out / "big.bin") == Big);
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"big.bin"});  // no temporary file left
}

// Every file is pushed byte-exact under its own name with its type; a refused one is
// reported with the phone's answer, and the others still go.
TEST_F(CliRun, PushSendsEveryFileAndReportsEachOutcome) {
  const fs::path Inbox = Dir / "inbox";
  fs::create_directories(Inbox);
  WriteFile(Inbox / "card.vcf", "older card");
  // Replaces the phone SetUp started. The limit of 100000 lies between the 90000-byte photo, which
  // is taken, and the 300000 bytes of big.bin, which are refused.
  StartPhone({"--inbox", Inbox.string(), "--max-object", "100000", "--verbose"});
  const fs::path Local = Dir / "local";
  fs::create_directories(Local);
  WriteFile(Local / "Zoë – photo.jpg", Big.substr(0, 90000));
  WriteFile(Local / "empty.txt", "");
  WriteFile(Local / "card.vcf", "BEGIN:VCARD");
  WriteFile(Local / "big.bin", Big);
  const std::vector<std::string> Files = {(Local / "Zoë – photo.jpg").string(), (Local / "big.bin").string(),
                                          (Local / "missing.txt").string(), (Local / "empty.txt").string(),
                                          (Local / "card.vcf").string()};
  std::vector<std::string> Args{"--json", "--packet-size", "4096", "push"};
  Args.insert(Args.end(), Files.begin(), Files.end());
  // Two of the five files fail, which is enough for exit code 1 although the other three arrive.
  EXPECT_EQ(Cli(Args), 1);
  EXPECT_EQ(Stderr, "telvora-cli: push " + Files[1] + ": Requiested entity too large.\n" +
                        "telvora-cli: push " + Files[2] + ": No such file or directory\n");
  // Type comes with its own quotes so that a file without a known type can be written as a bare
  // null. "sent" is derived from Error: 0 is true, anything else false.
  auto Row = [](const std::string& File, const std::string& Name, const char* Type, size_t Size, int Error,
                const std::string& Message) {
    return "{\"file\":\"" + File + "\",\"name\":\"" + Name + "\",\"type\":" + Type + ",\"size\":" +
           std::to_string(Size) + ",\"sent\":" + (Error ? "false" : "true") + ",\"error\":" + std::to_string(Error) +
           ",\"message\":\"" + Message + "\"}";
  };
  // One row for each file in command-line order, failed ones included. The type follows from the
  // name alone, so missing.txt has one although it was never read; its size is 0.
  EXPECT_EQ(Stdout, "[" + Row(Files[0], "Zoë – photo.jpg", "\"image/jpeg\"", 90000, 0, "") + "," +
                        Row(Files[1], "big.bin", "null", 300000, 127, "Requiested entity too large.") + "," +
                        Row(Files[2], "missing.txt", "\"text/plain\"", 0, 404, "No such file or directory") + "," +
                        Row(Files[3], "empty.txt", "\"text/plain\"", 0, 0, "") + "," +
                        Row(Files[4], "card.vcf", "\"text/x-vcard\"", 11, 0, "") + "]\n");
  EXPECT_TRUE(ReadFile(Inbox / "Zoë – photo.jpg") == Big.substr(0, 90000));
  EXPECT_EQ(ReadFile(Inbox / "empty.txt"), "");
  EXPECT_EQ(ReadFile(Inbox / "card.vcf"), "older card");  // kept; the new one is numbered
  EXPECT_EQ(ReadFile(Inbox / "card (1).vcf"), "BEGIN:VCARD");
  size_t Count = 0;
  // is_regular_file adds 1 for each file: the photo, empty.txt and the two cards make 4.
  for (auto& E : fs::directory_iterator(Inbox)) Count += E.is_regular_file();
  EXPECT_EQ(Count, 4u);  // nothing of the refused object
  // Root is the File Transfer folder; a push must land in the inbox instead.
  EXPECT_FALSE(fs::exists(Root / "card.vcf"));
  // Name, length and type went with each object, as the phone saw them.
  const std::string Log = ReadFile(Dir / "phone.err");
  // --verbose put these lines in the phone's error output. big.bin shows as "above" with its full
  // length, so the phone judged it by the length announced.
  for (const char* Seen : {"\"Zoë – photo.jpg\" length 90000 type image/jpeg", "\"big.bin\" length 300000 above",
                           "\"empty.txt\" length 0 type text/plain", "\"card.vcf\" length 11 type text/x-vcard"})
    EXPECT_NE(Log.find(Seen), std::string::npos) << Seen << "\n" << Log;

  // File Transfer commands do not mix with a push (after push, every word is a file).
  EXPECT_EQ(Cli({"ls", "push", Files[3]}), 2);
  EXPECT_EQ(Cli({"push"}), 2);
}

TEST_F(CliRun, FailedDownloadKeepsTheOldFile) {
  WriteFile(Out / "missing.txt", "precious");
  // The first get succeeds and its file stays; the second fails and ends the session before ls.
  EXPECT_EQ(Cli({"--output", Out.string(), "get", "a&b.txt", "get", "missing.txt", "ls"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: get missing.txt: Not found.\n");
  EXPECT_EQ(Stdout, "");  // the ls after the failure never ran
  EXPECT_EQ(ReadFile(Out / "missing.txt"), "precious");
  EXPECT_EQ(ReadFile(Out / "a&b.txt"), "0123456789");
  // Also shows that the failed download left no partial or temporary file beside the old one.
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"a&b.txt", "missing.txt"}));
  // An output folder that is not there: the message names the local file, not the phone's.
  EXPECT_EQ(Cli({"--output", (Out / "nowhere").string(), "get", "a&b.txt"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: get a&b.txt: cannot write " + (Out / "nowhere" / "a&b.txt").string() +
                        ": No such file or directory\n");
}

TEST_F(CliRun, RefusedNamesAndUsage) {
  EXPECT_EQ(Cli({"--output", Out.string(), "get", "../escape.txt"}), 1);
  EXPECT_EQ(Stderr.rfind("telvora-cli: get ../escape.txt: ", 0), 0u) << Stderr;
  // Where "../escape.txt" would have landed, seen from the output folder.
  EXPECT_FALSE(fs::exists(Dir / "escape.txt"));
  EXPECT_TRUE(OutFiles().empty());

  // A well-formed command the phone refuses gives 1; the command lines below are wrong in
  // themselves and give 2.
  EXPECT_EQ(Cli({"rm", "nothing"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: rm nothing: Not found.\n");
  EXPECT_EQ(Cli({"cd"}), 2);
  EXPECT_EQ(Cli({"frobnicate"}), 2);
  // 999 is just under a value that is accepted: TimeoutBoundsEveryAnswer runs with 1000.
  EXPECT_EQ(Cli({"--timeout", "999", "ls"}), 2);
  EXPECT_EQ(Cli({}), 2);
}

TEST_F(CliRun, PhoneHangingUpWhileTheSessionOpensEndsTheRun) {
  Pty Line;
  ASSERT_TRUE(Line.Ok());
  // Started directly, because Cli would wait for the exit while this test still has to play the
  // phone on the other end of the line.
  pid_t Pid = SpawnToFiles({CLI_EXECUTABLE, "--serial", Line.SlavePath, "ls"}, Dir / "cli.out", Dir / "cli.err");
  ASSERT_GT(Pid, 0);
  // Three bytes are the start of every OBEX packet: the opcode and a 16-bit length.
  const std::string Request = Line.Read(3);
  ASSERT_FALSE(Request.empty());
  // The cast is needed where char is signed: 0x80 would otherwise compare as a negative number.
  EXPECT_EQ(static_cast<uint8_t>(Request[0]), 0x80);  // CONNECT, never answered
  Line.CloseMaster();
  // The session never opened, so no completion event comes: the run must still end.
  EXPECT_EQ(WaitExit(Pid, 30000), 1);
  // Only the start is compared, since the reason given after the path is left open.
  EXPECT_EQ(ReadFile(Dir / "cli.err").rfind("telvora-cli: connect " + Line.SlavePath + ": ", 0), 0u)
      << ReadFile(Dir / "cli.err");
}

// Names given to cd, rm and mkdir go to the phone, which would take a path for a path.
TEST_F(CliRun, PathsAreRefusedBeforeAnythingIsSent) {
  // Making or removing an entry in a folder changes the folder's own time, so an unchanged time
  // shows that neither happened in Root.
  const auto Before = fs::last_write_time(Root);
  for (const char* Verb : {"cd", "rm", "mkdir"}) {
    // (A NUL cannot come in through the command line; IsPlainFileName refuses it too.)
    for (std::string Bad : std::vector<std::string>{"../up", "a/b", "a\\b", ".", ""}) {
      // The ls after the bad name would print a listing if the run got that far, so the empty
      // Stdout below proves it stopped.
      EXPECT_EQ(Cli({Verb, Bad, "ls"}), 1) << Verb << " " << Bad;
      EXPECT_EQ(Stderr.rfind(std::string("telvora-cli: ") + Verb + " ", 0), 0u) << Stderr;
      EXPECT_EQ(Stdout, "") << "nothing ran";
    }
  }
  // Tested apart from the list above because cd accepts "..", while rm and mkdir must not.
  EXPECT_EQ(Cli({"rm", ".."}), 1);
  EXPECT_EQ(Cli({"mkdir", ".."}), 1);
  EXPECT_EQ(fs::last_write_time(Root), Before);
  EXPECT_TRUE(fs::exists(Root / "Sub Dir"));
  // cd keeps its two special forms.
  ASSERT_EQ(Cli({"cd", "Sub Dir", "cd", "..", "cd", "/", "ls"}), 0) << Stderr;
  EXPECT_NE(Stdout.find("big.bin"), std::string::npos);
}

// A phone that answers the first packets of a listing and then falls silent: the run
// ends after --timeout with the library's message, whatever answer was missing.
TEST_F(CliRun, TimeoutBoundsEveryAnswer) {
  Pty Line;
  ASSERT_TRUE(Line.Ok());
  pid_t Pid = SpawnToFiles({CLI_EXECUTABLE, "--serial", Line.SlavePath, "--timeout", "1000", "ls"}, Dir / "cli.out",
                           Dir / "cli.err");
  ASSERT_GT(Pid, 0);
  // Reads one whole OBEX packet. The length is big-endian and counts the three bytes already read:
  // 00 07 means four more. If the line gives too little, the result is an empty string, whose [0]
  // is a NUL, so the opcode checks below fail instead of reading out of bounds.
  auto Request = [&] {
    std::string Head = Line.Read(3);
    if (Head.size() < 3) return std::string();
    const size_t Length = (static_cast<uint8_t>(Head[1]) << 8) | static_cast<uint8_t>(Head[2]);
    return Head + Line.Read(Length - 3);
  };
  ASSERT_EQ(static_cast<uint8_t>(Request()[0]), 0x80);  // CONNECT
  // A success answer to CONNECT of 7 bytes: code A0, length 0007, version 1.0, no flags, and a
  // largest packet of 0x1000, which is 4096. The length is passed because the bytes contain NULs.
  ASSERT_TRUE(Line.WriteAll(std::string("\xA0\x00\x07\x10\x00\x10\x00", 7)));
  ASSERT_EQ(static_cast<uint8_t>(Request()[0]), 0x83);  // the listing's GET
  // Continue, with part of the listing; then nothing more.
  ASSERT_TRUE(Line.WriteAll(std::string("\x90\x00\x0A\x48\x00\x07<fol", 10)));
  // The partial answer was 10 bytes: code 90 for Continue, length 000A, then a body header 48 of
  // length 0007 holding "<fol". This second request shows that the CLI took it and is now waiting
  // in the middle of a listing.
  ASSERT_EQ(static_cast<uint8_t>(Request()[0]), 0x83);  // asks for the rest
  EXPECT_EQ(WaitExit(Pid, 30000), 1);
  // The message names ls and not connect, because the session was already open when the phone fell
  // silent.
  EXPECT_EQ(ReadFile(Dir / "cli.err"), "telvora-cli: ls: Timeout.\n");
}

TEST_F(CliRun, MissingSerialDevice) {
  // The phone SetUp started keeps running; TearDown stops it by its process id, so changing Tty
  // does not lose it.
  Tty = (Dir / "no-such-tty").string();
  EXPECT_EQ(Cli({"ls"}), 1);
  EXPECT_EQ(Stderr, "telvora-cli: connect " + Tty + ": Internal driver error.\n");
}

}  // namespace
