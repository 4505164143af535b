/*
 * Turns a COM port number into a Linux device path, asking virtual ports, the environment and the
 * registry in that order, so a stored device counts only when the first two give none.
 */
#include "ozrSerialPorts.h"

#include <cstdlib>

#include "ozrRegistry.h"
#include "ozrVirtualPorts.h"

namespace ozr {

const char* const SerialPortsKey = "SOFTWARE\\Varnel\\ozr\\SerialPorts";

std::string SerialPortDevice(uint32_t Port) {
  const std::string Name = "COM" + std::to_string(Port);
  if (std::string Virtual; FindVirtualComPort(Port, Virtual)) return Virtual;
  if (const char* Env = std::getenv(("TELVORA_" + Name).c_str()); Env && *Env) return Env;
  std::string Device;
  if (RegistryReadString(SerialPortsKey, Name, Device) && !Device.empty()) return Device;
  // COM1 becomes /dev/ttyS0; port 0 does too, as the unsigned subtraction would wrap.
  return "/dev/ttyS" + std::to_string(Port == 0 ? 0 : Port - 1);
}

bool SetSerialPortDevice(uint32_t Port, const std::string& Device) {
  const std::string Name = "COM" + std::to_string(Port);
  // An empty device removes the mapping, so lookups reach the ttyS default again.
  if (Device.empty()) return RegistryDeleteValue(SerialPortsKey, Name);
  return RegistryWriteString(SerialPortsKey, Name, Device);
}

}  // namespace ozr
