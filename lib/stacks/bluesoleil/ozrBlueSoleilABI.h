// The binary interface of the BlueSoleil stack's two libraries as the
// library calls them: the older function library "btfunc.dll" (BT_ names)
// and the newer SDK "BsSdk.dll" (Btsdk_ names).
//
// Two sides include this header: the BlueSoleil adapter, which loads both
// libraries by name and fetches every entry point listed here, in this
// order, and the stand-in libraries over the simulated world
// (standins/bluesoleil/), which export the called ones as extern "C"
// functions of exactly these signatures. The entry points that are only
// fetched have no signature here.
//
// Results. Btsdk_ functions that answer a status answer 0 for success
// (BTSDK_OK); Btsdk_GetRemoteDeviceHandle, Btsdk_AddRemoteDevice and
// Btsdk_GetInquiredDevices answer a handle or a count (0: none).
// BT_InitializeLibrary and BT_IsBluetoothReady answer non-zero for yes; the
// other BT_ functions answer BT_SUCCESS (1) for success.
//
// Addresses. The older interface's records hold the six bytes at offset 4,
// least significant first ("(00:1A:7D:DA:71:13)" is 13 71 DA 7D 1A 00); the
// SDK takes and gives six-byte arrays in the same order.
//
// Layouts are the Windows ones where they hold no pointers (every record
// here but the SDK's callback record, which uses the platform's pointer
// size and alignment: its callback sits at offset sizeof(void*)). Texts are
// UTF-8 bytes, zero-terminated within their field when shorter.
//
// What the stack reports, and how:
//   - the callback registered for event BT_EVENT_PIN_REQUEST is called on a
//     thread of the stack when the stack needs a PIN for a device (an
//     incoming pairing, a service search or a connect to a phone that asks
//     one); it answers 1 with the PIN in its buffer, 0 to refuse;
//   - the callbacks registered for BT_EVENT_CONNECTION (3) and
//     BT_EVENT_CONNECTION_EX (7) are called on a thread of the stack with a
//     connection's events; status BT_STATUS_SPP_LOST (4) says that a serial
//     port profile connection (second argument: its handle) ended by itself;
//   - the SDK's inquiry-complete callback (event type 5, registered with
//     Btsdk_RegisterCallback4ThirdParty) is called on a thread of the stack
//     when an inquiry started by Btsdk_StartDeviceDiscovery has ended,
//     unless it was stopped first.
//
// Threading: every entry point may be called from any thread, and
// concurrently. Calls that wait for the simulated air (inquiry, pairing,
// service search, connect) block their caller only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ozr::bs {

constexpr const char* SDK_LIBRARY_NAME = "BsSdk.dll";
constexpr const char* FUNCTION_LIBRARY_NAME = "btfunc.dll";

// Where the stack's installer leaves its version (HKEY_LOCAL_MACHINE).
constexpr const char* VERSION_KEY = "SOFTWARE\\IVT Corporation\\BlueSoleil\\Install";
constexpr const char* VERSION_VALUE = "ProductVersion";

using BTINT32 = int32_t;    // an SDK status; BTSDK_OK is success
using BTDEVHDL = uint32_t;  // an SDK device handle; 0 is none
using BTBOOL = int32_t;     // the older interface's answers
using DWORD = uint32_t;
using WORD = uint16_t;

constexpr BTINT32 BTSDK_OK = 0;
// An entry point the adapter could not fetch answers this (as the stack's
// own "not initialised" status).
constexpr BTINT32 BTSDK_MISSING = 0x303;
// Btsdk_PairDevice's failures the library tells apart.
constexpr BTINT32 BTSDK_ER_AUTHENTICATION_FAILED = 0x405;
constexpr BTINT32 BTSDK_ER_PIN_CANCELLED = 0x406;
constexpr BTINT32 BTSDK_ER_PAIRING_REFUSED = 0x418;
// Other SDK failures the stand-in gives.
constexpr BTINT32 BTSDK_ER_NO_DEVICE = 0x302;
constexpr BTINT32 BTSDK_ER_BUSY = 0x30A;

constexpr BTBOOL BT_SUCCESS = 1;
// BT_PairDevice's failures the library tells apart.
constexpr BTBOOL BT_ERROR_ALREADY_PAIRED = 4;
constexpr BTBOOL BT_ERROR_PAIRING_FAILED = 5;
// Other failures of the older interface.
constexpr BTBOOL BT_ERROR_FAILED = 2;
constexpr BTBOOL BT_ERROR_NOT_READY = 3;
constexpr BTBOOL BT_ERROR_CANCELLED = 6;
constexpr BTBOOL BT_ERROR_BUFFER_TOO_SMALL = 7;

