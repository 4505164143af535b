/*
 * Implements the device operations of the Microsoft stack: name and bond queries, pairing, service
 * search, discovery and the authenticator. Inquiry and service search both use a Winsock lookup of
 * begin, repeated next and end; the inquiry turns results into devices, the search parses each
 * result's SDP blob into a service. Discovery runs on a counted thread, while the other operations
 * block their caller. The authenticator registers a callback that the stack runs on its own
 * thread, and that callback reaches the user through a window handle kept in an atomic.
 */
#include "ozrMicrosoftStack.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrMicrosoftAPI.h"
#include "ozrRegistry.h"
#include "ozrSDPParser.h"
#include "ozrStackText.h"
#include "ozrWinsock.h"

namespace ozr {

namespace {

// ---- Service records ----

constexpr uint16_t kSerialPortClass = 0x1101;
constexpr uint16_t kUTF8Encoding = 106;  // MIBenum of UTF-8 in the language base list
constexpr uint32_t kL2CAPUUID = 0x0100;

// The 16-bit value of a UUID element: 2 bytes as they are, the low 16 bits
// of 4, bytes 2 and 3 of 16.
uint16_t ShortValue(const TozrSDPElement& Element) {
  auto Data = Element.Data();
  // SDP stores the high byte first: the bytes 11 01 give 0x1101. In the longer forms 00 00 11 01
  // the same value sits in bytes 2 and 3.
  if (Data.size() == 2) return static_cast<uint16_t>(Data[0] << 8 | Data[1]);
  if (Data.size() == 4) return static_cast<uint16_t>(Data[2] << 8 | Data[3]);
  if (Data.size() == 16) return static_cast<uint16_t>(Data[2] << 8 | Data[3]);
  // An element of another size yields 0, which never equals the Serial Port class.
  return 0;
}

std::string DecodeText(const TozrSDPElement& Element, bool UTF16) {
  auto Data = Element.Data();
  if (!UTF16) {
    std::string Text(reinterpret_cast<const char*>(Data.data()), Data.size());
    return StackUtf16ToUtf8(StackUtf8ToUtf16(Text));  // bad bytes become U+FFFD
  }
  std::u16string Wide;
  // The bound I + 1 drops an odd last byte: 5 bytes give 2 characters.
  for (size_t I = 0; I + 1 < Data.size(); I += 2) Wide += static_cast<char16_t>(Data[I] | Data[I + 1] << 8);
  return StackUtf16ToUtf8(Wide);
}

// ---- The authentication callback ----

// The window the stack's callback sends its PIN requests to: the open
// authenticator's, or none.
std::atomic<HWND> PINCallbackWindow{NullWindow};

std::u16string AddressText16(const win::BLUETOOTH_DEVICE_INFO& Info) {
  uint8_t Bytes[6];
  std::memcpy(Bytes, Info.Address.rgBytes, 6);
  return StackUtf8ToUtf16(FormatBluetoothAddressReversed(Bytes));
}

// Runs on a thread of the stack.
win::BOOL AuthenticationCallback(void* Context, win::BLUETOOTH_DEVICE_INFO* Device) {
  if (!Device) return 0;
  TozrAuthenticationRequest Request;
  Request.Address = AddressText16(*Device);
  // The handle is loaded once, so the window tested is also the window asked, even if the
  // authenticator closes meanwhile.
  HWND Window = PINCallbackWindow.load();
  if (!Window) return 0;
  // The call blocks this stack thread until the window has stored its answer in Request, which is
  // why a local can be passed.
  SendMessage(Window, WM_OZR_PIN_REQUEST, reinterpret_cast<WPARAM>(&Request), 0);
  // An empty PIN means a refusal here, unlike in MicrosoftAuthenticate, which passes it on with
  // length zero.
  if (Request.PIN.empty()) return 0;
  // The response call reports success as 0, while the callback reports success as non-zero, hence
  // the comparison.
  return BluetoothSendAuthenticationResponse(nullptr, Device, Request.PIN.c_str()) == 0;
}

const char* const kAgentKey = "Software\\Microsoft\\BluetoothAuthenticationAgent";
const char* const kAgentValue = "AcceptIncomingRequests";

// ---- Discovery ----

constexpr win::DWORD kInquiryBufferSize = 102400;
constexpr win::DWORD kServiceBufferSize = 61440;

// The devices in range, or nullptr when the inquiry failed.
std::unique_ptr<TozrBluetoothDevices> Inquire(uint8_t Timeout) {
  std::vector<uint8_t> Buffer(kInquiryBufferSize);
  win::BTH_QUERY_DEVICE Query{0, Timeout};
  // The lookup reaches Query through Blob and Blob through Restrictions, so all three have to live
  // until the begin call has returned.
  win::BLOB Blob{sizeof Query, reinterpret_cast<uint8_t*>(&Query)};
  win::WSAQUERYSETW Restrictions{};
  Restrictions.dwSize = sizeof Restrictions;
  Restrictions.dwNameSpace = win::NS_BTH;
  Restrictions.lpBlob = &Blob;
  const win::DWORD Flags = win::LUP_CONTAINERS | win::LUP_RETURN_ADDR | win::LUP_FLUSHCACHE;
  win::HANDLE Lookup = nullptr;
  if (MicrosoftWinsock().WSALookupServiceBeginW(&Restrictions, Flags, &Lookup) != 0) {
    // Finding nothing is a valid outcome and gives an empty list; only other errors give nullptr.
    if (MicrosoftWinsock().WSAGetLastError() == win::WSASERVICE_NOT_FOUND)
      return std::make_unique<TozrBluetoothDevices>();
    return nullptr;
  }
  auto Devices = std::make_unique<TozrBluetoothDevices>();
  for (;;) {
    // Clearing the buffer each round keeps pointers of the previous result from passing the null
    // tests below. Length is set again as well, because the call may overwrite it.
    std::fill(Buffer.begin(), Buffer.end(), 0);
    win::DWORD Length = kInquiryBufferSize;
    auto* Result = reinterpret_cast<win::WSAQUERYSETW*>(Buffer.data());
    // Any failure ends the loop, the normal end of the results included, and the devices found so
    // far are kept.
    if (MicrosoftWinsock().WSALookupServiceNextW(Lookup, Flags, &Length, Result) != 0) break;
    if (!Result->lpcsaBuffer || !Result->lpcsaBuffer->RemoteAddr.lpSockaddr) continue;
    win::WCHAR Text[64];
    win::DWORD TextLength = 64;
    if (win::WSAAddressToStringW(Result->lpcsaBuffer->RemoteAddr.lpSockaddr,
                                 static_cast<win::DWORD>(Result->lpcsaBuffer->RemoteAddr.iSockaddrLength), nullptr,
                                 Text, &TextLength) != 0)
      continue;
    // TextLength counts the terminating null, and a port may follow the address. Cutting after the
    // bracket removes both: "(12:34:56:78:9A:BC):5" becomes "(12:34:56:78:9A:BC)".
    std::string Address = StackUtf16ToUtf8(std::u16string_view(Text, TextLength));
    size_t Close = Address.find(')');
    if (Close == std::string::npos) continue;
    Address.resize(Close + 1);
    if (Address == NoBluetoothAddress || !ValidBluetoothAddress(Address)) continue;
    auto Device = std::make_unique<TozrBluetoothDevice>();
    Device->SetAddress(Address);
    Devices->Add(Device.release());
  }
  MicrosoftWinsock().WSALookupServiceEnd(Lookup);
  return Devices;
}

// ---- The stack ----

class TozrMicrosoftStack : public TozrBluetoothStack {
 public:
  TozrError GetName(const std::string& Address, std::string& Name) override {
    win::BLUETOOTH_DEVICE_INFO Info;
    MicrosoftDeviceInfo(Address, Info);
    // Name is assigned only after a successful query. A missing entry point answers 1 and so takes
    // the error path too.
    if (BluetoothGetDeviceInfo(nullptr, &Info) != 0) return OZR_ERROR_DRIVER;
    Name = StackUtf16ToUtf8(std::u16string_view(Info.szName, win::BLUETOOTH_MAX_NAME_SIZE));
    return OZR_ERROR_NONE;
  }

