// Whole-file reads and writes for tests that check effects on disk, and
// content to fill them with.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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

// Size bytes that look random, the same for the same Seed.
inline std::string Pattern(size_t Size, unsigned Seed) {
  std::mt19937 Rng(Seed);
  std::string S(Size, '\0');
  for (char& C : S) C = static_cast<char>(Rng());
  return S;
}

}  // namespace ozr::test
