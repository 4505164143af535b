// The Microsoft stand-in, loaded as the adapter loads it and called through
// its exported entry points, over a world the test controls.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "ozrDeviceNotify.h"
#include "ozrLibrary.h"
#include "ozrPhoneTestClient.h"
#include "ozrSDPParser.h"
#include "ozrTestWorld.h"
#include "ozrWinsockABI.h"

using namespace ozr;
using namespace ozr::win;
using namespace ozr::phonetest;
using namespace std::chrono_literals;

namespace {

const std::string Pocket = "(00:1A:7D:DA:71:13)";
const uint64_t PocketBth = 0x001A7DDA7113;
const std::string Dongle = "(00:10:60:AA:BB:CC)";

// The stand-in's entry points, fetched by name as the library fetches them.
struct TStack {
// Expands the list of entry points into one typed pointer for each, null until the constructor
// fetches it.
#define OZR_FIELD(Name, Result, Params) PFN_##Name Name = nullptr;
  OZR_MICROSOFT_ENTRY_POINTS(OZR_FIELD)
#undef OZR_FIELD
#define OZR_FIELD(Name, Result, Params) PFN_WS_##Name Name = nullptr;
  OZR_WINSOCK_ENTRY_POINTS(OZR_FIELD)
#undef OZR_FIELD
  TozrLibrary Library;

  // When the folder has no library of that name the pointers stay null, so a test must check
  // Library.Loaded() before calling through them.
  explicit TStack(const std::string& Folder = OZR_STACK_LIBRARY_DIR, const char* Name = MICROSOFT_LIBRARY_NAME) {
    SetLibrarySearchPath(Folder);
    if (!Library.Load(Name)) return;
// The Winsock entries further down are exported with a prefix: connect, for instance, is fetched
// as WS_connect.
#define OZR_FETCH(Name, Result, Params) Name = reinterpret_cast<PFN_##Name>(Library.Entry(#Name));
    OZR_MICROSOFT_ENTRY_POINTS(OZR_FETCH)
#undef OZR_FETCH
#define OZR_FETCH(Name, Result, Params) Name = reinterpret_cast<PFN_WS_##Name>(Library.Entry("WS_" #Name));
    OZR_WINSOCK_ENTRY_POINTS(OZR_FETCH)
#undef OZR_FETCH
  }
  ~TStack() { SetLibrarySearchPath(""); }
};

// Loaded at the first call and then shared by the tests and their threads until the process ends.
TStack& Stack() {
  static TStack S;
  return S;
}

// The stack refuses a record whose dwSize is wrong, so the size and the address are filled in
// before the call, and the stack fills in the rest.
BLUETOOTH_DEVICE_INFO Record(uint64_t Address = PocketBth) {
  BLUETOOTH_DEVICE_INFO Info{};
  Info.dwSize = BLUETOOTH_DEVICE_INFO_SIZE;
  Info.Address.ullLong = Address;
  return Info;
}

// Puts a 16-bit class into the Bluetooth base UUID: 0x1106 becomes
// {00001106-0000-1000-8000-00805F9B34FB}.
GUID Guid16(uint16_t Value) { return GUID{Value, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}}; }

class MicrosoftStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, which would otherwise call through null pointers.
    ASSERT_TRUE(Stack().Library.Loaded()) << "no stand-in in " << OZR_STACK_LIBRARY_DIR;
    Tree.Write(Tree.Root() / "hello.txt", "hello");
    Load();
  }
  void TearDown() override { test::ClearTestWorld(); }

  // PocketPin goes into the JSON as it stands, so a PIN brings its own quotes, and null means a
  // device without one. Loading replaces the whole world, which also resets bonds and radios that
  // a test has changed.
  void Load(const std::string& PocketPin = "\"1234\"", bool Paired = false) {
    // The world has one attached radio and one detached. Pocket offers channels 10 and 11 with a
    // folder behind them and channel 9 with nothing behind it; Away is out of range and Shy
    // refuses to pair. The expected lists and error codes in the tests rest on these entries.
    std::string Json = R"J({"radios": [{"stack": "microsoft", "address": "(00:10:60:AA:BB:CC)", "name": "Dongle"},
                                      {"stack": "microsoft", "address": "(00:10:60:AA:BB:CD)", "attached": false}],
      "devices": [
        {"address": "(00:1A:7D:DA:71:13)", "name": "Pocket \u00e9", "pin": )J" + PocketPin + R"J(, "paired": )J" +
                       (Paired ? "true" : "false") + R"J(, "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": {"folder": "root"}},
          {"uuid": "{00005005-0000-1000-8000-0002EE000001}", "name": "Nokia OBEX PC Suite Services", "channel": 11, "serve": {"folder": "root"}},
          {"uuid": "1105", "name": "OBEX Object Push", "channel": 9}]},
        {"address": "(00:00:00:00:00:02)", "name": "Away", "inRange": false},
        {"address": "(00:00:00:00:00:03)", "name": "Shy", "pin": "any", "refusesPairing": true}]})J";
    test::LoadTestWorld(Json, Tree.Base);
  }

  TTempTree Tree;
};

