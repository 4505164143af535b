// Loading a shared library and its entry points by name.
//
// Stack libraries keep their Windows names in the code ("bthprops.cpl",
// "btfunc.dll"). On this platform a name maps to one file, and this is the
// only place that mapping lives (the build's ozr_stack_library uses the same
// rule): "lib" + "ozr-" + the name without its extension, in lower case
// (Windows names are case-insensitive) + ".so":
//   "bthprops.cpl" -> "libozr-bthprops.so", "BsSdk.dll" -> "libozr-bssdk.so".
// The file is looked for only in the folders of the library search path (set
// by SetLibrarySearchPath or the TELVORA_STACK_PATH environment variable,
// folders separated by ':'). With no search path nothing is found: the
// behaviour of a computer without the stack.
#pragma once

#include <string>

namespace ozr {

// Any thread. An empty text falls back to TELVORA_STACK_PATH.
void SetLibrarySearchPath(const std::string& Folders);
std::string LibrarySearchPath();

// The file name a Windows library name maps to; empty for a name that could
// leave the search folder (one with '/', or empty). Any thread.
std::string LibraryFileName(const std::string& Name);

// One loaded library; unloaded by its destructor. Not thread-safe per object.
class TozrLibrary {
 public:
  TozrLibrary() = default;
  ~TozrLibrary();
  TozrLibrary(const TozrLibrary&) = delete;
  TozrLibrary& operator=(const TozrLibrary&) = delete;

  // False when the library is not found or cannot be loaded.
  bool Load(const std::string& Name);
  void Unload();
  bool Loaded() const { return FHandle != nullptr; }
  // The entry point Name, or nullptr when the library lacks it.
  void* Entry(const char* Name) const;

 private:
  void* FHandle = nullptr;
};

}  // namespace ozr
