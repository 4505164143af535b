// The Toshiba stack's function table, its wrappers, and what the unit keeps
// beside them (the Toshiba PIN window, the limits of the waits for the
// stack's reports, the stack's threads).
//
// The adapter fills the table when it loads "TosBtAPI.dll" and empties it
// when it unloads; everything else calls the wrappers, which have the entry
// points' names and parameters and answer 0 without calling anything when
// the library lacks the entry point (BtMemFree then does nothing, BtMemSize
// answers 0).
//
// Threading: the wrappers may be called from any thread. Fill and Clear run
// on the API manager's thread while nothing else of the stack is under way.
#pragma once

#include <functional>

#include "ozrLibrary.h"
#include "ozrToshibaABI.h"

namespace ozr {

// The wrappers of the entry points the library calls.
tb::BT_BOOL BtOpenAPI(HWND Window, const char* ApplicationName, tb::BT_STATUS* Status);
tb::BT_BOOL BtCloseAPI(tb::BT_STATUS* Status);
tb::BT_BOOL BtNotifyEvent(uint32_t Mask, tb::BT_STATUS* Status, HWND Window, UINT Msg);
tb::BT_BOOL BtGetLocalInfo2(uint8_t* Info, tb::BT_STATUS* Status);
tb::BT_BOOL BtDiscoverRemoteDevice2(void** List, uint32_t Reserved, tb::BT_STATUS* Status, HWND Window, UINT Msg,
                                    LPARAM Param);
tb::BT_BOOL BtCancelDiscoverRemoteDevice(tb::BT_STATUS* Status);
tb::BT_BOOL BtGetRemoteDeviceList2(uint32_t Mask, const uint8_t* Param, uint32_t* Count, void** List,
                                   tb::BT_STATUS* Status);
tb::BT_BOOL BtGetRemoteName(const uint8_t* Address, uint8_t* Name, tb::BT_STATUS* Status);
tb::BT_BOOL BtConnectSDP(const uint8_t* Address, uint16_t* Handle, tb::BT_STATUS* Status, HWND Window, UINT Msg,
                         LPARAM Param);
tb::BT_BOOL BtDisconnectSDP(uint16_t Handle, tb::BT_STATUS* Status);
tb::BT_BOOL BtServiceSearchAttribute2(uint16_t Handle, uint32_t PatternSize, const void* Pattern,
                                      uint32_t AttributesSize, const void* Attributes, void** Result,
                                      tb::BT_STATUS* Status, HWND Window, UINT Msg, LPARAM Param);
tb::BT_BOOL BtMakeServiceSearchPattern2(const void* UUIDList, uint32_t* PatternSize, void** Pattern,
                                        tb::BT_STATUS* Status);
tb::BT_BOOL BtMakeAttributeIDList2(uint32_t Mask, uint32_t* ListSize, void** List, tb::BT_STATUS* Status);
tb::BT_BOOL BtAnalyzeServiceAttributeLists2(uint32_t Mask, const void* Result, void** Analysed,
                                            tb::BT_STATUS* Status);
tb::BT_BOOL BtFreePBTANALYZEDATTRLIST2(void** Analysed, tb::BT_STATUS* Status);
tb::BT_BOOL BtAnalyzeProtocolParameter2(const void* Entry, uint8_t* Result, tb::BT_STATUS* Status);
tb::BT_BOOL BtCreateCOMM(const char* Port, uint32_t Reserved1, uint32_t Reserved2, tb::BT_STATUS* Status);
tb::BT_BOOL BtDestroyCOMM(const char* Port, tb::BT_STATUS* Status);
tb::BT_BOOL BtConnectCOMM2(const char* Port, const uint8_t* Address, uint8_t Channel, uint32_t Mode,
                           uint16_t* Handle, uint32_t Security, tb::BT_STATUS* Status, HWND Window, UINT Msg,
                           LPARAM Param);
tb::BT_BOOL BtDisconnectCOMM(const char* Port, tb::BT_STATUS* Status);
tb::BT_BOOL BtNotifyCOMM(const char* Port, uint32_t Mode, const uint8_t* Address, uint16_t Handle,
                         tb::BT_STATUS* Status, HWND Window, UINT Msg, LPARAM Param);
tb::BT_BOOL BtConnect(const uint8_t* Address, uint32_t Mode, uint32_t Reserved, uint16_t* Handle, uint8_t* Params,
                      uint32_t Flags, tb::BT_STATUS* Status, HWND Window, UINT Msg, uintptr_t Zero1,
                      uintptr_t Zero2, uintptr_t Zero3, uintptr_t Zero4);
tb::BT_BOOL BtDisconnect(uint16_t Handle, tb::BT_STATUS* Status);
tb::BT_BOOL BtSetAutoReplyPinCode(const uint8_t* Address, const char* PIN, uint32_t Length, tb::BT_STATUS* Status);
tb::BT_BOOL BtClearAutoReplyPinCode(const uint8_t* Address, tb::BT_STATUS* Status);
tb::BT_BOOL BtDeleteLinkKey(const void* List, tb::BT_STATUS* Status);
tb::BT_BOOL BtSetIOCapabilityResponse(const uint8_t* Address, uint32_t Capability, uint32_t OOB,
                                      uint32_t Requirements, tb::BT_STATUS* Status);
tb::BT_BOOL BtClearIOCapabilityResponse(const uint8_t* Address, tb::BT_STATUS* Status);
// Missing: 0 bytes (so every reading of a block finds it empty).
uint32_t BtMemSize(const void* Block);
// Missing: nothing.
void BtMemFree(void* Block);

// Fills the table from Library (every one of the 128 names), or empties it.
void FillToshibaTable(const TozrLibrary& Library);
void ClearToshibaTable();
// How many of the table's entries are set. Any thread.
int ToshibaTableEntries();

// The Toshiba PIN window: set and cleared by the authenticator on its
// thread, read by the COM connect from any thread. NullWindow when none.
void SetToshibaPINWindow(HWND Window);
HWND ToshibaPINWindow();

// How long the library waits for the stack's report of a step it started:
// the SDP connection and the service search, each (default 30000 ms), and a
// pairing connection, which waits for the phone's user (default 120000 ms).
// A stack that stays silent longer ends the operation with
// OZR_ERROR_TIMEOUT. Tests shorten them; any thread.
void SetToshibaWaitLimits(int SearchMs, int PairMs);
int ToshibaSearchWaitLimit();
int ToshibaPairWaitLimit();

// Threads of the stack's code that may still call into the library after
// whoever started them went away (discovery workers). The adapter waits for
// them before it lets the library go.
bool StartToshibaThread(std::function<void()> Body);
void WaitToshibaThreads();
// A discovery worker's window while it waits for the stack's end report.
// Before it waits for the workers, the adapter's unload posts each such
// window the failure and the end, so a stack that never reports cannot hold
// the unload. Any thread.
void AddToshibaDiscoveryWindow(HWND Window);
void RemoveToshibaDiscoveryWindow(HWND Window);

}  // namespace ozr