  TozrError GetPaired(const std::string& Address, bool& Paired) override {
    win::BLUETOOTH_DEVICE_INFO Info;
    MicrosoftDeviceInfo(Address, Info);
    if (BluetoothGetDeviceInfo(nullptr, &Info) != 0) return OZR_ERROR_DRIVER;
    Paired = Info.fAuthenticated != 0;
    return OZR_ERROR_NONE;
  }

  // Uses the caller's PIN and never asks the PIN window. A device that is already paired is
  // reported as OZR_ERROR_ALREADY_PAIRED here, not as success as in MicrosoftEnsureBond.
  TozrError Pair(const std::string& Address, const std::string& PIN) override {
    win::BLUETOOTH_DEVICE_INFO Info;
    MicrosoftDeviceInfo(Address, Info);
    std::u16string Wide = StackUtf8ToUtf16(PIN);
    return MicrosoftAuthenticationResult(
        BluetoothAuthenticateDevice(0, nullptr, &Info, Wide.data(), static_cast<win::ULONG>(Wide.size())));
  }

  TozrError EnumServices(const std::string& Address, TozrBluetoothServices& Services, const TGUID* UUID) override {
    std::vector<uint8_t> Buffer;
    try {
      // The allocation is the one step guarded against lack of memory, and it comes before any
      // lookup is open, so there is nothing to close on this return.
      Buffer.assign(kServiceBufferSize, 0);
    } catch (const std::bad_alloc&) {
      return OZR_ERROR_RESOURCES;
    }
    // Without a class the search asks for L2CAP, the protocol that services such as RFCOMM ones
    // are built on, so it matches services of many classes.
    TGUID Class = UUID ? *UUID : ShortUUID(kL2CAPUUID);
    win::GUID ClassId;
    static_assert(sizeof ClassId == sizeof Class);
    std::memcpy(&ClassId, &Class, sizeof ClassId);
    // Query keeps a pointer into Context, and the second begin call uses the same Query, so the
    // string must outlive both.
    std::u16string Context = StackUtf8ToUtf16(Address);
    win::WSAQUERYSETW Query{};
    Query.dwSize = sizeof Query;
    Query.lpServiceClassId = &ClassId;
    Query.dwNameSpace = win::NS_BTH;
    Query.lpszContext = Context.data();
    const win::DWORD Flags = win::LUP_RES_SERVICE | win::LUP_FLUSHCACHE | win::LUP_RETURN_BLOB |
                             win::LUP_RETURN_ADDR | win::LUP_RETURN_COMMENT | win::LUP_RETURN_TYPE |
                             win::LUP_RETURN_NAME;
    win::HANDLE Lookup = nullptr;
    if (MicrosoftWinsock().WSALookupServiceBeginW(&Query, Flags, &Lookup) != 0) {
      // The stack answers a device without a bond only after pairing.
      if (MicrosoftWinsock().WSAGetLastError() != win::WSASERVICE_NOT_FOUND) return OZR_ERROR_DRIVER;
      // Pairing may ask the user and blocks until it is answered. A bond that exists by then
      // counts as success, and the search is tried just once more.
      win::BLUETOOTH_DEVICE_INFO Info;
      MicrosoftDeviceInfo(Address, Info);
      if (MicrosoftEnsureBond(Info) != OZR_ERROR_NONE) return OZR_ERROR_DRIVER;
      if (MicrosoftWinsock().WSALookupServiceBeginW(&Query, Flags, &Lookup) != 0) return OZR_ERROR_DRIVER;
    }
    // The caller's list is cleared only once a lookup is open, so the error returns above leave it
    // as it was.
    Services.Clear();
    for (;;) {
      std::fill(Buffer.begin(), Buffer.end(), 0);
      win::DWORD Length = kServiceBufferSize;
      auto* Result = reinterpret_cast<win::WSAQUERYSETW*>(Buffer.data());
      if (MicrosoftWinsock().WSALookupServiceNextW(Lookup, Flags, &Length, Result) != 0) break;
      if (!Result->lpBlob || !Result->lpBlob->pBlobData || Result->lpBlob->cbSize == 0) continue;
      // The blob lies in Buffer, which the next round overwrites, so the record is parsed and
      // converted within this round.
      TozrSDPParser Parser(Result->lpBlob->pBlobData, Result->lpBlob->cbSize);
      if (Parser.Records().Count() == 0) continue;
      auto Service = std::make_unique<TozrBluetoothService>();
      // Only the first record of a result is used. A record without a class is dropped, and its
      // Service is freed by the unique_ptr.
      if (MicrosoftRecordToService(Parser.Records().Items(0), *Service)) Services.Add(Service.release());
    }
    MicrosoftWinsock().WSALookupServiceEnd(Lookup);
    return OZR_ERROR_NONE;
  }

