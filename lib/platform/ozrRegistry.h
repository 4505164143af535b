// The registry values that library parts read and write.
//
// Values live under a key path ("SOFTWARE\Microsoft\...") and a value name, as
// DWORDs or strings. They are kept in one text file, by default
// $XDG_CONFIG_HOME/telvora/registry (else ~/.config/telvora/registry).
// All functions may be called from any thread; each write replaces the file
// atomically.
#pragma once

#include <cstdint>
#include <string>

namespace ozr {

// Points the store at another file (tests, a portable install).
void SetRegistryFile(const std::string& Path);
std::string RegistryFile();

bool RegistryReadDword(const std::string& Key, const std::string& Name, uint32_t& Value);
bool RegistryReadString(const std::string& Key, const std::string& Name, std::string& Value);
bool RegistryWriteDword(const std::string& Key, const std::string& Name, uint32_t Value);
bool RegistryWriteString(const std::string& Key, const std::string& Name, const std::string& Value);
bool RegistryDeleteValue(const std::string& Key, const std::string& Name);

}  // namespace ozr
