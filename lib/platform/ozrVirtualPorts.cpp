#include "ozrVirtualPorts.h"

#include <map>
#include <mutex>

namespace ozr {

namespace {

std::mutex gPortsLock;  // guards gPorts
std::map<uint32_t, std::string> gPorts;

}  // namespace

uint32_t AddVirtualComPort(const std::string& Device) {
  if (Device.empty()) return 0;
  std::lock_guard Lock(gPortsLock);
  uint32_t Port = kFirstVirtualComPort;
  for (const auto& [Taken, Name] : gPorts) {
    if (Taken != Port) break;
    ++Port;
  }
  gPorts.emplace(Port, Device);
  return Port;
}

bool AddVirtualComPortAt(uint32_t Port, const std::string& Device) {
  if (Port == 0 || Device.empty()) return false;
  std::lock_guard Lock(gPortsLock);
  return gPorts.emplace(Port, Device).second;
}

void RemoveVirtualComPort(uint32_t Port) {
  std::lock_guard Lock(gPortsLock);
  gPorts.erase(Port);
}

bool FindVirtualComPort(uint32_t Port, std::string& Device) {
  std::lock_guard Lock(gPortsLock);
  auto It = gPorts.find(Port);
  if (It == gPorts.end()) return false;
  Device = It->second;
  return true;
}

}  // namespace ozr
