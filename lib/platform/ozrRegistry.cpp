#include "ozrRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace ozr {

namespace {

// One line per value: key TAB name TAB type TAB data, with '\', TAB and
// newline escaped so any text survives.
struct Value {
  bool IsDword = false;
  std::string Data;
};
using Store = std::map<std::pair<std::string, std::string>, Value>;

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
    else R += C;
  }
  return R;
}

std::string Unescape(const std::string& S) {
  std::string R;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '\\' && I + 1 < S.size()) {
      char N = S[++I];
      R += N == 't' ? '\t' : N == 'n' ? '\n' : N;
    } else {
      R += S[I];
    }
  }
  return R;
}

// Unreadable lines are skipped: a damaged file loses only those values.
Store LoadLocked() {
  Store S;
  std::ifstream In(FileLocked());
  std::string Line;
  while (std::getline(In, Line)) {
    std::vector<std::string> Fields;
    std::stringstream Parts(Line);
    std::string F;
    while (std::getline(Parts, F, '\t')) Fields.push_back(F);
    if (Line.size() && Line.back() == '\t') Fields.emplace_back();
    if (Fields.size() != 4 || (Fields[2] != "dword" && Fields[2] != "sz")) continue;
    S[{Unescape(Fields[0]), Unescape(Fields[1])}] = Value{Fields[2] == "dword", Unescape(Fields[3])};
  }
  return S;
}

bool SaveLocked(const Store& S) {
  std::filesystem::path Path(FileLocked());
  std::error_code Ec;
  if (Path.has_parent_path()) std::filesystem::create_directories(Path.parent_path(), Ec);
  std::filesystem::path Tmp = Path;
  // A name of its own per process, so two writers never share a half-written file.
  Tmp += ".tmp." + std::to_string(getpid());
  {
    std::ofstream Out(Tmp, std::ios::trunc);
    if (!Out) return false;
    for (auto& [K, V] : S)
      Out << Escape(K.first) << '\t' << Escape(K.second) << '\t' << (V.IsDword ? "dword" : "sz") << '\t'
          << Escape(V.Data) << '\n';
    if (!Out.flush()) return false;
  }
  std::filesystem::rename(Tmp, Path, Ec);
  return !Ec;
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
  Store S = LoadLocked();
  auto It = S.find({Key, Name});
  if (It == S.end() || !It->second.IsDword) return false;
  char* End = nullptr;
  unsigned long V = std::strtoul(It->second.Data.c_str(), &End, 10);
  if (It->second.Data.empty() || *End != '\0' || V > 0xFFFFFFFFul) return false;
  Result = static_cast<uint32_t>(V);
  return true;
}

bool RegistryReadString(const std::string& Key, const std::string& Name, std::string& Result) {
  std::lock_guard Lock(gMutex);
  Store S = LoadLocked();
  auto It = S.find({Key, Name});
  if (It == S.end() || It->second.IsDword) return false;
  Result = It->second.Data;
  return true;
}

bool RegistryWriteDword(const std::string& Key, const std::string& Name, uint32_t V) {
  std::lock_guard Lock(gMutex);
  Store S = LoadLocked();
  S[{Key, Name}] = Value{true, std::to_string(V)};
  return SaveLocked(S);
}

bool RegistryWriteString(const std::string& Key, const std::string& Name, const std::string& V) {
  std::lock_guard Lock(gMutex);
  Store S = LoadLocked();
  S[{Key, Name}] = Value{false, V};
  return SaveLocked(S);
}

bool RegistryDeleteValue(const std::string& Key, const std::string& Name) {
  std::lock_guard Lock(gMutex);
  Store S = LoadLocked();
  if (!S.erase({Key, Name})) return false;
  return SaveLocked(S);
}

}  // namespace ozr
