// The BlueSoleil libraries' binary interface pinned to its numbers, written
// out here rather than taken from ozrBlueSoleilABI.h: the header and the
// stand-in are the same hands' reading, so a misreading shared by both would
// pass every other test. Checked twice: the header's declarations, and the
// bytes the stand-in's function library reads and writes at those offsets.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ozrBlueSoleil.h"
#include "ozrBlueSoleilABI.h"
#include "ozrBlueSoleilAPI.h"
#include "ozrLibrary.h"
#include "ozrRegistry.h"
#include "ozrTestWorld.h"
#include "ozrTypes.h"
#include "ozrWindows.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// ---- Declarations --------------------------------------------------------------------------

static_assert(WM_OZR_BLUESOLEIL_STATUS == 1047);
static_assert(baBlueSoleil == 0);  // WM_OZR_STACK_CHANGED's wParam 1 is baBlueSoleil + 1

static_assert(sizeof(bs::BLUETOOTH_DEVICE_INFO) == 84);
static_assert(offsetof(bs::BLUETOOTH_DEVICE_INFO, dwSize) == 0 && offsetof(bs::BLUETOOTH_DEVICE_INFO, address) == 4);
static_assert(sizeof(bs::BLUETOOTH_DEVICE_INFO_EX) == 132);
static_assert(offsetof(bs::BLUETOOTH_DEVICE_INFO_EX, address) == 4 &&
              offsetof(bs::BLUETOOTH_DEVICE_INFO_EX, szName) == 13 && sizeof(bs::BLUETOOTH_DEVICE_INFO_EX::szName) == 64 &&
              offsetof(bs::BLUETOOTH_DEVICE_INFO_EX, bPaired) == 80 && sizeof(bs::BLUETOOTH_DEVICE_INFO_EX::bPaired) == 4);
static_assert(sizeof(bs::SPPEX_SERVICE_INFO) == 156);
static_assert(offsetof(bs::SPPEX_SERVICE_INFO, dwSDAPRecordHanlde) == 4 &&
              offsetof(bs::SPPEX_SERVICE_INFO, serviceClassUuid) == 8 &&
              offsetof(bs::SPPEX_SERVICE_INFO, szServiceName) == 24 && sizeof(bs::SPPEX_SERVICE_INFO::szServiceName) == 128 &&
              offsetof(bs::SPPEX_SERVICE_INFO, ucServiceChannel) == 152 &&
              offsetof(bs::SPPEX_SERVICE_INFO, ucComIndex) == 153);
static_assert(sizeof(bs::GENERAL_SERVICE_INFO) == 140);
static_assert(offsetof(bs::GENERAL_SERVICE_INFO, dwServiceHandle) == 4 &&
              offsetof(bs::GENERAL_SERVICE_INFO, wServiceClassUuid16) == 8 &&
              offsetof(bs::GENERAL_SERVICE_INFO, szServiceName) == 10 && sizeof(bs::GENERAL_SERVICE_INFO::szServiceName) == 128);
static_assert(sizeof(bs::SPP_CONNECT_INFO) == 8 && offsetof(bs::SPP_CONNECT_INFO, ucComPort) == 4);
static_assert(bs::BT_BROWSE_BUFFER_SIZE == 14000 && bs::BT_INQUIRY_BUFFER_SIZE == 8400);
static_assert(offsetof(bs::BtSdkCallbackStru, type) == 0 && sizeof(bs::BtSdkCallbackStru::type) == 2);
// The registration record's callback: offset 4 on the 32-bit system the
// numbers come from, the next pointer-aligned place here (a deliberate choice
// of this port; both sides use the header).
static_assert(offsetof(bs::BtSdkCallbackStru, func) == sizeof(void*));
static_assert(bs::BTSDK_MISSING == 771 && bs::BTSDK_OK == 0 && bs::BT_SUCCESS == 1);
static_assert(bs::BTSDK_ER_AUTHENTICATION_FAILED == 0x405 && bs::BTSDK_ER_PIN_CANCELLED == 0x406 &&
              bs::BTSDK_ER_PAIRING_REFUSED == 0x418);
