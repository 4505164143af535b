// The Toshiba library's binary interface pinned to its numbers, written out
// here rather than taken from ozrToshibaABI.h: the header and the stand-in
// are the same hands' reading, so a misreading shared by both would pass
// every other test. Checked twice: the header's declarations, and the bytes
// the stand-in reads and writes at those offsets.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ozrLibrary.h"
#include "ozrTestLoop.h"
#include "ozrTestWorld.h"
#include "ozrToshiba.h"
#include "ozrToshibaABI.h"
#include "ozrToshibaAPI.h"
#include "ozrTypes.h"
#include "ozrWindows.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// ---- Declarations --------------------------------------------------------------------------

static_assert(WM_OZR_TOSHIBA_DISCOVERY == 1032);
static_assert(WM_OZR_TOSHIBA_EVENT == 1041 && WM_OZR_TOSHIBA_CONNECT == 1042 && WM_OZR_TOSHIBA_COMM == 1043 &&
              WM_OZR_TOSHIBA_CHANNEL == 1044);
static_assert(baToshiba == 2);  // WM_OZR_STACK_CHANGED's wParam 3 is baToshiba + 1

static_assert(tb::BT_EVENT_STACK_STATE == 0x40000000 && tb::BT_EVENT_COMM_READY == 0x800000);
static_assert(tb::BT_DISCOVERY_FAILED == 0x600000 && tb::BT_DISCOVERY_END == 0x6000FF);
static_assert(tb::BT_SDP_CONNECT_FAILED == 0x700000 && tb::BT_SDP_CONNECT_END == 0x7000FF);
static_assert(tb::BT_SDP_SEARCH_FAILED == 0x700400 && tb::BT_SDP_SEARCH_END == 0x7004FF);
static_assert(tb::BT_COMM_REFUSED == 0x800200 && tb::BT_COMM_END == 0x8002FF && tb::BT_COMM_LINK_LOST == 0x800440);
static_assert(tb::BT_CONNECT_FAILED == 0x901000 && tb::BT_CONNECT_SUCCEEDED == 0x901001 &&
              tb::BT_CONNECT_END == 0x9010FF);
static_assert(tb::BT_COMM_WATCH == 2 && tb::BT_COMM_UNWATCH == 0);
static_assert(tb::BT_COMM_AUTHENTICATE == 1 && tb::BT_COMM_ENCRYPT == 2);
static_assert(tb::BT_LOCAL_INFO_SIZE == 30 && tb::BT_NAME_SIZE == 250 && tb::BT_CONNECT_PARAMS_SIZE == 30);
static_assert(tb::BT_ADDRESS_SIZE == 6);
static_assert(sizeof(tb::BTDEVINFO) == 264 && offsetof(tb::BTDEVINFO, Address) == 4);
static_assert(tb::BT_LIST_PAIRED == 8 && tb::BT_DISCOVERY_ENTRIES_OFFSET == 4);
static_assert(sizeof(tb::BTUUIDINFO) == 18 && sizeof(tb::BTUUIDLIST1) == 22 &&
              offsetof(tb::BTUUIDLIST1, Entries) == 4);
static_assert(tb::BT_ATTRIBUTE_MASK == 0x6013);
static_assert(sizeof(tb::BTPROTOCOLPARAM2) == 19 && offsetof(tb::BTPROTOCOLPARAM2, Flags) == 4 &&
              offsetof(tb::BTPROTOCOLPARAM2, Channel) == 14 && tb::BT_PROTOCOL_HAS_CHANNEL == 0x08);
static_assert(sizeof(tb::BTLINKKEYLIST1) == 10 && offsetof(tb::BTLINKKEYLIST1, Address) == 4);
// The analysed record: the fields before its first pointer sit where the
// 32-bit layout puts them. From there on this port widens each pointer to the
// platform's size (a 111-byte record on a 32-bit machine); both sides use the
// header, so only the pointer-free prefix is pinned here.
static_assert(offsetof(tb::BTANALYZEDATTR2, Flags0) == 4 && offsetof(tb::BTANALYZEDATTR2, Flags1) == 5 &&
              offsetof(tb::BTANALYZEDATTR2, Flags2) == 6 && offsetof(tb::BTANALYZEDATTR2, Handle) == 8 &&
              offsetof(tb::BTANALYZEDATTR2, ClassIDList) == 12);
