// The BlueSoleil stand-in's shared state: both stand-in libraries ("btfunc.dll"
// and "BsSdk.dll") export their entry points through it, so they meet one
// stack over the simulated world (radios of the stack "bluesoleil"): the
// SDK's device handles and inquiry, the registered callbacks, the fixed PIN,
// and the serial port profile connections, each carried by a COM port of the
// COM-port core (a pseudo-terminal relayed to the world's link).
//
// The stack asks a PIN through the callback registered for event 2 when a
// phone that asks one is not paired and a service search (of a phone that
// shows its services only to a paired computer) or a connect needs the bond.
// A link that ends by itself is reported to the callback registered for
// event 3 (else 7) with status 4 and the connection's handle.
//
// The control part (Counters, SetFaults) is for tests.
//
// Threading: every function may be called from any thread, and
// concurrently; callbacks are called with no lock held.
#pragma once

#include <cstdint>

#include "ozrBlueSoleilABI.h"

namespace ozr::standin::bluesoleil {

#define OZR_BLUESOLEIL_STATE_API __attribute__((visibility("default")))

// ---- Control for tests ----

struct TCounters {
  int SdkInit = 0, SdkDone = 0;        // Btsdk_Init, Btsdk_Done calls
  int Initialize = 0, Uninitialize = 0;  // BT_InitializeLibrary, BT_UninitializeLibrary calls
  int LastDuration = -1;               // the duration of the last Btsdk_StartDeviceDiscovery
  int Connections = 0;                 // serial port profile connections open now
};
OZR_BLUESOLEIL_STATE_API TCounters Counters();
// Forgets the counters' call counts (not the open connections).
OZR_BLUESOLEIL_STATE_API void ResetCounters();

struct TFaults {
  bool SdkInitFails = false;     // Btsdk_Init answers a failure
  bool InitializeFails = false;  // BT_InitializeLibrary answers 0
  int ConnectAnswer = 0;         // non-zero: BT_ConnectSPPExService answers this without connecting
  bool InfoNamesNoPort = false;  // BT_GetConnectInfo's port byte is 0 (the service record keeps its COM index)
  bool NoPortAnywhere = false;   // ... and the service record's COM index is 0 too
  bool LongNames = false;        // names fill their fields without a terminating zero
  uint8_t WrongPort = 0;         // non-zero: BT_GetConnectInfo names this port instead of the link's
};
// Replaces the faults (all off by default).
OZR_BLUESOLEIL_STATE_API void SetFaults(const TFaults& Faults);

// ---- The stack ----

// Each entry point of ozrBlueSoleilABI.h that a stand-in exports, with its
// parameters.
OZR_BLUESOLEIL_STATE_API bs::BTINT32 SdkInit();
OZR_BLUESOLEIL_STATE_API bs::BTINT32 SdkDone();
OZR_BLUESOLEIL_STATE_API bs::BTINT32 SdkRegisterCallback(bs::BtSdkCallbackStru* Callback);
OZR_BLUESOLEIL_STATE_API bs::BTINT32 SdkSetFixedPinCode(const uint8_t* PIN, uint16_t Length);
OZR_BLUESOLEIL_STATE_API bs::BTINT32 SdkStartDeviceDiscovery(uint32_t DeviceClass, uint16_t MaxCount,
                                                             uint16_t Duration);
OZR_BLUESOLEIL_STATE_API bs::BTINT32 SdkStopDeviceDiscovery();
OZR_BLUESOLEIL_STATE_API bs::BTINT32 SdkUpdateRemoteDeviceName(bs::BTDEVHDL Device, uint8_t* Name, uint16_t* Length);
OZR_BLUESOLEIL_STATE_API bs::BTINT32 SdkGetRemoteDeviceName(bs::BTDEVHDL Device, uint8_t* Name, uint16_t* Length);
OZR_BLUESOLEIL_STATE_API bs::BTINT32 SdkIsDevicePaired(bs::BTDEVHDL Device, uint8_t* Paired);
OZR_BLUESOLEIL_STATE_API bs::BTINT32 SdkPairDevice(bs::BTDEVHDL Device);
OZR_BLUESOLEIL_STATE_API bs::BTDEVHDL SdkGetRemoteDeviceHandle(const uint8_t* Address);
OZR_BLUESOLEIL_STATE_API bs::BTDEVHDL SdkAddRemoteDevice(const uint8_t* Address);
OZR_BLUESOLEIL_STATE_API uint32_t SdkGetInquiredDevices(bs::BTDEVHDL* Devices, uint32_t Capacity);
OZR_BLUESOLEIL_STATE_API bs::BTINT32 SdkGetRemoteDeviceAddress(bs::BTDEVHDL Device, uint8_t* Address);

OZR_BLUESOLEIL_STATE_API bs::BTBOOL Initialize();
OZR_BLUESOLEIL_STATE_API void Uninitialize();
OZR_BLUESOLEIL_STATE_API bs::BTBOOL IsBluetoothReady();
OZR_BLUESOLEIL_STATE_API bs::BTBOOL GetRemoteDeviceInfo(bs::DWORD Mask, bs::BLUETOOTH_DEVICE_INFO_EX* Device);
OZR_BLUESOLEIL_STATE_API bs::BTBOOL PairDevice(bs::BLUETOOTH_DEVICE_INFO* Device, bs::WORD PINLength,
                                               const uint8_t* PIN);
OZR_BLUESOLEIL_STATE_API bs::BTBOOL InquireDevices(uint8_t Length, bs::DWORD* Size, bs::BLUETOOTH_DEVICE_INFO* Devices);
OZR_BLUESOLEIL_STATE_API bs::BTBOOL CancelInquiry();
OZR_BLUESOLEIL_STATE_API bs::BTBOOL BrowseServices(bs::BLUETOOTH_DEVICE_INFO* Device, bs::DWORD* Size,
                                                   bs::GENERAL_SERVICE_INFO* Services);
OZR_BLUESOLEIL_STATE_API bs::BTBOOL SearchSPPExServices(bs::BLUETOOTH_DEVICE_INFO* Device, bs::DWORD* Size,
                                                        bs::SPPEX_SERVICE_INFO* Service);
OZR_BLUESOLEIL_STATE_API bs::BTBOOL ConnectSPPExService(bs::BLUETOOTH_DEVICE_INFO* Device,
                                                        bs::SPPEX_SERVICE_INFO* Service, bs::DWORD* Connection);
OZR_BLUESOLEIL_STATE_API bs::BTBOOL GetConnectInfo(bs::DWORD Connection, bs::DWORD* Role, bs::WORD* Mtu,
                                                   uint8_t* Address, bs::DWORD* Size, bs::SPP_CONNECT_INFO* Info);
OZR_BLUESOLEIL_STATE_API bs::BTBOOL DisconnectSPPExService(bs::DWORD Connection);
OZR_BLUESOLEIL_STATE_API bs::BTBOOL RegisterCallback(uint8_t Event, void* Callback);

}  // namespace ozr::standin::bluesoleil
