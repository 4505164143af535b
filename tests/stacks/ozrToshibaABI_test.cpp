// The Toshiba library's binary interface pinned to its numbers, written out
// here rather than taken from ozrToshibaABI.h: the header and the stand-in
// are the same hands' reading, so a misreading shared by both would pass
// every other test. Checked twice: the header's declarations, and the bytes
// the stand-in writes and reads at those offsets, read from raw memory with
// the offsets below (the analysed record widened for this platform's
// 8-byte pointers).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "ozrLibrary.h"
#include "ozrTestLoop.h"
#include "ozrTestWorld.h"
#include "ozrToshiba.h"
#include "ozrToshibaABI.h"
#include "ozrToshibaAPI.h"
#include "ozrTypes.h"
#include "ozrWindows.h"
#include "ozrWorld.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// ---- Declarations --------------------------------------------------------------------------

static_assert(WM_USER == 1024);
static_assert(WM_OZR_STACK_CHANGED == 1026 && baToshiba == 2);  // wParam 3 is baToshiba + 1
static_assert(WM_OZR_TOSHIBA_DISCOVERY == 1032);
static_assert(WM_OZR_TOSHIBA_EVENT == 1041 && WM_OZR_TOSHIBA_CONNECT == 1042 && WM_OZR_TOSHIBA_COMM == 1043 &&
              WM_OZR_TOSHIBA_CHANNEL == 1044);
static_assert(WM_OZR_PIN_REQUEST == 1045);

// Notification masks and report codes.
static_assert(tb::BT_EVENT_STACK_STATE == 0x40000000 && tb::BT_EVENT_COMM_READY == 0x800000);
// In this group and the next four, the END code is the failure code with its low byte set to 0xFF,
// as 0x600000 and 0x6000FF. The tests below wait for END and then check that the failure code was
// not heard.
static_assert(tb::BT_DISCOVERY_FAILED == 0x600000 && tb::BT_DISCOVERY_END == 0x6000FF);
static_assert(tb::BT_SDP_CONNECT_FAILED == 0x700000 && tb::BT_SDP_CONNECT_END == 0x7000FF);
static_assert(tb::BT_SDP_SEARCH_FAILED == 0x700400 && tb::BT_SDP_SEARCH_END == 0x7004FF);
static_assert(tb::BT_COMM_REFUSED == 0x800200 && tb::BT_COMM_END == 0x8002FF && tb::BT_COMM_LINK_LOST == 0x800440);
static_assert(tb::BT_CONNECT_FAILED == 0x901000 && tb::BT_CONNECT_SUCCEEDED == 0x901001 &&
              tb::BT_CONNECT_END == 0x9010FF);
static_assert(tb::BT_COMM_WATCH == 2 && tb::BT_COMM_UNWATCH == 0);
// Two separate bits; the COM port test passes both as 1 + 2.
static_assert(tb::BT_COMM_AUTHENTICATE == 1 && tb::BT_COMM_ENCRYPT == 2);
// 0x6013 joins the record's presence flags, which are checked further down: the low byte 0x13 is
// handle 0x01, classes 0x02 and protocols 0x10, and the next byte 0x60 is name 0x20 and
// description 0x40.
static_assert(tb::BT_LIST_PAIRED == 8 && tb::BT_ATTRIBUTE_MASK == 0x6013);

// Blocks without pointers: byte-exact.
static_assert(tb::BT_ADDRESS_SIZE == 6 && tb::BT_NAME_SIZE == 250);
static_assert(tb::BT_LOCAL_INFO_SIZE == 30 && tb::BT_CONNECT_PARAMS_SIZE == 30);
static_assert(sizeof(tb::BTDEVINFO) == 264 && offsetof(tb::BTDEVINFO, Address) == 4);
static_assert(tb::BT_DEVICE_ENTRY_SIZE == 264 && tb::BT_DEVICE_ADDRESS_OFFSET == 4 &&
              tb::BT_DISCOVERY_ENTRIES_OFFSET == 4);  // discovery: entry i's address at 8 + 264 * i
