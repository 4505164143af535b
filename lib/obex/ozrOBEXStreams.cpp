/*
 * Moves bytes between callers and either a growing heap block or a file descriptor, behind one
 * positioned interface. Both streams keep their own position and size, advance by what was really
 * transferred, and report a shortfall through the returned count instead of an exception. The file
 * stream owns its descriptor from the moment Adopt receives it, and keeps the errno of a failure
 * for the caller to query.
 */
#include "ozrOBEXStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ozr {

// ---- TozrMemoryStream ----

TozrMemoryStream::~TozrMemoryStream() { std::free(FMemory); }

// The members already hold their empty defaults, so after the swap Other is a valid empty stream.
TozrMemoryStream::TozrMemoryStream(TozrMemoryStream&& Other) noexcept { Swap(Other); }

TozrMemoryStream& TozrMemoryStream::operator=(TozrMemoryStream&& Other) noexcept {
  if (this != &Other) {
    // Freeing first means Other receives an empty state, not this stream's old block.
    Clear();
    Swap(Other);
  }
  return *this;
}

void TozrMemoryStream::Swap(TozrMemoryStream& Other) noexcept {
  std::swap(FMemory, Other.FMemory);
  std::swap(FCapacity, Other.FCapacity);
  std::swap(FSize, Other.FSize);
  std::swap(FPosition, Other.FPosition);
}

void TozrMemoryStream::Clear() {
  std::free(FMemory);
  FMemory = nullptr;
  FCapacity = FSize = FPosition = 0;
}

bool TozrMemoryStream::Reserve(size_t Capacity) {
  if (Capacity <= FCapacity) return true;
  // realloc, not new + copy: glibc remaps large blocks instead of copying them, which
  // keeps the peak of a growing multi-megabyte object near its final size.
  void* Grown = std::realloc(FMemory, Capacity);
  // A failed realloc leaves the old block allocated, so FMemory must not be overwritten before
  // this test.
  if (!Grown) return false;
  FMemory = static_cast<uint8_t*>(Grown);
  FCapacity = Capacity;
  return true;
}

bool TozrMemoryStream::Seek(uint64_t Position) {
  // Compared in 64 bits before the cast, so a large value cannot be cut down to a valid one.
  // Position equal to FSize is allowed, for appending.
  if (Position > FSize) return false;
  FPosition = static_cast<size_t>(Position);
  return true;
}

size_t TozrMemoryStream::Read(void* Buffer, size_t Count) {
  const size_t N = std::min(Count, FSize - FPosition);
  // An empty stream has a null FMemory, which memcpy must not be given even for zero bytes.
  if (N > 0) std::memcpy(Buffer, FMemory + FPosition, N);
  FPosition += N;
  return N;
}

size_t TozrMemoryStream::Write(const void* Buffer, size_t Count) {
  if (Count == 0) return 0;
  // Keeps FPosition + Count from wrapping to a small End that would pass the capacity test.
  if (Count > SIZE_MAX - FPosition) return 0;
  const size_t End = FPosition + Count;
  if (End > FCapacity) {
    // Grows by half: with capacity and position 4096, writing 100 bytes gives End 4196 and Want
    // 6144. If 6144 cannot be had, exactly 4196 is tried before giving up.
    size_t Want = std::max(End, FCapacity + FCapacity / 2);
    if (!Reserve(Want) && !Reserve(End)) return 0;
  }
  std::memcpy(FMemory + FPosition, Buffer, Count);
  FPosition = End;
  FSize = std::max(FSize, End);
  return Count;
}

size_t TozrMemoryStream::WriteFrom(TozrStream& Source, size_t Count) {
  if (Count == 0 || Count > SIZE_MAX - FPosition) return 0;
  // Reserves the exact end with no spare room, so passing a known total in one call costs at most
  // one reallocation.
  if (!Reserve(FPosition + Count)) return 0;
  // Reading straight into the block: bytes between the old size and the position are
  // never exposed, since the size grows only by what was read.
  const size_t Got = Source.Read(FMemory + FPosition, Count);
  FPosition += Got;
  FSize = std::max(FSize, FPosition);
  return Got;
}

// ---- TozrFileStream ----

TozrFileStream::TozrFileStream(const std::string& Path, TMode Mode) {
  const int Flags = Mode == fmRead ? O_RDONLY : (O_RDWR | O_CREAT | O_TRUNC);
  const int Fd = ::open(Path.c_str(), Flags | O_CLOEXEC, 0666);
  if (Fd < 0) {
    FErrno = errno;
    return;
  }
  Adopt(Fd);
}

