/*
 * Simulates phones, radios and infrared devices in process, from a model loaded as JSON text.
 * Queries and setters work on that model under one lock. Opening a link copies what it needs from
 * the model, releases the lock, builds a link object on the given socket end and keeps it only if
 * the model still allows it. Setters that take a radio or device away move its links out under the
 * lock and destroy them after releasing it, because destroying a link joins its thread. Listeners
 * are called last, under a lock of their own.
 */
#include "ozrWorld.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "ozrPhoneServer.h"
#include "ozrWorldFile.h"

namespace ozr {

namespace {

// The Count bytes of an address text "(XX:...:XX)": pairs of hex digits in
// either case, colons between; false for any other text.
bool ParseHexPairs(const std::string& Text, uint8_t* Bytes, size_t Count) {
  // Each pair brings one separator with it and the opening bracket adds one more: 6 bytes need 19
  // characters, 4 bytes need 13. The exact length also keeps every index below inside the text.
  if (Text.size() != 3 * Count + 1 || Text.front() != '(' || Text.back() != ')') return false;
  for (size_t I = 0; I < Count; ++I) {
    size_t P = 1 + 3 * I;
    // The last pair is followed by the bracket already checked above, so only the earlier pairs
    // need a colon.
    if (I + 1 < Count && Text[P + 2] != ':') return false;
    unsigned V = 0;
    for (size_t J = P; J < P + 2; ++J) {
      char C = Text[J];
      unsigned D = C >= '0' && C <= '9'   ? unsigned(C - '0')
                   : C >= 'a' && C <= 'f' ? unsigned(C - 'a' + 10)
                   : C >= 'A' && C <= 'F' ? unsigned(C - 'A' + 10)
                                          : 16u;
      // 16 is no hex digit value, so it marks any other character. Bytes may be partly filled by
      // then; callers use it only after true.
      if (D == 16) return false;
      V = V * 16 + D;
    }
    Bytes[I] = static_cast<uint8_t>(V);
  }
  return true;
}

}  // namespace

std::optional<TozrWorldAddress> ParseWorldAddress(const std::string& Text) {
  TozrWorldAddress A{};
  if (!ParseHexPairs(Text, A.data(), A.size())) return std::nullopt;
  return A;
}

std::string WorldAddressText(const TozrWorldAddress& A) {
  // 19 characters for six pairs, plus the terminating zero.
  char Text[20];
  std::snprintf(Text, sizeof Text, "(%.2X:%.2X:%.2X:%.2X:%.2X:%.2X)", A[0], A[1], A[2], A[3], A[4], A[5]);
  return Text;
}

std::optional<uint32_t> ParseWorldIrDAAddress(const std::string& Text) {
  uint8_t B[4];
  if (!ParseHexPairs(Text, B, 4)) return std::nullopt;
  // The first pair is the highest byte: "(12:34:56:78)" gives 0x12345678. The casts come before
  // the shifts because a plain uint8_t would be promoted to signed int, which a shift by 24 can
  // overflow.
  return uint32_t(B[0]) << 24 | uint32_t(B[1]) << 16 | uint32_t(B[2]) << 8 | B[3];
}

std::string WorldIrDAAddressText(uint32_t Id) {
  char Text[14];
  std::snprintf(Text, sizeof Text, "(%.2X:%.2X:%.2X:%.2X)", Id >> 24, (Id >> 16) & 0xFF, (Id >> 8) & 0xFF, Id & 0xFF);
  return Text;
}

// Puts a 16-bit value into bytes 2 and 3 of the Bluetooth base UUID: 0x1105 becomes
// 00001105-0000-1000-8000-00805F9B34FB.
TozrWorldUUID WorldUUID16(uint16_t Value) {
  return {0, 0, static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value), 0x00, 0x00, 0x10, 0x00,
          0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
}

// The reverse of WorldUUID16. All bytes but 2 and 3 must match the base, so a UUID whose first two
// bytes are not zero has no short form and gives nullopt.
std::optional<uint16_t> WorldUUIDShort(const TozrWorldUUID& U) {
  TozrWorldUUID Base = WorldUUID16(0);
  if (U[0] != 0 || U[1] != 0 || !std::equal(U.begin() + 4, U.end(), Base.begin() + 4)) return std::nullopt;
  return static_cast<uint16_t>(U[2] << 8 | U[3]);
}

namespace {

// One running RFCOMM link: the world's end of the socket pair and what serves it.
class TLink {
 public:
  TLink(std::string Stack, const TozrWorldAddress& Device) : FStack(std::move(Stack)), FDevice(Device) {}
  // Stops serving, joins the link's thread and closes the world's end: the
  // other end reads the end of the stream.
  virtual ~TLink() = default;
  // Asked while the state's Lock is held, so an implementation must answer without blocking. Once
  // false, the link is only waiting to be taken out of the list and destroyed.
  virtual bool Running() const = 0;
  const std::string& Stack() const { return FStack; }
  const TozrWorldAddress& Device() const { return FDevice; }