// 2 bytes for the size in bits and 16 for the UUID make 18. The one-entry list below puts a 4-byte
// count in front, which gives the 22 bytes the service search test writes out.
static_assert(sizeof(tb::BTUUIDINFO) == 18 && offsetof(tb::BTUUIDINFO, UUID) == 2);
static_assert(sizeof(tb::BTUUIDLIST1) == 22 && offsetof(tb::BTUUIDLIST1, Entries) == 4);
static_assert(sizeof(tb::BTPROTOCOLPARAM2) == 19 && offsetof(tb::BTPROTOCOLPARAM2, Flags) == 4 &&
              offsetof(tb::BTPROTOCOLPARAM2, Channel) == 14);
static_assert(tb::BT_PROTOCOL_HAS_CHANNEL == 0x08);
// A 4-byte count and one 6-byte address, the same block the unbonding step builds by hand.
static_assert(sizeof(tb::BTLINKKEYLIST1) == 10 && offsetof(tb::BTLINKKEYLIST1, Address) == 4);

// The analysed record: packed, 111 bytes with 4-byte pointers; here each of
// its four pointers takes 8 bytes and moves what follows it.
constexpr size_t kRecord = 127, kFlags0 = 4, kFlags1 = 5, kFlags2 = 6, kHandle = 8, kClassList = 12,
                 kProtocolLists = 42, kNameLength = 95, kName = 99, kDescriptionLength = 107, kDescription = 111;
// The offsets above hold for 8-byte pointers alone, so a build with another pointer size has to
// stop here.
static_assert(sizeof(void*) == 8);
// Four pointers grow by 4 bytes each: 111 + 16 = 127.
static_assert(sizeof(tb::BTANALYZEDATTR2) == kRecord);
// On a 32-bit machine the header keeps the 111-byte record.
static_assert(sizeof(void*) != 4 || (sizeof(tb::BTANALYZEDATTR2) == 111 &&
                                     offsetof(tb::BTANALYZEDATTR2, ProtocolLists) == 38 &&
                                     offsetof(tb::BTANALYZEDATTR2, NameLength) == 87 &&
                                     offsetof(tb::BTANALYZEDATTR2, Name) == 91 &&
                                     offsetof(tb::BTANALYZEDATTR2, DescriptionLength) == 95 &&
                                     offsetof(tb::BTANALYZEDATTR2, Description) == 99));
static_assert(offsetof(tb::BTANALYZEDATTR2, Flags0) == kFlags0 && offsetof(tb::BTANALYZEDATTR2, Flags1) == kFlags1 &&
              offsetof(tb::BTANALYZEDATTR2, Flags2) == kFlags2 && offsetof(tb::BTANALYZEDATTR2, Handle) == kHandle);
// Each offset moves by 4 for every pointer before it. The protocol lists follow one pointer and go
// from 38 to 42, the name length follows two and goes from 87 to 95, and the description length
// follows three and goes from 95 to 107.
static_assert(offsetof(tb::BTANALYZEDATTR2, ClassIDList) == kClassList &&
              offsetof(tb::BTANALYZEDATTR2, ProtocolLists) == kProtocolLists &&
              offsetof(tb::BTANALYZEDATTR2, NameLength) == kNameLength && offsetof(tb::BTANALYZEDATTR2, Name) == kName &&
              offsetof(tb::BTANALYZEDATTR2, DescriptionLength) == kDescriptionLength &&
              offsetof(tb::BTANALYZEDATTR2, Description) == kDescription);
static_assert(tb::BT_HAS_HANDLE == 0x01 && tb::BT_HAS_CLASSES == 0x02 && tb::BT_HAS_PROTOCOLS == 0x10 &&
              tb::BT_HAS_NAME == 0x20 && tb::BT_HAS_DESCRIPTION == 0x40 && tb::BT_MORE_PROTOCOLS == 0x01);