static_assert(sizeof(void*) != 4 || (sizeof(tb::BTANALYZEDATTR2) == 111 &&
                                     offsetof(tb::BTANALYZEDATTR2, ProtocolLists) == 38 &&
                                     offsetof(tb::BTANALYZEDATTR2, NameLength) == 87 &&
                                     offsetof(tb::BTANALYZEDATTR2, Name) == 91 &&
                                     offsetof(tb::BTANALYZEDATTR2, DescriptionLength) == 95 &&
                                     offsetof(tb::BTANALYZEDATTR2, Description) == 99));
static_assert(tb::BT_HAS_HANDLE == 0x01 && tb::BT_HAS_CLASSES == 0x02 && tb::BT_HAS_PROTOCOLS == 0x10 &&
              tb::BT_HAS_NAME == 0x20 && tb::BT_HAS_DESCRIPTION == 0x40 && tb::BT_MORE_PROTOCOLS == 0x01);

TEST(ToshibaABIDeclarations, TheTableOf128InOrder) {
  const std::vector<std::string> Expected = {
      "BtOpenAPI", "BtCloseAPI", "BtExecBtMng", "BtNotifyEvent", "BtGetLocalInfo", "BtGetLocalInfo2",
      "BtSetLocalDeviceName", "BtGetLocalDeviceName", "BtSetClassOfDevice", "BtGetClassOfDevice",
      "BtGetDiscoverabilityMode", "BtGetConnectabilityMode", "BtGetPairingMode", "BtGetSecurityMode",
      "BtGetEncryptionMode", "BtGetDevicePropertyParam", "BtGetActiveStackInfo", "BtDiscoverRemoteDevice",
      "BtDiscoverRemoteDevice2", "BtCancelDiscoverRemoteDevice", "BtDiscoverRemoteName", "BtGetRemoteDeviceList",
      "BtGetRemoteDeviceList2", "BtGetRemoteClassOfDevice", "BtGetRemoteName", "BtRemoveRemoteDevice",
      "BtAddRemoteDevice", "BtConnectSDP", "BtDisconnectSDP", "BtServiceSearch", "BtServiceSearch2",
      "BtServiceAttribute", "BtServiceAttribute2", "BtServiceSearchAttribute", "BtServiceSearchAttribute2",
      "BtRefreshSDDB", "BtRefreshSDDB2", "BtCancelRefreshSDDB", "BtAddUUIDs4RefreshSDDB",
      "BtRemoveUUIDs4RefreshSDDB", "BtGetUUIDs4RefreshSDDB", "BtGetUUIDs4RefreshSDDB2", "BtServiceSearchSDDB",
      "BtServiceSearchSDDB2", "BtServiceAttributeSDDB", "BtServiceAttributeSDDB2", "BtServiceSearchAttributeSDDB",
      "BtServiceSearchAttributeSDDB2", "BtAddServiceRecord", "BtRemoveServiceRecord", "BtAddServiceAttribute",
      "BtModifyServiceAttribute", "BtRemoveServiceAttribute", "BtAssignSCN", "BtFreeSCN", "BtAssignPSM",
      "BtFreePSM", "BtGetServiceRecordHandleList", "BtGetServiceRecordHandleList2", "BtMakeServiceSearchPattern",
      "BtMakeAttributeIDList", "BtAnalyzeServiceAttributeLists", "BtAnalyzeProtocolParameter",
      "BtMakeServiceSearchPattern2", "BtMakeAttributeIDList2", "BtAnalyzeServiceAttributeLists2",
      "BtFreePBTANALYZEDATTRLIST2", "BtAnalyzeProtocolParameter2", "BtMakeBTUUIDINFO", "BtCheckBTUUIDINFO",
      "BtGetBTUUIDINFO16", "BtGetBTUUIDINFO32", "BtCreateCOMM", "BtDestroyCOMM", "BtConnectCOMM", "BtConnectCOMM2",
      "BtDisconnectCOMM", "BtNotifyCOMM", "BtGetCOMMInfoList", "BtGetCOMMInfoList2", "BtGetCOMMCreatorName",
      "BtGetCOMMCreatorName2", "BtSetAutoConnectCOMMInfo", "BtSetAutoConnectCOMMState", "BtRoleDiscovery",
      "BtSwitchRole", "BtSetRoleState", "BtGetRoleState", "BtGetConnectionHandle", "BtGetConnectedDeviceList",
      "BtGetConnectedDeviceList2", "BtGetCIDList", "BtGetCIDList2", "BtSetLinkSupervisionTimeout",
      "BtGetLinkSupervisionTimeout", "BtGetLinkQuality", "BtGetRSSI", "BtConnect", "BtDisconnect", "BtListen",
      "BtCancelListen", "BtAccept", "BtReject", "BtNotify", "BtCancelNotify", "BtConfigRequest",
      "BtConfigResponse", "BtSendData", "BtRecvData", "BtSetAutoReplyPinCode", "BtClearAutoReplyPinCode",
      "BtDeleteLinkKey", "BtSetLocalEIRData", "BtGetLocalEIRData", "BtGetRemoteEIRDataList",
      "BtSetSimplePairingMode", "BtGetSimplePairingMode", "BtGetRemoteSimplePairingMode",
      "BtSetIOCapabilityResponse", "BtClearIOCapabilityResponse", "BtGetIOCapabilityResponse", "BtGetLocalOOBData",
      "BtSetOOBDataRequestReply", "BtClearOOBDataRequestReply", "BtMemAlloc", "BtMemReAlloc", "BtMemSize",
      "BtMemFree"
  };
  std::vector<std::string> Table;
#define OZR_TB_NAME(Name, ...) Table.push_back(#Name);
  OZR_TOSHIBA_ENTRY_POINTS(OZR_TB_NAME)
  OZR_TOSHIBA_MEMORY_POINTS(OZR_TB_NAME)
#undef OZR_TB_NAME
  EXPECT_EQ(Table.size(), 128u);
  EXPECT_EQ(Table, Expected);
  EXPECT_STREQ(tb::TOSHIBA_LIBRARY_NAME, "TosBtAPI.dll");
  EXPECT_STREQ(tb::TOSHIBA_APPLICATION_NAME, "OZR_TOSHIBA_APP");
}

