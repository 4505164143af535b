// The simulated world for the tests that set one up: loaded from a world file
// the test writes, and emptied again after the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ozrTestFiles.h"
#include "ozrWorld.h"

namespace ozr::test {

// Writes Json as Folder/world.json and loads it as the world; a world that
// does not load fails the calling test with the world's message.
inline void LoadTestWorld(const std::string& Json, const std::filesystem::path& Folder) {
  WriteFile(Folder / "world.json", Json);
  std::string Error;
  ASSERT_TRUE(TozrWorld::Instance().LoadFile((Folder / "world.json").string(), &Error)) << Error;
}

// No radio, no device: what the next test starts from.
inline void ClearTestWorld() { TozrWorld::Instance().LoadText("{}", ".", "empty"); }

}  // namespace ozr::test