// The calls' widths the Parts fix: a 32-bit status by pointer, 16-bit
// handles, a channel byte.
static_assert(sizeof(tb::BT_STATUS) == 4 && sizeof(tb::BT_BOOL) == 4);
// Comparing whole function pointer types catches a changed width, order or return type at build
// time; with a call alone, an implicit conversion could hide it.
static_assert(std::is_same_v<tb::PFN_BtConnectSDP,
                             tb::BT_BOOL (*)(const uint8_t*, uint16_t*, tb::BT_STATUS*, HWND, UINT, LPARAM)>);
static_assert(std::is_same_v<tb::PFN_BtDisconnect, tb::BT_BOOL (*)(uint16_t, tb::BT_STATUS*)>);
static_assert(std::is_same_v<tb::PFN_BtConnectCOMM2,
                             tb::BT_BOOL (*)(const char*, const uint8_t*, uint8_t, uint32_t, uint16_t*, uint32_t,
                                             tb::BT_STATUS*, HWND, UINT, LPARAM)>);
static_assert(std::is_same_v<tb::PFN_BtNotifyCOMM, tb::BT_BOOL (*)(const char*, uint32_t, const uint8_t*, uint16_t,
                                                                   tb::BT_STATUS*, HWND, UINT, LPARAM)>);
static_assert(std::is_same_v<tb::PFN_BtMemFree, void (*)(void*)>);

// Compares the header's macro lists, name by name and in order, with a list typed here. A missing,
// extra, misspelt or moved entry point fails the test.
TEST(ToshibaABIDeclarations, TheLibrarysEntryPointsInTableOrder) {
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
  // Guards the list typed above: an entry lost from it is noticed by its count before the tables
  // are compared.
  ASSERT_EQ(Expected.size(), 128u);
  std::vector<std::string> Table;
// Takes the name alone and turns it into a string; the kind and the parameters are dropped. Both
// header lists go into the same vector, the memory functions last.
#define OZR_TB_NAME(Name, Kind, Params) Table.push_back(#Name);
  OZR_TOSHIBA_ENTRY_POINTS(OZR_TB_NAME)
  OZR_TOSHIBA_MEMORY_POINTS(OZR_TB_NAME)
#undef OZR_TB_NAME
  EXPECT_EQ(Table, Expected);
  EXPECT_STREQ(tb::TOSHIBA_LIBRARY_NAME, "TosBtAPI.dll");
  EXPECT_STREQ(tb::TOSHIBA_APPLICATION_NAME, "OZR_TOSHIBA_APP");
}

// Nothing bound: each wrapper answers 0 without a call; BtMemFree does nothing.
TEST(ToshibaABIDeclarations, MissingResults) {
  // Removes whatever an earlier test in this process may have bound, so that the calls below meet
  // no library.
  UnloadToshiba();
  tb::BT_STATUS Status = 0;
  uint8_t Name[250] = {};
  const uint8_t Address[6] = {};
  EXPECT_EQ(BtOpenAPI(NullWindow, "OZR_TOSHIBA_APP", &Status), 0);
  EXPECT_EQ(BtGetRemoteName(Address, Name, &Status), 0);
  EXPECT_EQ(BtCreateCOMM("COM1", 0, 0, &Status), 0);
  EXPECT_EQ(BtMemSize(Name), 0u);
  BtMemFree(Name);  // not the stack's: must not be touched
}

// ---- The stand-in's bytes -------------------------------------------------------------------

