// The BlueSoleil libraries' binary interface pinned to its numbers, written
// out here rather than taken from ozrBlueSoleilABI.h: the header and the
// stand-in are the same hands' reading, so a misreading shared by both would
// pass every other test. Checked twice: the header's declarations, and the
// bytes the stand-in's two libraries write and read at those offsets, handed
// raw buffers laid out from the numbers below.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "ozrBlueSoleil.h"
#include "ozrBlueSoleilABI.h"
#include "ozrBlueSoleilAPI.h"
#include "ozrLibrary.h"
#include "ozrNotifyWindow.h"
#include "ozrRegistry.h"
#include "ozrTestLoop.h"
#include "ozrTestWorld.h"
#include "ozrTypes.h"
#include "ozrWindows.h"
#include "ozrWorld.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// ---- Declarations --------------------------------------------------------------------------

static_assert(WM_USER == 1024);
static_assert(WM_OZR_STACK_CHANGED == 1026 && baBlueSoleil == 0);  // wParam 1 is baBlueSoleil + 1
static_assert(WM_OZR_DISCONNECTED == 1027);
static_assert(WM_OZR_DISCOVERY_STARTED == 1030 && WM_OZR_DISCOVERY_COMPLETE == 1031);
static_assert(WM_OZR_PIN_REQUEST == 1045);
static_assert(WM_OZR_BLUESOLEIL_STATUS == 1047);

// Results: an SDK status 0 is success, a missing SDK entry point 771; the
// older interface's success is 1. Pairing failures the library tells apart.
static_assert(bs::BTSDK_OK == 0 && bs::BTSDK_MISSING == 771 && bs::BT_SUCCESS == 1);
static_assert(bs::BTSDK_ER_AUTHENTICATION_FAILED == 0x405 && bs::BTSDK_ER_PIN_CANCELLED == 0x406 &&
              bs::BTSDK_ER_PAIRING_REFUSED == 0x418);
static_assert(bs::BT_ERROR_ALREADY_PAIRED == 4 && bs::BT_ERROR_PAIRING_FAILED == 5);
// Events, status bytes, masks, modes.
static_assert(bs::BT_EVENT_PIN_REQUEST == 2 && bs::BT_EVENT_CONNECTION == 3 && bs::BT_EVENT_CONNECTION_EX == 7);
static_assert(bs::BT_STATUS_CONNECTED == 1 && bs::BT_STATUS_DISCONNECTED == 3 && bs::BT_STATUS_SPP_LOST == 4);
static_assert(bs::BT_MASK_NAME == 1 && bs::BT_MASK_PAIRED == 0x80);
static_assert(bs::BT_INQUIRY_GENERAL == 3 && bs::BTSDK_INQUIRY_COMPLETE_IND == 5);
static_assert(bs::BT_BROWSE_BUFFER_SIZE == 14000 && bs::BT_INQUIRY_BUFFER_SIZE == 8400);

// The records: no pointers, byte-exact.
static_assert(sizeof(bs::BLUETOOTH_DEVICE_INFO) == 84 && offsetof(bs::BLUETOOTH_DEVICE_INFO, dwSize) == 0 &&
              offsetof(bs::BLUETOOTH_DEVICE_INFO, address) == 4);
static_assert(sizeof(bs::BLUETOOTH_DEVICE_INFO_EX) == 132 && offsetof(bs::BLUETOOTH_DEVICE_INFO_EX, address) == 4 &&
              offsetof(bs::BLUETOOTH_DEVICE_INFO_EX, szName) == 13 &&
              sizeof(bs::BLUETOOTH_DEVICE_INFO_EX::szName) == 64 &&
              offsetof(bs::BLUETOOTH_DEVICE_INFO_EX, bPaired) == 80 &&
              sizeof(bs::BLUETOOTH_DEVICE_INFO_EX::bPaired) == 4);
