// Infrared and handheld synchronisation pinned to their numbers, written out
// here rather than taken from ozrIrDAABI.h and ozrRAPIABI.h: the headers and
// the stand-ins are the same hands' reading, so a misreading shared by both
// would pass every other test. Checked as declared, as the IrDA transport
// builds its request, and as the infrared stand-in takes a device element.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ozrConnections.h"
#include "ozrDeviceNotify.h"
#include "ozrErrors.h"
#include "ozrIrDAABI.h"
#include "ozrIrDATransport.h"
#include "ozrLibrary.h"
#include "ozrRAPIABI.h"
#include "ozrTestWorld.h"
#include "ozrTypes.h"
#include "ozrWindows.h"

using namespace ozr;
using namespace ozr::test;
namespace fs = std::filesystem;

namespace {

// ---- Declarations --------------------------------------------------------------------------

static_assert(WM_OZR_KIND_CHANGED == 1025);
static_assert(akRAPI == 0 && akIrDA == 2);  // the loaders post kind codes 1 (RAPI) and 2 (IrDA)
static_assert(WM_DEVICECHANGE == 0x0219);
static_assert(DBT_DEVICEARRIVAL == 0x8000 && DBT_DEVICEREMOVECOMPLETE == 0x8004);

// SOCKADDR_IRDA: 32 bytes, family (16 bits) at 0, device identifier at 2,
// the service name's 25 bytes at 6, a zero at 31.
static_assert(sizeof(win::SOCKADDR_IRDA) == 32);
static_assert(offsetof(win::SOCKADDR_IRDA, irdaAddressFamily) == 0 &&
              sizeof(win::SOCKADDR_IRDA::irdaAddressFamily) == 2);
static_assert(offsetof(win::SOCKADDR_IRDA, irdaDeviceID) == 2 && sizeof(win::SOCKADDR_IRDA::irdaDeviceID) == 4);
static_assert(offsetof(win::SOCKADDR_IRDA, irdaServiceName) == 6 &&
              sizeof(win::SOCKADDR_IRDA::irdaServiceName) == 25);
static_assert(win::WS_AF_IRDA == 26 && win::SOL_IRLMP == 255 && win::IRLMP_9WIRE_MODE == 22);
static_assert(win::WS_SOL_SOCKET == 0xFFFF && win::WS_SO_RCVBUF == 0x1002 && win::WS_SO_SNDBUF == 0x1001 &&
              win::WS_SO_REUSEADDR == 4);

// SP_DEVINFO_DATA: size, class, instance, and a pointer-sized reserved
// field last, so 28 bytes on a 32-bit build and 32 on this one; its size
// field is the record's size here.
static_assert(offsetof(win::SP_DEVINFO_DATA, cbSize) == 0 && offsetof(win::SP_DEVINFO_DATA, ClassGuid) == 4 &&
              offsetof(win::SP_DEVINFO_DATA, DevInst) == 20);
static_assert(sizeof(void*) != 8 || sizeof(win::SP_DEVINFO_DATA) == 32);
static_assert(win::DIGCF_PRESENT == 2);
static_assert(win::CLSCTX_INPROC_SERVER == 1 && win::S_OK == 0);
static_assert(sizeof(win::DWORD) == 4);  // the subscription cookie

std::vector<uint8_t> Bytes(const win::GUID& G) {
  const auto* P = reinterpret_cast<const uint8_t*>(&G);
  return {P, P + 16};
}

// GUIDs in Windows' memory layout: Data1, Data2 and Data3 little-endian.
TEST(IrDALayout, ClassAndInterfaceIdentifiers) {
  EXPECT_EQ(Bytes(win::GUID_DEVCLASS_INFRARED),
            (std::vector<uint8_t>{0xC5, 0x1F, 0xDD, 0x6B, 0x0F, 0x81, 0xD0, 0x11, 0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2,
                                  0x09, 0x2F}));
  EXPECT_EQ(Bytes(win::CLSID_DccMan), (std::vector<uint8_t>{0x20, 0x0C, 0x9C, 0x49, 0x66, 0xA7, 0xCF, 0x11, 0x80,
                                                            0x11, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x78}));
  EXPECT_EQ(Bytes(win::IID_IDccMan), (std::vector<uint8_t>{0x41, 0x88, 0xB8, 0xA7, 0x12, 0xA8, 0xCF, 0x11, 0x80,
                                                           0x11, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x78}));
  EXPECT_TRUE(SameInterfaceClass(win::GUID_DEVINTERFACE_USB_DEVICE, "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"));
  EXPECT_STREQ(win::CEUTIL_LIBRARY_NAME, "ceutil.dll");
  EXPECT_STREQ(win::RAPI_LIBRARY_NAME, "rapi.dll");
}

// The slot of a virtual member function in its class's table (the Itanium
// C++ ABI that both sides of these interfaces are built with: the pointer
// holds one plus the slot's byte offset).
template <class C, class F>
long Slot(F C::*Member) {
  struct {
    uintptr_t Pointer;
    ptrdiff_t Adjust;
  } Raw;
  static_assert(sizeof Member == sizeof Raw);
  std::memcpy(&Raw, &Member, sizeof Raw);
  if ((Raw.Pointer & 1) == 0) return -1;  // not virtual
  return static_cast<long>((Raw.Pointer - 1) / sizeof(void*));
}

// The sink's eight methods and the manager's two, in their interfaces'
// order, after the reference counting.
TEST(RAPILayout, InterfaceMethodsInTheirOrder) {
  using S = win::IDccManSink;
  const long First = Slot(&S::OnLogIpAddr);
  ASSERT_GT(First, Slot(&S::Release));
  const long Order[] = {Slot(&S::OnLogIpAddr),    Slot(&S::OnLogTerminated), Slot(&S::OnLogActive),
                        Slot(&S::OnLogInactive),  Slot(&S::OnLogAnswered),   Slot(&S::OnLogListen),
                        Slot(&S::OnLogDisconnection), Slot(&S::OnLogError)};
  for (long I = 0; I < 8; ++I) EXPECT_EQ(Order[I], First + I) << "sink method " << I;
  using M = win::IDccMan;
  EXPECT_GT(Slot(&M::Advise), Slot(&M::Release));
  EXPECT_EQ(Slot(&M::Unadvise), Slot(&M::Advise) + 1);
}

// ---- The IrDA transport's request ----------------------------------------------------------

TEST(IrDALayout, SocketAddressBytes) {
  TozrIrDASettings Settings;
  Settings.Address = "(A1:B2:C3:D4)";
  Settings.Service = "OBEX";
  const TozrSocketRequest R = IrDASocketRequest(Settings);
  EXPECT_EQ(R.Family, 26);
  EXPECT_EQ(R.Protocol, 0);
  ASSERT_EQ(R.Address.size(), 32u);
  EXPECT_EQ(R.Address[0] | R.Address[1] << 8, 26);
  // The text's first pair is the identifier's byte at offset 5, its last at offset 2.
  EXPECT_EQ(std::vector<uint8_t>(R.Address.begin() + 2, R.Address.begin() + 6),
            (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&R.Address[6])), "OBEX");
  for (size_t I = 6 + 4; I < 32; ++I) EXPECT_EQ(R.Address[I], 0) << I;