// Events of BT_RegisterCallback.
constexpr uint8_t BT_EVENT_PIN_REQUEST = 2;
constexpr uint8_t BT_EVENT_CONNECTION = 3;
constexpr uint8_t BT_EVENT_CONNECTION_EX = 7;
// Status bytes of a connection event.
constexpr uint8_t BT_STATUS_CONNECTED = 1;
constexpr uint8_t BT_STATUS_DISCONNECTED = 3;
constexpr uint8_t BT_STATUS_SPP_LOST = 4;

// BT_GetRemoteDeviceInfo's mask bits.
constexpr DWORD BT_MASK_NAME = 0x01;
constexpr DWORD BT_MASK_PAIRED = 0x80;

// BT_InquireDevices' mode: general inquiry, names and classes wanted.
constexpr uint8_t BT_INQUIRY_GENERAL = 3;

// The SDK's inquiry-complete event type (Btsdk_RegisterCallback4ThirdParty).
constexpr uint16_t BTSDK_INQUIRY_COMPLETE_IND = 5;

// A UUID in Windows' memory layout (Data1..3 little-endian on this machine).
struct BT_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(BT_GUID) == 16);

constexpr size_t BT_ADDRESS_SIZE = 6;
constexpr size_t BT_DEVICE_NAME_SIZE = 64;
constexpr size_t BT_SERVICE_NAME_SIZE = 128;

// The device record of the older interface, 84 bytes (dwSize = 84): the
// caller zero-fills it and sets dwSize and address; the stack fills the
// rest where a call says so (an inquiry fills every field).
struct BLUETOOTH_DEVICE_INFO {
  DWORD dwSize;                             // 0
  uint8_t address[BT_ADDRESS_SIZE];         // 4, least significant first
  uint8_t classOfDevice[3];                 // 10
  uint8_t szName[BT_DEVICE_NAME_SIZE];      // 13, UTF-8
  DWORD bPaired;                            // 80, 1 when a bond exists
};
static_assert(sizeof(BLUETOOTH_DEVICE_INFO) == 84);
static_assert(offsetof(BLUETOOTH_DEVICE_INFO, address) == 4);
static_assert(offsetof(BLUETOOTH_DEVICE_INFO, szName) == 13);
static_assert(offsetof(BLUETOOTH_DEVICE_INFO, bPaired) == 80);

// Its long form, 132 bytes (dwSize = 132), for BT_GetRemoteDeviceInfo.
struct BLUETOOTH_DEVICE_INFO_EX {
  DWORD dwSize;                             // 0
  uint8_t address[BT_ADDRESS_SIZE];         // 4
  uint8_t classOfDevice[3];                 // 10
  uint8_t szName[BT_DEVICE_NAME_SIZE];      // 13
  DWORD bPaired;                            // 80
  uint8_t reserved[48];                     // 84: link details the library does not read
};
static_assert(sizeof(BLUETOOTH_DEVICE_INFO_EX) == 132);
static_assert(offsetof(BLUETOOTH_DEVICE_INFO_EX, szName) == 13);
static_assert(offsetof(BLUETOOTH_DEVICE_INFO_EX, bPaired) == 80);

// A serial port profile service, 156 bytes (dwSize = 156): the caller sets
// dwSize and serviceClassUuid (and channel for a connect); a search fills
// the rest, a connect fills comIndex.
struct SPPEX_SERVICE_INFO {
  DWORD dwSize;                                 // 0
  DWORD dwSDAPRecordHanlde;                     // 4, the record handle
  BT_GUID serviceClassUuid;                     // 8
  uint8_t szServiceName[BT_SERVICE_NAME_SIZE];  // 24, UTF-8
  uint8_t ucServiceChannel;                     // 152
  uint8_t ucComIndex;                           // 153, the COM port's number
};
static_assert(sizeof(SPPEX_SERVICE_INFO) == 156);
static_assert(offsetof(SPPEX_SERVICE_INFO, serviceClassUuid) == 8);
static_assert(offsetof(SPPEX_SERVICE_INFO, szServiceName) == 24);
static_assert(offsetof(SPPEX_SERVICE_INFO, ucServiceChannel) == 152);
static_assert(offsetof(SPPEX_SERVICE_INFO, ucComIndex) == 153);