uint32_t Read32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }
// The pointers sit in packed data at offsets such as 42 and 99, which are not multiples of 8, so
// they are copied out rather than read through a cast.
const uint8_t* ReadPointer(const uint8_t* P) {
  const uint8_t* V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

const uint8_t kPocket[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};  // "(00:1A:7D:DA:71:13)", most significant first
// The device that starts unpaired, with the PIN 1234; the pairing test bonds it.
const uint8_t kFixed[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x14};

// The reports the stack posts to a window of this thread.
struct TReport {
  UINT Msg;
  WPARAM Code;
};
// Filled by Record while messages are dispatched. It is global and outlives a test, so SetUp
// empties it.
std::vector<TReport> gReports;
// The window procedure of the fixture's Window. Messages below WM_USER are the system's own and
// are left out; the report code travels in WParam.
LRESULT Record(HWND, UINT Msg, WPARAM WParam, LPARAM) {
  if (Msg >= WM_USER) gReports.push_back({Msg, WParam});
  return 0;
}
// Searches everything heard since the last clear, so a code that came before the one waited for is
// still found.
bool Heard(UINT Msg, WPARAM Code) {
  for (const TReport& R : gReports)
    if (R.Msg == Msg && R.Code == Code) return true;
  return false;
}
// The tests wait for a closing code rather than a success code, so a failed operation ends the
// wait as well and shows up in the check for the failure code, not as a timeout.
bool WaitFor(UINT Msg, WPARAM Code) { return RunUntil([=] { return Heard(Msg, Code); }, 10000); }

// Sets up a world with one Toshiba radio and two devices, loads the library against it and opens a
// window for the reports. The tests below rely on this world's addresses, names, channels and PIN.
class ToshibaBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number in the name keeps test processes that run at the same time out of each
    // other's folders.
    Dir = fs::temp_directory_path() / ("ozr-toshiba-abi-" + std::to_string(getpid()));
    fs::create_directories(Dir / "phone");
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    // Pocket is bonded and offers two services on channels 10 and 11; Fixed is not bonded. One
    // service has a 16-bit class and the other a full 128-bit one, so that both widths are seen in
    // the analysed records.
    LoadTestWorld(R"J({"radios": [{"stack": "toshiba", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [
        {"address": "(00:1A:7D:DA:71:13)", "name": "Pocket \u00e9", "paired": true, "services": [
          {"uuid": "1106", "name": "Files", "channel": 10, "serve": {"folder": "phone"}},
          {"uuid": "{00005005-0000-1000-8000-0002EE000001}", "name": "Vendor", "channel": 11}]},
        {"address": "(00:1A:7D:DA:71:14)", "name": "Fixed", "paired": false, "pin": "1234", "services": [
          {"uuid": "1105", "name": "Push", "channel": 12}]}]})J",
                  Dir);
    Manager = CreateMessageWindow();
    ASSERT_TRUE(LoadToshiba(Manager));
    // A second window, apart from the one given to LoadToshiba, so that gReports holds just what
    // the tests' own calls asked for.
    Window = CreateMessageWindow();
    SetWindowProc(Window, Record);
    gReports.clear();
  }
  // The library is unloaded while the manager window it was given still exists, and the folder is
  // removed after the world that refers to it.
  void TearDown() override {
    DestroyWindow(Window);
    UnloadToshiba();
    DestroyWindow(Manager);
    SetLibrarySearchPath("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  fs::path Dir;
  HWND Manager = NullWindow, Window = NullWindow;
  tb::BT_STATUS Status = 0;
};

TEST_F(ToshibaBytes, NameAndDeviceLists) {
  // The name: a zeroed 250-byte buffer, UTF-8.
  uint8_t Name[250] = {};
  ASSERT_NE(BtGetRemoteName(kPocket, Name, &Status), 0);
  // The name's last letter takes two bytes in UTF-8, so the 8 characters fill 9 bytes before the
  // terminator.
  EXPECT_STREQ(reinterpret_cast<const char*>(Name), "Pocket \xC3\xA9");

  // The bonded devices: Count entries of 264 bytes from the list's start, the address at 4.
  const uint8_t Zero[8] = {};
  uint32_t Count = 0;
  void* List = nullptr;
  ASSERT_NE(BtGetRemoteDeviceList2(8, Zero, &Count, &List, &Status), 0);
  // Fixed is known to the world but not bonded, so it must not be counted.
  ASSERT_EQ(Count, 1u);
  ASSERT_NE(List, nullptr);
  ASSERT_GE(BtMemSize(List), 264u);
  // The entries start at the first byte, and 4 is the address's place within the entry. The count
  // comes back in a variable of its own, unlike in the discovery list, where it heads the block.
  EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(List) + 4, kPocket, 6), 0);
  BtMemFree(List);

  // Unbonding: a 10-byte list, a 32-bit count of 1 and the address.
  uint8_t Keys[10] = {1, 0, 0, 0};
  std::memcpy(Keys + 4, kPocket, 6);
  ASSERT_NE(BtDeleteLinkKey(Keys, &Status), 0);
  // Cleared first, so that the pointer freed above cannot be mistaken for a new list if the call
  // stores nothing.
  List = nullptr;
  ASSERT_NE(BtGetRemoteDeviceList2(8, Zero, &Count, &List, &Status), 0);
  EXPECT_EQ(Count, 0u);
  BtMemFree(List);  // also an empty list
}