  // The defaults are sent as they stand; a long name keeps its zero inside the 25 bytes.
  const TozrSocketRequest Defaults = IrDASocketRequest(TozrIrDASettings{});
  EXPECT_EQ(std::vector<uint8_t>(Defaults.Address.begin() + 2, Defaults.Address.begin() + 6),
            (std::vector<uint8_t>(4, 0)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Defaults.Address[6])), "IrDA:IrCOMM");
  Settings.Service = std::string(40, 'S');
  const TozrSocketRequest Long = IrDASocketRequest(Settings);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Long.Address[6])), std::string(24, 'S'));
  EXPECT_EQ(Long.Address[30], 0);
  EXPECT_EQ(Long.Address[31], 0);
}

TEST(IrDALayout, SocketOptions) {
  struct Expected {
    int Level, Name;
    int32_t Value;
    bool Required;
  };
  auto Options = [](bool NineWire) {
    TozrIrDASettings Settings;
    Settings.NineWire = NineWire;
    Settings.ReadBuffer = 5000;
    Settings.WriteBuffer = 6000;
    std::vector<Expected> Got;
    for (const TozrSocketOption& O : IrDASocketRequest(Settings).Options)
      Got.push_back({O.Level, O.Name, O.Value, O.Required});
    return Got;
  };
  auto Same = [](const std::vector<Expected>& A, const std::vector<Expected>& B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I)
      if (A[I].Level != B[I].Level || A[I].Name != B[I].Name || A[I].Value != B[I].Value ||
          A[I].Required != B[I].Required)
        return false;
    return true;
  };
  const std::vector<Expected> Plain = {{0xFFFF, 0x1002, 5000, true}, {0xFFFF, 0x1001, 6000, true},
                                       {0xFFFF, 4, 1, false}};
  std::vector<Expected> Nine = Plain;
  Nine.push_back({255, 22, 1, true});
  EXPECT_TRUE(Same(Options(false), Plain));
  EXPECT_TRUE(Same(Options(true), Nine));
}

