/*
 * Streams an object into a temporary file and remembers the first failed write, after which no
 * more is accepted.
 */
#include "ozrOBEXDownload.h"

namespace ozr {

int TozrOBEXDownload::Begin(const std::string& Folder, const std::string& Name) {
  FWriteError = 0;
  return FFile.Begin(Folder + "/" + Name, ".telvora-get-");
}

size_t TozrOBEXDownload::Write(const void* Buffer, size_t Count) {
  if (FWriteError) return 0;
  FWriteError = FFile.Write(Buffer, Count);
  return FWriteError ? 0 : Count;
}

}  // namespace ozr