TEST_F(ToshibaBytes, DiscoveryList) {
  void* List = nullptr;
  ASSERT_NE(BtDiscoverRemoteDevice2(&List, 0, &Status, Window, 1032, 0), 0);
  // The call merely starts the discovery; List is looked at after the closing report has come.
  ASSERT_TRUE(WaitFor(1032, 0x6000FF));
  EXPECT_FALSE(Heard(1032, 0x600000));
  ASSERT_NE(List, nullptr);
  const auto* B = static_cast<const uint8_t*>(List);
  // A 32-bit count, then entry i's address at 8 + 264 * i.
  ASSERT_EQ(Read32(B), 2u);
  // The count and two entries: 4 + 528 = 532 bytes at the least.
  ASSERT_GE(BtMemSize(List), 4u + 2 * 264);
  EXPECT_EQ(std::memcmp(B + 8, kPocket, 6), 0);
  // Found though it is not bonded. The second address lies at 8 + 264 = 272, and the order is that
  // of the world's description.
  EXPECT_EQ(std::memcmp(B + 8 + 264, kFixed, 6), 0);
  BtMemFree(List);
}

TEST_F(ToshibaBytes, ServiceSearchAndAnalysedRecords) {
  // What one analysed record should hold. Bits, Byte2 and Byte3 describe its first class UUID.
  struct TRecord {
    uint32_t Handle;
    uint16_t Bits;
    // Bytes 2 and 3 of the big-endian UUID, where a short UUID's value lands when written in full:
    // 0x1106 gives 0x11 and 0x06, and the vendor's 00005005 gives 0x50 and 0x05.
    uint8_t Byte2, Byte3;
    uint8_t Channel;
    const char* Name;
  };
  const TRecord Files{0x00010000, 16, 0x11, 0x06, 10, "Files"};
  const TRecord Vendor{0x00010001, 128, 0x50, 0x05, 11, "Vendor"};
  // One-entry UUID lists: count 1, 128 bits, the UUID big-endian: 22 bytes.
  // L2CAP finds every record, File Transfer only its own.
  struct {
    const char* What;
    uint8_t UUIDs[22];
    std::vector<TRecord> Records;
  } const Searches[] = {
      {"L2CAP",
       {1, 0, 0, 0, 128, 0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34,
        0xFB},
       {Files, Vendor}},
      {"File Transfer",
       {1, 0, 0, 0, 128, 0, 0x00, 0x00, 0x11, 0x06, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34,
        0xFB},
       {Files}}};
  // Made once, used by both searches and freed after the loop.
  uint32_t AttributesSize = 0;
  void* Attributes = nullptr;
  ASSERT_NE(BtMakeAttributeIDList2(0x6013, &AttributesSize, &Attributes, &Status), 0);
  uint16_t SDP = 0;
  ASSERT_NE(BtConnectSDP(kPocket, &SDP, &Status, Window, 1033, 0), 0);
  ASSERT_TRUE(WaitFor(1033, 0x7000FF));
  EXPECT_FALSE(Heard(1033, 0x700000));
  for (const auto& Search : Searches) {
    SCOPED_TRACE(Search.What);
    // Without this, the 0x7004FF of the first search would satisfy the second wait at once, before
    // its result is there.
    gReports.clear();
    uint32_t PatternSize = 0;
    void *Pattern = nullptr, *Result = nullptr, *Analysed = nullptr;
    ASSERT_NE(BtMakeServiceSearchPattern2(Search.UUIDs, &PatternSize, &Pattern, &Status), 0);
    ASSERT_NE(BtServiceSearchAttribute2(SDP, PatternSize, Pattern, AttributesSize, Attributes, &Result, &Status,
                                        Window, 1034, 0),
              0);
    ASSERT_TRUE(WaitFor(1034, 0x7004FF));
    EXPECT_FALSE(Heard(1034, 0x700400));
    ASSERT_NE(BtAnalyzeServiceAttributeLists2(0x6013, Result, &Analysed, &Status), 0);
    ASSERT_NE(Analysed, nullptr);

    const auto* List = static_cast<const uint8_t*>(Analysed);
    ASSERT_EQ(Read32(List), Search.Records.size());
    // For two records that is 4 + 2 * 127 = 258 bytes.
    ASSERT_GE(BtMemSize(Analysed), 4 + Search.Records.size() * kRecord);
    for (size_t I = 0; I < Search.Records.size(); ++I) {
      SCOPED_TRACE(I);
      const TRecord& Expected = Search.Records[I];
      const uint8_t* R = List + 4 + I * kRecord;  // packed after the count
      EXPECT_EQ(R[kFlags0] & 0x13, 0x13);  // handle, class list and protocol lists present
      EXPECT_EQ(R[kFlags1] & 0x20, 0x20);  // a name
      EXPECT_EQ(Read32(R + kHandle), Expected.Handle);
      // The class list: a 32-bit count, then 16-bit size in bits and 16 UUID bytes.
      const uint8_t* Classes = ReadPointer(R + kClassList);
      ASSERT_NE(Classes, nullptr);
      ASSERT_GE(Read32(Classes), 1u);
      // The size is little-endian although the UUID after it is big-endian. The UUID starts at
      // byte 6, behind the 4-byte count and these 2 bytes.
      EXPECT_EQ(Classes[4] | Classes[5] << 8, Expected.Bits);
      EXPECT_EQ(Classes[6 + 2], Expected.Byte2);
      EXPECT_EQ(Classes[6 + 3], Expected.Byte3);
      // The protocol lists: a 32-bit count, then that many 8-byte pointers from offset 4.
      const uint8_t* Protocols = ReadPointer(R + kProtocolLists);
      ASSERT_NE(Protocols, nullptr);
      const uint32_t Count = Read32(Protocols);
      ASSERT_GE(Count, 1u);
      // A misread count would be a huge number; the limit stops the test before the loop follows
      // pointers that do not exist.
      ASSERT_LE(Count, 8u);
      uint8_t Channel = 0;
      for (uint32_t K = 0; K < Count; ++K) {
        // The pointers start right after the 4-byte count, at 4, 12, 20 and so on, none of them a
        // multiple of 8.
        const uint8_t* Entry = ReadPointer(Protocols + 4 + 8 * K);
        if (!Entry) continue;
        // The result block: 19 bytes, its size at 0, a flag 0x08 at 4, the channel at 14.
        uint8_t Block[19] = {19, 0, 0, 0};
        ASSERT_NE(BtAnalyzeProtocolParameter2(Entry, Block, &Status), 0);
        // An entry without a channel leaves the flag clear and Channel as it was. If no entry has
        // one, Channel stays 0 and fails the comparison with 10 or 11.
        if (Block[4] & 0x08) Channel = Block[14];
      }
      EXPECT_EQ(Channel, Expected.Channel);
      // The name: its length at 95, its bytes through the pointer at 99.
      const uint32_t NameLength = Read32(R + kNameLength);
      const uint8_t* NameBytes = ReadPointer(R + kName);
      ASSERT_NE(NameBytes, nullptr);
      // The reported length may exceed the text, so the comparison covers just the expected
      // characters, 5 for "Files".
      ASSERT_GE(NameLength, std::strlen(Expected.Name));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(NameBytes), std::strlen(Expected.Name)), Expected.Name);
      // No description: its flag is clear (the length at 107 and the pointer at 111 unread).
      EXPECT_EQ(R[kFlags1] & 0x40, 0);
    }
    // The analysed list is released through the address of its pointer.
    ASSERT_NE(BtFreePBTANALYZEDATTRLIST2(&Analysed, &Status), 0);
    BtMemFree(Result);
    BtMemFree(Pattern);
  }
  ASSERT_NE(BtDisconnectSDP(SDP, &Status), 0);
  BtMemFree(Attributes);
}