static_assert(bs::BT_ERROR_ALREADY_PAIRED == 4 && bs::BT_ERROR_PAIRING_FAILED == 5);
static_assert(bs::BT_EVENT_PIN_REQUEST == 2 && bs::BT_EVENT_CONNECTION == 3 && bs::BT_EVENT_CONNECTION_EX == 7);
static_assert(bs::BT_STATUS_CONNECTED == 1 && bs::BT_STATUS_DISCONNECTED == 3 && bs::BT_STATUS_SPP_LOST == 4);
static_assert(bs::BT_MASK_NAME == 1 && bs::BT_MASK_PAIRED == 0x80 && bs::BT_INQUIRY_GENERAL == 3);
static_assert(bs::BTSDK_INQUIRY_COMPLETE_IND == 5);

TEST(BlueSoleilABIDeclarations, EntryPointsInTableOrder) {
  const std::vector<std::string> Sdk = {
      "Btsdk_Init", "Btsdk_Done", "Btsdk_IsSDKInitialized", "Btsdk_IsServerConnected",
      "Btsdk_RegisterGetStatusInfoCB4ThirdParty", "Btsdk_RegisterCallback4ThirdParty", "Btsdk_RegisterCallbackEx",
      "Btsdk_SetStatusInfoFlag", "Btsdk_MallocMemory", "Btsdk_FreeMemory", "Btsdk_StartBluetooth",
      "Btsdk_StopBluetooth", "Btsdk_IsBluetoothReady", "Btsdk_IsBluetoothHardwareExisted",
      "Btsdk_SetDiscoveryMode", "Btsdk_GetDiscoveryMode", "Btsdk_GetLocalDeviceAddress", "Btsdk_SetLocalName",
      "Btsdk_GetLocalName", "Btsdk_SetLocalDeviceClass", "Btsdk_GetLocalDeviceClass", "Btsdk_GetLocalLMPInfo",
      "Btsdk_SetFixedPinCode", "Btsdk_GetFixedPinCode", "Btsdk_VendorCommand", "Btsdk_EnumAVDriver",
      "Btsdk_DeEnumAVDriver", "Btsdk_StartDeviceDiscovery", "Btsdk_StopDeviceDiscovery",
      "Btsdk_UpdateRemoteDeviceName", "Btsdk_CancelUpdateRemoteDeviceName", "Btsdk_IsDevicePaired",
      "Btsdk_PairDevice", "Btsdk_UnPairDevice", "Btsdk_PinCodeReply", "Btsdk_AuthorizationResponse",
      "Btsdk_IsDeviceConnected", "Btsdk_GetRemoteDeviceRole", "Btsdk_GetRemoteLMPInfo", "Btsdk_GetRemoteRSSI",
      "Btsdk_GetRemoteLinkQuality", "Btsdk_GetSupervisionTimeout", "Btsdk_SetSupervisionTimeout",
      "Btsdk_ChangeConnectionPacketType", "Btsdk_GetRemoteDeviceHandle", "Btsdk_AddRemoteDevice",
      "Btsdk_DeleteRemoteDeviceByHandle", "Btsdk_DeleteUnpairedDevicesByClass", "Btsdk_GetStoredDevicesByClass",
      "Btsdk_GetInquiredDevices", "Btsdk_GetPairedDevices", "Btsdk_StartEnumRemoteDevice", "Btsdk_EnumRemoteDevice",
      "Btsdk_EndEnumRemoteDevice", "Btsdk_GetRemoteDeviceAddress", "Btsdk_GetRemoteDeviceName",
      "Btsdk_GetRemoteDeviceClass", "Btsdk_GetRemoteDeviceProperty", "Btsdk_RemoteDeviceFlowStatistic",
      "Btsdk_BrowseRemoteServicesEx", "Btsdk_BrowseRemoteServices", "Btsdk_RefreshRemoteServiceAttributes",
      "Btsdk_GetRemoteServicesEx", "Btsdk_GetRemoteServices", "Btsdk_GetRemoteServiceAttributes",
      "Btsdk_StartEnumRemoteService", "Btsdk_EnumRemoteService", "Btsdk_EndEnumRemoteService",
      "Btsdk_SetRemoteServiceParam", "Btsdk_GetRemoteServiceParam", "Btsdk_Connect", "Btsdk_ConnectEx",
      "Btsdk_GetConnectionProperty", "Btsdk_StartEnumConnection", "Btsdk_EnumConnection", "Btsdk_EndEnumConnection",
      "Btsdk_Disconnect", "Btsdk_VDIInstallDev", "Btsdk_VDIDelModem", "Btsdk_InitCommObj", "Btsdk_DeinitCommObj",
      "Btsdk_GetClientPort", "Btsdk_GetAvailableExtSPPCOMPort", "Btsdk_SearchAppExtSPPService",
      "Btsdk_ConnectAppExtSPPService", "Btsdk_CommNumToSerialNum", "Btsdk_PlugOutVComm", "Btsdk_PlugInVComm",
      "Btsdk_GetASerialNum", "Btsdk_RegisterHFPService", "Btsdk_UnregisterHFPService", "Btsdk_HFP_ExtendCmd"};
  const std::vector<std::string> Bt = {
      "BT_InitializeLibrary", "BT_UninitializeLibrary", "BT_IsBlueSoleilStarted", "BT_IsBluetoothReady",
      "BT_StartBluetooth", "BT_StopBluetooth", "BT_GetLocalDeviceInfo", "BT_SetLocalDeviceInfo",
      "BT_GetRemoteDeviceInfo", "BT_SetRemoteDeviceInfo", "BT_PairDevice", "BT_UnpairDevice", "BT_ConnectService",
      "BT_DisconnectService", "BT_InquireDevices", "BT_CancelInquiry", "BT_BrowseServices", "BT_GetConnectInfo",
      "BT_StartSPPExService", "BT_StopSPPExService", "BT_SearchSPPExServices", "BT_ConnectSPPExService",
      "BT_DisconnectSPPExService", "BT_RegisterCallback", "BT_UnregisterCallback", "BT_GetVersion",
      "BT_GetBtSpecVersion", "BT_EnumConnections"};
  std::vector<std::string> HeaderSdk, HeaderBt;
#define OZR_SDK_NAME(Name) HeaderSdk.push_back(#Name);
#define OZR_BT_NAME(Name) HeaderBt.push_back(#Name);
  OZR_BTSDK_ENTRY_NAMES(OZR_SDK_NAME)
  OZR_BT_ENTRY_NAMES(OZR_BT_NAME)
#undef OZR_SDK_NAME
#undef OZR_BT_NAME
  EXPECT_EQ(HeaderSdk.size(), 92u);
  EXPECT_EQ(HeaderSdk, Sdk);
  EXPECT_EQ(HeaderBt, Bt);
  EXPECT_STREQ(bs::SDK_LIBRARY_NAME, "BsSdk.dll");
  EXPECT_STREQ(bs::FUNCTION_LIBRARY_NAME, "btfunc.dll");
  EXPECT_STREQ(bs::VERSION_KEY, "SOFTWARE\\IVT Corporation\\BlueSoleil\\Install");
  EXPECT_STREQ(bs::VERSION_VALUE, "ProductVersion");
}