// The stack's authentication callback as a test answers it: with Pin, on the
// stack's thread, through BluetoothSendAuthenticationResponse.
struct TAnswer {
  explicit TAnswer(std::u16string Answer) : Pin(std::move(Answer)) {}
  std::u16string Pin;  // empty: refuse
  // Atomic, as the callback counts on the stack's thread while a test may be waiting on the value.
  std::atomic<int> Calls{0};
  std::atomic<uint64_t> Asked{0};
  std::thread::id Thread;
  std::atomic<int> Hold{0};  // milliseconds the callback keeps running

  // Context is the TAnswer given at registration, so that object must outlive the registration.
  static BOOL Callback(void* Context, BLUETOOTH_DEVICE_INFO* Device) {
    auto* A = static_cast<TAnswer*>(Context);
    A->Thread = std::this_thread::get_id();
    A->Asked = Device->Address.ullLong;
    // Raised after Thread and Asked are stored and before the pause, so a test that sees the count
    // can act while the callback is held.
    ++A->Calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(A->Hold.load()));
    if (A->Pin.empty()) return false;
    return Stack().BluetoothSendAuthenticationResponse(nullptr, Device, A->Pin.c_str()) == ERROR_SUCCESS;
  }
};

// A registration for the length of a scope.
class TRegistered {
 public:
  explicit TRegistered(TAnswer& A) {
    EXPECT_EQ(Stack().BluetoothRegisterForAuthentication(nullptr, &FHandle, &TAnswer::Callback, &A), ERROR_SUCCESS);
  }
  // Waits for a callback still running. As the TAnswer is declared before this object, it is
  // destroyed later and stays valid for that callback.
  ~TRegistered() { Stack().BluetoothUnregisterAuthentication(FHandle); }

 private:
  HBLUETOOTH_AUTHENTICATION_REGISTRATION FHandle = nullptr;
};

// An RFCOMM socket with its event, selected for Events.
struct TSocket {
  SOCKET S = Stack().socket(AF_BTH, WS_SOCK_STREAM, BTHPROTO_RFCOMM);
  WSAEVENT E = Stack().WSACreateEvent();
  // Selecting events also makes the socket non-blocking, which Connect relies on.
  TSocket(int32_t Events = FD_CONNECT) { EXPECT_EQ(Stack().WSAEventSelect(S, E, Events), 0); }
  ~TSocket() {
    // The selection is removed before the event it refers to is closed.
    Stack().WSAEventSelect(S, E, 0);
    Stack().WSACloseEvent(E);
    Stack().closesocket(S);
  }
  // Connects without blocking; the FD_CONNECT code.
  int Connect(uint64_t Address, uint32_t Port, GUID Class = {}) {
    SOCKADDR_BTH A{};
    A.addressFamily = AF_BTH;
    A.btAddr = Address;
    A.serviceClassId = Class;
    A.port = Port;
    // A non-blocking connect must report WSAEWOULDBLOCK and finish through the event. If it
    // succeeds at once the result is -1, which equals none of the codes the tests expect.
    if (Stack().connect(S, reinterpret_cast<sockaddr_ws*>(&A), sizeof A) != SOCKET_ERROR) return -1;
    EXPECT_EQ(Stack().WSAGetLastError(), WSAEWOULDBLOCK);
    WSANETWORKEVENTS N = Wait();
    EXPECT_EQ(N.lNetworkEvents, FD_CONNECT);
    return N.iErrorCode[FD_CONNECT_BIT];
  }
  // Waits for the event, then takes the recorded events.
  WSANETWORKEVENTS Wait() {
    pollfd P{E, POLLIN, 0};
    WSANETWORKEVENTS N{};
    EXPECT_EQ(::poll(&P, 1, 5000), 1) << "no network event";
    // Takes the recorded events and resets the event in the same step, so the next Wait sees what
    // came later.
    EXPECT_EQ(Stack().WSAEnumNetworkEvents(S, E, &N), 0);
    return N;
  }
  void SendAll(const TozrBytes& Bytes) {
    EXPECT_EQ(Stack().send(S, reinterpret_cast<const char*>(Bytes.data()), int(Bytes.size()), 0), int(Bytes.size()));
  }
  // Reads one OBEX response as the library's read loop does: FD_READ, recv.
  TResponse Response(bool IsConnect = false) {
    TozrBytes In;
    // Bytes 1 and 2 hold the packet length, high byte first and header included. A0 00 07 starts a
    // response of 7 bytes, so after three bytes the loop still needs four more.
    while (In.size() < 3 || In.size() < size_t(In[1] << 8 | In[2])) {
      WSANETWORKEVENTS N = Wait();
      // A link that ends early gives an empty response, whose code then fails the caller's check.
      if (!(N.lNetworkEvents & FD_READ)) return {};
      char Buf[4096];
      int Got = Stack().recv(S, Buf, sizeof Buf, 0);
      if (Got <= 0) return {};
      In.insert(In.end(), Buf, Buf + Got);
    }
    return ParseResponses(In, IsConnect).at(0);
  }
};

}  // namespace