TEST_F(ToshibaBytes, PairingConnectionReports) {
  // Set before the connect, because the pairing takes place during it and nobody is there to type
  // a PIN. The length is passed separately, 4 for "1234".
  ASSERT_NE(BtSetAutoReplyPinCode(kFixed, "1234", 4, &Status), 0);
  BtSetIOCapabilityResponse(kFixed, 0, 0, 4, &Status);
  uint16_t Handle = 0;
  uint8_t Params[30] = {};
  ASSERT_NE(BtConnect(kFixed, 3, 0, &Handle, Params, 1, &Status, Window, 1025, 0, 0, 0, 0), 0);
  ASSERT_TRUE(WaitFor(1025, 0x9010FF));
  EXPECT_TRUE(Heard(1025, 0x901001));
  EXPECT_FALSE(Heard(1025, 0x901000));
  // Gives back the link and both prepared answers. Their results are not checked, as the test is
  // about the reports and the bond.
  BtDisconnect(Handle, &Status);
  BtClearIOCapabilityResponse(kFixed, &Status);
  BtClearAutoReplyPinCode(kFixed, &Status);
  // Asks the world itself whether the bond exists, so that the test does not depend on the stack's
  // own reports alone.
  auto D = TozrWorld::Instance().Device(*ParseWorldAddress("(00:1A:7D:DA:71:14)"));
  ASSERT_TRUE(D.has_value());
  EXPECT_TRUE(D->Paired);
}