 private:
  std::string FStack;
  TozrWorldAddress FDevice;
};

// A phone that serves a folder on the link, in process.
class TPhoneLink : public TLink {
 public:
  // PushOnly: the service is Object Push, whose folder is its inbox.
  TPhoneLink(std::string Stack, const TozrWorldAddress& Device, const TozrWorldServe& Serve, bool PushOnly, int FarEnd)
      : TLink(std::move(Stack), Device),
        FServer(TozrPhoneOptions{.Root = Serve.Folder, .Inbox = {}, .MaxObject = Serve.MaxObject,
                                 .PushOnly = PushOnly, .MaxPacket = Serve.MaxPacket, .Rate = Serve.Rate,
                                 .DelayMs = Serve.DelayMs, .Log = {}}) {
    FServer.StartStream(FarEnd);
  }
  // The server gets one stream only, so its first ended session is the end of the link.
  bool Running() const override { return FServer.EndedSessions() == 0; }

 private:
  TozrPhoneServer FServer;
};

// Copies the link's bytes to a TCP server and back, so that an independent
// OBEX server can sit behind a simulated phone.
class TRelayLink : public TLink {
 public:
  // Takes over both descriptors, and the destructor closes them even if no thread was started.
  // When the stop pipe cannot be made, the link counts as finished from the start, and the next
  // open sweeps it out of the list.
  TRelayLink(std::string Stack, const TozrWorldAddress& Device, int FarEnd, int Tcp)
      : TLink(std::move(Stack), Device), FFar(FarEnd), FTcp(Tcp) {
    if (::pipe2(FStop, O_CLOEXEC) != 0) {
      FStop[0] = FStop[1] = -1;
      FDone = true;
      return;
    }
    FThread = std::thread([this] {
      Run();
      // Both peers learn at once that the link is over.
      ::shutdown(FFar, SHUT_RDWR);
      ::shutdown(FTcp, SHUT_RDWR);
      // Set after both shutdowns, so whoever sees Running() turn false can rely on the peers
      // having been told.
      FDone = true;
    });
  }
  ~TRelayLink() override {
    // The thread waits in poll without a timeout, so this byte is what wakes it; without it the
    // join could wait forever. The read end is still open here, so the write is harmless if the
    // thread has already ended.
    if (FStop[1] >= 0) {
      const char Byte = 1;
      (void)!::write(FStop[1], &Byte, 1);
    }
    // Join before closing: a descriptor number closed while the thread still polls it could be
    // reused for something else in the process.
    if (FThread.joinable()) FThread.join();
    for (int Fd : {FFar, FTcp, FStop[0], FStop[1]})
      if (Fd >= 0) ::close(Fd);
  }
  bool Running() const override { return !FDone; }

 private:
  // One direction of the copy. Pending from Pos onwards is what has been read but not yet sent;
  // Open turns false when From has ended or failed.
  struct TDirection {
    int From, To;
    std::vector<uint8_t> Pending;
    size_t Pos = 0;
    bool Open = true;
  };

