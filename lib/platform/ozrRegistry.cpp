#include "ozrRegistry.h"

#include "ozrAtomicFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ozr {

namespace {

// One line per value: key TAB name TAB type TAB data, with '\', TAB, CR and
// newline escaped so any text survives. Lines read with CRLF endings (a file
// edited on Windows) lose the CR.
struct Value {
  bool IsDword = false;
  std::string Data;
};
struct Store {
  std::map<std::pair<std::string, std::string>, Value> Values;
  // Lines this reader does not understand (hand edits, a newer writer's
  // types), written back as they came so no write loses them.
  std::vector<std::string> Unknown;
};

std::mutex gMutex;
std::string gFile;

std::string DefaultFile() {
  if (const char* Xdg = std::getenv("XDG_CONFIG_HOME"); Xdg && *Xdg) return std::string(Xdg) + "/telvora/registry";
  if (const char* Home = std::getenv("HOME"); Home && *Home) return std::string(Home) + "/.config/telvora/registry";
  return "telvora-registry";
}

std::string FileLocked() { return gFile.empty() ? DefaultFile() : gFile; }

std::string Escape(const std::string& S) {
  std::string R;
  for (char C : S) {
    if (C == '\\') R += "\\\\";
    else if (C == '\t') R += "\\t";
    else if (C == '\n') R += "\\n";
    else if (C == '\r') R += "\\r";
    else R += C;
  }
  return R;
}

std::string Unescape(const std::string& S) {
  std::string R;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '\\' && I + 1 < S.size()) {
      char N = S[++I];
      R += N == 't' ? '\t' : N == 'n' ? '\n' : N == 'r' ? '\r' : N;
    } else {
      R += S[I];
    }
  }
  return R;
}

// False when the file exists but cannot be read: then nothing may be written
// over it. No file is an empty store.
bool LoadLocked(Store& S) {
  S = Store();
  int Fd = ::open(FileLocked().c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return errno == ENOENT;
  std::string Text;
  char Buffer[4096];
  for (;;) {
    ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    if (N > 0) {
      Text.append(Buffer, static_cast<size_t>(N));
    } else if (N == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(Fd);
      return false;
    }
  }
  ::close(Fd);

  std::stringstream In(Text);
  std::string Line;
  while (std::getline(In, Line)) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    std::vector<std::string> Fields;
    std::stringstream Parts(Line);
    std::string F;
    while (std::getline(Parts, F, '\t')) Fields.push_back(F);
    if (Line.size() && Line.back() == '\t') Fields.emplace_back();
    if (Fields.size() != 4 || (Fields[2] != "dword" && Fields[2] != "sz")) {
      if (!Line.empty()) S.Unknown.push_back(Line);
      continue;
    }
    S.Values[{Unescape(Fields[0]), Unescape(Fields[1])}] = Value{Fields[2] == "dword", Unescape(Fields[3])};
  }
  return true;
}

// Writes a whole new file beside the old one, makes it durable, then renames it into
// place: a crash leaves either the old values or the new ones.
bool SaveLocked(const Store& S) {
  std::filesystem::path Path(FileLocked());
  std::error_code Ec;
  if (Path.has_parent_path()) std::filesystem::create_directories(Path.parent_path(), Ec);
  std::string Text;
  for (auto& [K, V] : S.Values)
    Text += Escape(K.first) + '\t' + Escape(K.second) + '\t' + (V.IsDword ? "dword" : "sz") + '\t' +
            Escape(V.Data) + '\n';
  for (const std::string& Line : S.Unknown) Text += Line + '\n';
  // A temporary file of its own per writer, so two writers never share a half-written one.
  TozrAtomicFile File;
  if (File.Begin(Path.string(), Path.filename().string() + ".tmp.", 0600) != 0) return false;
  if (File.Write(Text.data(), Text.size()) != 0) return false;  // discarded on the way out
  return File.Commit() == 0;
}

}  // namespace

void SetRegistryFile(const std::string& Path) {
  std::lock_guard Lock(gMutex);
  gFile = Path;
}

std::string RegistryFile() {
  std::lock_guard Lock(gMutex);
  return FileLocked();
}

bool RegistryReadDword(const std::string& Key, const std::string& Name, uint32_t& Result) {
  std::lock_guard Lock(gMutex);
  Store S;
  if (!LoadLocked(S)) return false;
  auto It = S.Values.find({Key, Name});
  if (It == S.Values.end() || !It->second.IsDword) return false;
  char* End = nullptr;
  unsigned long V = std::strtoul(It->second.Data.c_str(), &End, 10);
  if (It->second.Data.empty() || *End != '\0' || V > 0xFFFFFFFFul) return false;
  Result = static_cast<uint32_t>(V);
  return true;
}

bool RegistryReadString(const std::string& Key, const std::string& Name, std::string& Result) {
  std::lock_guard Lock(gMutex);
  Store S;
  if (!LoadLocked(S)) return false;
  auto It = S.Values.find({Key, Name});
  if (It == S.Values.end() || It->second.IsDword) return false;
  Result = It->second.Data;
  return true;
}

bool RegistryWriteDword(const std::string& Key, const std::string& Name, uint32_t V) {
  std::lock_guard Lock(gMutex);
  Store S;
  if (!LoadLocked(S)) return false;  // never write over values that could not be read
  S.Values[{Key, Name}] = Value{true, std::to_string(V)};
  return SaveLocked(S);
}

bool RegistryWriteString(const std::string& Key, const std::string& Name, const std::string& V) {
  std::lock_guard Lock(gMutex);
  Store S;
  if (!LoadLocked(S)) return false;
  S.Values[{Key, Name}] = Value{false, V};
  return SaveLocked(S);
}

bool RegistryDeleteValue(const std::string& Key, const std::string& Name) {
  std::lock_guard Lock(gMutex);
  Store S;
  if (!LoadLocked(S) || !S.Values.erase({Key, Name})) return false;
  return SaveLocked(S);
}

}  // namespace ozr
