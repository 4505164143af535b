/*
 * Exercises the event, the library loader, the registry store and device notifications against
 * real threads, files and descriptors. The library search path and the registry file are settings
 * for the whole process: a test sets them first, and the calls that follow take no path of their
 * own. The store is checked both through its read and write calls and by editing its text file
 * directly. Device changes are broadcast from a second thread while the test thread runs the
 * message loop that delivers them.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "ozrDeviceNotify.h"
#include "ozrEvent.h"
#include "ozrLibrary.h"
#include "ozrRegistry.h"
#include "ozrWindows.h"

using namespace ozr;

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
  TozrEvent E;
  EXPECT_FALSE(E.WaitFor(10));
  // It does not matter whether a thread starts waiting before or after Set: the event stays set,
  // so a late waiter passes at once. An event that reset itself after one release would leave the
  // other thread to time out.
  std::thread A([&] { EXPECT_TRUE(E.WaitFor(5000)); });
  std::thread B([&] { EXPECT_TRUE(E.WaitFor(5000)); });
  E.Set();
  A.join();
  B.join();
  EXPECT_TRUE(E.WaitFor(0)) << "stays set";
  pollfd P{E.Descriptor(), POLLIN, 0};
  EXPECT_EQ(poll(&P, 1, 0), 1);
  E.Reset();
  EXPECT_FALSE(E.IsSet());
  // The descriptor follows the event's state both ways: readable while set, quiet again after
  // Reset. That lets an event be polled together with other descriptors.
  EXPECT_EQ(poll(&P, 1, 0), 0);
}

TEST(Library, MissingLibraryAndEntryAreOrdinaryAnswers) {
  SetLibrarySearchPath("/nonexistent-folder");
  TozrLibrary L;
  EXPECT_FALSE(L.Load("bthprops.cpl"));
  EXPECT_EQ(L.Entry("BluetoothFindFirstRadio"), nullptr);
  EXPECT_FALSE(L.Load("../../lib/x86_64-linux-gnu/libc.so.6"));
  SetLibrarySearchPath("");
}

TEST(Library, WindowsNamesMapToOneFileName) {
  // The name is put in lower case, its extension is dropped, and the rest goes between "libozr-"
  // and ".so": "BsSdk.dll" gives "libozr-bssdk.so". A name with nothing before the extension, or
  // with a slash in it, gives an empty result, so a caller cannot reach outside the search path by
  // name.
  const std::pair<const char*, const char*> Cases[] = {
      {"bthprops.cpl", "libozr-bthprops.so"}, {"irprops.cpl", "libozr-irprops.so"},
      {"BsSdk.dll", "libozr-bssdk.so"},       {"ozr2wbt.dll", "libozr-ozr2wbt.so"},
      {"no-extension", "libozr-no-extension.so"},
      {"", ""}, {".dll", ""}, {"../x.dll", ""}, {"/lib/libc.so.6", ""},
  };
  for (const auto& [Name, File] : Cases) EXPECT_EQ(LibraryFileName(Name), File) << Name;
}

TEST(Library, FindsLibraryOnSearchPathAndItsEntries) {
  auto Dir = std::filesystem::temp_directory_path() / "ozr-lib-test";
  std::filesystem::create_directories(Dir);
  // Any real shared object stands in for a stack library here.
  std::filesystem::path Libm;
  for (auto P : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6", "/lib64/libm.so.6"})
    if (std::filesystem::exists(P)) Libm = P;
  if (Libm.empty()) GTEST_SKIP() << "no libm to load";
  // The copy bears the name that "Fake.DLL" maps to, so the load below also goes through the
  // change of case and extension.
  std::filesystem::copy_file(Libm, Dir / "libozr-fake.so", std::filesystem::copy_options::overwrite_existing);
  // Folders are separated by colons. The first does not exist, so the search has to go on to the
  // second.
  SetLibrarySearchPath("/nonexistent:" + Dir.string());
  TozrLibrary L;
  ASSERT_TRUE(L.Load("Fake.DLL"));
  EXPECT_NE(L.Entry("cos"), nullptr);
  EXPECT_EQ(L.Entry("NoSuchEntryPoint"), nullptr);
  SetLibrarySearchPath("");
  std::filesystem::remove_all(Dir);
}

TEST(Registry, ValuesRoundTripAndSurviveDamage) {
  auto File = std::filesystem::temp_directory_path() / "ozr-registry-test" / "registry";
  // The file's folder is removed too, so the first write has to create it.
  std::filesystem::remove_all(File.parent_path());
  SetRegistryFile(File.string());
  uint32_t D = 0;
  std::string S;
  EXPECT_FALSE(RegistryReadDword("SOFTWARE\\X", "A", D));
  // Above 2147483647, the largest signed 32-bit value, so a reader that went through a signed int
  // would fail here.
  ASSERT_TRUE(RegistryWriteDword("SOFTWARE\\X", "A", 4000000000u));
  // Tab separates the fields of a line and a newline ends it, so both must be escaped in the file,
  // and so must the backslash that does the escaping.
  ASSERT_TRUE(RegistryWriteString("SOFTWARE\\X", "B", "tab\there\nand \\ more"));
  ASSERT_TRUE(RegistryReadDword("SOFTWARE\\X", "A", D));
  EXPECT_EQ(D, 4000000000u);
  ASSERT_TRUE(RegistryReadString("SOFTWARE\\X", "B", S));
  EXPECT_EQ(S, "tab\there\nand \\ more");
  EXPECT_FALSE(RegistryReadString("SOFTWARE\\X", "A", S)) << "type is kept";
  {
    // Appends one line without fields and one well-formed line whose number does not parse.
    // Neither may spoil the values before them, and the second must read as missing, not as some
    // number.
    std::ofstream Out(File, std::ios::app);
    Out << "garbage line\nSOFTWARE\\X\tC\tdword\tnot-a-number\n";
  }
  EXPECT_TRUE(RegistryReadDword("SOFTWARE\\X", "A", D));
  EXPECT_FALSE(RegistryReadDword("SOFTWARE\\X", "C", D));
  EXPECT_TRUE(RegistryDeleteValue("SOFTWARE\\X", "A"));
  EXPECT_FALSE(RegistryReadDword("SOFTWARE\\X", "A", D));
  std::filesystem::remove_all(File.parent_path());
}

namespace {
std::string ReadAll(const std::filesystem::path& P) {
  std::ifstream In(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}
void WriteAll(const std::filesystem::path& P, const std::string& Text) {
  std::ofstream Out(P, std::ios::binary | std::ios::trunc);
  Out << Text;
}
}  // namespace

// Lines the reader does not know (a comment, a newer writer's type) survive
// a write; CRLF endings read as the values they carry.
TEST(Registry, HandEditedAndCRLFLinesAreReadAndKept) {
  auto Dir = std::filesystem::temp_directory_path() / ("ozr-registry-edit-" + std::to_string(getpid()));
  std::filesystem::create_directories(Dir);
  auto File = Dir / "registry";
  SetRegistryFile(File.string());
  WriteAll(File,
           // Written escaped, as the store writes keys: "\\\\" is one backslash.
           "# settings, edited by hand\r\n"
           "SOFTWARE\\\\X\tA\tdword\t7\r\n"
           "SOFTWARE\\\\X\tB\tsz\tlast\r\n"
           "SOFTWARE\\\\X\tQ\tqword\t5\n");
  uint32_t D = 0;
  std::string S;
  ASSERT_TRUE(RegistryReadDword("SOFTWARE\\X", "A", D));
  EXPECT_EQ(D, 7u);
  ASSERT_TRUE(RegistryReadString("SOFTWARE\\X", "B", S));
  EXPECT_EQ(S, "last") << "no CR left at the end";
  // This write is what puts the hand-made lines to the test: the checks on Text look at the file
  // as it stands afterwards.
  ASSERT_TRUE(RegistryWriteString("SOFTWARE\\X", "C", "ends in CR\r"));
  const std::string Text = ReadAll(File);
  // The line was written with CRLF and is looked for with a bare newline: the text is kept, the CR
  // is not.
  EXPECT_NE(Text.find("# settings, edited by hand\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("SOFTWARE\\\\X\tQ\tqword\t5\n"), std::string::npos) << Text;
  ASSERT_TRUE(RegistryReadString("SOFTWARE\\X", "C", S));
  EXPECT_EQ(S, "ends in CR\r") << "a value's own CR is not a line ending";
  ASSERT_TRUE(RegistryReadDword("SOFTWARE\\X", "A", D));
  SetRegistryFile("");
  std::filesystem::remove_all(Dir);
}

// A store that exists but cannot be read is never replaced by one holding
// only the value being written.
TEST(Registry, UnreadableFileIsNeverOverwritten) {
  auto Dir = std::filesystem::temp_directory_path() / ("ozr-registry-locked-" + std::to_string(getpid()));
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);

  // A folder where the file should be: it exists, and reading it fails.
  SetRegistryFile((Dir / "folder").string());
  // The folder takes the very path the store was just given.
  std::filesystem::create_directories(Dir / "folder");
  EXPECT_FALSE(RegistryWriteDword("SOFTWARE\\X", "A", 1));
  EXPECT_TRUE(std::filesystem::is_directory(Dir / "folder"));

  // A file this process may not read. Root reads anything, so the write is
  // tried by a child that has given up root.
  auto File = Dir / "registry";
  const std::string Before = "SOFTWARE\\\\X\tA\tdword\t7\n";
  WriteAll(File, Before);
  std::filesystem::permissions(File, std::filesystem::perms::none);
  // The child may run as another user. With the folder open to all, it could replace the file by a
  // rename, so a refusal has to come from the store being unreadable and not from the folder's
  // permissions.
  std::filesystem::permissions(Dir, std::filesystem::perms::all);
  SetRegistryFile(File.string());
  // The child inherits the registry path set above, and its answer comes back as an exit code: 0
  // when both calls were refused, 1 when either succeeded, 3 when root could not be given up.
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    if (getuid() == 0 && setuid(65534) != 0) _exit(3);
    uint32_t D = 0;
    bool Read = RegistryReadDword("SOFTWARE\\X", "A", D);
    bool Wrote = RegistryWriteDword("SOFTWARE\\X", "B", 2);
    // _exit skips the exit handlers and buffered output inherited from the parent, which would
    // otherwise run or appear twice.
    _exit(Read || Wrote ? 1 : 0);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << "the child read or wrote the unreadable store";
  // The parent may not be root either, so it needs the read permission back before it can compare
  // the content.
  std::filesystem::permissions(File, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(ReadAll(File), Before);
  SetRegistryFile("");
  std::filesystem::remove_all(Dir);
}

namespace {
std::string gSeenPath;
WPARAM gSeenEvent = 0;
// LP is a device record only for WM_DEVICECHANGE, so the message is checked before the cast. The
// WM_NULL that wakes the loop also arrives here and is ignored. The globals need no lock because
// the procedure runs on the test's own thread.
LRESULT DeviceProc(HWND, UINT Msg, WPARAM WP, LPARAM LP) {
  if (Msg == WM_DEVICECHANGE) {
    gSeenEvent = WP;
    gSeenPath = reinterpret_cast<TozrDeviceInterface*>(LP)->DevicePath;
  }
  return 0;
}
}  // namespace

TEST(DeviceNotify, ReachesRegisteredWindowsOfTheClassOnTheirThread) {
  HWND W = CreateMessageWindow();
  SetWindowProc(W, DeviceProc);
  HDEVNOTIFY H = RegisterDeviceNotification(W, "{0850302a-b344-4fda-9be9-90576b8d46f0}");
  ASSERT_NE(H, 0u);
  std::atomic<bool> Done{false};
  std::thread T([&] {
    BroadcastDeviceChange(false, "{11111111-0000-0000-0000-000000000000}", "other");
    // The same class as the one registered, but in capitals: classes are compared without regard
    // to case.
    BroadcastDeviceChange(true, "{0850302A-B344-4FDA-9BE9-90576B8D46F0}", "radio1");
    Done = true;
    // Done changes on another thread, which does not wake the loop by itself. The empty message
    // does, and the condition is then looked at again.
    PostMessage(W, WM_NULL, 0, 0);
  });
  ASSERT_TRUE(RunMessagesUntil([&] { return Done.load(); }, 5000));
  T.join();
  EXPECT_EQ(gSeenEvent, DBT_DEVICEARRIVAL);
  EXPECT_EQ(gSeenPath, "radio1");
  EXPECT_TRUE(UnregisterDeviceNotification(H));
  DestroyWindow(W);
}