TozrFileStream::TozrFileStream(int Fd) { Adopt(Fd); }

void TozrFileStream::Adopt(int Fd) {
  struct stat St {};
  if (Fd < 0 || ::fstat(Fd, &St) != 0) {
    FErrno = Fd < 0 ? EBADF : errno;
    // FErrno is stored before this close, which could change errno. Adopt owns Fd even when it
    // fails, so callers never close it themselves.
    if (Fd >= 0) ::close(Fd);
    return;
  }
  // Opening a directory with O_RDONLY succeeds, so it has to be turned away here.
  if (S_ISDIR(St.st_mode)) {
    FErrno = EISDIR;
    ::close(Fd);
    return;
  }
  FFd = Fd;
  FSize = static_cast<uint64_t>(St.st_size);
  FPosition = 0;
}

// The result of Close is lost here; a caller who needs to know that the data was kept calls Close
// first.
TozrFileStream::~TozrFileStream() { Close(); }

bool TozrFileStream::Close() {
  if (FFd < 0) return true;
  const int Result = ::close(FFd);
  // Cleared even when close fails, so the destructor does not close the same number again after it
  // may have been reused.
  FFd = -1;
  if (Result != 0) {
    FErrno = errno;
    return false;
  }
  return true;
}

std::unique_ptr<TozrFileStream> TozrFileStream::Duplicate() {
  if (FFd < 0) return nullptr;
  const int Fd = ::fcntl(FFd, F_DUPFD_CLOEXEC, 0);
  if (Fd < 0) {
    FErrno = errno;
    return nullptr;
  }
  // If Adopt fails inside this constructor it has already closed Fd, so only the error number is
  // left to carry over.
  auto Copy = std::make_unique<TozrFileStream>(Fd);
  if (!Copy->IsOpen()) {
    FErrno = Copy->ErrorNumber();
    return nullptr;
  }
  return Copy;
}

bool TozrFileStream::CurrentSize(uint64_t& Size) {
  struct stat St {};
  if (FFd < 0 || ::fstat(FFd, &St) != 0) {
    if (FFd >= 0) FErrno = errno;
    return false;
  }
  // Goes to the caller only: FSize, and with it the limit of Seek, stays as it was.
  Size = static_cast<uint64_t>(St.st_size);
  return true;
}

bool TozrFileStream::Sync() {
  if (FFd < 0) return false;
  if (::fsync(FFd) != 0) {
    FErrno = errno;
    return false;
  }
  return true;
}

bool TozrFileStream::Seek(uint64_t Position) {
  if (FFd < 0 || Position > FSize) return false;
  FPosition = Position;
  return true;
}

size_t TozrFileStream::Read(void* Buffer, size_t Count) {
  if (FFd < 0) return 0;
  size_t Done = 0;
  // pread may deliver less than asked, so the loop goes on until Count is met, the file ends or an
  // error occurs. With 600 bytes left and Count 1000, it reads 600, then gets 0 and returns 600
  // with FErrno untouched.
  while (Done < Count) {
    const ssize_t N = ::pread(FFd, static_cast<uint8_t*>(Buffer) + Done, Count - Done,
                              static_cast<off_t>(FPosition + Done));
    if (N > 0) {
      Done += static_cast<size_t>(N);
    } else if (N < 0 && errno == EINTR) {
      continue;
    } else {
      if (N < 0) FErrno = errno;
      break;
    }
  }
  FPosition += Done;
  return Done;
}

size_t TozrFileStream::Write(const void* Buffer, size_t Count) {
  if (FFd < 0) return 0;
  size_t Done = 0;
  while (Done < Count) {
    const ssize_t N = ::pwrite(FFd, static_cast<const uint8_t*>(Buffer) + Done, Count - Done,
                               static_cast<off_t>(FPosition + Done));
    if (N > 0) {
      Done += static_cast<size_t>(N);
    } else if (N < 0 && errno == EINTR) {
      continue;
    } else {
      // A zero result sets no errno, so EIO stands in for it.
      FErrno = N < 0 ? errno : EIO;
      break;
    }
  }
  FPosition += Done;
  // Overwriting inside the file keeps the size: 30 bytes at position 20 of 100 leave position 50,
  // size 100.
  FSize = std::max(FSize, FPosition);
  return Done;
}

}  // namespace ozr
