// Objects over 4 GiB, end to end: the File Transfer client against the phone session, in
// this process. The client's bytes go straight to the session and back (a pseudo-terminal
// only keeps the client's link open), so 4 GiB move in seconds. The objects are sparse
// files, and every writer on the way keeps them sparse: no 4 GiB of disk are needed.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ozrAPI.h"
#include "ozrOBEXDownload.h"
#include "ozrOBEX.h"
#include "ozrPhoneSession.h"
#include "ozrRegistry.h"
#include "ozrTestFiles.h"
#include "ozrTestPty.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPort = 44;
constexpr uint64_t k4GiB = uint64_t{1} << 32;
constexpr uint64_t kBigSize = k4GiB + 70000;  // past 4 GiB, not a whole number of packets

// Marks written into the sparse object: its start, across the 4 GiB boundary, its end.
struct Mark {
  uint64_t At;
  std::string Text;
};
const std::vector<Mark> kMarks = {
    {0, "start of the object"}, {k4GiB - 8, "across 4 GiB"}, {kBigSize - 9, "the end."}};

void MakeSparse(const fs::path& Path) {
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::ftruncate(Fd, off_t(kBigSize)), 0);
  for (const Mark& M : kMarks) ASSERT_EQ(::pwrite(Fd, M.Text.data(), M.Text.size(), off_t(M.At)), ssize_t(M.Text.size()));
  ::close(Fd);
}

// The object's size, its marks, and that it is still sparse (so everything else is zero).
void ExpectBigObject(const fs::path& Path) {
  ASSERT_EQ(fs::file_size(Path), kBigSize) << Path;
  const int Fd = ::open(Path.c_str(), O_RDONLY);
  ASSERT_GE(Fd, 0);
  for (const Mark& M : kMarks) {
    std::string Got(M.Text.size(), '?');
    ASSERT_EQ(::pread(Fd, Got.data(), Got.size(), off_t(M.At)), ssize_t(Got.size()));
    EXPECT_EQ(Got, M.Text) << M.At;
  }
  struct stat St {};
  ::fstat(Fd, &St);
  ::close(Fd);
  EXPECT_LT(uint64_t(St.st_blocks) * 512, 64u << 20) << "the holes were written out";
}

// A File Transfer client whose requests go to Phone and whose answers come back from it,
// without any transport in between.
class InProcessClient : public TozrFTPClient {
 public:
  explicit InProcessClient(TozrPhoneSession& Phone) : FPhone(Phone) {}
  ~InProcessClient() override { Disconnect(); }

  TozrError Write(const void* Buffer, uint32_t Size) override {
    FPhone.Receive({static_cast<const uint8_t*>(Buffer), Size}, FAnswers);
    return 0;
  }
  // Hands the phone's answers to the engine until none is left (each may bring a request).
  void Pump() {
    while (!FAnswers.empty()) {
      TozrBytes Now;
      Now.swap(FAnswers);
      ProcessData(Now.data(), uint32_t(Now.size()));
    }
  }

 private:
  TozrPhoneSession& FPhone;
  TozrBytes FAnswers;
};

class LargeObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    // In memory where there is such a file system: its holes read back without any cost.
    const fs::path Base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    Dir = Base / ("ozr-large-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "root");
    fs::create_directories(Dir / "local");
    SetRegistryFile((Dir / "registry").string());
    ASSERT_TRUE(Link.Ok());
    setenv(("TELVORA_COM" + std::to_string(kPort)).c_str(), Link.SlavePath.c_str(), 1);
    ASSERT_EQ(API.Load(), 0);
  }
  void TearDown() override {
    API.Unload();
    fs::remove_all(Dir);
  }
  fs::path Dir;
  Pty Link;
  TozrAPI API;
};

TEST_F(LargeObjects, GetAndPutOfAnObjectOver4GiB) {
  MakeSparse(Dir / "root" / "big.bin");
  MakeSparse(Dir / "local" / "up.bin");
  std::vector<std::string> PhoneLog;
  TozrPhoneOptions Options;
  Options.Root = (Dir / "root").string();
  Options.Log = [&](const std::string& Line) { PhoneLog.push_back(Line); };
  TozrPhoneSession Phone(Options);
  InProcessClient C(Phone);
  C.SetTransport(ctSerial);
  C.SerialParams()->SetPort(kPort);
  C.OBEXParams()->SetPacketSize(65535);

  bool Done = false;
  TozrError Result = -1;
  TozrStream* Handed = nullptr;
  uint64_t LastPosition = 0, LastSize = 0;
  auto Finish = [&](TozrError E) {
    Result = E;
    Done = true;
  };
  C.OnConnect = [&](TozrCustomClientConnection*, TozrError E) { Finish(E); };
  C.OnOBEXConnect = [&](TozrCustomOBEXClient*, TozrError E) { Finish(E); };
  C.OnOBEXPutComplete = [&](TozrCustomOBEXClient*, TozrError E) { Finish(E); };
  C.OnOBEXGetComplete = [&](TozrCustomOBEXClient*, TozrError E, TozrStream* S) {
    Handed = S;
    Finish(E);
  };
  C.OnOBEXProgress = [&](TozrCustomOBEXClient*, uint64_t P, uint64_t S) {
    LastPosition = P;
    LastSize = S;
  };
  auto Run = [&](const std::function<TozrError()>& Start) {
    Done = false;
    if (TozrError E = Start()) return E;
    C.Pump();
    if (!Done) RunMessagesUntil([&] { return Done; }, 10000);
    return Done ? Result : -1;
  };
  ASSERT_EQ(Run([&] { return C.Connect(); }), 0);
  ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), 0);

  // Get: the phone sends no Length; the download destination stores the object as it
  // comes and moves it into place.
  TozrOBEXDownload Download;
  ASSERT_EQ(Download.Begin((Dir / "local").string(), "big.bin"), 0);
  ASSERT_EQ(Run([&] { return C.Get("big.bin", "", &Download); }), 0);
  EXPECT_EQ(Handed, &Download);
  EXPECT_EQ(Download.Position(), kBigSize);
  EXPECT_EQ(LastPosition, kBigSize);
  EXPECT_EQ(LastSize, kBigSize);
  ASSERT_EQ(Download.Commit(), 0);
  ExpectBigObject(Dir / "local" / "big.bin");

  // Put: read from the file as it goes, without a Length header; the caller's file is
  // closed as soon as the Put started.
  PhoneLog.clear();
  {
    TozrFileStream File((Dir / "local" / "up.bin").string(), TozrFileStream::fmRead);
    ASSERT_EQ(C.Put("up.bin", &File, ""), 0);
  }
  Done = false;
  C.Pump();
  ASSERT_TRUE(Done);
  EXPECT_EQ(Result, 0);
  EXPECT_EQ(LastPosition, kBigSize);
  EXPECT_EQ(LastSize, kBigSize);
  ASSERT_FALSE(PhoneLog.empty());
  EXPECT_EQ(PhoneLog.front().find("length"), std::string::npos) << PhoneLog.front();
  ExpectBigObject(Dir / "root" / "up.bin");
}

}  // namespace
