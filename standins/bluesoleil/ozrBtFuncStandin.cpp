// The BlueSoleil stand-in's function library ("btfunc.dll"): the BT_ entry
// points the library calls, over the stand-in's shared state.
#include <type_traits>

#include "ozrBlueSoleilStandin.h"

// Each export is a thin adapter: it drops the parameters the simulation has no use for and hands
// the rest, pointers included, unchecked to a function in the state namespace, whose result goes
// straight back to the caller. No data is kept here, so any order of calls or locking has to be
// upheld behind that namespace. C linkage keeps the exported names unmangled, and the compile-time
// checks at the end tie each signature to its declared type.
#define OZR_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ozr::bs;
namespace state = ozr::standin::bluesoleil;

OZR_STANDIN_EXPORT BTBOOL BT_InitializeLibrary() { return state::Initialize(); }
OZR_STANDIN_EXPORT void BT_UninitializeLibrary() { state::Uninitialize(); }
OZR_STANDIN_EXPORT BTBOOL BT_IsBluetoothReady(DWORD) { return state::IsBluetoothReady(); }
// Succeeds without touching the shared state, so readiness still comes from BT_IsBluetoothReady
// alone.
OZR_STANDIN_EXPORT BTBOOL BT_StartBluetooth() { return BT_SUCCESS; }
OZR_STANDIN_EXPORT BTBOOL BT_GetRemoteDeviceInfo(DWORD Mask, BLUETOOTH_DEVICE_INFO_EX* Device) {
  return state::GetRemoteDeviceInfo(Mask, Device);
}
// Both trailing flags are ignored; only the device, the PIN and its length reach the pairing.
OZR_STANDIN_EXPORT BTBOOL BT_PairDevice(BLUETOOTH_DEVICE_INFO* Device, WORD PINLength, const uint8_t* PIN, BTBOOL,
                                        BTBOOL) {
  return state::PairDevice(Device, PINLength, PIN);
}
// The first argument is unnamed and has no effect; Length is passed on.
OZR_STANDIN_EXPORT BTBOOL BT_InquireDevices(uint8_t, uint8_t Length, DWORD* Size, BLUETOOTH_DEVICE_INFO* Devices) {
  return state::InquireDevices(Length, Size, Devices);
}
OZR_STANDIN_EXPORT BTBOOL BT_CancelInquiry() { return state::CancelInquiry(); }
OZR_STANDIN_EXPORT BTBOOL BT_BrowseServices(BLUETOOTH_DEVICE_INFO* Device, BTBOOL, DWORD* Size,
                                            GENERAL_SERVICE_INFO* Services) {
  return state::BrowseServices(Device, Size, Services);
}
OZR_STANDIN_EXPORT BTBOOL BT_GetConnectInfo(DWORD Connection, DWORD* Role, WORD* Mtu, uint8_t* Address, DWORD* Size,
                                            SPP_CONNECT_INFO* Info) {
  return state::GetConnectInfo(Connection, Role, Mtu, Address, Size, Info);
}
OZR_STANDIN_EXPORT BTBOOL BT_SearchSPPExServices(BLUETOOTH_DEVICE_INFO* Device, DWORD* Size,
                                                 SPPEX_SERVICE_INFO* Service) {
  return state::SearchSPPExServices(Device, Size, Service);
}
OZR_STANDIN_EXPORT BTBOOL BT_ConnectSPPExService(BLUETOOTH_DEVICE_INFO* Device, SPPEX_SERVICE_INFO* Service,
                                                 DWORD* Connection) {
  return state::ConnectSPPExService(Device, Service, Connection);
}
OZR_STANDIN_EXPORT BTBOOL BT_DisconnectSPPExService(DWORD Connection) {
  return state::DisconnectSPPExService(Connection);
}
OZR_STANDIN_EXPORT BTBOOL BT_RegisterCallback(uint8_t Event, void* Callback) {
  return state::RegisterCallback(Event, Callback);
}
// Unregistering is registering null for the same event, so RegisterCallback must go on accepting a
// null pointer.
OZR_STANDIN_EXPORT BTBOOL BT_UnregisterCallback(uint8_t Event) { return state::RegisterCallback(Event, nullptr); }

// An unparenthesised name in decltype gives the plain function type, so FN_ types must be function
// types, not pointers. A differing return type or parameter stops the build, which C linkage would
// not reveal, as its symbol names carry no types.
#define OZR_CHECK(Name) static_assert(std::is_same_v<decltype(::Name), FN_##Name>);
OZR_CHECK(BT_InitializeLibrary)
OZR_CHECK(BT_UninitializeLibrary)
OZR_CHECK(BT_IsBluetoothReady)
OZR_CHECK(BT_StartBluetooth)
OZR_CHECK(BT_GetRemoteDeviceInfo)
OZR_CHECK(BT_PairDevice)
OZR_CHECK(BT_InquireDevices)
OZR_CHECK(BT_CancelInquiry)
OZR_CHECK(BT_BrowseServices)
OZR_CHECK(BT_GetConnectInfo)
OZR_CHECK(BT_SearchSPPExServices)
OZR_CHECK(BT_ConnectSPPExService)
OZR_CHECK(BT_DisconnectSPPExService)
OZR_CHECK(BT_RegisterCallback)
OZR_CHECK(BT_UnregisterCallback)