TEST(IrDALayout, ConnectErrorMap) {
  const struct {
    int Winsock;
    TozrError Error;
  } Rows[] = {{0, 0},      {10013, 33}, {10048, 42}, {10056, 42}, {10049, 44}, {10053, 32}, {10060, 43},
              {10061, 46}, {10064, 46}, {10022, 45}, {10050, 45}, {10054, 45}, {1, 45}};
  for (const auto& Row : Rows) EXPECT_EQ(IrDAConnectResult(Row.Winsock), Row.Error) << Row.Winsock;
}

// ---- The infrared stand-in's device element ------------------------------------------------

TEST(IrDALayout, TheStandInTakesTheElementAtThisPlatformsSize) {
  const fs::path Dir = fs::temp_directory_path() / ("ozr-irda-layout-" + std::to_string(getpid()));
  fs::create_directories(Dir);
  LoadTestWorld(R"({"irda": {"adapters": [{"name": "USB IrDA", "attached": true}]}})", Dir);
  void* Library = dlopen(OZR_STACK_LIBRARY_DIR "/libozr-wshirda.so", RTLD_NOW);
  ASSERT_NE(Library, nullptr) << dlerror();
  auto* GetClassDevs = reinterpret_cast<win::PFN_SetupDiGetClassDevsW>(dlsym(Library, "SetupDiGetClassDevsW"));
  auto* EnumDeviceInfo = reinterpret_cast<win::PFN_SetupDiEnumDeviceInfo>(dlsym(Library, "SetupDiEnumDeviceInfo"));
  auto* Destroy = reinterpret_cast<win::PFN_SetupDiDestroyDeviceInfoList>(dlsym(Library, "SetupDiDestroyDeviceInfoList"));
  ASSERT_TRUE(GetClassDevs && EnumDeviceInfo && Destroy);
  win::HDEVINFO Set = GetClassDevs(&win::GUID_DEVCLASS_INFRARED, nullptr, NullWindow, 2);
  ASSERT_NE(Set, win::INVALID_HANDLE_VALUE);
  // The element as raw bytes: size at 0, class at 4, instance at 20, the
  // pointer-sized reserved field at 24, 32 bytes in all.
  alignas(8) uint8_t Element[40];
  std::memset(Element, 0xCC, sizeof Element);
  uint32_t Size = 24 + sizeof(void*);
  std::memcpy(Element, &Size, 4);
  ASSERT_NE(EnumDeviceInfo(Set, 0, reinterpret_cast<win::SP_DEVINFO_DATA*>(Element)), 0);
  EXPECT_EQ(std::vector<uint8_t>(Element + 4, Element + 20), Bytes(win::GUID_DEVCLASS_INFRARED));
  for (size_t I = 24; I < Size; ++I) EXPECT_EQ(Element[I], 0) << I;
  for (size_t I = Size; I < sizeof Element; ++I) EXPECT_EQ(Element[I], 0xCC) << "written past the element: " << I;
  // The 32-bit build's size is not this platform's record.
  Size = 28;
  std::memcpy(Element, &Size, 4);
  EXPECT_EQ(EnumDeviceInfo(Set, 0, reinterpret_cast<win::SP_DEVINFO_DATA*>(Element)), 0);
  EXPECT_NE(Destroy(Set), 0);
  ClearTestWorld();
  fs::remove_all(Dir);
}

}  // namespace