static_assert(sizeof(bs::SPPEX_SERVICE_INFO) == 156 && offsetof(bs::SPPEX_SERVICE_INFO, dwSDAPRecordHanlde) == 4 &&
              offsetof(bs::SPPEX_SERVICE_INFO, serviceClassUuid) == 8 &&
              offsetof(bs::SPPEX_SERVICE_INFO, szServiceName) == 24 &&
              sizeof(bs::SPPEX_SERVICE_INFO::szServiceName) == 128 &&
              offsetof(bs::SPPEX_SERVICE_INFO, ucServiceChannel) == 152 &&
              offsetof(bs::SPPEX_SERVICE_INFO, ucComIndex) == 153);
static_assert(sizeof(bs::GENERAL_SERVICE_INFO) == 140 && offsetof(bs::GENERAL_SERVICE_INFO, dwServiceHandle) == 4 &&
              offsetof(bs::GENERAL_SERVICE_INFO, wServiceClassUuid16) == 8 &&
              sizeof(bs::GENERAL_SERVICE_INFO::wServiceClassUuid16) == 2 &&
              offsetof(bs::GENERAL_SERVICE_INFO, szServiceName) == 10 &&
              sizeof(bs::GENERAL_SERVICE_INFO::szServiceName) == 128);
static_assert(sizeof(bs::SPP_CONNECT_INFO) == 8 && offsetof(bs::SPP_CONNECT_INFO, ucComPort) == 4);
static_assert(sizeof(bs::BT_GUID) == 16 && bs::BT_ADDRESS_SIZE == 6 && bs::BT_DEVICE_NAME_SIZE == 64);
// The SDK's callback record holds a pointer, so it takes this platform's
// pointer and alignment: the 16-bit event type at 0, the callback at offset 4
// on the 32-bit system the numbers come from, at 8 here (a deliberate choice
// of this port; both sides use the header).
static_assert(offsetof(bs::BtSdkCallbackStru, type) == 0 && sizeof(bs::BtSdkCallbackStru::type) == 2);
static_assert(offsetof(bs::BtSdkCallbackStru, func) == sizeof(void*));
static_assert(sizeof(void*) != 8 || (offsetof(bs::BtSdkCallbackStru, func) == 8 && sizeof(bs::BtSdkCallbackStru) == 16));

// The widths the calls fix: 32-bit handles and counts, a 16-bit duration, a
// byte for the paired answer, the connection information's 32-bit and
// 16-bit out values and 6-byte buffer; the callbacks' arguments.
static_assert(std::is_same_v<bs::FN_Btsdk_GetRemoteDeviceHandle, uint32_t(const uint8_t*)>);
static_assert(std::is_same_v<bs::FN_Btsdk_AddRemoteDevice, uint32_t(const uint8_t*)>);
static_assert(std::is_same_v<bs::FN_Btsdk_GetInquiredDevices, uint32_t(uint32_t*, uint32_t)>);
static_assert(std::is_same_v<bs::FN_Btsdk_StartDeviceDiscovery, int32_t(uint32_t, uint16_t, uint16_t)>);
static_assert(std::is_same_v<bs::FN_Btsdk_IsDevicePaired, int32_t(uint32_t, uint8_t*)>);
static_assert(std::is_same_v<bs::FN_Btsdk_GetRemoteDeviceAddress, int32_t(uint32_t, uint8_t*)>);
static_assert(std::is_same_v<bs::FN_BT_InquireDevices,
                             int32_t(uint8_t, uint8_t, uint32_t*, bs::BLUETOOTH_DEVICE_INFO*)>);  // FTimeout a byte
static_assert(std::is_same_v<bs::FN_BT_GetConnectInfo, int32_t(uint32_t, uint32_t*, uint16_t*, uint8_t*, uint32_t*,
                                                               bs::SPP_CONNECT_INFO*)>);
static_assert(std::is_same_v<bs::FN_BT_ConnectSPPExService,
                             int32_t(bs::BLUETOOTH_DEVICE_INFO*, bs::SPPEX_SERVICE_INFO*, uint32_t*)>);