TEST_F(MicrosoftStandinTest, RadiosFollowTheWorldAndTheirChangesReachTheHostsWindows) {
  // 4 is the structure's size, its dwSize, which the stack checks; the last step of the test shows
  // 8 refused.
  BLUETOOTH_FIND_RADIO_PARAMS P{4};
  HANDLE Radio = nullptr;
  HBLUETOOTH_RADIO_FIND Find = Stack().BluetoothFindFirstRadio(&P, &Radio);
  ASSERT_NE(Find, nullptr);
  BLUETOOTH_RADIO_INFO Info{};
  Info.dwSize = sizeof Info;
  EXPECT_EQ(Stack().BluetoothGetRadioInfo(Radio, &Info), ERROR_SUCCESS);
  EXPECT_EQ(Info.address.ullLong, 0x001060AABBCCu);
  EXPECT_EQ(std::u16string(Info.szName), u"Dongle");
  HANDLE Second = nullptr;
  EXPECT_FALSE(Stack().BluetoothFindNextRadio(Find, &Second)) << "the other radio is not attached";
  EXPECT_TRUE(Stack().CloseHandle(Radio));
  EXPECT_FALSE(Stack().CloseHandle(Radio)) << "closed once";
  EXPECT_TRUE(Stack().BluetoothFindRadioClose(Find));

  // The stand-in announces radios through the host's device notifications.
  HWND Window = CreateMessageWindow();
  // Static, because a window procedure is a plain function pointer and its lambda can capture
  // nothing. Static data lives on between runs, hence the clear.
  static std::vector<std::pair<WPARAM, std::string>> Heard;
  Heard.clear();
  SetWindowProc(Window, [](HWND W, UINT Msg, WPARAM WP, LPARAM LP) -> LRESULT {
    if (Msg == WM_DEVICECHANGE) Heard.emplace_back(WP, reinterpret_cast<TozrDeviceInterface*>(LP)->ClassGuid);
    return DefWindowProc(W, Msg, WP, LP);
  });
  HDEVNOTIFY Notify = RegisterDeviceNotification(Window, GUID_BTHPORT_DEVICE_INTERFACE);
  // The world changes on another thread, while this one handles the messages that bring the news
  // to the window.
  std::thread Plug([] {
    TozrWorld::Instance().SetRadioAttached("(00:10:60:AA:BB:CD)", true);
    TozrWorld::Instance().SetRadioAttached(Dongle, false);
  });
  EXPECT_TRUE(RunMessagesUntil([] { return Heard.size() == 2; }, 5000));
  Plug.join();
  ASSERT_EQ(Heard.size(), 2u);
  EXPECT_EQ(Heard[0], std::make_pair(DBT_DEVICEARRIVAL, std::string(GUID_BTHPORT_DEVICE_INTERFACE)));
  EXPECT_EQ(Heard[1], std::make_pair(DBT_DEVICEREMOVECOMPLETE, std::string(GUID_BTHPORT_DEVICE_INTERFACE)));
  UnregisterDeviceNotification(Notify);
  DestroyWindow(Window);

  Find = Stack().BluetoothFindFirstRadio(&P, &Radio);
  ASSERT_NE(Find, nullptr);
  EXPECT_EQ(Stack().BluetoothGetRadioInfo(Radio, &Info), ERROR_SUCCESS);
  EXPECT_EQ(Info.address.ullLong, 0x001060AABBCDu);
  Stack().CloseHandle(Radio);
  Stack().BluetoothFindRadioClose(Find);
  TozrWorld::Instance().SetRadioAttached("(00:10:60:AA:BB:CD)", false);
  EXPECT_EQ(Stack().BluetoothFindFirstRadio(&P, &Radio), nullptr);
  P.dwSize = 8;
  // With a radio attached again, the wrong size is the one thing left that can make the search
  // fail.
  TozrWorld::Instance().SetRadioAttached(Dongle, true);
  EXPECT_EQ(Stack().BluetoothFindFirstRadio(&P, &Radio), nullptr) << "a wrong dwSize";
}

