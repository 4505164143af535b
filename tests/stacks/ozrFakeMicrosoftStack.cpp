// A scripted Microsoft stack library ("bthprops.cpl") for the library's
// tests: one remote device whose answers the test sets through the Fake*
// controls, RFCOMM sockets over socket pairs whose far end the test drives,
// and the stack's own thread for authentication callbacks. Not a simulation
// of a world: every answer is what the test put there.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ozrWinsockABI.h"

using namespace ozr::win;

namespace {

// Detached threads still running: the test waits for none before it unloads
// this library, or a thread would return into unmapped code.
std::atomic<int> gDetached{0};
// Declared first in both detached thread bodies, so it is destroyed after their other locals and
// the lock is already released when gDetached drops. The starter raises the count before it
// creates the thread, so a thread that has not run yet is counted too.
struct TDetachedEnd {
  ~TDetachedEnd() { gDetached.fetch_sub(1); }
};

std::mutex gLock;  // guards everything below
// One condition variable serves several kinds of waiter (socket watchers, a held pairing, an
// unregistration), so changes are announced with notify_all and each waiter tests its own
// condition again.
std::condition_variable gChanged;

// The device.
uint64_t gAddress = 0x001A7DDA7113;
std::u16string gName = u"Pocket";
bool gPaired = false;
std::u16string gPin = u"1234";        // empty: any PIN
// Any other value, 0 included, is returned as it stands and leaves gPaired unchanged.
DWORD gAuthenticateResult = ~0u;       // ~0: decide by the PIN
int gAuthenticateCalls = 0;
bool gHoldPairing = false;             // pairing blocks until released
// Handed out byte for byte as the blob of a service lookup; while it is empty, such a lookup
// begins normally and then yields no result.
std::vector<uint8_t> gRecord;          // the one service record
bool gServicesNeedBond = true;

// Inquiry.
std::vector<uint64_t> gInquiry;
// How long the Begin call of an inquiry blocks, in milliseconds.
int gInquiryMs = 0;
std::atomic<int> gLookupsOpen{0};  // begun and not ended yet

// Authentication registrations.
PFN_AUTHENTICATION_CALLBACK gCallback = nullptr;
void* gCallbackContext = nullptr;
std::u16string gResponse;
// Raised under the same lock that reads gCallback; unregistering waits until it is 0 again.
int gCallbacksRunning = 0;

// Connect.
int gConnectError = 0;
int gConnectDelayMs = 0;  // negative: never answers
int gLastSocketFar = -1;  // the far end of the last connected socket
int32_t gLastAuthenticate = -1;
int gSendChunk = 0;      // > 0: a send takes at most this much, and every other one finds the buffer full
// Flips on each send while gSendChunk is positive. With a chunk of 3 and the flag false, the first
// send fails with WSAEWOULDBLOCK and the second passes at most 3 bytes.
bool gSendFull = false;

// Sends held inside the library: a lock of their own, so that a held send
// learns nothing through gLock of what other threads did meanwhile (as a
// send in progress in a real stack would not).
std::mutex gHoldLock;
std::condition_variable gHoldChanged;
bool gHoldSends = false;
int gSendsHeld = 0;

// One socket behind a handle. The map, the watcher thread and a pending connect each hold a share,
// so the object outlives WS_closesocket; Closed tells the threads that its descriptors are gone.
struct TSocket {
  // Near stays with the library. Far passes to the test when a connect succeeds and is then -1
  // here, so that closing the socket leaves the test's descriptor alone.
  int Near = -1, Far = -1;
  int Event = -1;
  int32_t Mask = 0;
  // Events since the last enumeration, whether selected or not; the mask is applied when they are
  // signalled and when they are read out.
  int32_t Recorded = 0;
  int ConnectError = 0;
  bool Connected = false;
  bool Closed = false;
  bool Watching = false;
};
std::map<SOCKET, std::shared_ptr<TSocket>> gSockets;
// Handles come from a counter, not from descriptor numbers, so a closed handle is never given to a
// later socket and using it gives WSAENOTSOCK.
SOCKET gNextSocket = 100;
thread_local int gLastError = 0;

// Lets a function set the calling thread's error and return in one statement. A successful call
// leaves the previous error in place.
int Fail(int Error) {
  gLastError = Error;
  return SOCKET_ERROR;
}

// The caller holds gLock. An event outside the mask, or one that comes before an event object was
// selected, is recorded but wakes nobody.
void Signal(TSocket& S, int32_t Event) {
  S.Recorded |= Event;
  uint64_t One = 1;
  if (S.Event >= 0 && (S.Mask & Event)) (void)!::write(S.Event, &One, sizeof One);
}

// Records FD_READ / FD_CLOSE while data waits on a connected socket, as
// Winsock's re-enabling does: once per enumeration.
void Watch(std::shared_ptr<TSocket> S) {
  TDetachedEnd End;
  std::unique_lock Lock(gLock);
  while (!S->Closed) {
    // Nothing to look for: not connected, neither event selected, or an event recorded that has
    // not been enumerated yet. The last case is what limits reports to one per enumeration. The
    // wait ends after 20 ms at the latest, even without a notification.
    if (!S->Connected || !(S->Mask & (FD_READ | FD_CLOSE)) || (S->Recorded & (FD_READ | FD_CLOSE))) {
      gChanged.wait_for(Lock, std::chrono::milliseconds(20));
      continue;
    }
    int Fd = S->Near;
    // The lock is dropped while polling, or each poll would stall every other call on gLock for up
    // to 20 ms.
    Lock.unlock();
    pollfd P{Fd, POLLIN, 0};
    int Ready = ::poll(&P, 1, 20);
    Lock.lock();
    // The socket may have been closed during the poll; Fd then no longer belongs to it and must
    // not be read.
    if (Ready <= 0 || S->Closed) continue;
    char Byte;
    // Peeking leaves the byte for WS_recv. A result of 0 means that the far end has closed and all
    // its data was read, so FD_CLOSE comes after the last FD_READ. A negative result records
    // nothing and the loop tries again.
    ssize_t Peek = ::recv(Fd, &Byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (Peek > 0) Signal(*S, FD_READ);
    else if (Peek == 0) Signal(*S, FD_CLOSE);
  }
}

// The caller holds gLock. The result is null for a handle that was never given out or is already
// closed.
std::shared_ptr<TSocket> Find(SOCKET Handle) {
  auto It = gSockets.find(Handle);
  return It == gSockets.end() ? nullptr : It->second;
}

// The state of one lookup; its address is the handle the caller gets. Devices is a copy taken at
// the start, so a later FakeSetInquiry does not change a running inquiry.
struct TLookup {
  std::vector<uint64_t> Devices;  // inquiry
  bool Service = false;
  size_t Next = 0;
};

// Length counts characters and needs no terminator. Callers rule out a null Pin first, because it
// is read whenever gPin is not empty.
bool PinMatches(const char16_t* Pin, ULONG Length) {
  return gPin.empty() || std::u16string(Pin, Length) == gPin;
}

std::atomic<bool> gRadioAttached{true};

}  // namespace

extern "C" {

// ---- Controls ----
void FakeReset() {
  // Resets the script, not the live objects: open sockets, the registered callback and running
  // threads stay as they are.
  std::lock_guard Lock(gLock);
  gPaired = false;
  gPin = u"1234";
  gAuthenticateResult = ~0u;
  gAuthenticateCalls = 0;
  gHoldPairing = false;
  gRecord.clear();
  gServicesNeedBond = true;
  gInquiry.clear();
  gInquiryMs = 0;
  gConnectError = 0;
  gConnectDelayMs = 0;
  gLastSocketFar = -1;
  gLastAuthenticate = -1;
  gSendChunk = 0;
  gRadioAttached.store(true);
  // Taken while gLock is held. No function here takes the two in the opposite order, which would
  // risk a deadlock; WS_send releases gLock before it takes this one.
  std::lock_guard Hold(gHoldLock);
  gHoldSends = false;
}
// The radio is plugged in (1, after FakeReset) or out (0).
void FakeSetRadioAttached(int Attached) { gRadioAttached.store(Attached != 0); }
void FakeSetSendChunk(int Bytes) { std::lock_guard Lock(gLock); gSendChunk = Bytes; }
void FakeSetPaired(int Paired) { std::lock_guard Lock(gLock); gPaired = Paired; }
int FakePaired() { std::lock_guard Lock(gLock); return gPaired; }
void FakeSetPin(const char16_t* Pin) { std::lock_guard Lock(gLock); gPin = Pin; }
void FakeSetAuthenticateResult(DWORD Result) { std::lock_guard Lock(gLock); gAuthenticateResult = Result; }
int FakeAuthenticateCalls() { std::lock_guard Lock(gLock); return gAuthenticateCalls; }
void FakeHoldPairing(int Hold) {
  std::lock_guard Lock(gLock);
  gHoldPairing = Hold;
  gChanged.notify_all();
}
void FakeSetRecord(const uint8_t* Bytes, int Size, int NeedsBond) {
  std::lock_guard Lock(gLock);
  gRecord.assign(Bytes, Bytes + Size);
  gServicesNeedBond = NeedsBond;
}
void FakeSetInquiry(const uint64_t* Addresses, int Count, int Ms) {
  std::lock_guard Lock(gLock);
  gInquiry.assign(Addresses, Addresses + Count);
  gInquiryMs = Ms;
}
void FakeSetConnect(int Error, int DelayMs) {
  // WS_connect copies both values when it is called, so a change here affects later connects and
  // not one already under way.
  std::lock_guard Lock(gLock);
  gConnectError = Error;
  gConnectDelayMs = DelayMs;
}
int FakeLastAuthenticateOption() { std::lock_guard Lock(gLock); return gLastAuthenticate; }
// The far end of the last connected socket; the test owns it from now on.
int FakeTakeFarEnd() {
  std::lock_guard Lock(gLock);
  int Fd = gLastSocketFar;
  // Cleared on taking, so a second call gives -1 until another connect succeeds.
  gLastSocketFar = -1;
  return Fd;
}
// While Hold, every send waits inside the library, before it touches the
// link, until released.
void FakeHoldSends(int Hold) {
  std::lock_guard Lock(gHoldLock);
  gHoldSends = Hold;
  gHoldChanged.notify_all();
}
int FakeSendsHeld() { std::lock_guard Lock(gHoldLock); return gSendsHeld; }
int FakeOpenSockets() {
  std::lock_guard Lock(gLock);
  return static_cast<int>(gSockets.size());
}
// The device asks to pair: the registered callback runs on a thread of the
// stack. Returns what it answered (-1: nobody registered) once it returned.
int FakeDeviceAsksToPair() {
  PFN_AUTHENTICATION_CALLBACK Callback;
  void* Context;
  {
    // Reading the callback and raising the count under one lock leaves an unregistration two
    // outcomes: this call finds no callback, or the unregistration waits for it to finish.
    std::lock_guard Lock(gLock);
    Callback = gCallback;
    Context = gCallbackContext;
    if (!Callback) return -1;
    ++gCallbacksRunning;
  }
  int Answer = 0;
  // gLock is free while the callback runs, because the callback may answer through
  // BluetoothSendAuthenticationResponse, which takes it. The join keeps the captured locals alive
  // and makes Answer ready to read.
  std::thread([&] {
    BLUETOOTH_DEVICE_INFO Info{};
    Info.dwSize = sizeof Info;
    Info.Address.ullLong = gAddress;
    Answer = Callback(Context, &Info);
  }).join();
  std::lock_guard Lock(gLock);
  --gCallbacksRunning;
  gChanged.notify_all();
  return Answer;
}
int FakeLookupsOpen() { return gLookupsOpen.load(); }
int FakeDetachedThreads() { return gDetached.load(); }
int FakeCallbacksRunning() { std::lock_guard Lock(gLock); return gCallbacksRunning; }
// The pointer leads into gResponse itself and holds until the next response replaces the string.
const char16_t* FakeLastResponse() { return gResponse.c_str(); }

// ---- The Bluetooth API ----
HBLUETOOTH_RADIO_FIND BluetoothFindFirstRadio(const BLUETOOTH_FIND_RADIO_PARAMS* Params, HANDLE* Radio) {
  static int Find, RadioObject;
  if (!gRadioAttached.load()) return nullptr;
  *Radio = &RadioObject;
  return &Find;
}
BOOL BluetoothFindRadioClose(HBLUETOOTH_RADIO_FIND) { return 1; }
BOOL WS_CloseHandle(HANDLE) { return 1; }

DWORD BluetoothGetDeviceInfo(HANDLE, BLUETOOTH_DEVICE_INFO* Info) {
  std::lock_guard Lock(gLock);
  if (Info->dwSize != sizeof *Info) return ERROR_INVALID_PARAMETER;
  // The low 48 bits carry the address; whatever stands in the upper 16 is ignored.
  if ((Info->Address.ullLong & 0xFFFFFFFFFFFFull) != gAddress) return ERROR_NOT_FOUND;
  Info->fAuthenticated = gPaired;
  std::memset(Info->szName, 0, sizeof Info->szName);
  std::memcpy(Info->szName, gName.data(), gName.size() * 2);
  return 0;
}

DWORD BluetoothAuthenticateDevice(HWND, HANDLE, BLUETOOTH_DEVICE_INFO* Info, WCHAR* Pin, ULONG Length) {
  std::unique_lock Lock(gLock);
  // Counted before the hold, so that a test can see through FakeAuthenticateCalls that the call
  // has arrived while it is still blocked. The wait gives up gLock, so the controls keep working.
  ++gAuthenticateCalls;
  gChanged.notify_all();
  gChanged.wait(Lock, [] { return !gHoldPairing; });
  // The order of these checks decides the answer: a scripted result beats everything, then a wrong
  // address, then an existing bond, whatever the PIN. A PIN of length 0 means cancelled, while a
  // null one fails even when any PIN would do.
  if (gAuthenticateResult != ~0u) return gAuthenticateResult;
  if ((Info->Address.ullLong & 0xFFFFFFFFFFFFull) != gAddress) return ERROR_DEVICE_NOT_CONNECTED;
  if (gPaired) return ERROR_NO_MORE_ITEMS;
  if (Pin && Length == 0) return ERROR_CANCELLED;
  if (!Pin || !PinMatches(Pin, Length)) return ERROR_NOT_AUTHENTICATED;
  gPaired = true;
  return 0;
}

DWORD BluetoothRegisterForAuthentication(const BLUETOOTH_DEVICE_INFO*, HBLUETOOTH_AUTHENTICATION_REGISTRATION* Handle,
                                         PFN_AUTHENTICATION_CALLBACK Callback, void* Context) {
  std::lock_guard Lock(gLock);
  // There is room for one registration; another one replaces it.
  gCallback = Callback;
  gCallbackContext = Context;
  *Handle = &gCallback;
  return 0;
}
BOOL BluetoothUnregisterAuthentication(HBLUETOOTH_AUTHENTICATION_REGISTRATION) {
  std::unique_lock Lock(gLock);
  // Cleared before the wait, so that no new callback can start. Since the wait lasts until running
  // callbacks have returned, calling this from inside a callback would block forever.
  gCallback = nullptr;
  gChanged.wait(Lock, [] { return gCallbacksRunning == 0; });
  return 1;
}
DWORD BluetoothSendAuthenticationResponse(HANDLE, const BLUETOOTH_DEVICE_INFO*, const WCHAR* Pin) {
  std::lock_guard Lock(gLock);
  // Kept even when the PIN turns out wrong, so that a test can check what was sent; a null PIN is
  // kept as an empty string.
  gResponse = Pin ? Pin : u"";
  if (!Pin || !PinMatches(Pin, static_cast<ULONG>(gResponse.size()))) return ERROR_NOT_AUTHENTICATED;
  gPaired = true;
  return 0;
}

// ---- Winsock ----
SOCKET WS_socket(int Family, int Type, int Protocol) {
  if (Family != AF_BTH || Type != WS_SOCK_STREAM || Protocol != BTHPROTO_RFCOMM) return Fail(WSAEAFNOSUPPORT);
  auto S = std::make_shared<TSocket>();
  int Pair[2];
  if (::socketpair(AF_UNIX, ::SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return Fail(WSAENETDOWN);
  S->Near = Pair[0];
  S->Far = Pair[1];
  std::lock_guard Lock(gLock);
  SOCKET Handle = gNextSocket++;
  gSockets[Handle] = S;
  return Handle;
}

int WS_setsockopt(SOCKET Handle, int Level, int Name, const char* Value, int Length) {
  std::lock_guard Lock(gLock);
  if (!Find(Handle)) return Fail(WSAENOTSOCK);
  if (Level == SOL_RFCOMM && Name == SO_BTH_AUTHENTICATE) std::memcpy(&gLastAuthenticate, Value, 4);
  return 0;
}
// Non-blocking, because WS_WSAEnumNetworkEvents reads it even when nothing was signalled.
WSAEVENT WS_WSACreateEvent() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
BOOL WS_WSACloseEvent(WSAEVENT Event) { return ::close(Event) == 0; }
int WS_WSAEventSelect(SOCKET Handle, WSAEVENT Event, int32_t Mask) {
  std::lock_guard Lock(gLock);
  auto S = Find(Handle);
  if (!S) return Fail(WSAENOTSOCK);
  S->Event = Event;
  S->Mask = Mask;
  // One watcher per socket, however often the selection is repeated; it then runs until the socket
  // is closed.
  if (!S->Watching && (Mask & (FD_READ | FD_CLOSE))) {
    S->Watching = true;
    gDetached.fetch_add(1);
    std::thread(Watch, S).detach();
  }
  gChanged.notify_all();
  return 0;
}
int WS_connect(SOCKET Handle, const sockaddr_ws* Name, int Length) {
  std::lock_guard Lock(gLock);
  auto S = Find(Handle);
  if (!S) return Fail(WSAENOTSOCK);
  SOCKADDR_BTH Address;
  std::memcpy(&Address, Name, sizeof Address);
  // Any other address gets a timeout error, after the same scripted delay.
  int Error = Address.btAddr == gAddress ? gConnectError : WSAETIMEDOUT;
  int Delay = gConnectDelayMs;
  // With a negative delay no thread starts, so FD_CONNECT never comes. With 50 the call returns at
  // once and the event follows about 50 ms later.
  if (Delay >= 0) {
    gDetached.fetch_add(1);
    std::thread([S, Error, Delay] {
      TDetachedEnd End;
      std::this_thread::sleep_for(std::chrono::milliseconds(Delay));
      std::lock_guard Lock(gLock);
      // Closed during the delay: both descriptors are gone, so there is nothing to connect or
      // report.
      if (S->Closed) return;
      S->ConnectError = Error;
      if (!Error) {
        S->Connected = true;
        // The far end changes owner here: FakeTakeFarEnd gives it out, and WS_closesocket no
        // longer closes it.
        gLastSocketFar = S->Far;
        S->Far = -1;
      }
      Signal(*S, FD_CONNECT);
      gChanged.notify_all();
    }).detach();
  }
  return Fail(WSAEWOULDBLOCK);
}
int WS_WSAEnumNetworkEvents(SOCKET Handle, WSAEVENT Event, WSANETWORKEVENTS* Out) {
  std::lock_guard Lock(gLock);
  auto S = Find(Handle);
  if (!S) return Fail(WSAENOTSOCK);
  uint64_t Count;
  (void)!::read(Event, &Count, sizeof Count);
  std::memset(Out, 0, sizeof *Out);
  Out->lNetworkEvents = S->Recorded & S->Mask;
  Out->iErrorCode[FD_CONNECT_BIT] = S->ConnectError;
  // Clearing lets the watcher look again, so data still unread brings a new FD_READ. Events
  // outside the mask are dropped with the rest.
  S->Recorded = 0;
  gChanged.notify_all();
  return 0;
}
int WS_send(SOCKET Handle, const char* Buffer, int Length, int) {
  int Fd;
  {
    std::lock_guard Lock(gLock);
    auto S = Find(Handle);
    if (!S) return Fail(WSAENOTSOCK);
    if (!S->Connected) return Fail(WSAENOTCONN);
    Fd = S->Near;
    if (gSendChunk > 0) {
      gSendFull = !gSendFull;
      if (gSendFull) return Fail(WSAEWOULDBLOCK);
      Length = std::min(Length, gSendChunk);
    }
  }
  {
    // Reached without gLock, so a held send blocks no other call. A send refused above as full
    // never gets here.
    std::unique_lock Hold(gHoldLock);
    if (gHoldSends) {
      ++gSendsHeld;
      gHoldChanged.wait(Hold, [] { return !gHoldSends; });
      --gSendsHeld;
    }
  }
  // Event selection makes a Winsock socket non-blocking.
  ssize_t Sent = ::send(Fd, Buffer, static_cast<size_t>(Length), MSG_NOSIGNAL | MSG_DONTWAIT);
  return Sent < 0 ? Fail(errno == EAGAIN ? WSAEWOULDBLOCK : WSAECONNRESET) : static_cast<int>(Sent);
}
int WS_recv(SOCKET Handle, char* Buffer, int Length, int) {
  int Fd;
  {
    std::lock_guard Lock(gLock);
    auto S = Find(Handle);
    if (!S) return Fail(WSAENOTSOCK);
    Fd = S->Near;
  }
  ssize_t Got = ::recv(Fd, Buffer, static_cast<size_t>(Length), MSG_DONTWAIT);
  gChanged.notify_all();
  return Got < 0 ? Fail(errno == EAGAIN ? WSAEWOULDBLOCK : WSAECONNRESET) : static_cast<int>(Got);
}
int WS_closesocket(SOCKET Handle) {
  std::lock_guard Lock(gLock);
  auto S = Find(Handle);
  if (!S) return Fail(WSAENOTSOCK);
  // Set in the same locked section that closes the descriptors, so a thread that takes gLock
  // afterwards sees the flag before it touches a reused number.
  S->Closed = true;
  ::close(S->Near);
  if (S->Far >= 0) ::close(S->Far);
  gSockets.erase(Handle);
  gChanged.notify_all();
  return 0;
}
int WS_WSAGetLastError() { return gLastError; }

// ---- Name space ----

int WS_WSALookupServiceBeginW(WSAQUERYSETW* Query, DWORD Flags, HANDLE* Lookup) {
  auto* L = new TLookup;
  std::unique_lock Lock(gLock);
  if (Flags & LUP_CONTAINERS) {
    L->Devices = gInquiry;
    int Ms = gInquiryMs;
    gLookupsOpen.fetch_add(1);
    // The inquiry sleeps without the lock, so other calls and the controls go on meanwhile; it
    // already counts as open.
    Lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
  } else {
    if (gServicesNeedBond && !gPaired) {
      delete L;
      return Fail(WSASERVICE_NOT_FOUND);
    }
    L->Service = true;
    gLookupsOpen.fetch_add(1);
  }
  *Lookup = L;
  return 0;
}
int WS_WSALookupServiceNextW(HANDLE Lookup, DWORD, DWORD* Length, WSAQUERYSETW* Result) {
  auto* L = static_cast<TLookup*>(Lookup);
  std::lock_guard Lock(gLock);
  size_t Count = L->Service ? (gRecord.empty() ? 0 : 1) : L->Devices.size();
  if (L->Next >= Count) return Fail(WSA_E_NO_MORE);
  // The 16 spare bytes cover the blob's placement: 2 bytes of offset and up to 7 of rounding.
  size_t Need = sizeof(WSAQUERYSETW) + sizeof(CSADDR_INFO) + sizeof(SOCKADDR_BTH) + sizeof(BLOB) + gRecord.size() + 16;
  // The needed size goes back through Length and Next does not move, so a retry with a larger
  // buffer gets the same result.
  if (*Length < Need) {
    *Length = static_cast<DWORD>(Need);
    return Fail(WSAEFAULT);
  }
  auto* Base = reinterpret_cast<uint8_t*>(Result);
  std::memset(Base, 0, Need);
  Result->dwSize = sizeof *Result;
  // Everything the result points to lies in the caller's own buffer, so the pointers hold only
  // while that buffer stays where it is.
  auto* Addr = reinterpret_cast<CSADDR_INFO*>(Base + sizeof(WSAQUERYSETW));
  auto* Bth = reinterpret_cast<SOCKADDR_BTH*>(Base + sizeof(WSAQUERYSETW) + sizeof(CSADDR_INFO));
  Bth->addressFamily = AF_BTH;
  Bth->btAddr = L->Service ? gAddress : L->Devices[L->Next];
  Addr->RemoteAddr.lpSockaddr = reinterpret_cast<sockaddr_ws*>(Bth);
  Addr->RemoteAddr.iSockaddrLength = sizeof(SOCKADDR_BTH);
  Result->lpcsaBuffer = Addr;
  Result->dwNumberOfCsAddrs = 1;
  if (L->Service) {
    auto* Blob = reinterpret_cast<BLOB*>(Base + sizeof(WSAQUERYSETW) + sizeof(CSADDR_INFO) + sizeof(SOCKADDR_BTH) + 2);
    // Rounds up to a multiple of 8 for the pointer inside BLOB: an address ending in 10 becomes
    // 16, and one already at 16 stays.
    Blob = reinterpret_cast<BLOB*>((reinterpret_cast<uintptr_t>(Blob) + 7) & ~uintptr_t{7});
    uint8_t* Data = reinterpret_cast<uint8_t*>(Blob + 1);
    std::memcpy(Data, gRecord.data(), gRecord.size());
    Blob->cbSize = static_cast<ULONG>(gRecord.size());
    Blob->pBlobData = Data;
    Result->lpBlob = Blob;
  }
  ++L->Next;
  return 0;
}
int WS_WSALookupServiceEnd(HANDLE Lookup) {
  delete static_cast<TLookup*>(Lookup);
  gLookupsOpen.fetch_sub(1);
  return 0;
}

}  // extern "C"
