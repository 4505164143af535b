// The BlueSoleil stand-in's SDK ("BsSdk.dll"): the Btsdk_ entry points the
// library calls, over the stand-in's shared state.
#include <type_traits>

#include "ozrBlueSoleilStandin.h"

#define OZR_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ozr::bs;
namespace state = ozr::standin::bluesoleil;

OZR_STANDIN_EXPORT BTINT32 Btsdk_Init() { return state::SdkInit(); }
OZR_STANDIN_EXPORT BTINT32 Btsdk_Done() { return state::SdkDone(); }
OZR_STANDIN_EXPORT BTINT32 Btsdk_RegisterCallback4ThirdParty(BtSdkCallbackStru* Callback) {
  return state::SdkRegisterCallback(Callback);
}
OZR_STANDIN_EXPORT BTINT32 Btsdk_SetFixedPinCode(const uint8_t* PIN, uint16_t Length) {
  return state::SdkSetFixedPinCode(PIN, Length);
}
OZR_STANDIN_EXPORT BTINT32 Btsdk_StartDeviceDiscovery(uint32_t DeviceClass, uint16_t MaxCount, uint16_t Duration) {
  return state::SdkStartDeviceDiscovery(DeviceClass, MaxCount, Duration);
}
OZR_STANDIN_EXPORT BTINT32 Btsdk_StopDeviceDiscovery() { return state::SdkStopDeviceDiscovery(); }
OZR_STANDIN_EXPORT BTINT32 Btsdk_UpdateRemoteDeviceName(BTDEVHDL Device, uint8_t* Name, uint16_t* Length) {
  return state::SdkUpdateRemoteDeviceName(Device, Name, Length);
}
OZR_STANDIN_EXPORT BTINT32 Btsdk_IsDevicePaired(BTDEVHDL Device, uint8_t* Paired) {
  return state::SdkIsDevicePaired(Device, Paired);
}
OZR_STANDIN_EXPORT BTINT32 Btsdk_PairDevice(BTDEVHDL Device) { return state::SdkPairDevice(Device); }
OZR_STANDIN_EXPORT BTDEVHDL Btsdk_GetRemoteDeviceHandle(const uint8_t* Address) {
  return state::SdkGetRemoteDeviceHandle(Address);
}
OZR_STANDIN_EXPORT BTDEVHDL Btsdk_AddRemoteDevice(const uint8_t* Address) { return state::SdkAddRemoteDevice(Address); }
OZR_STANDIN_EXPORT uint32_t Btsdk_GetInquiredDevices(BTDEVHDL* Devices, uint32_t Capacity) {
  return state::SdkGetInquiredDevices(Devices, Capacity);
}
OZR_STANDIN_EXPORT BTINT32 Btsdk_GetRemoteDeviceAddress(BTDEVHDL Device, uint8_t* Address) {
  return state::SdkGetRemoteDeviceAddress(Device, Address);
}
OZR_STANDIN_EXPORT BTINT32 Btsdk_GetRemoteDeviceName(BTDEVHDL Device, uint8_t* Name, uint16_t* Length) {
  return state::SdkGetRemoteDeviceName(Device, Name, Length);
}

#define OZR_CHECK(Name) static_assert(std::is_same_v<decltype(::Name), FN_##Name>);
OZR_CHECK(Btsdk_Init)
OZR_CHECK(Btsdk_Done)
OZR_CHECK(Btsdk_RegisterCallback4ThirdParty)
OZR_CHECK(Btsdk_SetFixedPinCode)
OZR_CHECK(Btsdk_StartDeviceDiscovery)
OZR_CHECK(Btsdk_StopDeviceDiscovery)
OZR_CHECK(Btsdk_UpdateRemoteDeviceName)
OZR_CHECK(Btsdk_IsDevicePaired)
OZR_CHECK(Btsdk_PairDevice)
OZR_CHECK(Btsdk_GetRemoteDeviceHandle)
OZR_CHECK(Btsdk_AddRemoteDevice)
OZR_CHECK(Btsdk_GetInquiredDevices)
OZR_CHECK(Btsdk_GetRemoteDeviceAddress)
OZR_CHECK(Btsdk_GetRemoteDeviceName)
