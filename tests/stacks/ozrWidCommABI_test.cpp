// The WidComm bridge's binary interface pinned to its numbers, written out
// here rather than taken from ozrWidCommABI.h: the header and the stand-in
// are the same hands' reading, so a misreading shared by both would pass
// every other test. Checked twice: the header's declarations, and the bytes
// the stand-in bridge actually writes and reads at those offsets.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "ozrErrors.h"
#include "ozrLibrary.h"
#include "ozrTestLoop.h"
#include "ozrTestWorld.h"
#include "ozrTypes.h"
#include "ozrWidComm.h"
#include "ozrWidCommABI.h"
#include "ozrWidCommAPI.h"
#include "ozrWindows.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// ---- Declarations --------------------------------------------------------------------------

static_assert(WM_USER == 1024);
static_assert(WM_OZR_STACK_CHANGED == 1026);
static_assert(WM_OZR_DISCONNECTED == 1027);
static_assert(WM_OZR_DISCOVERY_STARTED == 1030);
static_assert(WM_OZR_DISCOVERY_COMPLETE == 1031);
static_assert(WM_OZR_WIDCOMM_DEVICES == 1035);
static_assert(WM_OZR_CONNECT_RESULT == 1036);
static_assert(WM_OZR_WIDCOMM_DATA == 1039);
static_assert(WM_OZR_WIDCOMM_CLOSED == 1040);
static_assert(WM_OZR_WIDCOMM_PIN_REQUEST == 1052);
static_assert(WM_OZR_WIDCOMM_IDLE == 1054);
static_assert(baWidComm == 3);  // WM_OZR_STACK_CHANGED's wParam 4 is baWidComm + 1

static_assert(sizeof(wd::WD_GUID) == 16);
static_assert(offsetof(wd::WD_GUID, Data1) == 0 && offsetof(wd::WD_GUID, Data2) == 4 &&
              offsetof(wd::WD_GUID, Data3) == 6 && offsetof(wd::WD_GUID, Data4) == 8);
static_assert(wd::WD_ADDRESS_SIZE == 6);
static_assert(wd::WD_NAME_SIZE == 248);
static_assert(wd::WD_SERVICES_BUFFER_SIZE == 12204);
static_assert(wd::WD_SERVICE_ENTRY_SIZE == 122 && wd::WD_MAX_SERVICES == 100);
static_assert(wd::WD_SERVICE_CHANNEL_OFFSET == 0 && wd::WD_SERVICE_UUID_OFFSET == 1 &&
              wd::WD_SERVICE_NAME_OFFSET == 17 && wd::WD_SERVICE_NAME_SIZE == 101 &&
              wd::WD_SERVICE_HANDLE_OFFSET == 118);
static_assert(sizeof(wd::WD_PIN_REQUEST) == 266);
static_assert(offsetof(wd::WD_PIN_REQUEST, Address) == 0 && offsetof(wd::WD_PIN_REQUEST, PIN) == 6 &&
              sizeof(wd::WD_PIN_REQUEST::PIN) == 256 && offsetof(wd::WD_PIN_REQUEST, PINLength) == 262 &&
              sizeof(wd::WD_PIN_REQUEST::PINLength) == 4);
static_assert(wd::WD_TRUE == -1 && sizeof(wd::WD_BOOL) == 4 && sizeof(wd::WD_RESULT) == 4);
static_assert(std::is_same_v<wd::PFN_WD_OpenRfCommClient,
                             wd::WD_RESULT (*)(wd::WD_HANDLE, const uint8_t*, uint8_t, wd::WD_GUID, const char*,
                                               wd::WD_BOOL, wd::WD_BOOL)>);  // the UUID by value
static_assert(std::is_same_v<wd::PFN_WD_Init, wd::WD_BOOL (*)(HWND, const char16_t*)>);

TEST(WidCommABIDeclarations, TheBridgesTwentyEightEntryPointsInTableOrder) {
  const std::vector<std::string> Expected = {
      "WD_Init", "WD_Uninit", "WD_IsDeviceReady", "WD_GetLocalDeviceVersionInfo", "WD_GetLocalDeviceName",
      "WD_BondQuery", "WD_Bond", "WD_UnBond", "WD_Discovery", "WD_Terminate", "WD_GetRemoteDeviceName",
      "WD_GetRemoteDeviceCOD", "WD_EnumServices", "WD_CreateCOMPortAssociation", "WD_RemoveCOMPortAssociation",
      "WD_SetAuthHandler", "WD_RemoveAuthHandler", "WD_SetLocalDeviceName", "WD_CreateRfCommClient",
      "WD_DestroyRfCommClient", "WD_OpenRfCommClient", "WD_CloseRfCommClient", "WD_WriteRfCommClient",
      "WD_CreateRfCommServer", "WD_DestroyRfCommServer", "WD_OpenRfCommServer", "WD_CloseRfCommServer",
      "WD_WriteRfCommServer"};
  std::vector<std::string> Table;
#define OZR_WD_NAME(Name, Result, Params) Table.push_back(#Name);
  OZR_WIDCOMM_ENTRY_POINTS(OZR_WD_NAME)
#undef OZR_WD_NAME
  EXPECT_EQ(Table, Expected);
  EXPECT_STREQ(wd::PROBE_LIBRARY_NAME, "wbtapi.dll");
  EXPECT_STREQ(wd::BRIDGE_LIBRARY_NAME, "ozr2wbt.dll");
}

