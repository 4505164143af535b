// What a process holds, for tests that check a cycle of opens and closes
// leaves nothing behind: descriptors, threads, and pseudo-terminals
// (descriptors on /dev/ptmx or /dev/pts/N).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace ozr::test {

struct TResources {
  int Descriptors = 0;
  int Threads = 0;
  int PseudoTerminals = 0;
  bool operator==(const TResources&) const = default;
};

inline TResources ProcessResources() {
  TResources R;
  std::error_code Ec;
  for (const auto& E : std::filesystem::directory_iterator("/proc/self/fd", Ec)) {
    ++R.Descriptors;
    std::string Target = std::filesystem::read_symlink(E.path(), Ec).string();
    if (Target == "/dev/ptmx" || Target.rfind("/dev/pts/", 0) == 0) ++R.PseudoTerminals;
  }
  for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/task", Ec)) ++R.Threads;
  return R;
}

inline std::ostream& operator<<(std::ostream& Out, const TResources& R) {
  return Out << R.Descriptors << " descriptors, " << R.Threads << " threads, " << R.PseudoTerminals
             << " pseudo-terminals";
}

}  // namespace ozr::test
