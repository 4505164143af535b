// The BlueSoleil libraries' function table and its wrappers.
//
// The adapter binds the table when it loads the libraries and clears it when
// it unloads; everything else calls the wrappers, which have the entry
// points' names and parameters and answer the fixed "missing" result without
// calling anything when the library lacks the entry point (or none is
// bound): every Btsdk_ status bs::BTSDK_MISSING (771), the SDK's handle and
// count queries 0, every BT_ function 0 (BT_UninitializeLibrary does nothing).
//
// Threading: the wrappers may be called from any thread. Bind and unbind run
// on the API manager's thread while no operation of the stack is under way.
#pragma once

#include "ozrBlueSoleilABI.h"
#include "ozrCountedThreads.h"

namespace ozr {

// The stack's own threads (the function library's inquiries); the adapter
// waits for them before it lets the libraries go.
TozrCountedThreads& BlueSoleilThreads();

bs::BTINT32 Btsdk_Init();
bs::BTINT32 Btsdk_Done();
bs::BTINT32 Btsdk_RegisterCallback4ThirdParty(bs::BtSdkCallbackStru* Callback);
bs::BTINT32 Btsdk_SetFixedPinCode(const uint8_t* PIN, uint16_t Length);
bs::BTINT32 Btsdk_StartDeviceDiscovery(uint32_t DeviceClass, uint16_t MaxCount, uint16_t Duration);
bs::BTINT32 Btsdk_StopDeviceDiscovery();
bs::BTINT32 Btsdk_UpdateRemoteDeviceName(bs::BTDEVHDL Device, uint8_t* Name, uint16_t* Length);
bs::BTINT32 Btsdk_IsDevicePaired(bs::BTDEVHDL Device, uint8_t* Paired);
bs::BTINT32 Btsdk_PairDevice(bs::BTDEVHDL Device);
bs::BTDEVHDL Btsdk_GetRemoteDeviceHandle(const uint8_t* Address);
bs::BTDEVHDL Btsdk_AddRemoteDevice(const uint8_t* Address);
uint32_t Btsdk_GetInquiredDevices(bs::BTDEVHDL* Devices, uint32_t Capacity);
bs::BTINT32 Btsdk_GetRemoteDeviceAddress(bs::BTDEVHDL Device, uint8_t* Address);
bs::BTINT32 Btsdk_GetRemoteDeviceName(bs::BTDEVHDL Device, uint8_t* Name, uint16_t* Length);
bs::BTBOOL BT_InitializeLibrary();
void BT_UninitializeLibrary();
bs::BTBOOL BT_IsBluetoothReady(bs::DWORD Reserved);
bs::BTBOOL BT_StartBluetooth();
bs::BTBOOL BT_GetRemoteDeviceInfo(bs::DWORD Mask, bs::BLUETOOTH_DEVICE_INFO_EX* Device);
bs::BTBOOL BT_PairDevice(bs::BLUETOOTH_DEVICE_INFO* Device, bs::WORD PINLength, const uint8_t* PIN,
                         bs::BTBOOL Reserved1, bs::BTBOOL Reserved2);
bs::BTBOOL BT_InquireDevices(uint8_t Mode, uint8_t Length, bs::DWORD* Size, bs::BLUETOOTH_DEVICE_INFO* Devices);
bs::BTBOOL BT_CancelInquiry();
bs::BTBOOL BT_BrowseServices(bs::BLUETOOTH_DEVICE_INFO* Device, bs::BTBOOL Refresh, bs::DWORD* Size,
                             bs::GENERAL_SERVICE_INFO* Services);
bs::BTBOOL BT_GetConnectInfo(bs::DWORD Connection, bs::DWORD* Role, bs::WORD* Mtu, uint8_t* Address, bs::DWORD* Size,
                             bs::SPP_CONNECT_INFO* Info);
bs::BTBOOL BT_SearchSPPExServices(bs::BLUETOOTH_DEVICE_INFO* Device, bs::DWORD* Size, bs::SPPEX_SERVICE_INFO* Service);
bs::BTBOOL BT_ConnectSPPExService(bs::BLUETOOTH_DEVICE_INFO* Device, bs::SPPEX_SERVICE_INFO* Service,
                                  bs::DWORD* Connection);
bs::BTBOOL BT_DisconnectSPPExService(bs::DWORD Connection);
bs::BTBOOL BT_RegisterCallback(uint8_t Event, void* Callback);
bs::BTBOOL BT_UnregisterCallback(uint8_t Event);

}  // namespace ozr
