/*
 * Carries a file from a locked temporary name to its final one, with both names resolved against
 * one open folder descriptor. Write appends at an offset the object keeps itself, Flush settles
 * length and durability, and both commits flush before they put the target name in place and end
 * in Finish. An FFd of 0 or more marks the object active. Finish and Discard close it and then
 * call Release, which resets the fields so that the object can start again.
 */
#include "ozrAtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace ozr {

namespace {

constexpr size_t kHoleMin = 512;

// Comparing the bytes with themselves shifted by one makes each equal to the one before, so a zero
// first byte proves them all zero.
bool AllZero(const uint8_t* P, size_t N) { return N > 0 && P[0] == 0 && std::memcmp(P, P + 1, N - 1) == 0; }

std::string RandomSuffix() {
  static thread_local std::mt19937_64 Rng{std::random_device{}() ^ (uint64_t(::getpid()) << 32)};
  static const char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string S(12, '0');
  for (char& C : S) C = Digits[Rng() % 36];
  return S;
}

}  // namespace

TozrAtomicFile::~TozrAtomicFile() { Discard(); }

TozrAtomicFile::TozrAtomicFile(TozrAtomicFile&& Other) noexcept { *this = std::move(Other); }

TozrAtomicFile& TozrAtomicFile::operator=(TozrAtomicFile&& Other) noexcept {
  if (this != &Other) {
    // This object's own temporary file goes first; the exchanges then leave Other inactive, so its
    // destructor removes nothing.
    Discard();
    FDirFd = std::exchange(Other.FDirFd, -1);
    FFd = std::exchange(Other.FFd, -1);
    FTempName = std::move(Other.FTempName);
    FTempPath = std::move(Other.FTempPath);
    FName = std::move(Other.FName);
    FSize = std::exchange(Other.FSize, 0);
    FWrittenEnd = std::exchange(Other.FWrittenEnd, 0);
    FFlushed = std::exchange(Other.FFlushed, false);
  }
  return *this;
}

int TozrAtomicFile::Begin(const std::string& Path, std::string_view Prefix, unsigned Mode) {
  Discard();
  const size_t Slash = Path.find_last_of('/');
  // "a/b" splits into "a" and "b", "/b" into "/" and "b", and a bare "b" gets the folder ".".
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  const std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir < 0) return errno;
  const int Error = BeginAt(Dir, Name, Prefix, Mode);
  ::close(Dir);
  // Set only after BeginAt, whose opening Discard clears it.
  if (Error == 0) FTempPath = Folder + "/" + FTempName;
  return Error;
}

