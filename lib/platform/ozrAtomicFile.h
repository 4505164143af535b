// Writing a file so that nobody ever sees half of it: the bytes go to a temporary file in
// the target's folder, which replaces the target (rename) only at Commit, after fsync.
// A crash, a failed transfer or Discard leaves the target as it was. The one helper for
// downloads, uploads received by the phone server and the settings file.
//
// The temporary file is locked (flock, exclusive) from its creation until the file is
// committed or discarded: a cleaner that removes the leftovers of killed writers takes
// only files whose lock it can get.
//
// Blocks of zero bytes (512 bytes or more in one Write) are skipped rather than written,
// so a sparse object stays sparse and costs no disk for its holes; the file reads the
// same either way.
//
// Results are errno values (0 = done). An object belongs to one thread at a time;
// distinct objects are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ozr {

class TozrAtomicFile {
 public:
  TozrAtomicFile() = default;
  // Discards an unfinished file.
  ~TozrAtomicFile();
  TozrAtomicFile(TozrAtomicFile&& Other) noexcept;
  TozrAtomicFile& operator=(TozrAtomicFile&& Other) noexcept;
  TozrAtomicFile(const TozrAtomicFile&) = delete;
  TozrAtomicFile& operator=(const TozrAtomicFile&) = delete;

  // Starts a file that becomes Path at Commit. The temporary file is Prefix followed by
  // random characters, in Path's folder, created with permissions Mode less the umask
  // (the file keeps them). Discards a file already started.
  int Begin(const std::string& Path, std::string_view Prefix, unsigned Mode = 0666);
  // The same for Name (one path component) in the folder DirFd, which is duplicated (the
  // caller keeps its own). The temporary file is never reached through a symbolic link.
  int BeginAt(int DirFd, std::string_view Name, std::string_view Prefix, unsigned Mode = 0666);

  bool Active() const { return FFd >= 0; }
  // The folder and the temporary file's name in it, while active.
  int DirFd() const { return FDirFd; }
  const std::string& TempName() const { return FTempName; }
  // The temporary file's path as given to Begin's folder ("" after BeginAt).
  const std::string& TempPath() const { return FTempPath; }
  // The target's name in the folder.
  const std::string& Name() const { return FName; }
  // Bytes written so far.
  uint64_t Size() const { return FSize; }

  // Appends Size bytes. EBADF when not active.
  int Write(const void* Data, size_t Size);
  // Flushes the file to the device, closes it, renames it over the target and flushes
  // the folder. On failure the temporary file is removed. Either way the file is no
  // longer active.
  int Commit();
  // As Commit, but under Name (one path component in the same folder) and never over
  // anything that exists: EEXIST when Name is taken, and the file then stays active, so
  // that another name may be tried.
  int CommitNew(std::string_view Name);
  // Gives the temporary file its whole length and flushes it to the device (the commits
  // do it themselves): from then on it reads, at TempPath, as the target will.
  int Flush();
  // Removes the temporary file; nothing of it remains.
  void Discard();

 private:
  // Closes the file after a rename to Target (Error 0) or a failure, which removes it.
  int Finish(int Error, const std::string& Target);
  void Release();
  int FDirFd = -1;
  int FFd = -1;
  std::string FTempName;
  std::string FTempPath;
  std::string FName;
  uint64_t FSize = 0;
  uint64_t FWrittenEnd = 0;  // the file's length on disk, holes at the end not included
  bool FFlushed = false;     // nothing written since the last Flush
};

}  // namespace ozr