static_assert(std::is_same_v<bs::FN_BT_IsBluetoothReady, int32_t(uint32_t)>);
static_assert(std::is_same_v<bs::FN_BT_UninitializeLibrary, void()>);
static_assert(std::is_same_v<bs::BT_CONNECTION_CALLBACK, void (*)(void*, uint32_t, uint8_t)>);
static_assert(std::is_same_v<bs::BT_PIN_CALLBACK, int32_t (*)(const uint8_t*, uint8_t*, uint8_t*)>);
static_assert(std::is_same_v<bs::BTSDK_INQUIRY_CALLBACK, void (*)()>);

TEST(BlueSoleilABIDeclarations, BothLibrariesEntryPointsInTableOrder) {
  const std::vector<std::string> Sdk = {
      // Start and status
      "Btsdk_Init", "Btsdk_Done", "Btsdk_IsSDKInitialized", "Btsdk_IsServerConnected",
      "Btsdk_RegisterGetStatusInfoCB4ThirdParty", "Btsdk_RegisterCallback4ThirdParty", "Btsdk_RegisterCallbackEx",
      "Btsdk_SetStatusInfoFlag", "Btsdk_MallocMemory", "Btsdk_FreeMemory", "Btsdk_StartBluetooth",
      "Btsdk_StopBluetooth", "Btsdk_IsBluetoothReady", "Btsdk_IsBluetoothHardwareExisted",
      // Local device
      "Btsdk_SetDiscoveryMode", "Btsdk_GetDiscoveryMode", "Btsdk_GetLocalDeviceAddress", "Btsdk_SetLocalName",
      "Btsdk_GetLocalName", "Btsdk_SetLocalDeviceClass", "Btsdk_GetLocalDeviceClass", "Btsdk_GetLocalLMPInfo",
      "Btsdk_SetFixedPinCode", "Btsdk_GetFixedPinCode", "Btsdk_VendorCommand", "Btsdk_EnumAVDriver",
      "Btsdk_DeEnumAVDriver",
      // Discovery and remote devices
      "Btsdk_StartDeviceDiscovery", "Btsdk_StopDeviceDiscovery", "Btsdk_UpdateRemoteDeviceName",
      "Btsdk_CancelUpdateRemoteDeviceName", "Btsdk_IsDevicePaired", "Btsdk_PairDevice", "Btsdk_UnPairDevice",
      "Btsdk_PinCodeReply", "Btsdk_AuthorizationResponse", "Btsdk_IsDeviceConnected", "Btsdk_GetRemoteDeviceRole",
      "Btsdk_GetRemoteLMPInfo", "Btsdk_GetRemoteRSSI", "Btsdk_GetRemoteLinkQuality", "Btsdk_GetSupervisionTimeout",
      "Btsdk_SetSupervisionTimeout", "Btsdk_ChangeConnectionPacketType", "Btsdk_GetRemoteDeviceHandle",
      "Btsdk_AddRemoteDevice", "Btsdk_DeleteRemoteDeviceByHandle", "Btsdk_DeleteUnpairedDevicesByClass",
      "Btsdk_GetStoredDevicesByClass", "Btsdk_GetInquiredDevices", "Btsdk_GetPairedDevices",
      "Btsdk_StartEnumRemoteDevice", "Btsdk_EnumRemoteDevice", "Btsdk_EndEnumRemoteDevice",
      "Btsdk_GetRemoteDeviceAddress", "Btsdk_GetRemoteDeviceName", "Btsdk_GetRemoteDeviceClass",
      "Btsdk_GetRemoteDeviceProperty", "Btsdk_RemoteDeviceFlowStatistic",
      // Services and connections
      "Btsdk_BrowseRemoteServicesEx", "Btsdk_BrowseRemoteServices", "Btsdk_RefreshRemoteServiceAttributes",
      "Btsdk_GetRemoteServicesEx", "Btsdk_GetRemoteServices", "Btsdk_GetRemoteServiceAttributes",
      "Btsdk_StartEnumRemoteService", "Btsdk_EnumRemoteService", "Btsdk_EndEnumRemoteService",
      "Btsdk_SetRemoteServiceParam", "Btsdk_GetRemoteServiceParam", "Btsdk_Connect", "Btsdk_ConnectEx",
      "Btsdk_GetConnectionProperty", "Btsdk_StartEnumConnection", "Btsdk_EnumConnection", "Btsdk_EndEnumConnection",
      "Btsdk_Disconnect", "Btsdk_VDIInstallDev", "Btsdk_VDIDelModem",
      // Serial ports and profiles
      "Btsdk_InitCommObj", "Btsdk_DeinitCommObj", "Btsdk_GetClientPort", "Btsdk_GetAvailableExtSPPCOMPort",
      "Btsdk_SearchAppExtSPPService", "Btsdk_ConnectAppExtSPPService", "Btsdk_CommNumToSerialNum",
      "Btsdk_PlugOutVComm", "Btsdk_PlugInVComm", "Btsdk_GetASerialNum", "Btsdk_RegisterHFPService",
      "Btsdk_UnregisterHFPService", "Btsdk_HFP_ExtendCmd"};
  const std::vector<std::string> Bt = {
      "BT_InitializeLibrary", "BT_UninitializeLibrary", "BT_IsBlueSoleilStarted", "BT_IsBluetoothReady",
      "BT_StartBluetooth", "BT_StopBluetooth", "BT_GetLocalDeviceInfo", "BT_SetLocalDeviceInfo",
      "BT_GetRemoteDeviceInfo", "BT_SetRemoteDeviceInfo", "BT_PairDevice", "BT_UnpairDevice", "BT_ConnectService",
      "BT_DisconnectService", "BT_InquireDevices", "BT_CancelInquiry", "BT_BrowseServices", "BT_GetConnectInfo",
      "BT_StartSPPExService", "BT_StopSPPExService", "BT_SearchSPPExServices", "BT_ConnectSPPExService",
      "BT_DisconnectSPPExService", "BT_RegisterCallback", "BT_UnregisterCallback", "BT_GetVersion",
      "BT_GetBtSpecVersion", "BT_EnumConnections"};
  ASSERT_EQ(Sdk.size(), 92u);
  ASSERT_EQ(Bt.size(), 28u);
  std::vector<std::string> SdkTable, BtTable;
#define OZR_SDK_NAME(Name) SdkTable.push_back(#Name);
#define OZR_BT_NAME(Name) BtTable.push_back(#Name);
  OZR_BTSDK_ENTRY_NAMES(OZR_SDK_NAME)
  OZR_BT_ENTRY_NAMES(OZR_BT_NAME)
#undef OZR_SDK_NAME
#undef OZR_BT_NAME
  EXPECT_EQ(SdkTable, Sdk);
  EXPECT_EQ(BtTable, Bt);
  EXPECT_STREQ(bs::SDK_LIBRARY_NAME, "BsSdk.dll");
  EXPECT_STREQ(bs::FUNCTION_LIBRARY_NAME, "btfunc.dll");
  EXPECT_STREQ(bs::VERSION_KEY, "SOFTWARE\\IVT Corporation\\BlueSoleil\\Install");
  EXPECT_STREQ(bs::VERSION_VALUE, "ProductVersion");
}

