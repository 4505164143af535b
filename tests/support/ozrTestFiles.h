// Whole-file reads and writes for tests that check effects on disk.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ozr::test {

// Replaces Path's content with Data, byte for byte.
inline void WriteFile(const std::filesystem::path& Path, const std::string& Data) {
  std::ofstream(Path, std::ios::binary).write(Data.data(), std::streamsize(Data.size()));
}

// Path's content; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

}  // namespace ozr::test