// ---- The stand-in's bytes -------------------------------------------------------------------

uint32_t Read32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }
void Write32(uint8_t* P, uint32_t V) {
  for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(V >> (8 * I));
}

// "(00:1A:7D:DA:71:13)", least significant byte first.
const uint8_t kPocketLsb[6] = {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
// {00001106-0000-1000-8000-00805F9B34FB} in GUID memory layout.
const uint8_t kFtpGuid[16] = {0x06, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
                              0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

class BlueSoleilFunctionBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-bluesoleil-abi-" + std::to_string(getpid()));
    fs::create_directories(Dir / "phone");
    SetRegistryFile((Dir / "registry").string());  // no version: the SDK is not tried
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    LoadTestWorld(R"J({"radios": [{"stack": "bluesoleil", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [
        {"address": "(00:1A:7D:DA:71:13)", "name": "Pocket", "paired": true, "services": [
          {"uuid": "1106", "name": "Files", "channel": 10, "serve": {"folder": "phone"}}]}]})J",
                  Dir);
    Manager = CreateMessageWindow();
    ASSERT_TRUE(LoadBlueSoleil(Manager));
    ASSERT_FALSE(BlueSoleilSDKReady());  // no version in the registry: the function library alone
  }
  void TearDown() override {
    UnloadBlueSoleil();
    DestroyWindow(Manager);
    SetLibrarySearchPath("");
    SetRegistryFile("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  fs::path Dir;
  HWND Manager = NullWindow;
};

TEST_F(BlueSoleilFunctionBytes, DeviceInformationRecord) {
  alignas(8) uint8_t Record[132];
  std::memset(Record, 0, sizeof Record);
  Write32(Record, 132);
  std::memcpy(Record + 4, kPocketLsb, 6);
  ASSERT_EQ(BT_GetRemoteDeviceInfo(1, reinterpret_cast<bs::BLUETOOTH_DEVICE_INFO_EX*>(Record)), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Record + 13), 6), "Pocket");
  std::memset(Record + 10, 0, sizeof Record - 10);
  ASSERT_EQ(BT_GetRemoteDeviceInfo(0x80, reinterpret_cast<bs::BLUETOOTH_DEVICE_INFO_EX*>(Record)), 1);
  EXPECT_EQ(Read32(Record + 80), 1u);
}