// ---- The stand-in's bytes -------------------------------------------------------------------

uint32_t Read32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }

const uint8_t kPocket[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};  // "(00:1A:7D:DA:71:13)", most significant first

// The stack's reports to the test's window: the wParams, in order.
std::vector<uintptr_t> gReports;
LRESULT TakeReports(HWND, UINT Msg, WPARAM WParam, LPARAM) {
  if (Msg >= WM_USER) gReports.push_back(WParam);
  return 0;
}
bool Reported(uintptr_t Code) {
  for (uintptr_t R : gReports)
    if (R == Code) return true;
  return false;
}

class ToshibaBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-toshiba-abi-" + std::to_string(getpid()));
    fs::create_directories(Dir / "phone");
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    LoadTestWorld(R"J({"radios": [{"stack": "toshiba", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [
        {"address": "(00:1A:7D:DA:71:13)", "name": "Pocket", "paired": true, "services": [
          {"uuid": "1106", "name": "Files", "channel": 10, "serve": {"folder": "phone"}}]}]})J",
                  Dir);
    Manager = CreateMessageWindow();
    ASSERT_TRUE(LoadToshiba(Manager));
    Window = CreateMessageWindow();
    SetWindowProc(Window, TakeReports);
    gReports.clear();
  }
  void TearDown() override {
    UnloadToshiba();
    DestroyWindow(Window);
    DestroyWindow(Manager);
    SetLibrarySearchPath("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  fs::path Dir;
  HWND Manager = NullWindow, Window = NullWindow;
  tb::BT_STATUS Status = 0;
};

TEST_F(ToshibaBytes, NameAndBondedList) {
  uint8_t Name[250];
  std::memset(Name, 0, sizeof Name);
  ASSERT_NE(BtGetRemoteName(kPocket, Name, &Status), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Name)), "Pocket");
  const uint8_t Zero[8] = {};
  uint32_t Count = 0;
  void* List = nullptr;
  ASSERT_NE(BtGetRemoteDeviceList2(8, Zero, &Count, &List, &Status), 0);
  ASSERT_EQ(Count, 1u);
  ASSERT_NE(List, nullptr);
  // Entries of 264 bytes from the list's start, the address at offset 4.
  EXPECT_GE(BtMemSize(List), 264u);
  EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(List) + 4, kPocket, 6), 0);
  BtMemFree(List);
  // A 10-byte list, a count of 1 and the address, removes the bond.
  uint8_t Keys[10] = {1, 0, 0, 0};
  std::memcpy(Keys + 4, kPocket, 6);
  ASSERT_NE(BtDeleteLinkKey(Keys, &Status), 0);
  List = nullptr;
  Count = 7;
  ASSERT_NE(BtGetRemoteDeviceList2(8, Zero, &Count, &List, &Status), 0);
  EXPECT_EQ(Count, 0u);
  BtMemFree(List);
}