TEST_F(MicrosoftStandinTest, OlderLibraryNameHoldsTheSameStack) {
  TStack Older(OZR_OLDER_MICROSOFT_DIR, MICROSOFT_OLDER_LIBRARY_NAME);
  ASSERT_TRUE(Older.Library.Loaded());
  TStack Newer(OZR_OLDER_MICROSOFT_DIR, MICROSOFT_LIBRARY_NAME);
  EXPECT_FALSE(Newer.Library.Loaded()) << "that folder has only the older name";
  BLUETOOTH_DEVICE_INFO Info = Record();
  EXPECT_EQ(Older.BluetoothGetDeviceInfo(nullptr, &Info), ERROR_SUCCESS);
}

TEST_F(MicrosoftStandinTest, DeviceRecordLayout) {
  BLUETOOTH_DEVICE_INFO Info = Record();
  ASSERT_EQ(Stack().BluetoothGetDeviceInfo(nullptr, &Info), ERROR_SUCCESS);
  // Points into Info, so it also shows what later calls write. The checks go by offset, 8 for the
  // address, 28 for the bond and 64 for the name, because field access would not notice a shifted
  // layout.
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Info);
  const uint8_t Address[6] = {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
  EXPECT_EQ(std::memcmp(Bytes + 8, Address, 6), 0) << "least significant byte first at offset 8";
  uint32_t Authenticated;
  std::memcpy(&Authenticated, Bytes + 28, 4);
  EXPECT_EQ(Authenticated, 0u);
  std::u16string Name(reinterpret_cast<const char16_t*>(Bytes + 64));
  EXPECT_EQ(Name, u"Pocket \u00e9");

  TozrWorld::Instance().SetPaired(Pocket, true);
  ASSERT_EQ(Stack().BluetoothGetDeviceInfo(nullptr, &Info), ERROR_SUCCESS);
  std::memcpy(&Authenticated, Bytes + 28, 4);
  EXPECT_NE(Authenticated, 0u);

  BLUETOOTH_DEVICE_INFO Away = Record(0x000000000002);
  EXPECT_EQ(Stack().BluetoothGetDeviceInfo(nullptr, &Away), ERROR_SUCCESS) << "known, though out of range";
  BLUETOOTH_DEVICE_INFO Unknown = Record(0x000000000099);
  EXPECT_EQ(Stack().BluetoothGetDeviceInfo(nullptr, &Unknown), ERROR_NOT_FOUND);
  Info.dwSize = 559;
  EXPECT_EQ(Stack().BluetoothGetDeviceInfo(nullptr, &Info), ERROR_INVALID_PARAMETER);
}

TEST_F(MicrosoftStandinTest, AuthenticateWithAPinGivesTheStacksResults) {
  // The rows run in order on one world: the first two must leave no bond, the third makes it and
  // the fourth meets it.
  struct {
    uint64_t Address;
    std::u16string Pin;
    DWORD Expected;
  } Cases[] = {
      {PocketBth, u"0000", ERROR_NOT_AUTHENTICATED},
      {PocketBth, u"", ERROR_CANCELLED},
      {PocketBth, u"1234", ERROR_SUCCESS},
      {PocketBth, u"1234", ERROR_NO_MORE_ITEMS},  // the bond made just before
      {0x000000000003, u"1234", ERROR_ACCESS_DENIED},
      {0x000000000002, u"1234", ERROR_DEVICE_NOT_CONNECTED},
  };
  for (auto& C : Cases) {
    BLUETOOTH_DEVICE_INFO Info = Record(C.Address);
    std::u16string Pin = C.Pin;
    // The length counts UTF-16 units, not bytes. An empty PIN is still a pointer and means a
    // refusal; a null pointer makes the stack ask the callback instead.
    EXPECT_EQ(Stack().BluetoothAuthenticateDevice(0, nullptr, &Info, Pin.data(), ULONG(Pin.size())), C.Expected)
        << std::string(Pin.begin(), Pin.end());
  }
  EXPECT_TRUE(TozrWorld::Instance().Device(*ParseWorldAddress(Pocket))->Paired);
}