  // Moves bytes both ways in one thread. A way is polled for writing while it has unsent bytes and
  // for reading only when it has none, so it holds at most one 65536-byte read and a slow receiver
  // holds back the sender. Example: 1000 bytes arrive and send takes 600, so Pos is 600; the way
  // waits for POLLOUT, sends the other 400, and only then reads again.
  void Run() {
    TDirection Ways[2] = {{FFar, FTcp, {}, 0, true}, {FTcp, FFar, {}, 0, true}};
    std::vector<uint8_t> Scratch(65536);
    for (;;) {
      // Either side closing ends the link, once what it sent has been passed on.
      bool Finished = false;
      // One finished way is enough: the link ends without waiting for bytes still pending in the
      // opposite direction.
      for (auto& W : Ways) Finished = Finished || (!W.Open && W.Pos == W.Pending.size());
      if (Finished) return;
      pollfd Fds[5];
      // Places in Fds, or -1 where a way is not polled for that. A way that is closed and drained
      // has already ended the loop, so each way adds exactly one entry here and N comes to 3.
      int Index[2][2] = {{-1, -1}, {-1, -1}};  // [way][read, write]
      nfds_t N = 0;
      Fds[N++] = {FStop[0], POLLIN, 0};
      for (int I = 0; I < 2; ++I) {
        auto& W = Ways[I];
        if (W.Pos < W.Pending.size()) {
          Index[I][1] = static_cast<int>(N);
          Fds[N++] = {W.To, POLLOUT, 0};
        } else if (W.Open) {
          Index[I][0] = static_cast<int>(N);
          Fds[N++] = {W.From, POLLIN, 0};
        }
      }
      if (::poll(Fds, N, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop byte goes before any traffic: the destructor does not wait for pending bytes to
      // be delivered.
      if (Fds[0].revents) return;
      for (int I = 0; I < 2; ++I) {
        auto& W = Ways[I];
        // Any event counts, not just POLLIN, so that a hang-up or socket error also reaches recv,
        // which then reports it.
        if (Index[I][0] >= 0 && Fds[Index[I][0]].revents) {
          // Without MSG_DONTWAIT a false wake-up could block the thread here, where it would not
          // see the stop byte.
          ssize_t Got = ::recv(W.From, Scratch.data(), Scratch.size(), MSG_DONTWAIT);
          if (Got > 0) {
            // Overwriting is fine because a way is read only after all its earlier bytes were
            // sent.
            W.Pending.assign(Scratch.begin(), Scratch.begin() + Got);
            W.Pos = 0;
          } else if (Got == 0 || (errno != EAGAIN && errno != EINTR)) {
            // An orderly end and a real error are treated alike. Nothing is pending at this point,
            // so the next turn of the loop ends the link.
            W.Open = false;
          }
        }
        if (Index[I][1] >= 0 && Fds[Index[I][1]].revents) {
          // MSG_NOSIGNAL makes a closed peer show up as an error return; otherwise SIGPIPE could
          // end the whole process.
          ssize_t Sent = ::send(W.To, W.Pending.data() + W.Pos, W.Pending.size() - W.Pos, MSG_DONTWAIT | MSG_NOSIGNAL);
          if (Sent > 0) {
            W.Pos += static_cast<size_t>(Sent);
          } else if (errno != EAGAIN && errno != EINTR) {
            return;
          }
        }
      }
    }
  }

  int FFar, FTcp;
  int FStop[2] = {-1, -1};
  // Written by the link's thread and read by others through Running(), hence atomic.
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

int ConnectTcp(const std::string& Host, uint16_t Port) {
  int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return -1;
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(Port);
  if (::inet_pton(AF_INET, Host.c_str(), &A.sin_addr) != 1 ||
      ::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    ::close(Fd);
    return -1;
  }
  return Fd;
}

// One listener of one kind: radios of a stack, USB devices, or the handheld.
struct TListener {
  std::string Stack;
  TozrWorldRadioListener Radio;
  TozrWorldUsbListener Usb;
  TozrWorldHandheldListener Handheld;
};

// The links of the infrared side carry this stack name, and the device's
// identifier in the low four bytes of their address.
const std::string kIrDAStack = "irda";

// 0x12345678 becomes 00:00:12:34:56:78. Such an address could equal a Bluetooth one, which is why
// LinksOf compares the stack name as well.
TozrWorldAddress IrDALinkAddress(uint32_t Id) {
  return {0, 0, static_cast<uint8_t>(Id >> 24), static_cast<uint8_t>(Id >> 16), static_cast<uint8_t>(Id >> 8),
          static_cast<uint8_t>(Id)};
}

// Which links a device's address text names: a Bluetooth device's, or with
// the infrared form an infrared device's. Empty for any other text.
std::function<bool(const TLink&)> LinksOf(const std::string& Address) {
  // The two forms differ in length, so no text fits both. The address is captured by value, so the
  // predicate can outlive the text. An empty result must be tested before it is called; DropLinks
  // and LinkCount do so, while the range setters get here only with text that has already named a
  // device.
  if (auto A = ParseWorldAddress(Address))
    return [A = *A](const TLink& L) { return L.Stack() != kIrDAStack && L.Device() == A; };
  if (auto Id = ParseWorldIrDAAddress(Address))
    return [A = IrDALinkAddress(*Id)](const TLink& L) { return L.Stack() == kIrDAStack && L.Device() == A; };
  return {};
}

}  // namespace

// Two locks with a fixed relation: Lock is released before ListenerLock is taken. Listeners run
// under ListenerLock and may call back into the world, which takes Lock; holding both in the other
// order could deadlock. The helpers that touch Model or Links expect the caller to hold Lock
// already.
struct TozrWorld::TState {
  mutable std::mutex Lock;  // guards Model, Links, LoadError, Generation
  mutable std::condition_variable Changed;  // a load or a link change happened
  TozrWorldModel Model;
  std::vector<std::unique_ptr<TLink>> Links;
  std::string LoadError;
  // Guarded by Lock like the model, and emptied by each load.
  std::map<TozrWorldAddress, std::string> PinsGiven;  // the last PIN each phone was given
  uint64_t Generation = 0;  // counts loads, so a waiting inquiry ends with the world it began in

  // Held while listeners run, so that Unsubscribe waits for a running one.
  std::recursive_mutex ListenerLock;
  std::map<int, TListener> Listeners;
  int NextToken = 1;

  // A radio counts only if it is both attached and switched on; one such radio is enough for the
  // whole stack.
  bool HasRadio(const std::string& Stack) const {
    return std::any_of(Model.Radios.begin(), Model.Radios.end(),
                       [&](const TozrWorldRadio& R) { return R.Attached && R.On && R.Stack == Stack; });
  }
  // The pointer leads into Model and holds only while Lock is held. After any wait on Changed,
  // look the device up again, since a load may have replaced the model.
  TozrWorldDevice* Find(const TozrWorldAddress& Address) {
    for (auto& D : Model.Devices)
      if (D.Address == Address) return &D;
    return nullptr;
  }
  // Text that is no address gives the same nullptr as an unknown device.
  TozrWorldDevice* Find(const std::string& Text) {
    auto A = ParseWorldAddress(Text);
    return A ? Find(*A) : nullptr;
  }
  bool HasIrDAAdapter() const {
    return std::any_of(Model.IrDAAdapters.begin(), Model.IrDAAdapters.end(),
                       [](const TozrWorldIrDAAdapter& A) { return A.Attached; });
  }
  TozrWorldIrDADevice* FindIrDA(uint32_t Id) {
    for (auto& D : Model.IrDADevices)
      if (D.Id == Id) return &D;
    return nullptr;
  }
  int Listen(TListener Listener) {
    std::lock_guard Guard(ListenerLock);
    // Tokens count up from 1 and are not handed out again after Unsubscribe, so an old token
    // cannot remove a newer listener.
    int Token = NextToken++;
    Listeners[Token] = std::move(Listener);
    return Token;
  }
  // Calls Each with every listener, under ListenerLock only.
  template <class Call>
  void Tell(Call Each) {
    std::lock_guard Guard(ListenerLock);
    // The map is ordered by token, so listeners are told in the order they subscribed.
    for (auto& [Token, L] : Listeners) Each(L);
  }
  // Moves the links that match out of the list; the caller destroys them
  // outside the lock (destroying joins their threads).
  template <class Pred>
  std::vector<std::unique_ptr<TLink>> TakeLinks(Pred Match) {
    std::vector<std::unique_ptr<TLink>> Taken;
    for (auto It = Links.begin(); It != Links.end();) {
      if (Match(**It)) {
        Taken.push_back(std::move(*It));
        It = Links.erase(It);
      } else {
        ++It;
      }
    }
    return Taken;
  }
  // Links that end by themselves stay in the list until the next open calls this, which is why the
  // link counts also ask Running().
  std::vector<std::unique_ptr<TLink>> TakeFinished() {
    return TakeLinks([](const TLink& L) { return !L.Running(); });
  }
  // Serves FarEnd as Serve says and keeps the link while StillThere (asked
  // under Lock) holds; the caller does not hold Lock. PushOnly: a served
  // folder is an Object Push service's inbox.
  TozrWorldLinkResult ServeLink(const std::string& Stack, const TozrWorldAddress& Device, const TozrWorldServe& Serve,
                                bool PushOnly, int FarEnd, const std::function<bool()>& StillThere);
};

// Loads the world named by the environment, if one is set. A failed load does not stop
// construction: the message goes to stderr and the world stays empty, with the reason kept for
// LoadError().
TozrWorld::TozrWorld() : F(std::make_unique<TState>()) {
  const char* Path = std::getenv("TELVORA_WORLD");
  if (Path && *Path) {
    std::string Error;
    if (!LoadFile(Path, &Error)) std::fprintf(stderr, "telvora: simulated world not loaded: %s\n", Error.c_str());
  }
}

TozrWorld::~TozrWorld() {
  std::vector<std::unique_ptr<TLink>> Links;
  {
    std::lock_guard Guard(F->Lock);
    // The links are moved to a local that is destroyed after the lock is released, since
    // destroying them joins their threads.
    Links.swap(F->Links);
    ++F->Generation;
  }
  F->Changed.notify_all();
}

TozrWorld& TozrWorld::Instance() {
  // Built on the first call, which is therefore when the environment is read; the language makes
  // this first use thread-safe.
  static TozrWorld World;
  return World;
}

bool TozrWorld::LoadFile(const std::string& Path, std::string* Error) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  // An empty file sets only the fail bit of Text, not of In, so it goes on to the parser as empty
  // text.
  if (In) Text << In.rdbuf();
  if (!In || In.bad()) {
    std::string Message = Path + ": cannot be read";
    // LoadText overwrites LoadError, so the message has to be stored after this call. The previous
    // world is gone even though the file could not be read.
    LoadText("{}", ".", Path);  // an empty world
    std::lock_guard Guard(F->Lock);
    F->LoadError = Message;
    if (Error) *Error = Message;
    return false;
  }
  // Made absolute here, so that what is passed on does not depend on a later change of the working
  // directory.
  std::filesystem::path Folder = std::filesystem::absolute(std::filesystem::path(Path)).parent_path();
  return LoadText(Text.str(), Folder.string(), Path, Error);
}

// Parses and checks into a local model without the lock, then swaps it in as a whole, so other
// threads see either the old world or the new one. A failed load also replaces the old world, with
// an empty one. Every link of the old world is dropped, even if the same text is loaded again.
bool TozrWorld::LoadText(const std::string& Json, const std::string& BaseFolder, const std::string& SourceName,
                         std::string* Error) {
  TozrWorldModel Model;
  std::string Message;
  bool Ok = ParseWorldFile(Json, BaseFolder, SourceName, Model, Message);
  // A served folder that is not there would only show as refused connections later.
  auto CheckFolders = [&](const auto& Devices, const char* At) {
    // Ok in both loop conditions skips the check after a parse error and stops at the first bad
    // folder, so Message keeps the first problem. Entries with an empty folder are served over TCP
    // and are passed over. A bad second service of the first phone is reported at
    // /devices/0/services/1/serve/folder.
    for (size_t D = 0; Ok && D < Devices.size(); ++D) {
      for (size_t S = 0; Ok && S < Devices[D].Services.size(); ++S) {
        const auto& Serve = Devices[D].Services[S].Serve;
        // With an error code, a path that cannot be examined counts as no folder instead of
        // throwing.
        std::error_code Ec;
        if (Serve && !Serve->Folder.empty() && !std::filesystem::is_directory(Serve->Folder, Ec)) {
          Message = SourceName + ": at " + At + std::to_string(D) + "/services/" + std::to_string(S) +
                    "/serve/folder: " + Serve->Folder + " is not a folder";
          Ok = false;
        }
      }
    }
  };
  CheckFolders(Model.Devices, "/devices/");
  CheckFolders(Model.IrDADevices, "/irda/devices/");
  if (!Ok) Model = TozrWorldModel();
  std::vector<std::unique_ptr<TLink>> Old;
  {
    std::lock_guard Guard(F->Lock);
    Old.swap(F->Links);
    F->Model = std::move(Model);
    F->PinsGiven.clear();
    F->LoadError = Ok ? "" : Message;
    ++F->Generation;
  }
  F->Changed.notify_all();
  if (Error) *Error = Message;
  return Ok;
}

std::string TozrWorld::LoadError() const {
  std::lock_guard Guard(F->Lock);
  return F->LoadError;
}

// Returns copies, so the caller needs no lock. WithSwitchedOff adds radios that are off, but
// detached ones are left out either way.
std::vector<TozrWorldRadio> TozrWorld::Radios(const std::string& Stack, bool WithSwitchedOff) const {
  std::lock_guard Guard(F->Lock);
  std::vector<TozrWorldRadio> Result;
  for (const auto& R : F->Model.Radios)
    if (R.Attached && (R.On || WithSwitchedOff) && R.Stack == Stack) Result.push_back(R);
  return Result;
}

std::vector<TozrWorldDevice> TozrWorld::Devices() const {
  std::lock_guard Guard(F->Lock);
  return F->Model.Devices;
}

std::optional<TozrWorldDevice> TozrWorld::Device(const TozrWorldAddress& Address) const {
  std::lock_guard Guard(F->Lock);
  if (auto* D = F->Find(Address)) return *D;
  return std::nullopt;
}

// Gives nullopt when the stack has no usable radio, at the start or after the wait, and an empty
// list when no phone is in range.
std::optional<std::vector<TozrWorldAddress>> TozrWorld::Inquiry(const std::string& Stack) const {
  std::unique_lock Guard(F->Lock);
  if (!F->HasRadio(Stack)) return std::nullopt;
  uint64_t Generation = F->Generation;
  auto Duration = std::chrono::duration<double>(F->Model.InquirySeconds);
  if (Duration.count() > 0) {
    // A new world ends an inquiry of the old one at once.
    F->Changed.wait_for(Guard, Duration, [&] { return F->Generation != Generation; });
    if (F->Generation != Generation || !F->HasRadio(Stack)) return std::nullopt;
  }
  std::vector<TozrWorldAddress> Found;
  // The phones are collected after the wait, so one that came into range during the inquiry is
  // found and one that left is not.
  for (const auto& D : F->Model.Devices)
    if (D.InRange) Found.push_back(D.Address);
  return Found;
}

// The checks run in a fixed order: reachable, already paired, cancelled, refused, then the PIN
// itself. The delay for typing comes only after the first four, so those results return at once.
TozrWorldPairResult TozrWorld::Pair(const std::string& Stack, const TozrWorldAddress& Address,
                                    const std::optional<std::string>& Pin) {
  std::unique_lock Guard(F->Lock);
  TozrWorldDevice* D = F->Find(Address);
  if (!F->HasRadio(Stack) || !D || !D->InRange) return TozrWorldPairResult::prUnreachable;
  if (D->Paired) return TozrWorldPairResult::prAlreadyPaired;
  // Recorded before the outcome is known, so LastPin also shows PINs from cancelled, refused or
  // wrong attempts.
  if (Pin) F->PinsGiven[Address] = *Pin;
  if (Pin && Pin->empty()) return TozrWorldPairResult::prCancelled;
  if (D->RefusesPairing) return TozrWorldPairResult::prRefused;
  if (Pin && D->PinKind != TozrWorldPin::wpNone && D->PinSeconds > 0) {
    // The phone's user types the PIN the computer shows; the world goes on meanwhile.
    uint64_t Generation = F->Generation;
    F->Changed.wait_for(Guard, std::chrono::duration<double>(D->PinSeconds),
                        [&] { return F->Generation != Generation; });
    // Lock was free during the wait, so the old pointer may be stale and each earlier condition
    // that can change is tested again, including a pairing made by another thread.
    D = F->Find(Address);
    if (F->Generation != Generation || !F->HasRadio(Stack) || !D || !D->InRange)
      return TozrWorldPairResult::prUnreachable;
    if (D->Paired) return TozrWorldPairResult::prAlreadyPaired;
  }
  // A phone of kind wpNone accepts with or without a PIN, wpAny takes any PIN (an empty one has
  // already returned as cancelled), and otherwise the PIN must be equal: "0000" against "1234"
  // gives prWrongPin.
  bool Accepted = D->PinKind == TozrWorldPin::wpNone || (Pin && (D->PinKind == TozrWorldPin::wpAny || *Pin == D->Pin));
  if (!Accepted) return TozrWorldPairResult::prWrongPin;
  D->Paired = true;
  return TozrWorldPairResult::prPaired;
}

// Gives nullopt when the phone cannot be reached, and an empty list when it was reached but
// nothing matched. A pattern matches if it equals any UUID of the service's record, not just its
// main one; without a pattern all services are returned.
std::optional<std::vector<TozrWorldService>> TozrWorld::Services(const std::string& Stack,
                                                                 const TozrWorldAddress& Address,
                                                                 const std::optional<TozrWorldUUID>& Pattern) const {
  std::lock_guard Guard(F->Lock);
  TozrWorldDevice* D = F->Find(Address);
  if (!F->HasRadio(Stack) || !D || !D->InRange) return std::nullopt;
  std::vector<TozrWorldService> Found;
  for (const auto& S : D->Services) {
    auto UUIDs = WorldServiceRecordUUIDs(S);
    if (!Pattern || std::find(UUIDs.begin(), UUIDs.end(), *Pattern) != UUIDs.end()) Found.push_back(S);
  }
  return Found;
}

// Takes over FarEnd on every path: it is closed on failure or handed to the link. The link is
// built without Lock because connecting to a TCP server can block, and so the world has to be
// checked again before the link is kept.
TozrWorldLinkResult TozrWorld::TState::ServeLink(const std::string& Stack, const TozrWorldAddress& Device,
                                                 const TozrWorldServe& Serve, bool PushOnly, int FarEnd,
                                                 const std::function<bool()>& StillThere) {
  std::unique_ptr<TLink> Link;
  if (!Serve.Folder.empty()) {
    try {
      Link = std::make_unique<TPhoneLink>(Stack, Device, Serve, PushOnly, FarEnd);
    } catch (const std::exception&) {
      ::close(FarEnd);
      return TozrWorldLinkResult::lrFailed;  // the folder went away
    }
  } else {
    int Tcp = ConnectTcp(Serve.TcpHost, Serve.TcpPort);
    if (Tcp < 0) {
      ::close(FarEnd);
      return TozrWorldLinkResult::lrFailed;
    }
    Link = std::make_unique<TRelayLink>(Stack, Device, FarEnd, Tcp);
  }
  {
    // Check and insertion share one hold of Lock. A setter that takes the device away therefore
    // runs either before, and StillThere sees it, or after, and finds the link in Links to drop.
    std::lock_guard Guard(Lock);
    // The world may have changed while the link was being made.
    if (StillThere()) {
      Links.push_back(std::move(Link));
      Link.reset();
    }
  }
  if (Link) return TozrWorldLinkResult::lrUnreachable;  // destroyed here: its end reads the close
  Changed.notify_all();
  return TozrWorldLinkResult::lrOpen;
}

// Works in three steps: choose the service under Lock, wait as long as the phone takes to accept,
// then let ServeLink build the link. Generation is read once at the start, so a load at any point
// in between makes the result lrUnreachable. FarEnd is used up whatever the result.
TozrWorldLinkResult TozrWorld::OpenLink(const std::string& Stack, const TozrWorldAddress& Address, uint8_t Channel,
                                        const TozrWorldUUID& UUID, int FarEnd) {
  // Declared outside the locked block so that an early return releases Lock first and destroys the
  // finished links afterwards.
  std::vector<std::unique_ptr<TLink>> Finished;
  TozrWorldServe Serve;
  bool PushOnly = false;
  uint64_t Generation;
  double AcceptSeconds = 0;
  auto Refuse = [&](TozrWorldLinkResult Result) {
    ::close(FarEnd);
    return Result;
  };
  {
    std::lock_guard Guard(F->Lock);
    Finished = F->TakeFinished();
    if (!F->HasRadio(Stack)) return Refuse(TozrWorldLinkResult::lrNoRadio);
    TozrWorldDevice* D = F->Find(Address);
    if (!D || !D->InRange) return Refuse(TozrWorldLinkResult::lrUnreachable);
    const TozrWorldService* Found = nullptr;
    // A channel other than 0 decides alone and UUID is ignored; with channel 0 the UUID decides.
    // If several services match, the first in the list is taken.
    for (const auto& S : D->Services)
      if (!Found && (Channel != 0 ? S.Channel == Channel : S.UUID == UUID)) Found = &S;
    if (!Found) return Refuse(TozrWorldLinkResult::lrNoService);
    // A service that is listed but has nothing to serve it refuses the connection, unlike one that
    // does not exist.
    if (!Found->Serve) return Refuse(TozrWorldLinkResult::lrRefused);
    // Copied, because Found points into the model and is not valid once Lock is released.
    Serve = *Found->Serve;
    // Depends on the service found, not on the UUID asked for, so it also holds when the service
    // was chosen by channel.
    PushOnly = Found->UUID == WorldUUID16(0x1105);
    Generation = F->Generation;
    AcceptSeconds = D->AcceptSeconds;
  }
  Finished.clear();
  if (AcceptSeconds > 0) {
    // A slow phone: the caller waits; a new world, or the radio or the phone
    // going away, ends the wait at once.
    std::unique_lock Guard(F->Lock);
    auto Gone = [&] {
      TozrWorldDevice* D = F->Find(Address);
      return F->Generation != Generation || !F->HasRadio(Stack) || !D || !D->InRange;
    };
    // Changed is also notified for unrelated events; the predicate sends the wait back to sleep
    // for those, up to the original deadline.
    F->Changed.wait_for(Guard, std::chrono::duration<double>(AcceptSeconds), Gone);
    if (Gone()) return Refuse(TozrWorldLinkResult::lrUnreachable);
  }
  return F->ServeLink(Stack, Address, Serve, PushOnly, FarEnd, [&] {
    TozrWorldDevice* D = F->Find(Address);
    return F->Generation == Generation && F->HasRadio(Stack) && D && D->InRange;
  });
}

std::vector<TozrWorldIrDAAdapter> TozrWorld::IrDAAdapters() const {
  std::lock_guard Guard(F->Lock);
  std::vector<TozrWorldIrDAAdapter> Result;
  for (const auto& A : F->Model.IrDAAdapters)
    if (A.Attached) Result.push_back(A);
  return Result;
}

std::vector<TozrWorldIrDADevice> TozrWorld::IrDADevices() const {
  std::lock_guard Guard(F->Lock);
  return F->Model.IrDADevices;
}

// The infrared counterpart of OpenLink: the service is found by its exact name, there is no accept
// delay, and a served folder is never treated as a push inbox.
TozrWorldLinkResult TozrWorld::OpenIrDALink(uint32_t Id, const std::string& Service, int FarEnd) {
  std::vector<std::unique_ptr<TLink>> Finished;
  TozrWorldServe Serve;
  uint64_t Generation;
  auto Refuse = [&](TozrWorldLinkResult Result) {
    ::close(FarEnd);
    return Result;
  };
  {
    std::lock_guard Guard(F->Lock);
    Finished = F->TakeFinished();
    if (!F->HasIrDAAdapter()) return Refuse(TozrWorldLinkResult::lrNoRadio);
    TozrWorldIrDADevice* D = F->FindIrDA(Id);
    if (!D || !D->InRange) return Refuse(TozrWorldLinkResult::lrUnreachable);
    auto Found = std::find_if(D->Services.begin(), D->Services.end(),
                              [&](const TozrWorldIrDAService& S) { return S.Name == Service; });
    if (Found == D->Services.end()) return Refuse(TozrWorldLinkResult::lrNoService);
    if (!Found->Serve) return Refuse(TozrWorldLinkResult::lrRefused);
    Serve = *Found->Serve;
    Generation = F->Generation;
  }
  Finished.clear();
  // The identifier is stored in address form, which is how LinksOf later finds this link from the
  // device's address text.
  return F->ServeLink(kIrDAStack, IrDALinkAddress(Id), Serve, false, FarEnd, [&] {
    TozrWorldIrDADevice* D = F->FindIrDA(Id);
    return F->Generation == Generation && F->HasIrDAAdapter() && D && D->InRange;
  });
}

bool TozrWorld::HandheldConnected() const {
  std::lock_guard Guard(F->Lock);
  return F->Model.HandheldConnected;
}

int TozrWorld::Subscribe(const std::string& Stack, TozrWorldRadioListener Listener) {
  return F->Listen(TListener{Stack, std::move(Listener), {}, {}});
}

int TozrWorld::SubscribeUsb(TozrWorldUsbListener Listener) { return F->Listen(TListener{{}, {}, std::move(Listener), {}}); }

int TozrWorld::SubscribeHandheld(TozrWorldHandheldListener Listener) {
  return F->Listen(TListener{{}, {}, {}, std::move(Listener)});
}

void TozrWorld::Unsubscribe(int Token) {
  // Tell holds this lock while callbacks run, so a call from another thread waits for them to
  // finish and the callback does not run again afterwards. That caller must not hold anything the
  // callback itself is waiting for.
  std::lock_guard Guard(F->ListenerLock);
  F->Listeners.erase(Token);
}

// Returns false only when no radio has this address; a radio already in the wanted state gives
// true, but listeners are not told.
bool TozrWorld::SetRadioAttached(const std::string& Address, bool Attached) {
  auto A = ParseWorldAddress(Address);
  std::optional<TozrWorldRadio> Changed;
  std::vector<std::unique_ptr<TLink>> Dropped;
  {
    std::lock_guard Guard(F->Lock);
    for (auto& R : F->Model.Radios) {
      if (!A || R.Address != *A) continue;
      if (R.Attached != Attached) {
        R.Attached = Attached;
        // A copy, because the listeners are told after Lock is released, when the model may
        // already have changed.
        Changed = R;
      }
      // Links belong to a stack, not to one radio: with two usable radios on a stack, detaching
      // one keeps the links, and detaching the second drops them.
      if (!Attached && !F->HasRadio(R.Stack)) {
        std::string Stack = R.Stack;
        Dropped = F->TakeLinks([&](const TLink& L) { return L.Stack() == Stack; });
      }
      break;
    }
    if (!Changed && !std::any_of(F->Model.Radios.begin(), F->Model.Radios.end(),
                                 [&](const TozrWorldRadio& R) { return A && R.Address == *A; }))
      return false;
  }
  // The links are closed before anyone is told, so a listener hearing of the removal finds them
  // already gone.
  Dropped.clear();
  F->Changed.notify_all();
  if (Changed)
    F->Tell([&](TListener& L) {
      if (L.Radio && L.Stack == Changed->Stack) L.Radio(*Changed, Attached);
    });
  return true;
}

// Follows the same rule for links as SetRadioAttached, but calls no listeners; only waiting calls
// are woken.
bool TozrWorld::SetRadioOn(const std::string& Address, bool On) {
  auto A = ParseWorldAddress(Address);
  std::vector<std::unique_ptr<TLink>> Dropped;
  {
    std::lock_guard Guard(F->Lock);
    auto R = std::find_if(F->Model.Radios.begin(), F->Model.Radios.end(),
                          [&](const TozrWorldRadio& Radio) { return A && Radio.Address == *A; });
    if (R == F->Model.Radios.end()) return false;
    R->On = On;
    if (!On && !F->HasRadio(R->Stack)) {
      std::string Stack = R->Stack;
      Dropped = F->TakeLinks([&](const TLink& L) { return L.Stack() == Stack; });
    }
  }
  Dropped.clear();
  F->Changed.notify_all();
  return true;
}

bool TozrWorld::SetIrDAAdapterAttached(const std::string& Name, bool Attached) {
  bool Changed = false;
  std::vector<std::unique_ptr<TLink>> Dropped;
  {
    std::lock_guard Guard(F->Lock);
    auto It = std::find_if(F->Model.IrDAAdapters.begin(), F->Model.IrDAAdapters.end(),
                           [&](const TozrWorldIrDAAdapter& A) { return A.Name == Name; });
    if (It == F->Model.IrDAAdapters.end()) return false;
    Changed = It->Attached != Attached;
    It->Attached = Attached;
    // Infrared links record no adapter, so they last as long as any adapter is attached.
    if (!F->HasIrDAAdapter()) Dropped = F->TakeLinks([](const TLink& L) { return L.Stack() == kIrDAStack; });
  }
  Dropped.clear();
  F->Changed.notify_all();
  // The adapter is announced to USB listeners under its own name, after Lock is released and only
  // if its state really changed.
  if (Changed) PlugUsbDevice(Name, Attached);
  return true;
}

// Only passes the event on: the model keeps no record of the device, so a later subscriber does
// not learn of it.
void TozrWorld::PlugUsbDevice(const std::string& Name, bool Arrival) {
  F->Tell([&](TListener& L) {
    if (L.Usb) L.Usb(Name, Arrival);
  });
}

bool TozrWorld::SetIrDAInRange(const std::string& Address, bool InRange) {
  auto Id = ParseWorldIrDAAddress(Address);
  std::vector<std::unique_ptr<TLink>> Dropped;
  {
    std::lock_guard Guard(F->Lock);
    TozrWorldIrDADevice* D = Id ? F->FindIrDA(*Id) : nullptr;
    if (!D) return false;
    D->InRange = InRange;
    if (!InRange) Dropped = F->TakeLinks(LinksOf(Address));
  }
  Dropped.clear();
  F->Changed.notify_all();
  return true;
}

// Tells the listeners on every call, even if the state was already the same.
void TozrWorld::SetHandheldConnected(bool Connected) {
  {
    std::lock_guard Guard(F->Lock);
    F->Model.HandheldConnected = Connected;
  }
  F->Tell([&](TListener& L) {
    if (L.Handheld) L.Handheld(Connected);
  });
}

bool TozrWorld::SetInRange(const std::string& Address, bool InRange) {
  std::vector<std::unique_ptr<TLink>> Dropped;
  {
    std::lock_guard Guard(F->Lock);
    TozrWorldDevice* D = F->Find(Address);
    if (!D) return false;
    D->InRange = InRange;
    if (!InRange) Dropped = F->TakeLinks(LinksOf(Address));
  }
  Dropped.clear();
  // Wakes an OpenLink that is waiting for this phone to accept, so that it can give up at once.
  F->Changed.notify_all();
  return true;
}

// Existing links are left alone and no waiting call is woken; a Pair in its typing delay sees the
// new state when the delay ends.
bool TozrWorld::SetPaired(const std::string& Address, bool Paired) {
  std::lock_guard Guard(F->Lock);
  TozrWorldDevice* D = F->Find(Address);
  if (!D) return false;
  D->Paired = Paired;
  return true;
}

int TozrWorld::DropLinks(const std::string& Address) {
  auto Match = LinksOf(Address);
  if (!Match) return 0;
  std::vector<std::unique_ptr<TLink>> Dropped;
  {
    std::lock_guard Guard(F->Lock);
    // Links that ended by themselves are left for the next open to sweep, so the returned count
    // covers only links that were running.
    Dropped = F->TakeLinks([&](const TLink& L) { return Match(L) && L.Running(); });
  }
  int Count = static_cast<int>(Dropped.size());
  Dropped.clear();
  F->Changed.notify_all();
  return Count;
}

// Gives nullopt if the text is no address or no PIN was given since the last load; an empty string
// means the last attempt was cancelled.
std::optional<std::string> TozrWorld::LastPin(const std::string& Address) const {
  auto A = ParseWorldAddress(Address);
  std::lock_guard Guard(F->Lock);
  if (!A) return std::nullopt;
  auto Given = F->PinsGiven.find(*A);
  if (Given == F->PinsGiven.end()) return std::nullopt;
  return Given->second;
}

// Text that names no device form gives 0, the same as a device without links.
int TozrWorld::LinkCount(const std::string& Address) const {
  auto Match = LinksOf(Address);
  std::lock_guard Guard(F->Lock);
  return static_cast<int>(std::count_if(F->Links.begin(), F->Links.end(), [&](const std::unique_ptr<TLink>& L) {
    return Match && Match(*L) && L->Running();
  }));
}

// Waits until at most Count links are running, so a Count of 0 waits for all of them to end. The
// count is looked at before the deadline, so even a zero Timeout gets one look. No lock is held
// while sleeping, so links can be opened or dropped meanwhile.
bool TozrWorld::WaitLinkCount(const std::string& Address, int Count, std::chrono::milliseconds Timeout) const {
  // Links end on their own threads without telling the world; look now and then.
  auto Deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    if (LinkCount(Address) <= Count) return true;
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace ozr