TEST_F(ToshibaBytes, ComPortConnectReports) {
  std::string Port;
  // Tries COM1, COM2 and so on until one can be created. A name that is refused gives 0 and the
  // loop goes on; if all 255 are refused, Port stays empty and the test stops below.
  for (int N = 1; N <= 255 && Port.empty(); ++N) {
    const std::string Name = "COM" + std::to_string(N);
    if (BtCreateCOMM(Name.c_str(), 0, 0, &Status)) Port = Name;
  }
  ASSERT_FALSE(Port.empty());
  uint16_t Handle = 0;
  // Channel 10 is the Files service of Pocket, and 1 + 2 asks for authentication and encryption.
  ASSERT_NE(BtConnectCOMM2(Port.c_str(), kPocket, 10, 3, &Handle, 1 + 2, &Status, Window, 1042, 0), 0);
  ASSERT_TRUE(WaitFor(1042, 0x8002FF));
  EXPECT_FALSE(Heard(1042, 0x800200));
  // 2 is BT_COMM_WATCH. The watch starts before the link is dropped, so the loss cannot be missed,
  // and it reports under 1043, apart from the connect's 1042.
  ASSERT_NE(BtNotifyCOMM(Port.c_str(), 2, kPocket, Handle, &Status, Window, 1043, 0), 0);
  TozrWorld::Instance().DropLinks("(00:1A:7D:DA:71:13)");
  EXPECT_TRUE(WaitFor(1043, 0x800440));
  const uint8_t None[6] = {};
  // 0 is BT_COMM_UNWATCH, sent with an empty address. The watch ends first, then the connection,
  // and the port is destroyed last.
  BtNotifyCOMM(Port.c_str(), 0, None, Handle, &Status, Window, 0, 0);
  BtDisconnectCOMM(Port.c_str(), &Status);
  BtDestroyCOMM(Port.c_str(), &Status);
}

}  // namespace