// One entry of BT_BrowseServices' buffer, 140 bytes (dwSize = 140).
struct GENERAL_SERVICE_INFO {
  DWORD dwSize;                                 // 0
  DWORD dwServiceHandle;                        // 4
  WORD wServiceClassUuid16;                     // 8
  uint8_t szServiceName[BT_SERVICE_NAME_SIZE];  // 10, UTF-8
};
static_assert(sizeof(GENERAL_SERVICE_INFO) == 140);
static_assert(offsetof(GENERAL_SERVICE_INFO, szServiceName) == 10);

// BT_GetConnectInfo's record, 8 bytes (dwSize = 8).
struct SPP_CONNECT_INFO {
  DWORD dwSize;        // 0
  uint8_t ucComPort;   // 4, the COM port's number; 0 when the stack names none here
  uint8_t reserved[3];
};
static_assert(sizeof(SPP_CONNECT_INFO) == 8);
static_assert(offsetof(SPP_CONNECT_INFO, ucComPort) == 4);

// The buffer sizes the library hands in.
constexpr DWORD BT_BROWSE_BUFFER_SIZE = 14000;  // 100 browse entries
constexpr DWORD BT_INQUIRY_BUFFER_SIZE = 8400;  // 100 device records

// PIN requests: the stack hands in a buffer of BT_PIN_BUFFER_SIZE bytes,
// room for the longest Bluetooth PIN (16 bytes) and a terminating zero.
constexpr size_t BT_MAX_PIN_LENGTH = 16;
constexpr size_t BT_PIN_BUFFER_SIZE = BT_MAX_PIN_LENGTH + 1;
// Answers 1 with the PIN's bytes, a zero after them, and its length in
// *PINLength; 0 refuses. Address: the asking device, least significant first.
using BT_PIN_CALLBACK = BTBOOL (*)(const uint8_t* Address, uint8_t* PINLength, uint8_t* PIN);
// A connection's event: First is the stack's own, Second the connection's handle.
using BT_CONNECTION_CALLBACK = void (*)(void* First, DWORD Second, uint8_t Status);

// The SDK's inquiry-complete callback, and the record that registers it.
using BTSDK_INQUIRY_CALLBACK = void (*)();
struct BtSdkCallbackStru {
  uint16_t type;                 // 0: BTSDK_INQUIRY_COMPLETE_IND
  BTSDK_INQUIRY_CALLBACK func;   // sizeof(void*): nullptr unregisters
};
static_assert(offsetof(BtSdkCallbackStru, func) == sizeof(void*));