// Nothing bound: each wrapper answers its missing result without a call.
TEST(BlueSoleilABIDeclarations, MissingResults) {
  UnloadBlueSoleil();
  const uint8_t Address[6] = {};
  uint8_t Byte = 0;
  uint32_t Size = 0;
  EXPECT_EQ(Btsdk_Init(), 771);
  EXPECT_EQ(Btsdk_IsDevicePaired(1, &Byte), 771);
  EXPECT_EQ(Btsdk_StartDeviceDiscovery(0, 0, 12), 771);
  EXPECT_EQ(Btsdk_GetRemoteDeviceHandle(Address), 0u);
  EXPECT_EQ(Btsdk_AddRemoteDevice(Address), 0u);
  EXPECT_EQ(Btsdk_GetInquiredDevices(nullptr, 0), 0u);
  EXPECT_EQ(BT_InitializeLibrary(), 0);
  EXPECT_EQ(BT_IsBluetoothReady(0), 0);
  EXPECT_EQ(BT_InquireDevices(3, 15, &Size, nullptr), 0);
  EXPECT_EQ(BT_RegisterCallback(2, nullptr), 0);
  BT_UninitializeLibrary();  // does nothing
}

// ---- The stand-in's bytes -------------------------------------------------------------------

uint32_t Read32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }
void Write32(uint8_t* P, uint32_t V) {
  for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(V >> (8 * I));
}
std::string Text(const uint8_t* P, size_t Size) {
  return std::string(reinterpret_cast<const char*>(P), strnlen(reinterpret_cast<const char*>(P), Size));
}

