// Where serial port COMn lives on this computer.
//
// Port n resolves, first match wins, through:
//   0. the port a Bluetooth stack created in this process (ozrVirtualPorts.h);
//   1. the environment variable TELVORA_COM<n> (scripts, tests);
//   2. the registry string "COM<n>" under "SOFTWARE\Varnel\ozr\SerialPorts";
//   3. the platform's default device (/dev/ttyS<n-1> on Linux).
// So any terminal device (a USB adapter, an RFCOMM tty, a pseudo-terminal)
// can serve as a COM port without recompiling. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace ozr {

extern const char* const SerialPortsKey;  // "SOFTWARE\Varnel\ozr\SerialPorts"

// The device path of COM<Port> (Port >= 1).
std::string SerialPortDevice(uint32_t Port);
// Stores the mapping of COM<Port> in the registry; an empty Device removes it.
bool SetSerialPortDevice(uint32_t Port, const std::string& Device);

}  // namespace ozr
