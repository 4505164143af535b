// The phone server's view of its folder: a root directory, the client's current folder
// inside it, and the few operations an OBEX File Transfer server needs.
//
// Everything a client names is one path component inside the current folder
// (IsSafePhoneName). Every access goes through directory descriptors with openat-family
// calls and O_NOFOLLOW, and the current folder is reached from the root by names, never
// by "..": nothing outside the root is ever read, written or listed, and a symbolic link
// is never followed (operations on one are refused with EPERM and listings leave it out).
//
// Results are errno values (0 = done). EINVAL: a name that is not one safe component.
// A TozrPhoneFolder belongs to one session and one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "ozrAtomicFile.h"

namespace ozr {

// True for a name that is exactly one path component: not empty, not "." or "..", and
// without "/", "\" or NUL. Callable from any thread.
bool IsSafePhoneName(std::string_view Name);

// The name under which an inbox stores an object pushed as Pushed: its last component
// (after any "/" or "\"), control characters as "_", without leading dots (no hidden
// files) or surrounding spaces, cut to 255 bytes at a character boundary keeping its
// extension. Empty when nothing usable is left. Callable from any thread.
std::string SafeInboxName(std::string_view Pushed);
// Name with a number, as phones number a second object of the same name: 0 gives Name,
// 1 "photo (1).jpg" for "photo.jpg", "notes (1)" for "notes"; never above 255 bytes.
std::string NumberedName(std::string_view Name, unsigned Number);

// One entry of a folder, as a listing shows it.
struct TozrPhoneEntry {
  std::string Name;  // UTF-8, as stored on disk
  bool IsFolder = false;
  uint64_t Size = 0;  // files only
  time_t Modified = 0;
  time_t Created = 0;  // inode change time, as Linux servers report it
  time_t Accessed = 0;
  bool Readable = false;
  bool Writable = false;
  bool Deletable = false;  // the containing folder is writable
};

// A file opened for reading (GET). The descriptor belongs to the caller.
struct TozrPhoneReadFile {
  int Fd = -1;
  uint64_t Size = 0;
  time_t Modified = 0;
};

// A file being received (PUT): a temporary file in the target's folder (PhoneUploadPrefix)
// that becomes the target only at Commit. Zero blocks are stored as holes, so a sparse
// object of any size costs no disk for them. Move-only; the destructor discards it.
class TozrPhoneUpload {
 public:
  bool Active() const { return FFile.Active(); }
  uint64_t Written() const { return FFile.Size(); }
  const std::string& Name() const { return FFile.Name(); }
  // Appends data to the temporary file. errno on failure (the upload stays active until
  // Discard or destruction).
  int Write(const uint8_t* Data, size_t Size);
  // Replaces the target by the received file (rename within the folder); an upload begun
  // to keep existing entries takes the first free numbered name instead (NumberedName).
  // On failure the temporary file is removed. Either way the upload is no longer active.
  int Commit();
  // The name the last Commit stored the file under.
  const std::string& Stored() const { return FStored; }
  // Removes the temporary file; nothing of the upload remains.
  void Discard();

 private:
  friend class TozrPhoneFolder;
  TozrAtomicFile FFile;  // holds the target's folder open for the whole upload
  bool FKeepExisting = false;
  std::string FStored;
};

// Prefix of the temporary files of uploads; such names are never listed, and operations
// on them are refused with EPERM.
inline constexpr std::string_view PhoneUploadPrefix = ".telvora-put-";

// Removes the upload temporaries that a server killed in mid-upload left anywhere below
// Root, and returns how many. A running upload holds a lock on its file, so the uploads
// of servers still running on the same folder are left alone. Symbolic links are not
// followed. Callable from any thread; meant for a server's start.
size_t RemoveStaleUploads(const std::string& Root);

class TozrPhoneFolder {
 public:
  // Opens Root, which must be a directory. Throws std::system_error when it cannot.
  explicit TozrPhoneFolder(const std::string& Root);
  // Takes over RootFd, a directory opened by the caller (a server that must not find
  // itself without a descriptor once a session has begun).
  explicit TozrPhoneFolder(int RootFd);
  ~TozrPhoneFolder();
  TozrPhoneFolder(const TozrPhoneFolder&) = delete;
  TozrPhoneFolder& operator=(const TozrPhoneFolder&) = delete;

  // Names from the root to the current folder; empty at the root.
  const std::vector<std::string>& Path() const { return FPath; }
  bool AtRoot() const { return FPath.empty(); }
  // "/" or "/A/B", for logs.
  std::string PathText() const;

  // Enters the named subfolder; with Create, makes it first when it does not exist.
  // ENOENT: no such folder; ENOTDIR: a file has that name; EPERM: a symbolic link.
  int Enter(std::string_view Name, bool Create);
  // One level up. ENOENT at the root.
  int Parent();
  void GoRoot();

  // The entries of the current folder (Name empty) or of its named subfolder, in
  // directory order. Symbolic links, entries that vanish while listing and the
  // temporary files of uploads are left out.
  int List(std::string_view Name, std::vector<TozrPhoneEntry>& Entries);

  // Opens the named regular file for reading. EISDIR for a folder, EPERM for a symbolic
  // link or anything that is neither file nor folder.
  int OpenRead(std::string_view Name, TozrPhoneReadFile& File);

  // Checks that Name may receive an upload (missing or a regular file) and starts one.
  // EISDIR when a folder has that name, EPERM for a symbolic link or special file. With
  // KeepExisting (an inbox) nothing existing is ever replaced: Commit numbers the name.
  int BeginUpload(std::string_view Name, TozrPhoneUpload& Upload, bool KeepExisting = false);

  // Deletes the named file or empty folder. ENOTEMPTY for a folder with entries, ENOENT
  // when nothing has that name, EPERM for a symbolic link.
  int Delete(std::string_view Name);

 private:
  int OpenPath(const std::vector<std::string>& Path, int& Fd) const;
  int FRootFd = -1;
  int FCurrentFd = -1;  // == FRootFd at the root
  std::vector<std::string> FPath;
};

}  // namespace ozr
