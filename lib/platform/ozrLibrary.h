// Loading a shared library and its entry points by name.
//
// Stack libraries have Windows names ("bthprops.cpl", "btfunc.dll"). They are
// looked for only in the folders of the library search path (set by
// SetLibrarySearchPath or the TELVORA_STACK_PATH environment variable, folders
// separated by ':'), as "<folder>/<name>.so" or "<folder>/<name>". With no
// search path nothing is found: the behaviour of a computer without the stack.
#pragma once

#include <string>

namespace ozr {

// Any thread. An empty text falls back to TELVORA_STACK_PATH.
void SetLibrarySearchPath(const std::string& Folders);
std::string LibrarySearchPath();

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
