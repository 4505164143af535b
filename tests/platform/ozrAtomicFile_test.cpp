// The write-then-rename helper: the target is either untouched or wholly replaced, and no
// temporary file survives.
#include "ozrAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ozrTestFiles.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh folder holding one file, "target", with the text "old", so a test can
// check both the target's content and the exact set of names left behind.
class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders. An id
    // can come round again, so leftovers are removed before the folder is made.
    Dir = fs::temp_directory_path() / ("ozr-atomic-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    WriteFile(Dir / "target", "old");
  }
  void TearDown() override { fs::remove_all(Dir); }
  // The folder holds exactly these names.
  std::vector<std::string> Names() const {
    std::vector<std::string> N;
    for (auto& E : fs::directory_iterator(Dir)) N.push_back(E.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(N.begin(), N.end());
    return N;
  }
  fs::path Dir;
};

TEST_F(AtomicFile, OnlyCommitReplacesTheTarget) {
  enum End { eCommit, eDiscard, eDestroy };
  for (End How : {eCommit, eDiscard, eDestroy}) {
    SCOPED_TRACE(int(How));
    {
      // The helper lives in this inner block, so its destructor has run by the time the checks
      // below look at the folder. That is the whole of the eDestroy round.
      TozrAtomicFile F;
      ASSERT_EQ(F.Begin((Dir / "target").string(), ".tmp-"), 0);
      EXPECT_TRUE(F.TempName().starts_with(".tmp-"));
      EXPECT_EQ(F.TempPath(), (Dir / F.TempName()).string());
      ASSERT_EQ(F.Write("new ", 4), 0);
      ASSERT_EQ(F.Write("content", 7), 0);
      EXPECT_EQ(F.Size(), 11u);
      EXPECT_EQ(ReadFile(Dir / "target"), "old");  // untouched until the commit
      EXPECT_EQ(Names().size(), 2u);  // the target and the temporary file
      if (How == eCommit) {
        EXPECT_EQ(F.Commit(), 0);
      } else if (How == eDiscard) {
        F.Discard();
      }
      // In the eDestroy round the helper is still active here, so only the other two ends are
      // checked.
      EXPECT_FALSE(How != eDestroy && F.Active());
    }
    EXPECT_EQ(ReadFile(Dir / "target"), How == eCommit ? "new content" : "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"target"});
    // The commit round leaves "new content" behind; the next round needs "old" again.
    WriteFile(Dir / "target", "old");
  }
}

TEST_F(AtomicFile, ACommitThatCannotRenameLeavesNothing) {
  fs::create_directories(Dir / "folder" / "inside");  // a non-empty folder cannot be replaced
  TozrAtomicFile F;
  ASSERT_EQ(F.Begin((Dir / "folder").string(), ".tmp-"), 0);
  ASSERT_EQ(F.Write("x", 1), 0);
  EXPECT_NE(F.Commit(), 0);
  EXPECT_FALSE(F.Active());
  EXPECT_TRUE(fs::is_directory(Dir / "folder" / "inside"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "target"}));
  EXPECT_EQ(F.Write("x", 1), EBADF);
  EXPECT_EQ(F.Begin((Dir / "missing" / "x").string(), ".tmp-"), ENOENT);
}

// Zero blocks become holes: a large sparse object costs no disk, and reads the same.
TEST_F(AtomicFile, ZeroBlocksBecomeHoles) {
  const std::string Zeros(1 << 16, '\0');
  TozrAtomicFile F;
  // The descriptor is closed right after BeginAt, so the later writes and the commit must work
  // without the caller's copy.
  const int Dir0 = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(F.BeginAt(Dir0, "sparse", ".tmp-"), 0);
  ::close(Dir0);
  ASSERT_EQ(F.Write("head", 4), 0);
  for (int I = 0; I < 64; ++I) ASSERT_EQ(F.Write(Zeros.data(), Zeros.size()), 0);
  ASSERT_EQ(F.Write(Zeros.data(), 100), 0);  // too short to skip: written
  ASSERT_EQ(F.Write("tail", 4), 0);
  for (int I = 0; I < 4; ++I) ASSERT_EQ(F.Write(Zeros.data(), Zeros.size()), 0);  // a hole at the end
  ASSERT_EQ(F.Commit(), 0);
  // 68 blocks of 65536 bytes plus 108 others make 4456556 bytes.
  const uint64_t Size = 4 + 64 * Zeros.size() + 100 + 4 + 4 * Zeros.size();
  EXPECT_EQ(fs::file_size(Dir / "sparse"), Size);
  struct stat St {};
  ASSERT_EQ(::stat((Dir / "sparse").c_str(), &St), 0);
  // st_blocks counts units of 512 bytes. Written out in full, the file would take about four times
  // this limit.
  EXPECT_LT(uint64_t(St.st_blocks) * 512, Size / 4);
  const std::string Back = ReadFile(Dir / "sparse");
  EXPECT_EQ(Back.substr(0, 4), "head");
  EXPECT_EQ(Back.substr(4 + 64 * Zeros.size() + 100, 4), "tail");
  // Only the eight letters of "head" and "tail" are not zero.
  EXPECT_EQ(std::count(Back.begin(), Back.end(), '\0'), std::ptrdiff_t(Size - 8));
}

// A commit that must not replace anything: a taken name answers EEXIST and keeps the
// file for the next name; nothing existing is touched.
TEST_F(AtomicFile, CommitNewNeverReplaces) {
  fs::create_directories(Dir / "taken folder");
  TozrAtomicFile F;
  ASSERT_EQ(F.Begin((Dir / "target").string(), ".tmp-"), 0);
  ASSERT_EQ(F.Write("new", 3), 0);
  ASSERT_EQ(F.Write(std::string(4096, '\0').data(), 4096), 0);  // a hole at the end
  // Flushed, the temporary file already reads as the target will.
  ASSERT_EQ(F.Flush(), 0);
  EXPECT_EQ(fs::file_size(F.TempPath()), 4099u);
  for (const char* Taken : {"target", "taken folder"}) {
    EXPECT_EQ(F.CommitNew(Taken), EEXIST) << Taken;
    EXPECT_TRUE(F.Active()) << Taken;
  }
  EXPECT_EQ(F.CommitNew("a/b"), EINVAL);
  ASSERT_EQ(F.CommitNew("target (2)"), 0);
  EXPECT_FALSE(F.Active());
  EXPECT_EQ(ReadFile(Dir / "target"), "old");
  EXPECT_TRUE(fs::is_directory(Dir / "taken folder"));
  EXPECT_EQ(ReadFile(Dir / "target (2)"), "new" + std::string(4096, '\0'));
  EXPECT_EQ(Names(), (std::vector<std::string>{"taken folder", "target", "target (2)"}));
}

}  // namespace