TEST_F(ToshibaBytes, InquiryList) {
  void* List = nullptr;
  ASSERT_NE(BtDiscoverRemoteDevice2(&List, 0, &Status, Window, WM_OZR_TOSHIBA_DISCOVERY, 0), 0);
  ASSERT_TRUE(RunUntil([] { return Reported(0x6000FF); }));
  EXPECT_FALSE(Reported(0x600000));
  ASSERT_NE(List, nullptr);
  const auto* L = static_cast<const uint8_t*>(List);
  ASSERT_EQ(Read32(L), 1u);
  EXPECT_GE(BtMemSize(List), 4u + 264u);
  EXPECT_EQ(std::memcmp(L + 8, kPocket, 6), 0);  // entry 0's address at 8 + 264 * 0
  BtMemFree(List);
}

TEST_F(ToshibaBytes, ServiceSearchRecords) {
  uint16_t Sdp = 0;
  ASSERT_NE(BtConnectSDP(kPocket, &Sdp, &Status, Window, WM_USER + 9, 0), 0);
  ASSERT_TRUE(RunUntil([] { return Reported(0x7000FF); }));
  ASSERT_FALSE(Reported(0x700000));
  // One UUID of 128 bits, big-endian: File Transfer.
  const uint8_t UUIDs[22] = {1, 0, 0, 0, 128, 0, 0x00, 0x00, 0x11, 0x06, 0x00, 0x00, 0x10, 0x00,
                             0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  uint32_t PatternSize = 0, AttributesSize = 0;
  void *Pattern = nullptr, *Attributes = nullptr, *Result = nullptr, *Analysed = nullptr;
  ASSERT_NE(BtMakeServiceSearchPattern2(UUIDs, &PatternSize, &Pattern, &Status), 0);
  ASSERT_NE(BtMakeAttributeIDList2(0x6013, &AttributesSize, &Attributes, &Status), 0);
  ASSERT_NE(BtServiceSearchAttribute2(Sdp, PatternSize, Pattern, AttributesSize, Attributes, &Result, &Status, Window,
                                      WM_USER + 10, 0),
            0);
  ASSERT_TRUE(RunUntil([] { return Reported(0x7004FF); }));
  ASSERT_FALSE(Reported(0x700400));
  ASSERT_NE(BtAnalyzeServiceAttributeLists2(0x6013, Result, &Analysed, &Status), 0);
  const auto* A = static_cast<const uint8_t*>(Analysed);
  ASSERT_EQ(Read32(A), 1u);
  const uint8_t* R = A + 4;
  EXPECT_EQ(R[4] & 0x13, 0x13);  // handle, class list and protocol lists present
  EXPECT_EQ(R[5] & 0x20, 0x20);  // a name
  EXPECT_EQ(Read32(R + 8), 0x00010000u);
  const uint8_t* Classes;
  std::memcpy(&Classes, R + 12, sizeof Classes);
  ASSERT_NE(Classes, nullptr);
  ASSERT_GE(Read32(Classes), 1u);
  const uint16_t Bits = Classes[4] | Classes[5] << 8;
  if (Bits == 128) {
    EXPECT_EQ(Classes[6 + 2], 0x11);
    EXPECT_EQ(Classes[6 + 3], 0x06);
  } else {
    EXPECT_TRUE(Bits == 16 || Bits == 32) << Bits;
    EXPECT_EQ(Classes[6 + 2] << 8 | Classes[6 + 3], 0x1106);  // bytes 2 and 3, as the reader takes them
  }
  // The channel: each protocol entry's analysis, 19 bytes, flag 0x08 at 4, channel at 14.
  const uint8_t* Lists;  // a packed field: copied, never referenced in place
  std::memcpy(&Lists, R + offsetof(tb::BTANALYZEDATTR2, ProtocolLists), sizeof Lists);
  ASSERT_NE(Lists, nullptr);
  const uint32_t Protocols = Read32(Lists);
  uint8_t Channel = 0;
  for (uint32_t I = 0; I < Protocols; ++I) {
    const void* Entry;
    std::memcpy(&Entry, Lists + 4 + I * sizeof(void*), sizeof Entry);
    uint8_t Block[19] = {19};
    if (Entry && BtAnalyzeProtocolParameter2(Entry, Block, &Status) && (Block[4] & 0x08)) Channel = Block[14];
  }
  EXPECT_EQ(Channel, 10);
  BtFreePBTANALYZEDATTRLIST2(&Analysed, &Status);
  BtMemFree(Result);
  ASSERT_NE(BtDisconnectSDP(Sdp, &Status), 0);
  BtMemFree(Attributes);
  BtMemFree(Pattern);
}

}  // namespace