// ---- The stand-in's bytes -------------------------------------------------------------------

uint32_t Read32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }

const uint8_t kPocket[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};  // "(00:1A:7D:DA:71:13)"
const uint8_t kFixed[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x14};
const std::string kLongName(120, 'n');  // longer than the entry's 101 bytes

class WidCommBridgeBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-widcomm-abi-" + std::to_string(getpid()));
    fs::create_directories(Dir / "phone");
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    LoadTestWorld(R"J({"radios": [{"stack": "widcomm", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [
        {"address": "(00:1A:7D:DA:71:13)", "name": "Pocket \u00e9", "paired": true, "services": [
          {"uuid": "1106", "name": "Files", "channel": 10, "serve": {"folder": "phone"}},
          {"uuid": "{00005005-0000-1000-8000-0002EE000001}", "name": ")J" + kLongName + R"J(", "channel": 11}]},
        {"address": "(00:1A:7D:DA:71:14)", "name": "Fixed", "paired": false, "pin": "1234", "services": [
          {"uuid": "1105", "name": "Push", "channel": 12}]}]})J",
                  Dir);
    Manager = CreateMessageWindow();
    ASSERT_TRUE(LoadWidComm(Manager));
  }
  void TearDown() override {
    UnloadWidComm();
    DestroyWindow(Manager);
    SetLibrarySearchPath("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  fs::path Dir;
  HWND Manager = NullWindow;
};

TEST_F(WidCommBridgeBytes, ServiceBufferOffsets) {
  std::vector<uint8_t> B(12204, 0xCC);
  ASSERT_NE(WD_EnumServices(kPocket, nullptr, B.data()), 0);
  ASSERT_EQ(Read32(&B[0]), 2u);
  const uint8_t* E0 = &B[4];
  const uint8_t* E1 = &B[4 + 122];
  EXPECT_EQ(E0[0], 10);
  // The class UUID in Windows' GUID layout: Data1, Data2, Data3 little-endian.
  const uint8_t FTP[16] = {0x06, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
                           0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  EXPECT_EQ(std::memcmp(E0 + 1, FTP, 16), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(E0 + 17)), "Files");
  EXPECT_EQ(Read32(E0 + 118), 0x00010000u);
  EXPECT_EQ(E1[0], 11);
  const uint8_t Vendor[16] = {0x05, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
                              0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(E1 + 1, Vendor, 16), 0);
  // The name stays inside its 101 bytes; the handle after it is intact.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(E1 + 17), 100), kLongName.substr(0, 100));
  EXPECT_EQ(Read32(E1 + 118), 0x00010001u);
  // A UUID pattern is read in the same layout.
  std::vector<uint8_t> One(12204, 0);
  wd::WD_GUID Pattern;
  std::memcpy(&Pattern, Vendor, 16);
  ASSERT_NE(WD_EnumServices(kPocket, &Pattern, One.data()), 0);
  ASSERT_EQ(Read32(&One[0]), 1u);
  EXPECT_EQ(One[4], 11);
}

TEST_F(WidCommBridgeBytes, NameBufferAndBond) {
  uint8_t Name[248];
  std::memset(Name, 0xCC, sizeof Name);
  ASSERT_NE(WD_GetRemoteDeviceName(kPocket, Name), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Name)), "Pocket \xC3\xA9");  // UTF-8
  wd::WD_BOOL Bonded = 0;
  ASSERT_EQ(WD_BondQuery(kPocket, &Bonded), 0);
  EXPECT_NE(Bonded, 0);
  ASSERT_EQ(WD_BondQuery(kFixed, &Bonded), 0);
  EXPECT_EQ(Bonded, 0);
  EXPECT_EQ(WD_Bond(kFixed, "0000"), OZR_ERROR_AUTHENTICATION_FAILED);
  EXPECT_EQ(WD_Bond(kFixed, "1234"), 0);  // a zero-terminated ANSI PIN
}