  TozrError StartDiscovery(HWND Window, uint8_t Timeout) override {
    // Window and Timeout are captured by value because the thread goes on after this call has
    // returned.
    bool Started = TozrMicrosoftThreads::Start(
        [Window, Timeout] { RunInquiry(Window, [Timeout] { return Inquire(Timeout); }); });
    return Started ? OZR_ERROR_NONE : OZR_ERROR_RESOURCES;
  }

  // The lookup runs to its end; its result goes to a window that is gone.
  void StopDiscovery(HWND Window) override {}

  TozrError OpenAuthenticator(HWND Window) override {
    // Registration comes first, so when it fails neither the registry nor the window handles have
    // been touched.
    if (BluetoothRegisterForAuthentication(nullptr, &FRegistration, AuthenticationCallback, this) != 0) {
      FRegistration = nullptr;
      return OZR_ERROR_AUTHENTICATOR_CALLBACK;
    }
    // The system's own agent would answer the stack's requests too; keep it quiet while open.
    uint32_t Value = 0;
    // The old setting has to be read before the 0 below replaces it; CloseAuthenticator writes it
    // back.
    if (RegistryReadDword(kAgentKey, kAgentValue, Value)) FAcceptIncoming = Value != 0;
    RegistryWriteDword(kAgentKey, kAgentValue, 0);
    // The windows are published last. A request that arrives after registration but before this
    // point finds no window and is declined by the callback.
    SetMicrosoftPINWindow(Window);
    PINCallbackWindow.store(Window);
    return OZR_ERROR_NONE;
  }