int TozrAtomicFile::BeginAt(int DirFd, std::string_view Name, std::string_view Prefix, unsigned Mode) {
  Discard();
  if (Name.empty() || Name.find('/') != std::string_view::npos) return EINVAL;
  FDirFd = ::fcntl(DirFd, F_DUPFD_CLOEXEC, 0);
  if (FDirFd < 0) return errno;
  int Error = EEXIST;
  // FFd stays -1 after a name clash, so the loop draws another name; sixteen clashes in a row
  // return EEXIST.
  for (int Attempt = 0; Attempt < 16 && FFd < 0; ++Attempt) {
    FTempName = std::string(Prefix) + RandomSuffix();
    FFd = ::openat(FDirFd, FTempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
    if (FFd < 0) {
      Error = errno;
      if (Error != EEXIST) break;
      continue;
    }
    // Only a cleaner running this very moment can hold it: it removes the file; try another.
    if (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
      Error = errno == EWOULDBLOCK ? EEXIST : errno;
      ::close(FFd);
      FFd = -1;
    }
  }
  if (FFd < 0) {
    Release();
    return Error;
  }
  FName = std::string(Name);
  return 0;
}

int TozrAtomicFile::Write(const void* Data, size_t Size) {
  if (FFd < 0) return EBADF;
  FFlushed = false;
  const auto* P = static_cast<const uint8_t*>(Data);
  if (Size >= kHoleMin && AllZero(P, Size)) {
    FSize += Size;  // a hole; Commit gives the file its length
    return 0;
  }
  while (Size > 0) {
    // The explicit offset lands data after a skipped hole, and a short write simply goes round
    // again with the rest.
    const ssize_t N = ::pwrite(FFd, P, Size, static_cast<off_t>(FSize));
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    P += N;
    Size -= static_cast<size_t>(N);
    FSize += static_cast<uint64_t>(N);
    FWrittenEnd = FSize;
  }
  return 0;
}

int TozrAtomicFile::Flush() {
  if (FFd < 0) return EBADF;
  if (FFlushed) return 0;
  // Needed only when the file ends in a hole: 100 data bytes and then 4096 zeros leave FWrittenEnd
  // at 100 and FSize at 4196, and ftruncate supplies the difference.
  if (FWrittenEnd < FSize && ::ftruncate(FFd, static_cast<off_t>(FSize)) != 0) return errno;
  if (::fsync(FFd) != 0) return errno;
  FWrittenEnd = FSize;
  FFlushed = true;
  return 0;
}

int TozrAtomicFile::Commit() {
  if (FFd < 0) return EBADF;
  int Error = Flush();
  // Renamed while still open and locked, so no cleaner takes it for a leftover meanwhile.
  if (Error == 0 && ::renameat(FDirFd, FTempName.c_str(), FDirFd, FName.c_str()) != 0) Error = errno;
  return Finish(Error, FName);
}

int TozrAtomicFile::CommitNew(std::string_view Name) {
  if (FFd < 0) return EBADF;
  const std::string Target(Name);
  if (Target.empty() || Target.find('/') != std::string::npos) return EINVAL;
  int Error = Flush();
  if (Error == 0 && ::renameat2(FDirFd, FTempName.c_str(), FDirFd, Target.c_str(), RENAME_NOREPLACE) != 0) {
    Error = errno;
    // A file system that cannot rename without replacing can still link without replacing.
    if (Error == EINVAL || Error == ENOSYS || Error == EOPNOTSUPP) {
      // linkat also fails with EEXIST on a taken name, so both routes reach the same return below.
      // On success the file has two names until the temporary one is unlinked.
      Error = ::linkat(FDirFd, FTempName.c_str(), FDirFd, Target.c_str(), 0) == 0 ? 0 : errno;
      if (Error == 0) ::unlinkat(FDirFd, FTempName.c_str(), 0);
    }
  }
  if (Error == EEXIST) return EEXIST;  // still active: the caller picks another name
  return Finish(Error, Target);
}

int TozrAtomicFile::Finish(int Error, const std::string& Target) {
  // Noted before close, which may itself set Error: it tells under which name the file now stands,
  // and so which one to remove.
  const bool Renamed = Error == 0;
  if (::close(FFd) != 0 && Error == 0) Error = errno;
  FFd = -1;
  if (Error != 0) {
    // Never a half-written object in place of the target.
    ::unlinkat(FDirFd, Renamed ? Target.c_str() : FTempName.c_str(), 0);
  } else {
    ::fsync(FDirFd);  // the rename itself survives a crash
  }
  // Must follow the last use of Target, since Commit passes FName itself and Release clears it.
  Release();
  return Error;
}

void TozrAtomicFile::Discard() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
    ::unlinkat(FDirFd, FTempName.c_str(), 0);
  }
  Release();
}

// Closes only the folder; callers have closed FFd already or never opened it.
void TozrAtomicFile::Release() {
  if (FDirFd >= 0) ::close(FDirFd);
  FDirFd = -1;
  FFd = -1;
  FTempName.clear();
  FTempPath.clear();
  FName.clear();
  FSize = FWrittenEnd = 0;
  FFlushed = false;
}

}  // namespace ozr
