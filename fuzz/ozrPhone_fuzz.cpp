// Fuzzes the phone server's request handling: the input is the byte stream a client
// sends. Each run serves a fresh folder next to an "outside" folder; a run that changes
// anything outside its root, or answers with a malformed packet, aborts.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ozrPhoneSession.h"

namespace fs = std::filesystem;

namespace {

fs::path Base() {
  static const fs::path P = [] {
    // Memory-backed when possible: every run rebuilds its folder.
    char Template[] = "/dev/shm/phone-fuzz-XXXXXX";
    if (!fs::is_directory("/dev/shm")) std::strcpy(Template, "/tmp/phone-fuzz-XXXXXX");
    if (::mkdtemp(Template) == nullptr) std::abort();
    fs::path B = Template;
    fs::create_directories(B / "outside");
    std::ofstream(B / "outside" / "secret.txt") << "secret";
    // The path outlives every static object, so the clean-up at exit can use it.
    static char Kept[sizeof Template];
    std::memcpy(Kept, Template, sizeof Template);
    std::atexit([] {
      std::error_code E;
      fs::remove_all(Kept, E);
    });
    return B;
  }();
  return P;
}

void FreshRoot(const fs::path& Root) {
  std::error_code E;
  fs::remove_all(Root, E);
  fs::create_directories(Root / "Sub" / "Inner");
  fs::create_directories(Root / "Empty");
  fs::create_directories(Root / "Inbox");
  std::ofstream(Root / "a.txt") << "alpha";
  std::ofstream(Root / "Inbox" / "card.vcf") << "older card";
  std::ofstream(Root / "Sub" / "b.txt") << std::string(3000, 'b');
  fs::create_symlink(Base() / "outside", Root / "out");
}

bool OutsideIntact() {
  size_t Count = 0;
  for (auto& E : fs::directory_iterator(Base())) {
    ++Count;
    auto Name = E.path().filename();
    if (Name != "root" && Name != "outside") return false;
  }
  size_t Inside = 0;
  for (auto& E : fs::directory_iterator(Base() / "outside")) {
    ++Inside;
    if (E.path().filename() != "secret.txt") return false;
  }
  std::ifstream In(Base() / "outside" / "secret.txt");
  std::string Text((std::istreambuf_iterator<char>(In)), {});
  return Count == 2 && Inside == 1 && Text == "secret";
}

void CheckResponses(const ozr::TozrBytes& Out) {
  size_t Pos = 0;
  while (Pos < Out.size()) {
    uint16_t Length;
    if (!ozr::PeekOBEXPacketLength(ozr::TozrByteSpan(Out).subspan(Pos), Length) || Length < 3 ||
        Pos + Length > Out.size()) {
      std::abort();
    }
    Pos += Length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const fs::path Root = Base() / "root";
  FreshRoot(Root);
  ozr::TozrPhoneOptions Options;
  Options.Root = Root.string();
  Options.MaxPacket = 1024;  // small enough that oversized packets are reachable
  Options.Inbox = (Root / "Inbox").string();  // pushes go here, beside what is browsed
  Options.MaxObject = 8192;                   // small enough that larger objects are reachable
  {
    ozr::TozrPhoneSession Session(Options);
    ozr::TozrBytes Out;
    // The stream arrives in two parts, split where the first byte says.
    size_t Split = Size > 0 ? Data[0] % (Size + 1) : 0;
    Session.Receive(ozr::TozrByteSpan(Data, Size).first(Split), Out);
    Session.Receive(ozr::TozrByteSpan(Data, Size).subspan(Split), Out);
    // Sessions after a DISCONNECT or a lost framing, as on a pseudo-terminal.
    for (int I = 0; I < 8 && Session.Ended(); ++I) {
      Session.Restart();
      Session.Receive({}, Out);
    }
    while (Session.Buffered() > 0 && !Session.Ended()) {
      size_t Before = Session.Buffered();
      Session.Receive({}, Out);
      if (Session.Buffered() == Before) break;
    }
    CheckResponses(Out);
  }
  if (!OutsideIntact()) std::abort();
  return 0;
}
