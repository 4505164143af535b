/*
 * Loads shared objects from a colon-separated list of folders and resolves their symbols. Load
 * turns the requested name into a file name, tries the folders in order and keeps the one handle
 * that Entry reads and Unload closes. A list set in the process takes precedence over the
 * environment variable.
 */
#include "ozrLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace ozr {

namespace {
std::mutex gPathMutex;
std::string gSearchPath;
}  // namespace

void SetLibrarySearchPath(const std::string& Folders) {
  std::lock_guard Lock(gPathMutex);
  gSearchPath = Folders;
}

std::string LibrarySearchPath() {
  std::lock_guard Lock(gPathMutex);
  if (!gSearchPath.empty()) return gSearchPath;
  const char* Env = std::getenv("TELVORA_STACK_PATH");
  return Env ? Env : "";
}

TozrLibrary::~TozrLibrary() { Unload(); }

std::string LibraryFileName(const std::string& Name) {
  // A name with a folder in it would escape the search path.
  if (Name.empty() || Name.find('/') != std::string::npos) return std::string();
  // Only the last extension goes: "Foo.Bar.dll" gives "libozr-foo.bar.so". Without a dot, rfind
  // returns npos and the whole name stays.
  std::string Stem = Name.substr(0, Name.rfind('.'));
  if (Stem.empty()) return std::string();
  for (char& C : Stem) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return "libozr-" + Stem + ".so";
}

bool TozrLibrary::Load(const std::string& Name) {
  Unload();
  const std::string File = LibraryFileName(Name);
  if (File.empty()) return false;
  std::stringstream Folders(LibrarySearchPath());
  std::string Folder;
  while (std::getline(Folders, Folder, ':')) {
    if (Folder.empty()) continue;
    const std::string Candidate = Folder + "/" + File;
    if (access(Candidate.c_str(), R_OK) != 0) continue;
    FHandle = dlopen(Candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (FHandle) return true;
  }
  return false;
}

void TozrLibrary::Unload() {
  if (FHandle) dlclose(FHandle);
  FHandle = nullptr;
}

// Pointers obtained here must not be used after Unload, nor after another Load, which unloads
// first.
void* TozrLibrary::Entry(const char* Name) const { return FHandle ? dlsym(FHandle, Name) : nullptr; }

}  // namespace ozr