// "(00:1A:7D:DA:71:13)" least significant first, as both interfaces take it.
const uint8_t kPocket[6] = {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
const uint8_t kFixed[6] = {0x14, 0x71, 0xDA, 0x7D, 0x1A, 0x00};  // "(00:1A:7D:DA:71:14)"
// File Transfer (0x1106) and a vendor's class, in Windows' GUID layout.
const uint8_t kFTP[16] = {0x06, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
                          0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
const uint8_t kPush[16] = {0x05, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
                           0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
const std::string kLongName(140, 'n');  // longer than the 128-byte fields

// An 84-byte device record: size 84 at 0, the address at 4.
struct TDevice {
  alignas(4) uint8_t B[84] = {};
  explicit TDevice(const uint8_t* Address) {
    Write32(B, 84);
    std::memcpy(B + 4, Address, 6);
  }
  bs::BLUETOOTH_DEVICE_INFO* Get() { return reinterpret_cast<bs::BLUETOOTH_DEVICE_INFO*>(B); }
};

// A 156-byte service record: size 156 at 0, the class at 8, the channel at 152.
struct TService {
  alignas(4) uint8_t B[156] = {};
  explicit TService(const uint8_t* UUID, uint8_t Channel = 0) {
    Write32(B, 156);
    std::memcpy(B + 8, UUID, 16);
    B[152] = Channel;
  }
  bs::SPPEX_SERVICE_INFO* Get() { return reinterpret_cast<bs::SPPEX_SERVICE_INFO*>(B); }
};

// The stand-in's two libraries over a small world: Pocket (paired, File
// Transfer on 10 and a service whose name outgrows its field on 11) and Fixed
// (not paired, PIN 1234, Object Push on 12).
class BlueSoleilStandin : public ::testing::Test {
 protected:
  // With a version for which the SDK is tried, where the installer leaves it;
  // with none the function library serves alone.
  void Load(bool WithSdk) {
    Dir = fs::temp_directory_path() / ("ozr-bluesoleil-abi-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "phone");
    SetRegistryFile((Dir / "registry").string());
    if (WithSdk) {
      ASSERT_TRUE(RegistryWriteString("SOFTWARE\\IVT Corporation\\BlueSoleil\\Install", "ProductVersion", "6.4.236.0"));
    }
    SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    LoadTestWorld(R"J({"radios": [{"stack": "bluesoleil", "address": "(00:10:60:AA:BB:CC)"}],
      "devices": [
        {"address": "(00:1A:7D:DA:71:13)", "name": "Pocket \u00e9", "paired": true, "services": [
          {"uuid": "1106", "name": "Files", "channel": 10, "serve": {"folder": "phone"}},
          {"uuid": "1105", "name": ")J" + kLongName + R"J(", "channel": 11}]},
        {"address": "(00:1A:7D:DA:71:14)", "name": "Fixed", "paired": false, "pin": "1234", "services": [
          {"uuid": "1105", "name": "Push", "channel": 12}]}]})J",
                  Dir);
    Manager = CreateMessageWindow();
    ASSERT_TRUE(LoadBlueSoleil(Manager));
    ASSERT_EQ(BlueSoleilSDKReady(), WithSdk);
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

class BlueSoleilBytes : public BlueSoleilStandin {
 protected:
  void SetUp() override { Load(true); }
};

// The older interface's records read the same whether the SDK is tried beside
// it or not.
class BlueSoleilRecordBytes : public BlueSoleilStandin, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { Load(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(SdkOrNot, BlueSoleilRecordBytes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return std::string(Info.param ? "WithSdk" : "FunctionLibraryAlone");
                         });

TEST_P(BlueSoleilRecordBytes, ServiceRecordOffsets) {
  TDevice Device(kPocket);
  TService Service(kFTP);
  std::memset(Service.B + 24, 0xCC, 128);  // the name must be written there, ended within the field
  uint32_t Length = 156;
  ASSERT_EQ(BT_SearchSPPExServices(Device.Get(), &Length, Service.Get()), 1);
  EXPECT_EQ(Read32(Service.B), 156u);
  EXPECT_EQ(Read32(Service.B + 4), 0x00010000u);  // the record handle
  EXPECT_EQ(std::memcmp(Service.B + 8, kFTP, 16), 0);
  EXPECT_EQ(Text(Service.B + 24, 128), "Files");
  EXPECT_EQ(Service.B[152], 10);
  // A name longer than its field ends at the field; the channel after it is intact.
  TService Push(kPush);
  ASSERT_EQ(BT_SearchSPPExServices(Device.Get(), &Length, Push.Get()), 1);
  EXPECT_EQ(Text(Push.B + 24, 128), std::string(128, 'n'));
  EXPECT_EQ(Push.B[152], 11);
  EXPECT_EQ(Read32(Push.B + 4), 0x00010001u);
}

TEST_P(BlueSoleilRecordBytes, BrowseBufferOffsets) {
  TDevice Device(kPocket);
  std::vector<uint8_t> Buffer(14000, 0);
  Write32(Buffer.data(), 140);
  uint32_t Length = 14000;
  ASSERT_EQ(BT_BrowseServices(Device.Get(), -1, &Length, reinterpret_cast<bs::GENERAL_SERVICE_INFO*>(Buffer.data())),
            1);
  ASSERT_EQ(Length, 2u * 140);  // two entries of 140 bytes
  const uint8_t* E0 = Buffer.data();
  const uint8_t* E1 = Buffer.data() + 140;
  EXPECT_EQ(Read32(E0), 140u);
  EXPECT_EQ(Read32(E0 + 4), 0x00010000u);
  EXPECT_EQ(E0[8] | E0[9] << 8, 0x1106);
  EXPECT_EQ(Text(E0 + 10, 128), "Files");
  EXPECT_EQ(Read32(E1 + 4), 0x00010001u);
  EXPECT_EQ(E1[8] | E1[9] << 8, 0x1105);
  EXPECT_EQ(Text(E1 + 10, 128).substr(0, 100), kLongName.substr(0, 100));
  for (size_t I = 280; I < Buffer.size(); ++I) ASSERT_EQ(Buffer[I], 0) << "written past the entries: " << I;
}

TEST_P(BlueSoleilRecordBytes, DeviceInformationAndInquiryRecords) {
  // The 132-byte form: name (UTF-8) at 13 for mask 1, paired (32 bits) at 80 for mask 0x80.
  alignas(4) uint8_t Info[132] = {};
  Write32(Info, 132);
  std::memcpy(Info + 4, kPocket, 6);
  ASSERT_EQ(BT_GetRemoteDeviceInfo(1, reinterpret_cast<bs::BLUETOOTH_DEVICE_INFO_EX*>(Info)), 1);
  EXPECT_EQ(Text(Info + 13, 64), "Pocket \xC3\xA9");
  ASSERT_EQ(BT_GetRemoteDeviceInfo(0x80, reinterpret_cast<bs::BLUETOOTH_DEVICE_INFO_EX*>(Info)), 1);
  EXPECT_EQ(Read32(Info + 80), 1u);
  std::memcpy(Info + 4, kFixed, 6);
  ASSERT_EQ(BT_GetRemoteDeviceInfo(0x80, reinterpret_cast<bs::BLUETOOTH_DEVICE_INFO_EX*>(Info)), 1);
  EXPECT_EQ(Read32(Info + 80), 0u);

  // The inquiry: 100 records of 84 bytes, the first one's size set, the size in and out.
  std::vector<uint8_t> Buffer(8400, 0);
  Write32(Buffer.data(), 84);
  uint32_t Size = 8400;
  ASSERT_EQ(BT_InquireDevices(3, 2, &Size, reinterpret_cast<bs::BLUETOOTH_DEVICE_INFO*>(Buffer.data())), 1);
  ASSERT_EQ(Size, 2u * 84);
  EXPECT_EQ(Read32(Buffer.data()), 84u);
  EXPECT_EQ(std::memcmp(Buffer.data() + 4, kPocket, 6), 0);
  EXPECT_EQ(Read32(Buffer.data() + 84), 84u);
  EXPECT_EQ(std::memcmp(Buffer.data() + 84 + 4, kFixed, 6), 0);
}

TEST_F(BlueSoleilBytes, SdkAddressesAndNames) {
  const uint32_t Handle = Btsdk_GetRemoteDeviceHandle(kPocket) ? Btsdk_GetRemoteDeviceHandle(kPocket)
                                                               : Btsdk_AddRemoteDevice(kPocket);
  ASSERT_NE(Handle, 0u);
  uint8_t Back[6] = {};
  ASSERT_EQ(Btsdk_GetRemoteDeviceAddress(Handle, Back), 0);
  EXPECT_EQ(std::memcmp(Back, kPocket, 6), 0);  // least significant first, as given
  uint8_t Name[64] = {};
  uint16_t Length = 64;
  // The name the SDK holds, when it holds one, is the phone's.
  if (Btsdk_GetRemoteDeviceName(Handle, Name, &Length) == 0) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Name)), "Pocket \xC3\xA9");
  }
  std::memset(Name, 0xCC, sizeof Name);
  Length = 64;
  ASSERT_EQ(Btsdk_UpdateRemoteDeviceName(Handle, Name, &Length), 0);
  EXPECT_EQ(Text(Name, 64), "Pocket \xC3\xA9");
  uint8_t Paired = 0;
  ASSERT_EQ(Btsdk_IsDevicePaired(Handle, &Paired), 0);
  EXPECT_NE(Paired, 0);
}

// The inquiry-complete callback, registered through a record laid out by
// hand: the event type at 0, the callback at offset 8.
std::atomic<int> gInquiriesEnded{0};
void InquiryEnded() { ++gInquiriesEnded; }

TEST_F(BlueSoleilBytes, CallbackRecordHoldsThePointerAtEight) {
  alignas(8) uint8_t Record[16] = {};
  Record[0] = 5;
  const bs::BTSDK_INQUIRY_CALLBACK Callback = &InquiryEnded;
  std::memcpy(Record + 8, &Callback, sizeof Callback);
  gInquiriesEnded = 0;
  ASSERT_EQ(Btsdk_RegisterCallback4ThirdParty(reinterpret_cast<bs::BtSdkCallbackStru*>(Record)), 0);
  ASSERT_EQ(Btsdk_StartDeviceDiscovery(0, 0, 1), 0);
  EXPECT_TRUE(RunUntil([] { return gInquiriesEnded.load() == 1; }, 10000));
  const uint32_t Count = Btsdk_GetInquiredDevices(nullptr, 0);
  EXPECT_EQ(Count, 2u);
  std::vector<uint32_t> Handles(Count, 0);
  EXPECT_EQ(Btsdk_GetInquiredDevices(Handles.data(), Count), Count);
  // A nil pointer at 8 unregisters: the next inquiry calls nothing.
  std::memset(Record + 8, 0, 8);
  ASSERT_EQ(Btsdk_RegisterCallback4ThirdParty(reinterpret_cast<bs::BtSdkCallbackStru*>(Record)), 0);
  ASSERT_EQ(Btsdk_StartDeviceDiscovery(0, 0, 1), 0);
  RunUntil([] { return false; }, 300);
  EXPECT_EQ(gInquiriesEnded.load(), 1);
  Btsdk_StopDeviceDiscovery();
}

// The PIN request: six address bytes least significant first, a length
// byte and a buffer; the answer 1 with the PIN and a zero after it.
std::vector<uint8_t> gAskedFor;
int32_t AnswerPin(const uint8_t* Address, uint8_t* Length, uint8_t* PIN) {
  gAskedFor.assign(Address, Address + 6);
  std::memcpy(PIN, "1234", 5);
  *Length = 4;
  return 1;
}

TEST_F(BlueSoleilBytes, PinCallbackArguments) {
  gAskedFor.clear();
  ASSERT_EQ(BT_RegisterCallback(2, reinterpret_cast<void*>(&AnswerPin)), 1);
  // The phone shows its records only once bonded: the search asks the callback.
  TDevice Device(kFixed);
  TService Push(kPush);
  uint32_t Length = 156;
  EXPECT_EQ(BT_SearchSPPExServices(Device.Get(), &Length, Push.Get()), 1);
  EXPECT_EQ(gAskedFor, std::vector<uint8_t>(kFixed, kFixed + 6));
  EXPECT_EQ(Push.B[152], 12);
  auto D = TozrWorld::Instance().Device(*ParseWorldAddress("(00:1A:7D:DA:71:14)"));
  ASSERT_TRUE(D.has_value());
  EXPECT_TRUE(D->Paired) << "the PIN in the buffer with its length was not the one used";
  BT_RegisterCallback(2, nullptr);
}

// A connection's event: (the stack's own, the connection's 32-bit handle, a
// status byte); 4 when a serial port profile link ended by itself.
std::atomic<uint32_t> gLostHandle{0};
std::atomic<int> gLostStatus{0};
void ConnectionEvent(void*, uint32_t Second, uint8_t Status) {
  gLostStatus = Status;
  gLostHandle = Second;
}

TEST_F(BlueSoleilBytes, ConnectionInformationAndLoss) {
  ASSERT_EQ(BT_RegisterCallback(3, reinterpret_cast<void*>(&ConnectionEvent)), 1);
  TDevice Device(kPocket);
  TService Files(kFTP, 10);
  uint32_t Handle = 0;
  ASSERT_EQ(BT_ConnectSPPExService(Device.Get(), Files.Get(), &Handle), 1);
  ASSERT_NE(Handle, 0u);
  const uint8_t ComIndex = Files.B[153];
  EXPECT_NE(ComIndex, 0);
  // The information record: size 8 at 0, the COM port's number at 4.
  alignas(4) uint8_t Info[8] = {};
  Write32(Info, 8);
  uint32_t Role = 0, Size = 8;
  uint16_t Mtu = 0;
  uint8_t Peer[6] = {};
  ASSERT_EQ(BT_GetConnectInfo(Handle, &Role, &Mtu, Peer, &Size, reinterpret_cast<bs::SPP_CONNECT_INFO*>(Info)), 1);
  EXPECT_EQ(Info[4], ComIndex);
  gLostHandle = 0;
  gLostStatus = 0;
  TozrWorld::Instance().DropLinks("(00:1A:7D:DA:71:13)");
  EXPECT_TRUE(RunUntil([] { return gLostHandle.load() != 0; }, 10000));
  EXPECT_EQ(gLostHandle.load(), Handle);
  EXPECT_EQ(gLostStatus.load(), 4);
  EXPECT_EQ(BT_DisconnectSPPExService(Handle), 1);
  BT_UnregisterCallback(3);
}

}  // namespace