// The PIN request block: address at 0 (most significant first), the PIN's
// bytes at 6 without a zero, their count as 32 bits at 262.
std::vector<uint8_t> gAsked;
LRESULT AnswerPin(HWND, UINT Msg, WPARAM, LPARAM LParam) {
  if (Msg != WM_OZR_WIDCOMM_PIN_REQUEST || !LParam) return 0;
  auto* Block = reinterpret_cast<uint8_t*>(LParam);
  gAsked.assign(Block, Block + 266);
  std::memcpy(Block + 6, "1234", 4);
  const uint32_t Length = 4;
  std::memcpy(Block + 262, &Length, 4);
  return 0;
}

TEST_F(WidCommBridgeBytes, PinRequestBlockOffsets) {
  HWND Window = CreateMessageWindow();
  SetWindowProc(Window, AnswerPin);
  ASSERT_NE(WD_SetAuthHandler(Window), 0);
  gAsked.clear();
  std::vector<uint8_t> B(12204, 0);
  // The phone shows its records only once bonded: the search asks the handler.
  ASSERT_NE(WD_EnumServices(kFixed, nullptr, B.data()), 0);
  ASSERT_EQ(gAsked.size(), 266u);
  EXPECT_EQ(std::memcmp(gAsked.data(), kFixed, 6), 0);
  EXPECT_EQ(Read32(&gAsked[262]), 0u);
  EXPECT_EQ(Read32(&B[0]), 1u);
  wd::WD_BOOL Bonded = 0;
  ASSERT_EQ(WD_BondQuery(kFixed, &Bonded), 0);
  EXPECT_NE(Bonded, 0) << "the PIN at offset 6 with its length at 262 was not the one used";
  WD_RemoveAuthHandler(0);
  DestroyWindow(Window);
}

// The inquiry's report: wParam an array of six-byte addresses, most
// significant first; lParam their count.
std::vector<std::vector<uint8_t>> gFound;
bool gDone = false;
LRESULT TakeDevices(HWND, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg != WM_OZR_WIDCOMM_DEVICES) return 0;
  const auto* A = reinterpret_cast<const uint8_t*>(WParam);
  for (LPARAM I = 0; A && I < LParam; ++I) gFound.emplace_back(A + 6 * I, A + 6 * I + 6);
  gDone = true;
  return 0;
}

TEST_F(WidCommBridgeBytes, InquiryReportLayout) {
  HWND Window = CreateMessageWindow();
  SetWindowProc(Window, TakeDevices);
  gFound.clear();
  gDone = false;
  ASSERT_EQ(WD_Discovery(Window), 0);
  ASSERT_TRUE(RunUntil([] { return gDone; }));
  const std::vector<std::vector<uint8_t>> Expected = {{kPocket, kPocket + 6}, {kFixed, kFixed + 6}};
  EXPECT_EQ(gFound, Expected);
  DestroyWindow(Window);
}

// An RFCOMM client's reports: the connect result's code in wParam, then the
// received bytes in wParam and their count in lParam.
std::vector<int> gResults;
std::vector<uint8_t> gReceived;
LRESULT TakeLink(HWND, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_OZR_CONNECT_RESULT) gResults.push_back(static_cast<int>(WParam));
  if (Msg == WM_OZR_WIDCOMM_DATA && WParam && LParam > 0) {
    const auto* Bytes = reinterpret_cast<const uint8_t*>(WParam);
    gReceived.insert(gReceived.end(), Bytes, Bytes + LParam);
  }
  return 0;
}

TEST_F(WidCommBridgeBytes, ClientReportsLayout) {
  HWND Window = CreateMessageWindow();
  SetWindowProc(Window, TakeLink);
  gResults.clear();
  gReceived.clear();
  const wd::WD_HANDLE Client = WD_CreateRfCommClient(Window);
  ASSERT_NE(Client, 0u);
  wd::WD_GUID FTP{0x00001106, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  ASSERT_EQ(WD_OpenRfCommClient(Client, kPocket, 10, FTP, "Files", -1, 0), 0);
  ASSERT_TRUE(RunUntil([] { return !gResults.empty(); }));
  ASSERT_EQ(gResults, std::vector<int>{0});
  // OBEX CONNECT, version 1.0, no flags, packets up to 0xFFFF: the phone answers.
  const uint8_t Connect[7] = {0x80, 0x00, 0x07, 0x10, 0x00, 0xFF, 0xFF};
  ASSERT_NE(WD_WriteRfCommClient(Client, Connect, sizeof Connect), 0);
  ASSERT_TRUE(RunUntil([] { return gReceived.size() >= 3 && gReceived.size() >= size_t(gReceived[1] << 8 | gReceived[2]); }));
  EXPECT_EQ(gReceived[0], 0xA0);  // Success, final
  WD_CloseRfCommClient(Client);
  WD_DestroyRfCommClient(Client);
  DestroyWindow(Window);
}

}  // namespace
