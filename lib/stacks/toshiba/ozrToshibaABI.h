// The binary interface of the Toshiba stack's library ("TosBtAPI.dll") as
// the library calls it.
//
// Two sides include this header: the Toshiba adapter, which loads the
// library by name and fetches every entry point listed in
// OZR_TOSHIBA_ENTRY_POINTS (128 of them), and the stand-in over the
// simulated world (standins/toshiba/), which exports each of them as an
// extern "C" function of exactly this signature. Only the entry points the
// library calls have their real parameters here; the others are fetched and
// kept, never called, and carry no parameters.
//
// Every function answers a BT_BOOL: non-zero success. Most take a pointer to
// a 32-bit status variable, which the stack fills and the library does not
// read. Addresses are six bytes, most significant first ("(00:1A:7D:DA:71:13)"
// is 00 1A 7D DA 71 13). Texts are UTF-8 bytes.
//
// Memory the stack hands out (lists, patterns, analysed records) comes from
// its own allocator: the receiver releases it with BtMemFree, and BtMemSize
// tells how many bytes a block holds, which bounds every reading of it.
//
// Layouts are the stack's own where they hold no pointers. Records that hold
// pointers (the analysed service record, the protocol list) take this
// platform's pointer size: on a 32-bit machine they have exactly the sizes
// and offsets the stack documents (a 111-byte analysed record), here each
// pointer widens the record and moves what follows it.
//
// What the stack reports, and how (every message is posted, from a thread of
// the stack, to the window the library handed in with the message number it
// chose):
//   - BtNotifyEvent(mask 0x40000000): the stack's state, lParam non-zero when
//     the local device is available;
//   - BtDiscoverRemoteDevice2: wParam BT_DISCOVERY_FAILED when the inquiry
//     failed, then BT_DISCOVERY_END; the out list is filled before the end;
//   - BtConnect: BT_CONNECT_FAILED or BT_CONNECT_SUCCEEDED, then BT_CONNECT_END;
//   - BtConnectSDP: BT_SDP_CONNECT_FAILED when it failed, then BT_SDP_CONNECT_END;
//   - BtServiceSearchAttribute2: BT_SDP_SEARCH_FAILED, then BT_SDP_SEARCH_END;
//     the out result list is filled before the end;
//   - BtConnectCOMM2: BT_COMM_REFUSED when the device refused, then BT_COMM_END;
//   - BtNotifyCOMM(mode 2): BT_COMM_LINK_LOST when the port's link ends.
// After BtCancelDiscoverRemoteDevice, BtDisconnectSDP, BtDisconnectCOMM or
// BtCloseAPI the stack writes nothing more into the out values of what they
// ended, and its end report (if it still comes) carries failure.
//
// Threading: every entry point may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozrWindows.h"  // HWND, UINT, LPARAM

