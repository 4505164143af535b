// The COM ports that Bluetooth stacks create in this process (a stack that
// hands out COM ports creates a pseudo-terminal per link and names it here).
// The serial transport's port lookup reads this table before its other
// sources. Nothing here is written to the user's settings or environment: a
// port lives only as long as the stack's link, and only in this process.
//
// Any thread. Shared by the library and the stand-in stack libraries through
// the one platform library.
#pragma once

#include <cstdint>
#include <string>

namespace ozr {

// The first number a stack's port takes, above the ports a computer usually
// has, so a stack's port never hides a real COM port of the user's mapping.
inline constexpr uint32_t kFirstVirtualComPort = 40;

// Names Device as the lowest free COM port number from kFirstVirtualComPort
// on and answers it (0 when Device is empty).
uint32_t AddVirtualComPort(const std::string& Device);
// Names Device as COM<Port> (a stack that numbers its ports itself); false
// when Port is 0 or taken, or Device is empty.
bool AddVirtualComPortAt(uint32_t Port, const std::string& Device);
// Withdraws Port; a port not in the table is ignored.
void RemoveVirtualComPort(uint32_t Port);
// The device of Port, or false when no stack holds that port.
bool FindVirtualComPort(uint32_t Port, std::string& Device);

}  // namespace ozr