  void CloseAuthenticator() override {
    // The windows go first, so a callback that starts while the registration is being removed is
    // declined and does not message a closing window.
    PINCallbackWindow.store(NullWindow);
    SetMicrosoftPINWindow(NullWindow);
    BluetoothUnregisterAuthentication(FRegistration);
    FRegistration = nullptr;
    RegistryWriteDword(kAgentKey, kAgentValue, FAcceptIncoming ? 1 : 0);
    FAcceptIncoming = false;
  }

 private:
  // The open authenticator's registration and the agent's saved state
  // (authenticator's thread only; one authenticator per stack).
  win::HBLUETOOTH_AUTHENTICATION_REGISTRATION FRegistration = nullptr;
  bool FAcceptIncoming = false;
};

}  // namespace

TozrBluetoothStack* MicrosoftBluetoothStack() {
  // Built on the first call and kept until the program ends; callers share this one object and
  // must not delete it.
  static TozrMicrosoftStack Stack;
  return &Stack;
}

// Fields of Service are set only where the record has the matching attribute, so the others keep
// what the caller passed in. The channel is the third protocol element, after the L2CAP and RFCOMM
// identifiers; a list with fewer than three elements leaves FChannel alone.
bool MicrosoftRecordToService(const TozrSDPServiceRecord& Record, TozrBluetoothService& Service) {
  const TozrSDPAttribute* Profiles = Record.AttributeByID(0x0009);
  const TozrSDPAttribute* Classes = Profiles ? Profiles : Record.AttributeByID(0x0001);
  if (!Classes || Classes->Elements().Count() == 0) return false;
  const TozrSDPAttributeElements& ClassElements = Classes->Elements();
  // The first element is the fallback. A class list of 0x1101, 0x1105 selects 0x1105, while a list
  // holding only 0x1101 finds nothing better and keeps it.
  const TozrSDPElement* Class = &ClassElements.Items(0);
  if (!Profiles) {
    for (const TozrSDPElement& Element : ClassElements) {
      if (ShortValue(Element) != kSerialPortClass) {
        Class = &Element;
        break;
      }
    }
  }
  // Short forms are expanded to a full UUID from their 16-bit value, whereas a 16-byte element is
  // taken whole.
  auto Data = Class->Data();
  if (Data.size() == 2 || Data.size() == 4)
    Service.FUUID = ShortUUID(ShortValue(*Class));
  else if (Data.size() == 16)
    Service.FUUID = BytesToGUID(Data.data());
  // Other sizes are not UUIDs; the base UUID stays.

  if (const TozrSDPAttribute* Protocols = Record.AttributeByID(0x0004))
    if (Protocols->Elements().Count() > 2) Service.FChannel = Protocols->Elements().Items(2).AsByte();

  bool UTF16 = false;
  // The list holds groups of language, encoding and base, so element 1 is the first language's
  // encoding. A value of 106 selects UTF-8 and any other UTF-16; a record without the list is read
  // as UTF-8.
  if (const TozrSDPAttribute* Languages = Record.AttributeByID(0x0006))
    if (Languages->Elements().Count() > 1) UTF16 = Languages->Elements().Items(1).AsWord() != kUTF8Encoding;
  // 0x0100 and 0x0101 are the name and description at the usual base of 0x0100 for the first
  // language.
  if (const TozrSDPAttribute* Name = Record.AttributeByID(0x0100))
    if (Name->Elements().Count() > 0) Service.FName = DecodeText(Name->Elements().Items(0), UTF16);
  if (const TozrSDPAttribute* Description = Record.AttributeByID(0x0101))
    if (Description->Elements().Count() > 0)
      Service.FDescription = DecodeText(Description->Elements().Items(0), UTF16);
  Service.FHandle = Record.Handle();
  return true;
}

}  // namespace ozr