TEST_F(MicrosoftStandinTest, AuthenticateWithoutAPinAsksTheCallbackOnTheStacksThread) {
  BLUETOOTH_DEVICE_INFO Info = Record();
  EXPECT_EQ(Stack().BluetoothAuthenticateDevice(0, nullptr, &Info, nullptr, 0), ERROR_CANCELLED) << "nobody to ask";

  TAnswer Wrong{u"9999"};
  {
    // The scope ends the registration, so the next answer is the sole one the stack can ask.
    TRegistered R(Wrong);
    EXPECT_EQ(Stack().BluetoothAuthenticateDevice(0, nullptr, &Info, nullptr, 0), ERROR_NOT_AUTHENTICATED);
  }
  TAnswer Refuse{u""};
  {
    TRegistered R(Refuse);
    EXPECT_EQ(Stack().BluetoothAuthenticateDevice(0, nullptr, &Info, nullptr, 0), ERROR_CANCELLED);
  }
  TAnswer Right{u"1234"};
  {
    TRegistered R(Right);
    EXPECT_EQ(Stack().BluetoothAuthenticateDevice(0, nullptr, &Info, nullptr, 0), ERROR_SUCCESS);
    EXPECT_EQ(Right.Calls, 1);
    EXPECT_EQ(Right.Asked, PocketBth);
    EXPECT_NE(Right.Thread, std::this_thread::get_id()) << "a thread of the stack";
    EXPECT_NE(Info.fAuthenticated, 0) << "the record is brought up to date";
  }
  EXPECT_EQ(Refuse.Calls, 1) << "an unregistered callback is not asked again";

  // A fresh world: Pocket is unpaired again and now wants no PIN.
  Load("null");
  TAnswer Unasked{u"1234"};
  TRegistered R(Unasked);
  EXPECT_EQ(Stack().BluetoothAuthenticateDevice(0, nullptr, &Info, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(Unasked.Calls, 0) << "a device that wants no PIN pairs at once";
}

TEST_F(MicrosoftStandinTest, UnregisterWaitsForARunningCallback) {
  TAnswer Slow{u"1234"};
  // Keeps the callback running for 200 ms after it has counted itself, so the unregistration below
  // meets it halfway.
  Slow.Hold = 200;
  HBLUETOOTH_AUTHENTICATION_REGISTRATION Handle = nullptr;
  ASSERT_EQ(Stack().BluetoothRegisterForAuthentication(nullptr, &Handle, &TAnswer::Callback, &Slow), ERROR_SUCCESS);
  std::thread Pairing([] {
    BLUETOOTH_DEVICE_INFO Info = Record();
    Stack().BluetoothAuthenticateDevice(0, nullptr, &Info, nullptr, 0);
  });
  while (Slow.Calls == 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(Stack().BluetoothUnregisterAuthentication(Handle));
  // Checked before the join, so the bond shows that the unregistration itself waited for the
  // callback to finish.
  EXPECT_TRUE(TozrWorld::Instance().Device(*ParseWorldAddress(Pocket))->Paired) << "returned after the answer";
  Pairing.join();
  EXPECT_FALSE(Stack().BluetoothUnregisterAuthentication(Handle)) << "once";
}

TEST_F(MicrosoftStandinTest, InquiryLookupListsDevicesInRange) {
  WSAQUERYSETW Query{};
  Query.dwSize = sizeof Query;
  Query.dwNameSpace = NS_BTH;
  BTH_QUERY_DEVICE Inquiry{0, 15};
  BLOB Blob{sizeof Inquiry, reinterpret_cast<uint8_t*>(&Inquiry)};
  // Query keeps pointers to Blob and Inquiry, which therefore have to live as long as it is used.
  Query.lpBlob = &Blob;
  const DWORD Flags = LUP_CONTAINERS | LUP_RETURN_ADDR | LUP_RETURN_NAME | LUP_FLUSHCACHE;
  HANDLE Lookup = nullptr;
  ASSERT_EQ(Stack().WSALookupServiceBeginW(&Query, Flags, &Lookup), 0);
  std::vector<uint8_t> Buffer(4096);
  auto* Result = reinterpret_cast<WSAQUERYSETW*>(Buffer.data());
  std::vector<std::pair<uint64_t, std::u16string>> Found;
  // Too small on purpose: the call must fail with WSAEFAULT, write the needed size into Length and
  // keep its place, since the loop below still finds Pocket first.
  DWORD Length = 8;
  EXPECT_EQ(Stack().WSALookupServiceNextW(Lookup, Flags, &Length, Result), SOCKET_ERROR);
  EXPECT_EQ(Stack().WSAGetLastError(), WSAEFAULT);
  EXPECT_GT(Length, sizeof(WSAQUERYSETW)) << "the size needed";
  for (;;) {
    // Length goes in as the room available and may come back changed, so it is set again for each
    // call.
    Length = DWORD(Buffer.size());
    if (Stack().WSALookupServiceNextW(Lookup, Flags, &Length, Result) != 0) break;
    ASSERT_EQ(Result->dwNumberOfCsAddrs, 1u);
    SOCKADDR_BTH A;
    // 30 bytes: 2 for the family, 8 for the address, 16 for the class and 4 for the port, with no
    // padding between them.
    ASSERT_EQ(Result->lpcsaBuffer->RemoteAddr.iSockaddrLength, 30);
    std::memcpy(&A, Result->lpcsaBuffer->RemoteAddr.lpSockaddr, sizeof A);
    EXPECT_EQ(uint16_t(A.addressFamily), AF_BTH);  // copies: the record is packed
    Found.emplace_back(uint64_t(A.btAddr), Result->lpszServiceInstanceName);
  }
  EXPECT_EQ(Stack().WSAGetLastError(), WSA_E_NO_MORE);
  EXPECT_EQ(Stack().WSALookupServiceEnd(Lookup), 0);
  using F = std::vector<std::pair<uint64_t, std::u16string>>;
  EXPECT_EQ(Found, (F{{PocketBth, u"Pocket \u00e9"}, {0x000000000003, u"Shy"}}));

  TozrWorld::Instance().SetRadioAttached(Dongle, false);
  EXPECT_EQ(Stack().WSALookupServiceBeginW(&Query, Flags, &Lookup), SOCKET_ERROR);
  EXPECT_EQ(Stack().WSAGetLastError(), WSASERVICE_NOT_FOUND) << "no radio";
}

TEST_F(MicrosoftStandinTest, ServiceLookupGivesRecordsThatTheSDPParserReads) {
  std::u16string Context = u"(00:1a:7d:da:71:13)";
  GUID L2CAP = Guid16(0x0100);
  WSAQUERYSETW Query{};
  Query.dwSize = sizeof Query;
  Query.dwNameSpace = NS_BTH;
  Query.lpszContext = Context.data();
  Query.lpServiceClassId = &L2CAP;
  const DWORD Flags = LUP_RES_SERVICE | LUP_FLUSHCACHE | LUP_RETURN_BLOB | LUP_RETURN_ADDR | LUP_RETURN_NAME;
  HANDLE Lookup = nullptr;
  EXPECT_EQ(Stack().WSALookupServiceBeginW(&Query, Flags, &Lookup), SOCKET_ERROR);
  EXPECT_EQ(Stack().WSAGetLastError(), WSASERVICE_NOT_FOUND) << "no bond with a phone that wants a PIN";
  // Unless it shows its services to anyone.
  std::string Open = test::ReadFile(Tree.Base / "world.json");
  // The first "pin" in the text is Pocket's, and 5 is its length with the quotes. The new field
  // goes in before it and the key is written back.
  Open.replace(Open.find("\"pin\""), 5, "\"showsServicesUnpaired\": true, \"pin\"");
  test::LoadTestWorld(Open, Tree.Base);
  EXPECT_EQ(Stack().WSALookupServiceBeginW(&Query, Flags, &Lookup), 0) << "a phone that shows its services unpaired";
  Stack().WSALookupServiceEnd(Lookup);
  Load();

  TozrWorld::Instance().SetPaired(Pocket, true);
  auto Search = [&](GUID Class) {
    // Class is the lambda's own parameter, so this pointer dies with the call; a query made
    // afterwards has to set it again.
    Query.lpServiceClassId = &Class;
    std::vector<std::pair<uint32_t, uint8_t>> Found;  // (class, channel) from the parsed records
    EXPECT_EQ(Stack().WSALookupServiceBeginW(&Query, Flags, &Lookup), 0);
    std::vector<uint8_t> Buffer(61440);
    for (;;) {
      DWORD Length = DWORD(Buffer.size());
      auto* Result = reinterpret_cast<WSAQUERYSETW*>(Buffer.data());
      if (Stack().WSALookupServiceNextW(Lookup, Flags, &Length, Result) != 0) break;
      TozrSDPParser Parser(Result->lpBlob->pBlobData, Result->lpBlob->cbSize);
      EXPECT_EQ(Parser.Status(), psOK);
      EXPECT_EQ(Parser.Records().Count(), 1);
      const auto& Record = Parser.Records().Items(0);
      // A standard class is stored in 2 bytes and read as a word; the vendor's longer one is read
      // as a 32-bit value, 0x00005005.
      auto Class = Record.AttributeByID(0x0001)->Elements().Items(0);
      // Element 2 is the channel, after L2CAP and RFCOMM.
      Found.emplace_back(Class.Size() == 2 ? Class.AsWord() : Class.AsCardinal(),
                         Record.AttributeByID(0x0004)->Elements().Items(2).AsByte());
      SOCKADDR_BTH A;
      std::memcpy(&A, Result->lpcsaBuffer->RemoteAddr.lpSockaddr, sizeof A);
      EXPECT_EQ(uint32_t(A.port), Found.back().second) << "the result's address carries the channel";
    }
    Stack().WSALookupServiceEnd(Lookup);
    return Found;
  };
  using F = std::vector<std::pair<uint32_t, uint8_t>>;
  // Searching for L2CAP finds the three services of Pocket, as each is built on it.
  EXPECT_EQ(Search(L2CAP), (F{{0x1106, 10}, {0x00005005, 11}, {0x1105, 9}})) << "the vendor's service and the standard ones";
  EXPECT_EQ(Search(Guid16(0x1106)), (F{{0x1106, 10}}));
  EXPECT_EQ(Search(GUID{0x00005005, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01}}), (F{{0x00005005, 11}}));
  // No match is an empty result, not a failure: Begin succeeds and the first Next ends the loop.
  EXPECT_EQ(Search(Guid16(0x1112)), F{});

  TozrWorld::Instance().SetInRange(Pocket, false);
  Query.lpServiceClassId = &L2CAP;
  EXPECT_EQ(Stack().WSALookupServiceBeginW(&Query, Flags, &Lookup), SOCKET_ERROR);
  EXPECT_EQ(Stack().WSAGetLastError(), WSASERVICE_NOT_FOUND);
}

TEST_F(MicrosoftStandinTest, SocketCarriesOBEXAndReportsTheLinksEnd) {
  TSocket Link;
  ASSERT_EQ(Link.Connect(PocketBth, 10), 0);
  ASSERT_EQ(Stack().WSAEventSelect(Link.S, Link.E, FD_READ | FD_CLOSE), 0);
  Link.SendAll(ConnectRequest());
  EXPECT_EQ(Link.Response(true).Code, OBEX_RSP_SUCCESS);
  Link.SendAll(GetRequest("hello.txt"));
  TResponse R = Link.Response();
  EXPECT_EQ(R.Code, OBEX_RSP_SUCCESS);
  EXPECT_EQ(std::string(R.Headers[OBEX_HDR_END_OF_BODY].begin(), R.Headers[OBEX_HDR_END_OF_BODY].end()), "hello");
  EXPECT_EQ(TozrWorld::Instance().LinkCount(Pocket), 1);

  // The phone walks away mid-session.
  TozrWorld::Instance().SetInRange(Pocket, false);
  WSANETWORKEVENTS N = Link.Wait();
  // Exactly FD_CLOSE: both responses have been read, so no FD_READ may come with it.
  EXPECT_EQ(N.lNetworkEvents, FD_CLOSE);
  EXPECT_EQ(N.iErrorCode[FD_CLOSE_BIT], WSAECONNABORTED);
  char C;
  EXPECT_EQ(Stack().recv(Link.S, &C, 1, 0), 0);

  // The Link destructor closes this handle once more, which must then fail without touching
  // another socket.
  EXPECT_EQ(Stack().closesocket(Link.S), 0);
  EXPECT_EQ(Stack().send(Link.S, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(Stack().WSAGetLastError(), WSAENOTSOCK) << "a closed handle is never another socket";
}

TEST_F(MicrosoftStandinTest, BytesThatCameBeforeTheEndAreReadBeforeFDClose) {
  TSocket Link;
  ASSERT_EQ(Link.Connect(PocketBth, 10), 0);
  Link.SendAll(ConnectRequest());
  Link.SendAll(BareRequest(OBEX_OP_DISCONNECT));  // the phone answers both, then ends the link
  // Waits until the phone has ended the link, so data and end are both waiting when the events are
  // selected. Selecting must signal what has already happened.
  ASSERT_TRUE(TozrWorld::Instance().WaitLinkCount(Pocket, 0, 5s));
  ASSERT_EQ(Stack().WSAEventSelect(Link.S, Link.E, FD_READ | FD_CLOSE), 0);
  std::string In;
  for (;;) {
    WSANETWORKEVENTS N = Link.Wait();
    if (N.lNetworkEvents & FD_READ) {
      char Buf[5];  // smaller than the two responses: several reads
      // A partial read must raise FD_READ again while bytes remain, or the next Wait would time
      // out.
      int Got = Stack().recv(Link.S, Buf, sizeof Buf, 0);
      ASSERT_GT(Got, 0);
      In.append(Buf, size_t(Got));
    }
    // Not an else: one wait may bring FD_READ and FD_CLOSE together. If FD_CLOSE came with bytes
    // still unread, the loop would stop early and the count of two responses below would fail.
    if (N.lNetworkEvents & FD_CLOSE) {
      EXPECT_EQ(N.iErrorCode[FD_CLOSE_BIT], 0) << "an orderly end";
      break;
    }
  }
  EXPECT_EQ(ParseResponses(TozrBytes(In.begin(), In.end()), true).size(), 2u);
}

TEST_F(MicrosoftStandinTest, ConnectFailuresCarryWinsockCodes) {
  // Each temporary socket lives to the end of its statement, so no link of this test's own is
  // carried from one check to the next.
  EXPECT_EQ(TSocket().Connect(PocketBth, 12), WSAECONNREFUSED) << "no service on the channel";
  EXPECT_EQ(TSocket().Connect(PocketBth, 9), WSAECONNREFUSED) << "nothing answers on it";
  EXPECT_EQ(TSocket().Connect(PocketBth, 0, Guid16(0x1106)), 0) << "port 0: by class";
  EXPECT_EQ(TSocket().Connect(PocketBth, 0, Guid16(0x1112)), WSAEADDRNOTAVAIL);
  EXPECT_EQ(TSocket().Connect(0x000000000002, 10), WSAETIMEDOUT) << "out of range";
  EXPECT_EQ(TSocket().Connect(0x000000000099, 10), WSAETIMEDOUT) << "unknown";
  TozrWorld::Instance().SetRadioAttached(Dongle, false);
  EXPECT_EQ(TSocket().Connect(PocketBth, 10), WSAENETDOWN);
  EXPECT_EQ(Stack().socket(26, WS_SOCK_STREAM, BTHPROTO_RFCOMM), INVALID_SOCKET);
  EXPECT_EQ(Stack().WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST_F(MicrosoftStandinTest, AuthenticatedConnectPairsThroughTheCallback) {
  const ULONG On = 1;
  {
    TSocket Link;
    // Set before connect, because the stack pairs while it connects.
    ASSERT_EQ(Stack().setsockopt(Link.S, SOL_RFCOMM, SO_BTH_AUTHENTICATE, reinterpret_cast<const char*>(&On), 4), 0);
    EXPECT_EQ(Link.Connect(PocketBth, 10), WSAEACCES) << "no bond and nobody to ask";
  }
  TAnswer Wrong{u"0000"};
  {
    TRegistered R(Wrong);
    TSocket Link;
    Stack().setsockopt(Link.S, SOL_RFCOMM, SO_BTH_AUTHENTICATE, reinterpret_cast<const char*>(&On), 4);
    EXPECT_EQ(Link.Connect(PocketBth, 10), WSAEACCES);
  }
  TAnswer Right{u"1234"};
  TRegistered R(Right);
  TSocket Link;
  Stack().setsockopt(Link.S, SOL_RFCOMM, SO_BTH_AUTHENTICATE, reinterpret_cast<const char*>(&On), 4);
  EXPECT_EQ(Link.Connect(PocketBth, 10), 0);
  EXPECT_EQ(Right.Calls, 1);
  EXPECT_TRUE(TozrWorld::Instance().Device(*ParseWorldAddress(Pocket))->Paired);
  EXPECT_EQ(TSocket().Connect(PocketBth, 10), 0) << "without authentication no bond is needed";
}

TEST_F(MicrosoftStandinTest, BlockingConnectAndTransfersOnManyThreads) {
  // Blocking sockets (no event selection) on several threads, while links are dropped.
  std::vector<std::thread> Threads;
  std::atomic<int> Served{0};
  // Four threads make five connects each, 20 in all, against ten drops about 2 ms apart.
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([&] {
      for (int I = 0; I < 5; ++I) {
        SOCKET S = Stack().socket(AF_BTH, WS_SOCK_STREAM, BTHPROTO_RFCOMM);
        SOCKADDR_BTH A{};
        A.addressFamily = AF_BTH;
        A.btAddr = PocketBth;
        A.port = 10;
        // Without WSAEventSelect the socket blocks, so connect returns the final result and no
        // event is needed.
        if (Stack().connect(S, reinterpret_cast<sockaddr_ws*>(&A), sizeof A) == 0) {
          TozrBytes Request = ConnectRequest();
          Stack().send(S, reinterpret_cast<const char*>(Request.data()), int(Request.size()), 0);
          char Buf[256];
          // A drop may hit connect, send or recv, so a failed round is allowed and the test asks
          // for one answered round at least.
          if (Stack().recv(S, Buf, sizeof Buf, 0) > 0) ++Served;
        }
        // Closed whether or not the connect worked; the final check needs the link count back at
        // 0.
        Stack().closesocket(S);
      }
    });
  }
  for (int I = 0; I < 10; ++I) {
    TozrWorld::Instance().DropLinks(Pocket);
    std::this_thread::sleep_for(2ms);
  }
  for (auto& T : Threads) T.join();
  EXPECT_GT(Served, 0);
  EXPECT_TRUE(TozrWorld::Instance().WaitLinkCount(Pocket, 0, 5s)) << "closed sockets end their links";
}