namespace ozr::tb {

using HWND = ::ozr::HWND;
using UINT = ::ozr::UINT;
using BT_BOOL = int32_t;   // 0 failure
using BT_STATUS = int32_t; // the stack's status word; not read by the library

constexpr const char* TOSHIBA_LIBRARY_NAME = "TosBtAPI.dll";
constexpr const char* TOSHIBA_APPLICATION_NAME = "OZR_TOSHIBA_APP";

constexpr size_t BT_ADDRESS_SIZE = 6;

// Notification masks of BtNotifyEvent.
constexpr uint32_t BT_EVENT_STACK_STATE = 0x40000000;
constexpr uint32_t BT_EVENT_COMM_READY = 0x800000;

// Report codes (wParam of the stack's messages).
constexpr uintptr_t BT_DISCOVERY_FAILED = 0x600000;
constexpr uintptr_t BT_DISCOVERY_END = 0x6000FF;
constexpr uintptr_t BT_SDP_CONNECT_FAILED = 0x700000;
constexpr uintptr_t BT_SDP_CONNECT_END = 0x7000FF;
constexpr uintptr_t BT_SDP_SEARCH_FAILED = 0x700400;
constexpr uintptr_t BT_SDP_SEARCH_END = 0x7004FF;
constexpr uintptr_t BT_COMM_REFUSED = 0x800200;
constexpr uintptr_t BT_COMM_END = 0x8002FF;
constexpr uintptr_t BT_COMM_LINK_LOST = 0x800440;
constexpr uintptr_t BT_CONNECT_FAILED = 0x901000;
constexpr uintptr_t BT_CONNECT_SUCCEEDED = 0x901001;
constexpr uintptr_t BT_CONNECT_END = 0x9010FF;

// BtNotifyCOMM modes.
constexpr uint32_t BT_COMM_WATCH = 2;
constexpr uint32_t BT_COMM_UNWATCH = 0;

// BtConnectCOMM2 security flags.
constexpr uint32_t BT_COMM_AUTHENTICATE = 1;
constexpr uint32_t BT_COMM_ENCRYPT = 2;

// The local-information block of BtGetLocalInfo2 (its content is the stack's).
constexpr size_t BT_LOCAL_INFO_SIZE = 30;
// The device name buffer of BtGetRemoteName.
constexpr size_t BT_NAME_SIZE = 250;
// The parameter block of BtConnect.
constexpr size_t BT_CONNECT_PARAMS_SIZE = 30;

// One remote device of the stack's lists: 264 bytes, the address at offset 4.
struct BTDEVINFO {
  uint32_t Valid;                         // 0: which fields the stack filled
  uint8_t Address[BT_ADDRESS_SIZE];       // 4
  uint8_t Name[248];                      // 10: UTF-8, zero-terminated when shorter
  uint8_t Paired;                         // 258
  uint8_t Reserved[5];                    // 259
};
static_assert(sizeof(BTDEVINFO) == 264);
static_assert(offsetof(BTDEVINFO, Address) == 4);
constexpr size_t BT_DEVICE_ENTRY_SIZE = 264;
constexpr size_t BT_DEVICE_ADDRESS_OFFSET = 4;

// BtGetRemoteDeviceList2 answers the count apart and a block of Count
// BTDEVINFO entries from its start. BtDiscoverRemoteDevice2 answers a block
// that starts with a 32-bit count, the entries following (entry i's address
// at 8 + 264 * i).
constexpr uint32_t BT_LIST_PAIRED = 8;  // BtGetRemoteDeviceList2's mask: devices with a bond
constexpr size_t BT_DISCOVERY_ENTRIES_OFFSET = 4;

// The one-entry UUID list given to BtMakeServiceSearchPattern2: a 32-bit
// count, then per entry a 16-bit size in bits and the 16 UUID bytes.
#pragma pack(push, 1)
struct BTUUIDINFO {
  uint16_t SizeInBits;  // 16, 32 or 128
  uint8_t UUID[16];     // big-endian, as sent on the air
};
struct BTUUIDLIST1 {
  uint32_t Count;
  BTUUIDINFO Entries[1];
};
#pragma pack(pop)
static_assert(sizeof(BTUUIDINFO) == 18);
static_assert(sizeof(BTUUIDLIST1) == 22);

// The attribute mask of the service search and its analysis.
constexpr uint32_t BT_ATTRIBUTE_MASK = 0x6013;

// The analysed list (BtAnalyzeServiceAttributeLists2): a 32-bit record count,
// then the packed records. Fields read by the library:
#pragma pack(push, 1)
struct BTANALYZEDATTR2 {
  uint32_t Size;                 // 0: the stack's own
  uint8_t Flags0;                // 4: 0x01 handle, 0x02 class ID list, 0x10 protocol lists
  uint8_t Flags1;                // 5: 0x20 name, 0x40 description
  uint8_t Flags2;                // 6: 0x01 the additional protocol lists hold the channel
  uint8_t Reserved7;             // 7
  uint32_t Handle;               // 8
  const uint8_t* ClassIDList;    // 12: 32-bit count, then BTUUIDINFO entries
  uint8_t Reserved16[22];        // 16 (32-bit)
  const uint8_t* ProtocolLists;  // 38 (32-bit): 32-bit count, then that many pointers to protocol entries
  uint8_t Reserved42[45];        // 42 (32-bit)
  uint32_t NameLength;           // 87 (32-bit)
  const uint8_t* Name;           // 91 (32-bit)
  uint32_t DescriptionLength;    // 95 (32-bit)
  const uint8_t* Description;    // 99 (32-bit)
  uint8_t Reserved103[8];        // 103 (32-bit)
};
#pragma pack(pop)
constexpr size_t BT_POINTER_GROWTH = sizeof(void*) - 4;
static_assert(sizeof(BTANALYZEDATTR2) == 111 + 4 * BT_POINTER_GROWTH);
static_assert(offsetof(BTANALYZEDATTR2, ClassIDList) == 12);
static_assert(offsetof(BTANALYZEDATTR2, ProtocolLists) == 38 + BT_POINTER_GROWTH);
static_assert(offsetof(BTANALYZEDATTR2, NameLength) == 87 + 2 * BT_POINTER_GROWTH);
static_assert(offsetof(BTANALYZEDATTR2, Name) == 91 + 2 * BT_POINTER_GROWTH);
static_assert(offsetof(BTANALYZEDATTR2, DescriptionLength) == 95 + 3 * BT_POINTER_GROWTH);
static_assert(offsetof(BTANALYZEDATTR2, Description) == 99 + 3 * BT_POINTER_GROWTH);

constexpr uint8_t BT_HAS_HANDLE = 0x01;       // Flags0
constexpr uint8_t BT_HAS_CLASSES = 0x02;      // Flags0
constexpr uint8_t BT_HAS_PROTOCOLS = 0x10;    // Flags0
constexpr uint8_t BT_HAS_NAME = 0x20;         // Flags1
constexpr uint8_t BT_HAS_DESCRIPTION = 0x40;  // Flags1
constexpr uint8_t BT_MORE_PROTOCOLS = 0x01;   // Flags2

// A protocol entry (what a protocol list's pointers point to): a 16-bit
// protocol UUID, a parameter count and up to two parameters. The stack's
// own; the library hands it to BtAnalyzeProtocolParameter2 only.
#pragma pack(push, 1)
struct BTPROTOCOLENTRY {
  uint16_t Protocol;   // 0x0100 L2CAP, 0x0003 RFCOMM, 0x0008 OBEX
  uint8_t Count;
  uint16_t Parameters[2];
};
#pragma pack(pop)

// The result block of BtAnalyzeProtocolParameter2: 19 bytes, the size at 0.
#pragma pack(push, 1)
struct BTPROTOCOLPARAM2 {
  uint32_t Size;         // 0: 19, set by the caller
  uint8_t Flags;         // 4: 0x08 an RFCOMM channel is given
  uint8_t Reserved5[9];  // 5
  uint8_t Channel;       // 14
  uint8_t Reserved15[4]; // 15
};
#pragma pack(pop)
static_assert(sizeof(BTPROTOCOLPARAM2) == 19);
static_assert(offsetof(BTPROTOCOLPARAM2, Channel) == 14);
constexpr uint8_t BT_PROTOCOL_HAS_CHANNEL = 0x08;

// BtDeleteLinkKey's list of one device: a 32-bit count of 1 and the address.
#pragma pack(push, 1)
struct BTLINKKEYLIST1 {
  uint32_t Count;
  uint8_t Address[BT_ADDRESS_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(BTLINKKEYLIST1) == 10);

// Every entry point of the library, in the adapter's table order:
// X(Name, USED or UNUSED, (Parameters)). Each answers a BT_BOOL except BtMemAlloc,
// BtMemReAlloc (a block), BtMemSize (a byte count) and BtMemFree (nothing),
// which OZR_TOSHIBA_MEMORY_POINTS lists apart.
#define OZR_TOSHIBA_ENTRY_POINTS(X)                                                                              \
  X(BtOpenAPI, USED, (HWND Window, const char* ApplicationName, BT_STATUS* Status))                                   \
  X(BtCloseAPI, USED, (BT_STATUS * Status))                                                                            \
  X(BtExecBtMng, UNUSED, ())                                                                             \
  X(BtNotifyEvent, USED, (uint32_t Mask, BT_STATUS* Status, HWND Window, UINT Msg))                                    \
  X(BtGetLocalInfo, UNUSED, ())                                                                          \
  X(BtGetLocalInfo2, USED, (uint8_t * Info, BT_STATUS* Status))                                                        \
  X(BtSetLocalDeviceName, UNUSED, ())                                                                    \
  X(BtGetLocalDeviceName, UNUSED, ())                                                                    \
  X(BtSetClassOfDevice, UNUSED, ())                                                                      \
  X(BtGetClassOfDevice, UNUSED, ())                                                                      \
  X(BtGetDiscoverabilityMode, UNUSED, ())                                                                \
  X(BtGetConnectabilityMode, UNUSED, ())                                                                 \
  X(BtGetPairingMode, UNUSED, ())                                                                        \
  X(BtGetSecurityMode, UNUSED, ())                                                                       \
  X(BtGetEncryptionMode, UNUSED, ())                                                                     \
  X(BtGetDevicePropertyParam, UNUSED, ())                                                                \
  X(BtGetActiveStackInfo, UNUSED, ())                                                                    \
  X(BtDiscoverRemoteDevice, UNUSED, ())                                                                  \
  X(BtDiscoverRemoteDevice2, USED,                                                                                     \
    (void** List, uint32_t Reserved, BT_STATUS* Status, HWND Window, UINT Msg, LPARAM Param))                    \
  X(BtCancelDiscoverRemoteDevice, USED, (BT_STATUS * Status))                                                          \
  X(BtDiscoverRemoteName, UNUSED, ())                                                                    \
  X(BtGetRemoteDeviceList, UNUSED, ())                                                                   \
  X(BtGetRemoteDeviceList2, USED,                                                                                      \
    (uint32_t Mask, const uint8_t* Param, uint32_t* Count, void** List, BT_STATUS* Status))                      \
  X(BtGetRemoteClassOfDevice, UNUSED, ())                                                                \
  X(BtGetRemoteName, USED, (const uint8_t* Address, uint8_t* Name, BT_STATUS* Status))                                 \
  X(BtRemoveRemoteDevice, UNUSED, ())                                                                    \
  X(BtAddRemoteDevice, UNUSED, ())                                                                       \
  X(BtConnectSDP, USED, (const uint8_t* Address, uint16_t* Handle, BT_STATUS* Status, HWND Window, UINT Msg, LPARAM Param)) \
  X(BtDisconnectSDP, USED, (uint16_t Handle, BT_STATUS * Status))                                                      \
  X(BtServiceSearch, UNUSED, ())                                                                         \
  X(BtServiceSearch2, UNUSED, ())                                                                        \
  X(BtServiceAttribute, UNUSED, ())                                                                      \
  X(BtServiceAttribute2, UNUSED, ())                                                                     \
  X(BtServiceSearchAttribute, UNUSED, ())                                                                \
  X(BtServiceSearchAttribute2, USED,                                                                                   \
    (uint16_t Handle, uint32_t PatternSize, const void* Pattern, uint32_t AttributesSize, const void* Attributes, \
     void** Result, BT_STATUS* Status, HWND Window, UINT Msg, LPARAM Param))                                     \
  X(BtRefreshSDDB, UNUSED, ())                                                                           \
  X(BtRefreshSDDB2, UNUSED, ())                                                                          \
  X(BtCancelRefreshSDDB, UNUSED, ())                                                                     \
  X(BtAddUUIDs4RefreshSDDB, UNUSED, ())                                                                  \
  X(BtRemoveUUIDs4RefreshSDDB, UNUSED, ())                                                               \
  X(BtGetUUIDs4RefreshSDDB, UNUSED, ())                                                                  \
  X(BtGetUUIDs4RefreshSDDB2, UNUSED, ())                                                                 \
  X(BtServiceSearchSDDB, UNUSED, ())                                                                     \
  X(BtServiceSearchSDDB2, UNUSED, ())                                                                    \
  X(BtServiceAttributeSDDB, UNUSED, ())                                                                  \
  X(BtServiceAttributeSDDB2, UNUSED, ())                                                                 \
  X(BtServiceSearchAttributeSDDB, UNUSED, ())                                                            \
  X(BtServiceSearchAttributeSDDB2, UNUSED, ())                                                           \
  X(BtAddServiceRecord, UNUSED, ())                                                                      \
  X(BtRemoveServiceRecord, UNUSED, ())                                                                   \
  X(BtAddServiceAttribute, UNUSED, ())                                                                   \
  X(BtModifyServiceAttribute, UNUSED, ())                                                                \
  X(BtRemoveServiceAttribute, UNUSED, ())                                                                \
  X(BtAssignSCN, UNUSED, ())                                                                             \
  X(BtFreeSCN, UNUSED, ())                                                                               \
  X(BtAssignPSM, UNUSED, ())                                                                             \
  X(BtFreePSM, UNUSED, ())                                                                               \
  X(BtGetServiceRecordHandleList, UNUSED, ())                                                            \
  X(BtGetServiceRecordHandleList2, UNUSED, ())                                                           \
  X(BtMakeServiceSearchPattern, UNUSED, ())                                                              \
  X(BtMakeAttributeIDList, UNUSED, ())                                                                   \
  X(BtAnalyzeServiceAttributeLists, UNUSED, ())                                                          \
  X(BtAnalyzeProtocolParameter, UNUSED, ())                                                              \
  X(BtMakeServiceSearchPattern2, USED, (const void* UUIDList, uint32_t* PatternSize, void** Pattern, BT_STATUS* Status)) \
  X(BtMakeAttributeIDList2, USED, (uint32_t Mask, uint32_t * ListSize, void** List, BT_STATUS* Status))               \
  X(BtAnalyzeServiceAttributeLists2, USED, (uint32_t Mask, const void* Result, void** Analysed, BT_STATUS* Status))   \
  X(BtFreePBTANALYZEDATTRLIST2, USED, (void** Analysed, BT_STATUS * Status))                                          \
  X(BtAnalyzeProtocolParameter2, USED, (const void* Entry, uint8_t* Result, BT_STATUS* Status))                        \
  X(BtMakeBTUUIDINFO, UNUSED, ())                                                                        \
  X(BtCheckBTUUIDINFO, UNUSED, ())                                                                       \
  X(BtGetBTUUIDINFO16, UNUSED, ())                                                                       \
  X(BtGetBTUUIDINFO32, UNUSED, ())                                                                       \
  X(BtCreateCOMM, USED, (const char* Port, uint32_t Reserved1, uint32_t Reserved2, BT_STATUS* Status))                 \
  X(BtDestroyCOMM, USED, (const char* Port, BT_STATUS* Status))                                                        \
  X(BtConnectCOMM, UNUSED, ())                                                                           \
  X(BtConnectCOMM2, USED,                                                                                              \
    (const char* Port, const uint8_t* Address, uint8_t Channel, uint32_t Mode, uint16_t* Handle,                 \
     uint32_t Security, BT_STATUS* Status, HWND Window, UINT Msg, LPARAM Param))                                 \
  X(BtDisconnectCOMM, USED, (const char* Port, BT_STATUS* Status))                                                     \
  X(BtNotifyCOMM, USED,                                                                                                \
    (const char* Port, uint32_t Mode, const uint8_t* Address, uint16_t Handle, BT_STATUS* Status, HWND Window,   \
     UINT Msg, LPARAM Param))                                                                                    \
  X(BtGetCOMMInfoList, UNUSED, ())                                                                       \
  X(BtGetCOMMInfoList2, UNUSED, ())                                                                      \
  X(BtGetCOMMCreatorName, UNUSED, ())                                                                    \
  X(BtGetCOMMCreatorName2, UNUSED, ())                                                                   \
  X(BtSetAutoConnectCOMMInfo, UNUSED, ())                                                                \
  X(BtSetAutoConnectCOMMState, UNUSED, ())                                                               \
  X(BtRoleDiscovery, UNUSED, ())                                                                         \
  X(BtSwitchRole, UNUSED, ())                                                                            \
  X(BtSetRoleState, UNUSED, ())                                                                          \
  X(BtGetRoleState, UNUSED, ())                                                                          \
  X(BtGetConnectionHandle, UNUSED, ())                                                                   \
  X(BtGetConnectedDeviceList, UNUSED, ())                                                                \
  X(BtGetConnectedDeviceList2, UNUSED, ())                                                               \
  X(BtGetCIDList, UNUSED, ())                                                                            \
  X(BtGetCIDList2, UNUSED, ())                                                                           \
  X(BtSetLinkSupervisionTimeout, UNUSED, ())                                                             \
  X(BtGetLinkSupervisionTimeout, UNUSED, ())                                                             \
  X(BtGetLinkQuality, UNUSED, ())                                                                        \
  X(BtGetRSSI, UNUSED, ())                                                                               \
  X(BtConnect, USED,                                                                                                   \
    (const uint8_t* Address, uint32_t Mode, uint32_t Reserved, uint16_t* Handle, uint8_t* Params, uint32_t Flags, \
     BT_STATUS* Status, HWND Window, UINT Msg, uintptr_t Zero1, uintptr_t Zero2, uintptr_t Zero3, uintptr_t Zero4)) \
  X(BtDisconnect, USED, (uint16_t Handle, BT_STATUS * Status))                                                         \
  X(BtListen, UNUSED, ())                                                                                \
  X(BtCancelListen, UNUSED, ())                                                                          \
  X(BtAccept, UNUSED, ())                                                                                \
  X(BtReject, UNUSED, ())                                                                                \
  X(BtNotify, UNUSED, ())                                                                                \
  X(BtCancelNotify, UNUSED, ())                                                                          \
  X(BtConfigRequest, UNUSED, ())                                                                         \
  X(BtConfigResponse, UNUSED, ())                                                                        \
  X(BtSendData, UNUSED, ())                                                                              \
  X(BtRecvData, UNUSED, ())                                                                              \
  X(BtSetAutoReplyPinCode, USED, (const uint8_t* Address, const char* PIN, uint32_t Length, BT_STATUS* Status))        \
  X(BtClearAutoReplyPinCode, USED, (const uint8_t* Address, BT_STATUS* Status))                                        \
  X(BtDeleteLinkKey, USED, (const void* List, BT_STATUS* Status))                                                      \
  X(BtSetLocalEIRData, UNUSED, ())                                                                       \
  X(BtGetLocalEIRData, UNUSED, ())                                                                       \
  X(BtGetRemoteEIRDataList, UNUSED, ())                                                                  \
  X(BtSetSimplePairingMode, UNUSED, ())                                                                  \
  X(BtGetSimplePairingMode, UNUSED, ())                                                                  \
  X(BtGetRemoteSimplePairingMode, UNUSED, ())                                                            \
  X(BtSetIOCapabilityResponse, USED,                                                                                   \
    (const uint8_t* Address, uint32_t Capability, uint32_t OOB, uint32_t Requirements, BT_STATUS* Status))        \
  X(BtClearIOCapabilityResponse, USED, (const uint8_t* Address, BT_STATUS* Status))                                    \
  X(BtGetIOCapabilityResponse, UNUSED, ())                                                               \
  X(BtGetLocalOOBData, UNUSED, ())                                                                       \
  X(BtSetOOBDataRequestReply, UNUSED, ())                                                                \
  X(BtClearOOBDataRequestReply, UNUSED, ())

// The allocator's entry points, the last four of the table.
#define OZR_TOSHIBA_MEMORY_POINTS(X)                       \
  X(BtMemAlloc, void*, (uint32_t Size))                    \
  X(BtMemReAlloc, void*, (void* Block, uint32_t Size))     \
  X(BtMemSize, uint32_t, (const void* Block))              \
  X(BtMemFree, void, (void* Block))

#define OZR_TB_PFN(Name, Kind, Params) using PFN_##Name = BT_BOOL(*) Params;
OZR_TOSHIBA_ENTRY_POINTS(OZR_TB_PFN)
#undef OZR_TB_PFN
#define OZR_TB_MEMORY_PFN(Name, Result, Params) using PFN_##Name = Result(*) Params;
OZR_TOSHIBA_MEMORY_POINTS(OZR_TB_MEMORY_PFN)
#undef OZR_TB_MEMORY_PFN

// The table's size, as the adapter fetches it.
#define OZR_TB_COUNT(...) +1
constexpr size_t TOSHIBA_ENTRY_POINT_COUNT = 0 OZR_TOSHIBA_ENTRY_POINTS(OZR_TB_COUNT) OZR_TOSHIBA_MEMORY_POINTS(OZR_TB_COUNT);
#undef OZR_TB_COUNT
static_assert(TOSHIBA_ENTRY_POINT_COUNT == 128);

}  // namespace ozr::tb
