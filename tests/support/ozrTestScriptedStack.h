// The scripted Microsoft stack library (tests/stacks/ozrFakeMicrosoftStack.cpp),
// opened beside the library's own load of it for its Fake* controls.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>

namespace ozr::test {

class TScriptedMicrosoft {
 public:
  // Opens the library in Folder and resets its script; false when it cannot.
  bool Open(const std::string& Folder) {
    FLibrary = dlopen((Folder + "/libozr-bthprops.so").c_str(), RTLD_NOW);
    if (!FLibrary) return false;
    Get<void()>("FakeReset")();
    return true;
  }
  // A control by name; null when there is none.
  template <class T>
  T* Get(const char* Name) const {
    return reinterpret_cast<T*>(dlsym(FLibrary, Name));
  }
  // Closes it once the library's own threads have ended: they end shortly
  // after their sockets close, and unloading it under them would crash them.
  // After the API has unloaded the stack.
  void Close() {
    if (!FLibrary) return;
    if (auto Running = Get<int()>("FakeDetachedThreads"))
      for (int I = 0; I < 200 && Running() > 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the last one returns from its body
    dlclose(FLibrary);
    FLibrary = nullptr;
  }

 private:
  void* FLibrary = nullptr;
};

}  // namespace ozr::test
