// The destination of a download (telvora-cli, the application): a stream that a Get writes
// into as packets arrive, kept in a temporary file beside its target that replaces the
// target only once the whole object is there. A failed or interrupted download never
// touches the target. One thread at a time.
#pragma once

#include <string>

#include "ozrAtomicFile.h"
#include "ozrOBEXStreams.h"

namespace ozr {

class TozrOBEXDownload : public TozrStream {
 public:
  // Starts the temporary file for Folder/Name. errno on failure.
  int Begin(const std::string& Folder, const std::string& Name);
  // The temporary file's path, for a signal handler that must remove it.
  const std::string& TempPath() const { return FFile.TempPath(); }
  // The first write failure (errno), 0 while none.
  int WriteError() const { return FWriteError; }
  // Moves the complete object into place. errno on failure (the target is untouched).
  int Commit() { return FWriteError ? FWriteError : FFile.Commit(); }
  // The same under Name in the same folder, never over an existing file: EEXIST when
  // Name is taken (the download stays, for another name).
  int CommitNew(const std::string& Name) { return FWriteError ? FWriteError : FFile.CommitNew(Name); }
  // Makes the temporary file read as the complete object (TempPath) before a commit.
  int Flush() { return FWriteError ? FWriteError : FFile.Flush(); }
  void Discard() { FFile.Discard(); }

  // Written only, at its end.
  uint64_t Size() const override { return FFile.Size(); }
  uint64_t Position() const override { return FFile.Size(); }
  bool Seek(uint64_t Position) override { return Position == FFile.Size(); }
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* Buffer, size_t Count) override;

 private:
  TozrAtomicFile FFile;
  int FWriteError = 0;
};

}  // namespace ozr