TEST_F(BlueSoleilFunctionBytes, ServiceRecordOfASearch) {
  alignas(8) uint8_t Device[84] = {};
  Write32(Device, 84);
  std::memcpy(Device + 4, kPocketLsb, 6);
  alignas(8) uint8_t Service[156] = {};
  Write32(Service, 156);
  std::memcpy(Service + 8, kFtpGuid, 16);
  bs::DWORD Length = 156;
  ASSERT_EQ(BT_SearchSPPExServices(reinterpret_cast<bs::BLUETOOTH_DEVICE_INFO*>(Device), &Length,
                                   reinterpret_cast<bs::SPPEX_SERVICE_INFO*>(Service)),
            1);
  EXPECT_EQ(Service[152], 10);  // the channel
  EXPECT_EQ(Read32(Service + 4), 0x00010000u);  // the record handle
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Service + 24)), "Files");
  EXPECT_EQ(std::memcmp(Service + 8, kFtpGuid, 16), 0);
}

TEST_F(BlueSoleilFunctionBytes, InquiryRecords) {
  std::vector<uint8_t> Buffer(8400, 0);
  Write32(Buffer.data(), 84);
  bs::DWORD Size = 8400;
  ASSERT_EQ(BT_InquireDevices(3, 1, &Size, reinterpret_cast<bs::BLUETOOTH_DEVICE_INFO*>(Buffer.data())), 1);
  ASSERT_EQ(Size, 84u);  // one device, one 84-byte record
  EXPECT_EQ(std::memcmp(Buffer.data() + 4, kPocketLsb, 6), 0);
}

// The SDK, tried for a version known to work: its addresses are six bytes
// least significant first, its name buffer 64 bytes with an in/out length.
class BlueSoleilSdkBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("ozr-bluesoleil-sdk-abi-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    SetRegistryFile((Dir / "registry").string());
    ASSERT_TRUE(RegistryWriteString("SOFTWARE\\IVT Corporation\\BlueSoleil\\Install", "ProductVersion", "6.4.236.0"));
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    LoadTestWorld(R"J({"radios": [{"stack": "bluesoleil", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [{"address": "(00:1A:7D:DA:71:13)", "name": "Pocket", "paired": true, "services": []}]})J",
                  Dir);
    Manager = CreateMessageWindow();
    ASSERT_TRUE(LoadBlueSoleil(Manager));
    ASSERT_TRUE(BlueSoleilSDKReady());
  }
  void TearDown() override {
    UnloadBlueSoleil();
    DestroyWindow(Manager);
    SetLibrarySearchPath("");
    SetRegistryFile("");
    ClearTestWorld();
    fs::remove_all(Dir);
  }
  fs::path Dir;
  HWND Manager = NullWindow;
};

TEST_F(BlueSoleilSdkBytes, HandleNameAndBond) {
  bs::BTDEVHDL Handle = Btsdk_GetRemoteDeviceHandle(kPocketLsb);
  if (Handle == 0) Handle = Btsdk_AddRemoteDevice(kPocketLsb);
  ASSERT_NE(Handle, 0u);
  uint8_t Address[6] = {};
  ASSERT_EQ(Btsdk_GetRemoteDeviceAddress(Handle, Address), 0);
  EXPECT_EQ(std::memcmp(Address, kPocketLsb, 6), 0);
  uint8_t Name[64];
  std::memset(Name, 0, sizeof Name);
  uint16_t Length = 64;
  if (Btsdk_GetRemoteDeviceName(Handle, Name, &Length) != 0) {
    std::memset(Name, 0, sizeof Name);
    Length = 64;
    ASSERT_EQ(Btsdk_UpdateRemoteDeviceName(Handle, Name, &Length), 0);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Name)), "Pocket");
  uint8_t Paired = 0;
  ASSERT_EQ(Btsdk_IsDevicePaired(Handle, &Paired), 0);
  EXPECT_NE(Paired, 0);
}

}  // namespace