// Every entry point of the SDK, in the adapter's table order.
#define OZR_BTSDK_ENTRY_NAMES(X)                                                                                   \
  X(Btsdk_Init) X(Btsdk_Done) X(Btsdk_IsSDKInitialized) X(Btsdk_IsServerConnected)                                 \
  X(Btsdk_RegisterGetStatusInfoCB4ThirdParty) X(Btsdk_RegisterCallback4ThirdParty) X(Btsdk_RegisterCallbackEx)     \
  X(Btsdk_SetStatusInfoFlag) X(Btsdk_MallocMemory) X(Btsdk_FreeMemory) X(Btsdk_StartBluetooth)                     \
  X(Btsdk_StopBluetooth) X(Btsdk_IsBluetoothReady) X(Btsdk_IsBluetoothHardwareExisted)                             \
  X(Btsdk_SetDiscoveryMode) X(Btsdk_GetDiscoveryMode) X(Btsdk_GetLocalDeviceAddress) X(Btsdk_SetLocalName)         \
  X(Btsdk_GetLocalName) X(Btsdk_SetLocalDeviceClass) X(Btsdk_GetLocalDeviceClass) X(Btsdk_GetLocalLMPInfo)         \
  X(Btsdk_SetFixedPinCode) X(Btsdk_GetFixedPinCode) X(Btsdk_VendorCommand) X(Btsdk_EnumAVDriver)                   \
  X(Btsdk_DeEnumAVDriver)                                                                                          \
  X(Btsdk_StartDeviceDiscovery) X(Btsdk_StopDeviceDiscovery) X(Btsdk_UpdateRemoteDeviceName)                       \
  X(Btsdk_CancelUpdateRemoteDeviceName) X(Btsdk_IsDevicePaired) X(Btsdk_PairDevice) X(Btsdk_UnPairDevice)          \
  X(Btsdk_PinCodeReply) X(Btsdk_AuthorizationResponse) X(Btsdk_IsDeviceConnected) X(Btsdk_GetRemoteDeviceRole)     \
  X(Btsdk_GetRemoteLMPInfo) X(Btsdk_GetRemoteRSSI) X(Btsdk_GetRemoteLinkQuality) X(Btsdk_GetSupervisionTimeout)    \
  X(Btsdk_SetSupervisionTimeout) X(Btsdk_ChangeConnectionPacketType) X(Btsdk_GetRemoteDeviceHandle)                \
  X(Btsdk_AddRemoteDevice) X(Btsdk_DeleteRemoteDeviceByHandle) X(Btsdk_DeleteUnpairedDevicesByClass)               \
  X(Btsdk_GetStoredDevicesByClass) X(Btsdk_GetInquiredDevices) X(Btsdk_GetPairedDevices)                           \
  X(Btsdk_StartEnumRemoteDevice) X(Btsdk_EnumRemoteDevice) X(Btsdk_EndEnumRemoteDevice)                            \
  X(Btsdk_GetRemoteDeviceAddress) X(Btsdk_GetRemoteDeviceName) X(Btsdk_GetRemoteDeviceClass)                       \
  X(Btsdk_GetRemoteDeviceProperty) X(Btsdk_RemoteDeviceFlowStatistic)                                              \
  X(Btsdk_BrowseRemoteServicesEx) X(Btsdk_BrowseRemoteServices) X(Btsdk_RefreshRemoteServiceAttributes)            \
  X(Btsdk_GetRemoteServicesEx) X(Btsdk_GetRemoteServices) X(Btsdk_GetRemoteServiceAttributes)                      \
  X(Btsdk_StartEnumRemoteService) X(Btsdk_EnumRemoteService) X(Btsdk_EndEnumRemoteService)                         \
  X(Btsdk_SetRemoteServiceParam) X(Btsdk_GetRemoteServiceParam) X(Btsdk_Connect) X(Btsdk_ConnectEx)                \
  X(Btsdk_GetConnectionProperty) X(Btsdk_StartEnumConnection) X(Btsdk_EnumConnection) X(Btsdk_EndEnumConnection)   \
  X(Btsdk_Disconnect) X(Btsdk_VDIInstallDev) X(Btsdk_VDIDelModem)                                                  \
  X(Btsdk_InitCommObj) X(Btsdk_DeinitCommObj) X(Btsdk_GetClientPort) X(Btsdk_GetAvailableExtSPPCOMPort)            \
  X(Btsdk_SearchAppExtSPPService) X(Btsdk_ConnectAppExtSPPService) X(Btsdk_CommNumToSerialNum)                     \
  X(Btsdk_PlugOutVComm) X(Btsdk_PlugInVComm) X(Btsdk_GetASerialNum) X(Btsdk_RegisterHFPService)                    \
  X(Btsdk_UnregisterHFPService) X(Btsdk_HFP_ExtendCmd)

// Every entry point of the function library, in the adapter's table order.
#define OZR_BT_ENTRY_NAMES(X)                                                                                      \
  X(BT_InitializeLibrary) X(BT_UninitializeLibrary) X(BT_IsBlueSoleilStarted) X(BT_IsBluetoothReady)               \
  X(BT_StartBluetooth) X(BT_StopBluetooth) X(BT_GetLocalDeviceInfo) X(BT_SetLocalDeviceInfo)                       \
  X(BT_GetRemoteDeviceInfo) X(BT_SetRemoteDeviceInfo) X(BT_PairDevice) X(BT_UnpairDevice) X(BT_ConnectService)     \
  X(BT_DisconnectService) X(BT_InquireDevices) X(BT_CancelInquiry) X(BT_BrowseServices) X(BT_GetConnectInfo)       \
  X(BT_StartSPPExService) X(BT_StopSPPExService) X(BT_SearchSPPExServices) X(BT_ConnectSPPExService)               \
  X(BT_DisconnectSPPExService) X(BT_RegisterCallback) X(BT_UnregisterCallback) X(BT_GetVersion)                    \
  X(BT_GetBtSpecVersion) X(BT_EnumConnections)

