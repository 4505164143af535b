#include "ozrPhoneFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace ozr {

namespace {

// Deep enough for any phone; bounds the work of rebuilding the path after a Parent.
constexpr size_t MaxFolderDepth = 64;

// O_NOFOLLOW guards only the last component of a path, which is enough because names are opened
// one component at a time.
constexpr int DirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A symbolic link met where a file or folder was expected is refused, not followed.
int LinkRefused(int Error) { return Error == ELOOP ? EPERM : Error; }

// Opens the named folder inside DirFd. A symbolic link gives EPERM (O_DIRECTORY makes
// Linux report a link to a folder as ENOTDIR, like a file).
int OpenFolderAt(int DirFd, const char* Name, int& Fd) {
  Fd = ::openat(DirFd, Name, DirFlags);
  if (Fd >= 0) return 0;
  int Error = errno;
  struct stat St;
  // The extra look only chooses the error code: a link gives EPERM, while a plain file keeps
  // ENOTDIR. The open has already failed, so a change in between cannot let anything through.
  if ((Error == ENOTDIR || Error == ELOOP) && ::fstatat(DirFd, Name, &St, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(St.st_mode)) {
    return EPERM;
  }
  return LinkRefused(Error);
}

// The temporary files of uploads (this session's or another's) are not the client's.
bool IsUploadName(std::string_view Name) { return Name.starts_with(PhoneUploadPrefix); }

}  // namespace

// The name must be a single path component, since it is handed to the *at calls as it stands: a
// slash or ".." would reach beyond the current folder, and a NUL would cut the name short. Upload
// names pass here and are refused separately.
bool IsSafePhoneName(std::string_view Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  for (char C : Name) {
    if (C == '/' || C == '\\' || C == '\0') return false;
  }
  return true;
}

namespace {

constexpr size_t MaxNameBytes = 255;  // NAME_MAX of the file systems in use
// Numbered names an inbox tries for one object before it refuses it.
constexpr unsigned MaxNumberedNames = 10000;

// The longest prefix of Text within Max bytes that does not cut a UTF-8 character.
std::string_view Utf8Prefix(std::string_view Text, size_t Max) {
  if (Text.size() <= Max) return Text;
  size_t End = Max;
  while (End > 0 && (static_cast<uint8_t>(Text[End]) & 0xC0) == 0x80) --End;
  return Text.substr(0, End);
}

// Stem followed by Tail, the stem cut so that the whole fits a file name.
std::string FitName(std::string_view Stem, std::string_view Tail) {
  if (Tail.size() >= MaxNameBytes) return std::string(Utf8Prefix(Tail, MaxNameBytes));
  return std::string(Utf8Prefix(Stem, MaxNameBytes - Tail.size())) + std::string(Tail);
}

// Where a name's extension starts (its last dot, not a leading one); npos for none.
size_t ExtensionAt(std::string_view Name) {
  const size_t Dot = Name.find_last_of('.');
  return Dot == std::string_view::npos || Dot == 0 ? std::string_view::npos : Dot;
}

}  // namespace

std::string SafeInboxName(std::string_view Pushed) {
  const size_t Sep = Pushed.find_last_of("/\\");
  if (Sep != std::string_view::npos) Pushed.remove_prefix(Sep + 1);
  std::string Name;
  for (char C : Pushed) {
    const auto U = static_cast<uint8_t>(C);
    Name += U < 0x20 || U == 0x7F ? '_' : C;
  }
  const size_t First = Name.find_first_not_of(". ");
  if (First == std::string::npos) return {};
  Name.erase(0, First);
  Name.erase(Name.find_last_not_of(' ') + 1);
  const size_t Dot = ExtensionAt(Name);
  if (Dot == std::string::npos || Name.size() - Dot > 16) return FitName(Name, {});
  return FitName(std::string_view(Name).substr(0, Dot), std::string_view(Name).substr(Dot));
}

std::string NumberedName(std::string_view Name, unsigned Number) {
  if (Number == 0) return std::string(Name);
  const size_t Dot = ExtensionAt(Name);
  const std::string_view Stem = Name.substr(0, Dot);
  const std::string_view Ext = Dot == std::string_view::npos ? std::string_view() : Name.substr(Dot);
  return FitName(Stem, " (" + std::to_string(Number) + ")" + std::string(Ext));
}

// --- TozrPhoneUpload -------------------------------------------------------------------

int TozrPhoneUpload::Write(const uint8_t* Data, size_t Size) { return FFile.Write(Data, Size); }

int TozrPhoneUpload::Commit() {
  if (!FFile.Active()) return EBADF;
  FStored.clear();
  if (FKeepExisting) {
    // Taken names are skipped by the no-replace commit itself, so an entry that appears
    // meanwhile is not replaced either.
    const std::string Name = FFile.Name();
    for (unsigned I = 0; I < MaxNumberedNames; ++I) {
      const std::string Candidate = NumberedName(Name, I);
      const int Error = FFile.CommitNew(Candidate);
      if (Error == 0) FStored = Candidate;
      if (Error != EEXIST) return Error;
    }
    FFile.Discard();
    return EEXIST;
  }
  FStored = FFile.Name();
  // The target may have changed since the upload began: still never replace a folder or
  // a link.
  struct stat St;
  if (::fstatat(FFile.DirFd(), FFile.Name().c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(St.st_mode)) {
    const int Error = S_ISDIR(St.st_mode) ? EISDIR : EPERM;
    FFile.Discard();
    return Error;
  }
  return FFile.Commit();
}

void TozrPhoneUpload::Discard() { FFile.Discard(); }

// --- TozrPhoneFolder -------------------------------------------------------------------

TozrPhoneFolder::TozrPhoneFolder(const std::string& Root) {
  // The root itself may be reached through links (a test's temporary folder often is);
  // only what lies inside it is confined.
  FRootFd = ::open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A throwing constructor runs no destructor, but no descriptor is open at this point.
  if (FRootFd < 0) throw std::system_error(errno, std::generic_category(), Root);
  FCurrentFd = FRootFd;
}

// Takes ownership of RootFd, which the destructor closes.
TozrPhoneFolder::TozrPhoneFolder(int RootFd) : FRootFd(RootFd), FCurrentFd(RootFd) {}

// At the root both members hold the same descriptor, so the test prevents closing it twice; the
// second close could hit an unrelated file that had since been given the number.
TozrPhoneFolder::~TozrPhoneFolder() {
  if (FCurrentFd != FRootFd) ::close(FCurrentFd);
  ::close(FRootFd);
}

std::string TozrPhoneFolder::PathText() const {
  if (FPath.empty()) return "/";
  std::string Text;
  for (const auto& Name : FPath) Text += "/" + Name;
  return Text;
}

// Walks from the root one name at a time, so a link at any level is refused. On success the caller
// owns Fd; on failure it is -1 and nothing stays open.
int TozrPhoneFolder::OpenPath(const std::vector<std::string>& Path, int& Fd) const {
  // Opens the root anew, so the loop and the caller can close Fd without closing FRootFd.
  Fd = ::openat(FRootFd, ".", DirFlags);
  if (Fd < 0) return errno;
  for (const auto& Name : Path) {
    int Next;
    int Error = OpenFolderAt(Fd, Name.c_str(), Next);
    ::close(Fd);
    Fd = -1;
    if (Error != 0) return Error;
    Fd = Next;
  }
  return 0;
}

// The current descriptor and FPath change together and only after the new folder is open, so a
// failure leaves the session where it was.
int TozrPhoneFolder::Enter(std::string_view Name, bool Create) {
  if (!IsSafePhoneName(Name)) return EINVAL;
  if (IsUploadName(Name)) return EPERM;
  if (FPath.size() >= MaxFolderDepth) return ENAMETOOLONG;
  std::string N(Name);
  int Fd;
  int Error = OpenFolderAt(FCurrentFd, N.c_str(), Fd);
  if (Error == ENOENT && Create) {
    // EEXIST is accepted because someone else may have created the name since the first attempt.
    // The open that follows still refuses it if it is a link or a file.
    if (::mkdirat(FCurrentFd, N.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    Error = OpenFolderAt(FCurrentFd, N.c_str(), Fd);
  }
  if (Error != 0) return Error;
  if (FCurrentFd != FRootFd) ::close(FCurrentFd);
  FCurrentFd = Fd;
  FPath.push_back(std::move(N));
  return 0;
}

// Reopens the path from the root instead of opening "..", which would lead wherever the folder now
// lies if it had been moved, even outside the root. From /a/b/c it opens a, then b. If that fails,
// the position stays unchanged.
int TozrPhoneFolder::Parent() {
  if (FPath.empty()) return ENOENT;
  std::vector<std::string> Up(FPath.begin(), FPath.end() - 1);
  if (Up.empty()) {
    GoRoot();
    return 0;
  }
  int Fd;
  int Error = OpenPath(Up, Fd);
  if (Error != 0) return Error;
  if (FCurrentFd != FRootFd) ::close(FCurrentFd);
  FCurrentFd = Fd;
  FPath = std::move(Up);
  return 0;
}

void TozrPhoneFolder::GoRoot() {
  if (FCurrentFd != FRootFd) ::close(FCurrentFd);
  FCurrentFd = FRootFd;
  FPath.clear();
}

int TozrPhoneFolder::List(std::string_view Name, std::vector<TozrPhoneEntry>& Entries) {
  Entries.clear();
  int Fd;
  if (!Name.empty() && !IsSafePhoneName(Name)) return EINVAL;
  // An empty Name lists the current folder through a fresh descriptor, because the directory
  // stream takes over the one it is given and closedir closes it.
  if (int Error = OpenFolderAt(FCurrentFd, Name.empty() ? "." : std::string(Name).c_str(), Fd);
      Error != 0) {
    return Error;
  }
  DIR* Dir = ::fdopendir(Fd);
  if (Dir == nullptr) {
    int Error = errno;
    ::close(Fd);
    return Error;
  }
  // Removing an entry needs write access to its folder, not to the entry, so one answer serves for
  // the whole listing.
  bool FolderWritable = ::faccessat(Fd, ".", W_OK, AT_EACCESS) == 0;
  int Error = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before every call. After a failure, Entries keeps what was read so far.
    errno = 0;
    struct dirent* Ent = ::readdir(Dir);
    if (Ent == nullptr) {
      Error = errno;
      break;
    }
    std::string_view EntName(Ent->d_name);
    if (EntName == "." || EntName == ".." || EntName.starts_with(PhoneUploadPrefix)) continue;
    struct stat St;
    // An entry may vanish between readdir and this call; it is skipped and the listing goes on.
    if (::fstatat(Fd, Ent->d_name, &St, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(St.st_mode) && !S_ISDIR(St.st_mode)) continue;
    TozrPhoneEntry E;
    E.Name = std::string(EntName);
    E.IsFolder = S_ISDIR(St.st_mode);
    E.Size = E.IsFolder ? 0 : static_cast<uint64_t>(St.st_size);
    E.Modified = St.st_mtime;
    E.Created = St.st_ctime;
    E.Accessed = St.st_atime;
    E.Readable = ::faccessat(Fd, Ent->d_name, R_OK, AT_EACCESS) == 0;
    E.Writable = ::faccessat(Fd, Ent->d_name, W_OK, AT_EACCESS) == 0;
    E.Deletable = FolderWritable;
    Entries.push_back(std::move(E));
  }
  ::closedir(Dir);
  return Error;
}

int TozrPhoneFolder::OpenRead(std::string_view Name, TozrPhoneReadFile& File) {
  if (!IsSafePhoneName(Name)) return EINVAL;
  if (IsUploadName(Name)) return EPERM;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int Fd = ::openat(FCurrentFd, std::string(Name).c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return LinkRefused(errno);
  struct stat St;
  // Examines the opened file rather than the name, so the type and size belong to what will be
  // read even if the name is replaced meanwhile.
  if (::fstat(Fd, &St) != 0) {
    int Error = errno;
    ::close(Fd);
    return Error;
  }
  if (!S_ISREG(St.st_mode)) {
    ::close(Fd);
    return S_ISDIR(St.st_mode) ? EISDIR : EPERM;
  }
  ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  File.Fd = Fd;
  File.Size = static_cast<uint64_t>(St.st_size);
  File.Modified = St.st_mtime;
  return 0;
}

int TozrPhoneFolder::BeginUpload(std::string_view Name, TozrPhoneUpload& Upload, bool KeepExisting) {
  Upload.Discard();
  if (!IsSafePhoneName(Name)) return EINVAL;
  if (IsUploadName(Name)) return EPERM;
  std::string N(Name);
  Upload.FKeepExisting = KeepExisting;
  struct stat St;
  if (KeepExisting) {
    // Whatever has the name stays; Commit finds a free one.
  } else if (::fstatat(FCurrentFd, N.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(St.st_mode)) return EISDIR;
    if (!S_ISREG(St.st_mode)) return EPERM;
  } else if (errno != ENOENT) {
    return errno;
  }
  return Upload.FFile.BeginAt(FCurrentFd, N, PhoneUploadPrefix);
}

int TozrPhoneFolder::Delete(std::string_view Name) {
  if (!IsSafePhoneName(Name)) return EINVAL;
  if (IsUploadName(Name)) return EPERM;
  std::string N(Name);
  struct stat St;
  if (::fstatat(FCurrentFd, N.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(St.st_mode)) return EPERM;
  if (S_ISDIR(St.st_mode)) {
    // Removes only an empty folder. POSIX allows either EEXIST or ENOTEMPTY for a full one, so
    // callers get just the latter.
    if (::unlinkat(FCurrentFd, N.c_str(), AT_REMOVEDIR) != 0) {
      return errno == EEXIST ? ENOTEMPTY : errno;
    }
    return 0;
  }
  return ::unlinkat(FCurrentFd, N.c_str(), 0) == 0 ? 0 : errno;
}

// --- Stale uploads ----------------------------------------------------------------------

namespace {

// Removes the unlocked upload temporaries in the folder Fd and, depth first, in its
// subfolders. Takes over Fd.
size_t RemoveStaleUploadsIn(int Fd, size_t Depth) {
  DIR* Dir = ::fdopendir(Fd);
  if (Dir == nullptr) {
    ::close(Fd);
    return 0;
  }
  size_t Removed = 0;
  // Subfolders are visited after the scan. Their parent's descriptor stays open meanwhile, so one
  // is held per level.
  std::vector<std::string> Folders;
  while (struct dirent* Ent = ::readdir(Dir)) {
    const std::string_view Name(Ent->d_name);
    if (Name == "." || Name == "..") continue;
    struct stat St;
    if (::fstatat(Fd, Ent->d_name, &St, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(St.st_mode)) {
      Folders.emplace_back(Name);
      continue;
    }
    if (!S_ISREG(St.st_mode) || !IsUploadName(Name)) continue;
    const int File = ::openat(Fd, Ent->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (File < 0) continue;
    // A live upload holds its lock; only a file nobody holds is left over.
    struct stat Held;
    // The name may have been renamed or reused between the open and the lock. Comparing inode and
    // device ensures that the name still means the locked file before it is removed. The order
    // matters: the lock comes first and unlinkat runs only if every test holds.
    if (::flock(File, LOCK_EX | LOCK_NB) == 0 && ::fstat(File, &Held) == 0 &&
        ::fstatat(Fd, Ent->d_name, &St, AT_SYMLINK_NOFOLLOW) == 0 && St.st_ino == Held.st_ino &&
        St.st_dev == Held.st_dev && ::unlinkat(Fd, Ent->d_name, 0) == 0) {
      ++Removed;
    }
    ::close(File);
  }
  // Matches the limit in Enter: with the root at depth 0, folders down to depth 64 are scanned,
  // the deepest a session can enter.
  if (Depth < MaxFolderDepth) {
    for (const std::string& Name : Folders) {
      int Sub;
      if (OpenFolderAt(Fd, Name.c_str(), Sub) == 0) Removed += RemoveStaleUploadsIn(Sub, Depth + 1);
    }
  }
  ::closedir(Dir);
  return Removed;
}

}  // namespace

// Returns the number of files removed. A root that cannot be opened gives 0, the same as finding
// nothing.
size_t RemoveStaleUploads(const std::string& Root) {
  const int Fd = ::open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return Fd < 0 ? 0 : RemoveStaleUploadsIn(Fd, 0);
}

}  // namespace ozr