// The called entry points: X(Name, Result, (Parameters)).
#define OZR_BLUESOLEIL_CALLED(X)                                                                                   \
  X(Btsdk_Init, BTINT32, ())                                                                                       \
  X(Btsdk_Done, BTINT32, ())                                                                                       \
  X(Btsdk_RegisterCallback4ThirdParty, BTINT32, (BtSdkCallbackStru * Callback))                                    \
  X(Btsdk_SetFixedPinCode, BTINT32, (const uint8_t* PIN, uint16_t Length))                                         \
  X(Btsdk_StartDeviceDiscovery, BTINT32, (uint32_t DeviceClass, uint16_t MaxCount, uint16_t Duration))             \
  X(Btsdk_StopDeviceDiscovery, BTINT32, ())                                                                        \
  X(Btsdk_UpdateRemoteDeviceName, BTINT32, (BTDEVHDL Device, uint8_t * Name, uint16_t * Length))                   \
  X(Btsdk_IsDevicePaired, BTINT32, (BTDEVHDL Device, uint8_t * Paired))                                            \
  X(Btsdk_PairDevice, BTINT32, (BTDEVHDL Device))                                                                  \
  X(Btsdk_GetRemoteDeviceHandle, BTDEVHDL, (const uint8_t* Address))                                               \
  X(Btsdk_AddRemoteDevice, BTDEVHDL, (const uint8_t* Address))                                                     \
  X(Btsdk_GetInquiredDevices, uint32_t, (BTDEVHDL * Devices, uint32_t Capacity))                                   \
  X(Btsdk_GetRemoteDeviceAddress, BTINT32, (BTDEVHDL Device, uint8_t * Address))                                   \
  X(Btsdk_GetRemoteDeviceName, BTINT32, (BTDEVHDL Device, uint8_t * Name, uint16_t * Length))                      \
  X(BT_InitializeLibrary, BTBOOL, ())                                                                              \
  X(BT_UninitializeLibrary, void, ())                                                                              \
  X(BT_IsBluetoothReady, BTBOOL, (DWORD Reserved))                                                                 \
  X(BT_StartBluetooth, BTBOOL, ())                                                                                 \
  X(BT_GetRemoteDeviceInfo, BTBOOL, (DWORD Mask, BLUETOOTH_DEVICE_INFO_EX * Device))                               \
  X(BT_PairDevice, BTBOOL,                                                                                         \
    (BLUETOOTH_DEVICE_INFO * Device, WORD PINLength, const uint8_t* PIN, BTBOOL Reserved1, BTBOOL Reserved2))      \
  X(BT_InquireDevices, BTBOOL, (uint8_t Mode, uint8_t Length, DWORD * Size, BLUETOOTH_DEVICE_INFO * Devices))      \
  X(BT_CancelInquiry, BTBOOL, ())                                                                                  \
  X(BT_BrowseServices, BTBOOL,                                                                                     \
    (BLUETOOTH_DEVICE_INFO * Device, BTBOOL Refresh, DWORD * Size, GENERAL_SERVICE_INFO * Services))               \
  X(BT_GetConnectInfo, BTBOOL,                                                                                     \
    (DWORD Connection, DWORD * Role, WORD * Mtu, uint8_t * Address, DWORD * Size, SPP_CONNECT_INFO * Info))        \
  X(BT_SearchSPPExServices, BTBOOL, (BLUETOOTH_DEVICE_INFO * Device, DWORD * Size, SPPEX_SERVICE_INFO * Service)) \
  X(BT_ConnectSPPExService, BTBOOL,                                                                                \
    (BLUETOOTH_DEVICE_INFO * Device, SPPEX_SERVICE_INFO * Service, DWORD * Connection))                            \
  X(BT_DisconnectSPPExService, BTBOOL, (DWORD Connection))                                                         \
  X(BT_RegisterCallback, BTBOOL, (uint8_t Event, void* Callback))                                                  \
  X(BT_UnregisterCallback, BTBOOL, (uint8_t Event))

// Function types FN_<Name> of the called entry points, for the adapter's
// wrappers and for a stand-in's compile-time check of its own signatures:
//   static_assert(std::is_same_v<decltype(::BT_PairDevice), ozr::bs::FN_BT_PairDevice>);
#define OZR_BS_FN(Name, Result, Params) using FN_##Name = Result Params;
OZR_BLUESOLEIL_CALLED(OZR_BS_FN)
#undef OZR_BS_FN

}  // namespace ozr::bs
