// telvora-cli: File Transfer with a phone over a serial link, Bluetooth or infrared, one
// session per run, the commands in order; Object Push of files to a phone; a Bluetooth scan
// and service listing; and what the computer offers. See Usage below.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ozrAPI.h"
#include "ozrAuthenticator.h"
#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDiscovery.h"
#include "ozrBluetoothRadio.h"
#include "ozrConnectionParams.h"
#include "ozrOBEXDownload.h"
#include "ozrCliOutput.h"
#include "ozrOBEX.h"
#include "ozrOBEXTypes.h"

namespace {

using namespace ozr;

const char Usage[] =
    "usage: telvora-cli --serial PATH [options] COMMAND...\n"
    "       telvora-cli --bluetooth ADDRESS [--channel N] [--pin PIN] [options] COMMAND...\n"
    "       telvora-cli --irda ADDRESS [--service NAME] [options] COMMAND...\n"
    "       telvora-cli scan [--json]\n"
    "       telvora-cli services ADDRESS [--json]\n"
    "       telvora-cli pair ADDRESS [--pin PIN] [--yes]\n"
    "       telvora-cli status [--json]\n"
    "  --stack NAME        use the radio of that Bluetooth stack (microsoft, widcomm, bluesoleil,\n"
    "                      toshiba, bluez) instead of the first one found\n"
    "  --serial PATH       the serial device (a tty, an RFCOMM tty, a pseudo-terminal)\n"
    "  --bluetooth ADDRESS the phone, as (00:1A:7D:DA:71:13), over RFCOMM to its File Transfer\n"
    "                      service (or its vendor file-access service when it lists one)\n"
    "  --channel N         use RFCOMM channel N (1-30) instead of the service's\n"
    "  --irda ADDRESS      the phone, as (A1:B2:C3:D4), over infrared to its service NAME\n"
    "  --service NAME      the infrared service (default OBEX, where phones offer OBEX)\n"
    "  --pin PIN           answer a pairing request with PIN instead of showing a new one\n"
    "  --packet-size N     the largest packet announced to the phone (1-65535, default 65535)\n"
    "  --timeout MS        wait for each answer of the phone at most MS milliseconds\n"
    "                      (at least 1000, default 60000); then the run ends with Timeout.\n"
    "  --output DIR        folder for downloads (default: the current folder)\n"
    "  --json              ls, push, scan and services print a JSON array, status a JSON object\n"
    "  --yes               accept a passkey that the device asks to confirm (otherwise asked\n"
    "                      on the terminal, and refused without one)\n"
    "commands, run in order in one session:\n"
    "  ls                  list the current folder\n"
    "  cd NAME             enter a folder; .. goes up, / to the root\n"
    "  get NAME            download a file into the output folder under its own name\n"
    "  put FILE            upload a local file under its own file name\n"
    "  rm NAME             delete a file or an empty folder\n"
    "  mkdir NAME          create a folder and enter it\n"
    "  push FILE...        send the files by Object Push instead (phones without File\n"
    "                      Transfer take them into their inbox); with --bluetooth, to the\n"
    "                      phone's Object Push service. Every file is tried; a refused one\n"
    "                      prints the phone's answer and the run exits 1\n"
    "scan lists the devices in range (address, paired or not, name); services lists a\n"
    "device's services (UUID, RFCOMM channel, name); pair pairs with a device (with PIN,\n"
    "or a new one that is printed, when the device asks for a PIN); status prints each API\n"
    "kind and Bluetooth stack as present or absent.\n";

// The standard File Transfer service and the vendor file-access service some phones offer.
constexpr TGUID kFileTransferUUID{0x00001106, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
constexpr TGUID kVendorFilesUUID{0x00005005, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01}};

// The service phones register for OBEX over infrared.
constexpr const char* kIrDAOBEXService = "OBEX";

// The COM port number whose device the --serial path becomes.
constexpr uint32_t kPort = 1;

// One command of the session queue, as main's parser accepts it. Arg is empty for ls; for the
// others it is the next word of the command line, taken as it is even when it begins with two
// dashes.
struct TCommand {
  std::string Verb;
  std::string Arg;
};

// A yes from the terminal; false when there is none to ask.
bool AskYes(const char* Question) {
  // Input from a pipe or file is not read as an answer, so a scripted run without --yes refuses
  // the passkey instead of blocking.
  if (!isatty(STDIN_FILENO)) return false;
  std::fputs(Question, stderr);
  char Line[16];
  // Only the first character counts: "y" and "Yes" accept, while an empty line or end of input
  // refuses.
  return std::fgets(Line, sizeof Line, stdin) && (Line[0] == 'y' || Line[0] == 'Y');
}

// Status 2 marks a wrong command line; failures of the run itself give 1.
int UsageError(const std::string& Message) {
  std::fprintf(stderr, "telvora-cli: %s\n%s", Message.c_str(), Usage);
  return 2;
}

// The whole text must be the number: from_chars skips no spaces and takes no plus sign, and "30x"
// fails because it stops at the x. Overflow is reported as an error. Value is written even when
// the range check fails ("31" for 1 to 30 leaves 31 there), so use it only after true.
bool ParseNumber(std::string_view Text, uint64_t Min, uint64_t Max, uint64_t& Value) {
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Error == std::errc() && End == Text.data() + Text.size() && Value >= Min && Value <= Max;
}

// A local path's last part: the name a file is sent under.
std::string FileName(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// The temporary file of the running download, removed if the user interrupts us.
char gTempPath[4096];
// Set only once gTempPath holds the complete path and cleared only after the file was committed or
// discarded, so OnSignal does not act on a half-written path.
std::atomic<bool> gTempActive{false};

// Limited to calls that POSIX allows in a signal handler. _exit runs no destructors, so the
// temporary file has to be removed here. The status follows the shell's custom: SIGINT, signal 2,
// gives 130.
void OnSignal(int Signal) {
  if (gTempActive) ::unlink(gTempPath);
  ::_exit(128 + Signal);
}

// A client, watched: every block the phone sends counts as an answer.
template <class TClient>
class TWatched : public TClient {
 public:
  explicit TWatched(std::chrono::steady_clock::time_point& LastReceived) : FLastReceived(LastReceived) {}

 protected:
  bool ProcessData(const uint8_t* Buffer, uint32_t Size) override {
    FLastReceived = std::chrono::steady_clock::now();
    return TClient::ProcessData(Buffer, Size);
  }

 private:
  std::chrono::steady_clock::time_point& FLastReceived;
};

class TSession {
 public:
  // A File Transfer session, or with Push an Object Push session.
  TSession(const std::string& Output, bool Json, bool Push) : FOutput(Output), FJson(Json) {
    if (Push) {
      FClient = std::make_unique<TWatched<TozrOPPClient>>(FLastReceived);
    } else {
      auto Files = std::make_unique<TWatched<TozrFTPClient>>(FLastReceived);
      FFiles = Files.get();
      FClient = std::move(Files);
    }
    TozrOPPClient& C = *FClient;
    FProgressBar = isatty(STDERR_FILENO);
    C.OnConnect = [this](TozrCustomClientConnection*, TozrError E) { Done(E); };
    C.OnOBEXConnect = [this](TozrCustomOBEXClient*, TozrError E) { Done(E); };
    // A link lost while CONNECT is unanswered ends that exchange without its own event;
    // a running operation has already completed (OZR_ERROR_CONNECTION_TERMINATED) by
    // the time this comes.
    C.OnDisconnect = [this](void*) {
      if (!FDone) Done(OZR_ERROR_CONNECTION_TERMINATED);
    };
    C.OnOBEXProgress = [this](TozrCustomOBEXClient*, uint64_t Position, uint64_t Size) { Progress(Position, Size); };
    auto Simple = [this](TozrCustomOBEXClient*, TozrError E) { Done(E); };
    C.OnOBEXPutComplete = Simple;
    C.OnOBEXGetComplete = [this](TozrCustomOBEXClient*, TozrError E, TozrStream*) { Done(E); };
    if (!FFiles) return;
    FFiles->OnOBEXDeleteComplete = Simple;
    FFiles->OnOBEXSetPathComplete = Simple;
    FFiles->OnOBEXMakeDirComplete = Simple;
    FFiles->OnOBEXDirComplete = [this](TozrCustomOBEXClient*, TozrFileSystemObjects* Objects, TozrError E) {
      if (Objects) {
        const std::string Text = FJson ? cli::FormatListingJson(*Objects) : cli::FormatListingText(*Objects);
        std::fwrite(Text.data(), 1, Text.size(), stdout);
        std::fflush(stdout);
      }
      Done(E);
    };
  }
  ~TSession() { FClient->Disconnect(); }

  TozrOPPClient& Client() { return *FClient; }

  // Runs one command; 0, or prints the failure and returns 1.
  int Run(const TCommand& Command) {
    FLabel = Command.Verb + (Command.Arg.empty() ? "" : " " + cli::TerminalSafe(Command.Arg));
    const std::string& Arg = Command.Arg;
    if (!FFiles) return Fail("an Object Push session has no folders");
    TozrFTPClient& C = *FFiles;
    if (Command.Verb == "ls") return Finish(Wait([&] { return C.Dir(); }));
    if (Command.Verb == "cd") return Finish(Wait([&] { return C.SetPath(Arg == "/" ? "\\" : Arg); }));
    if (Command.Verb == "rm") return Finish(Wait([&] { return C.Delete(Arg); }));
    if (Command.Verb == "mkdir") return Finish(Wait([&] { return C.MakeDir(Arg); }));
    if (Command.Verb == "put") return RunPut(Arg);
    if (Command.Verb == "get") return RunGet(Arg);
    return Fail("unknown command");
  }

  // Opens the serial link and the OBEX session.
  int Open(const std::string& Path) {
    TozrOPPClient& C = *FClient;
    FLabel = "connect " + cli::TerminalSafe(Path);
    // The link's own connect time-out bounds this step (pairing may wait for the user).
    if (int R = Finish(Wait([&] { return C.Connect(); }, false))) return R;
    return Finish(Wait([&] { return C.OBEXConnect(); }));
  }

  // Pushes the files one after another. A file the phone refuses, or that cannot be read,
  // is reported and the next one goes; a push that cannot start (the session is gone)
  // ends the batch. 0 when every file went, else 1.
  int Push(const std::vector<std::string>& Paths) {
    std::vector<cli::TCliPushed> Report;
    bool Ended = false;
    for (const std::string& Path : Paths) {
      cli::TCliPushed& Object = Report.emplace_back();
      Object.File = Path;
      Object.Name = FileName(Path);
      Object.Type = OBEXTypeForName(Object.Name);
      FLabel = "push " + cli::TerminalSafe(Path);
      if (Ended) {
        Object.Error = OZR_ERROR_NOT_CONNECTED;
        Object.Message = ErrorText(Object.Error);
        continue;
      }
      TozrFileStream File(Path, TozrFileStream::fmRead);
      if (!File.IsOpen()) {
        Object.Error = OZR_ERROR_FILE_NOT_AVAILABLE;
        Object.Message = std::strerror(File.ErrorNumber());
        Fail(Object.Message);
        continue;
      }
      Object.Size = File.Size();
      FProgressName = Object.Name;
      bool Started = true;
      Object.Error = Wait([&] {
        const TozrError E = FClient->Put(Object.Name, &File, Object.Type);
        Started = E == 0;
        return E;
      });
      if (Object.Error) {
        Object.Message = ErrorText(Object.Error);
        Fail(Object.Message);
        Ended = !Started || Object.Error == OZR_ERROR_TIMEOUT || FClient->State() != csConnected;
      } else {
        EndProgress();
      }
    }
    if (FJson) {
      const std::string Text = cli::FormatPushJson(Report);
      std::fwrite(Text.data(), 1, Text.size(), stdout);
    }
    return std::any_of(Report.begin(), Report.end(), [](const cli::TCliPushed& O) { return O.Error != 0; });
  }

 private:
  // Starts an operation and runs the loop until its completion event. The library times
  // only some answers; Watched, every one is: when the phone has sent nothing for the
  // timeout since the operation began or since its last bytes, the session ends.
  TozrError Wait(const std::function<TozrError()>& Start, bool Watched = true) {
    using Clock = std::chrono::steady_clock;
    FDone = false;
    const Clock::time_point Started = Clock::now();
    if (TozrError E = Start()) return E;
    if (!Watched) {
      RunMessagesUntil([&] { return FDone; });
      return FResult;
    }
    const auto Timeout = std::chrono::milliseconds(FClient->OBEXParams()->Timeout());
    for (;;) {
      const auto Left = std::max(Started, FLastReceived) + Timeout - Clock::now();
      const auto LeftMs = std::chrono::ceil<std::chrono::milliseconds>(Left).count();
      if (LeftMs <= 0) break;
      if (RunMessagesUntil([&] { return FDone; }, static_cast<int>(std::min<int64_t>(LeftMs, INT32_MAX))))
        return FResult;
    }
    FClient->Disconnect();
    return OZR_ERROR_TIMEOUT;
  }
  void Done(TozrError E) {
    FResult = E;
    FDone = true;
  }
  int Finish(TozrError E) {
    EndProgress();
    if (!E) return 0;
    return Fail(ErrorText(E));
  }
  int Fail(const std::string& Message) {
    EndProgress();
    std::fprintf(stderr, "telvora-cli: %s: %s\n", FLabel.c_str(), Message.c_str());
    return 1;
  }

  int RunPut(const std::string& Path) {
    TozrFileStream File(Path, TozrFileStream::fmRead);
    if (!File.IsOpen()) return Fail(std::strerror(File.ErrorNumber()));
    const std::string Name = FileName(Path);
    FProgressName = Name;
    // Put reads the file packet by packet through a handle of its own.
    return Finish(Wait([&] { return FFiles->Put(Name, &File, ""); }));
  }

  // A local file that cannot be written is named: "get NAME: No such file or
  // directory" would read as if the phone had no such file.
  int FailWrite(const std::string& Name, int Error) {
    const std::string Path = FOutput + (FOutput.ends_with('/') ? "" : "/") + Name;
    return Fail("cannot write " + cli::TerminalSafe(Path) + ": " + std::strerror(Error));
  }

  int RunGet(const std::string& Name) {
    std::string Why;
    if (!cli::IsPlainFileName(Name, Why)) return Fail(Why);
    // The object goes packet by packet into a temporary file beside its target, which
    // replaces the target only once complete: a failed transfer never destroys a file.
    TozrOBEXDownload Download;
    if (int Error = Download.Begin(FOutput, Name)) return FailWrite(Name, Error);
    if (Download.TempPath().size() >= sizeof gTempPath) {
      Download.Discard();
      return FailWrite(Name, ENAMETOOLONG);
    }
    std::memcpy(gTempPath, Download.TempPath().c_str(), Download.TempPath().size() + 1);
    gTempActive = true;
    FProgressName = Name;
    const TozrError E = Wait([&] { return FFiles->Get(Name, "", &Download); });
    int SaveError = 0;
    if (E == OZR_ERROR_OBEX_WRITE_FAILED) SaveError = Download.WriteError();
    if (!E) SaveError = Download.Commit();
    if (E || SaveError) Download.Discard();
    gTempActive = false;
    if (SaveError) return FailWrite(Name, SaveError);
    return Finish(E);
  }

  void Progress(uint64_t Position, uint64_t Size) {
    // A total of 0 gives no fraction to draw and would divide by zero below.
    if (!FProgressBar || Size == 0) return;
    const int Width = 30;
    // Rounds down, so the bar fills up only at the end: 15 MB of 20 MB gives 15 * 30 / 20 = 22
    // marks, 8 dashes and 75%.
    const int Filled = static_cast<int>(Position * Width / Size);
    std::string Bar(static_cast<size_t>(Filled), '#');
    Bar.append(static_cast<size_t>(Width - Filled), '-');
    // The carriage return redraws the same line, and the name is cut to 40 bytes.
    std::fprintf(stderr, "\r%.40s [%s] %3d%% %.1f/%.1f MB", cli::TerminalSafe(FProgressName).c_str(), Bar.c_str(),
                 static_cast<int>(Position * 100 / Size), Position / 1e6, Size / 1e6);
    std::fflush(stderr);
    FProgressShown = true;
  }
  void EndProgress() {
    // With no bar drawn, no escape codes are written, which keeps them out of a redirected stderr.
    if (!FProgressShown) return;
    std::fputs("\r\033[K", stderr);
    FProgressShown = false;
  }

  std::chrono::steady_clock::time_point FLastReceived;
  std::unique_ptr<TozrOPPClient> FClient;
  TozrFTPClient* FFiles = nullptr;  // the same client in a File Transfer session
  std::string FOutput;
  bool FJson;
  bool FProgressBar = false;
  bool FProgressShown = false;
  std::string FProgressName;
  std::string FLabel;
  // Set by Done and reset by Wait at each start; FResult is meaningful only while this is true.
  bool FDone = false;
  TozrError FResult = 0;
};

// The Bluetooth side of a run: the radio of the first present stack and an authenticator
// that answers the stack's PIN requests, as the application does.
class TBluetooth {
 public:
  TBluetooth(std::string FixedPIN, bool AcceptPasskey) : FFixedPIN(std::move(FixedPIN)) {
    FAuthenticator.OnPasskeyRequest = [AcceptPasskey](TozrAuthenticator*, const TozrBluetoothDevice* Device,
                                                      uint32_t Passkey, bool& Accept) {
      char Digits[8];
      std::snprintf(Digits, sizeof Digits, "%06u", static_cast<unsigned>(Passkey % 1000000));
      std::fprintf(stderr, "telvora-cli: pairing with %s: the device shows %s\n",
                   cli::TerminalSafe(Device->Address()).c_str(), Digits);
      Accept = AcceptPasskey || AskYes("Does it show the same number? [y/N] ");
      if (!Accept) std::fputs("telvora-cli: passkey refused\n", stderr);
    };
    // The device asks its user to type the number: shown, nothing to answer.
    FAuthenticator.OnPasskeyDisplay = [](TozrAuthenticator*, const TozrBluetoothDevice* Device, uint32_t Passkey,
                                         bool& Accept) {
      std::fprintf(stderr, "telvora-cli: pairing with %s: type %06u on the device\n",
                   cli::TerminalSafe(Device->Address()).c_str(), static_cast<unsigned>(Passkey % 1000000));
      Accept = true;
    };
    FAuthenticator.OnPairingCancel = [](TozrAuthenticator*, const TozrBluetoothDevice* Device) {
      std::fprintf(stderr, "telvora-cli: pairing with %s: cancelled by the device\n",
                   cli::TerminalSafe(Device->Address()).c_str());
    };
    FAuthenticator.OnPINRequest = [this](TozrAuthenticator*, const TozrBluetoothDevice* Device, std::string& PIN) {
      ++FPINRequests;
      if (!FFixedPIN.empty()) {
        PIN = FFixedPIN;
        return;
      }
      PIN = std::to_string(std::uniform_int_distribution<int>(0, 65535)(FRandom));
      std::fprintf(stderr, "telvora-cli: pairing with %s: type %s on the device\n",
                   cli::TerminalSafe(Device->Address()).c_str(), PIN.c_str());
    };
  }

  // Picks the radio: the first one, or the one of Stack when given;
  // OZR_ERROR_TRANSPORT_NOT_AVAILABLE when no Bluetooth stack is present,
  // OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE when Stack's is not.
  TozrError Start(const TozrBluetoothAPI* Stack) {
    TozrBluetoothDiscovery Discovery;
    TozrBluetoothRadios Radios;
    if (TozrError E = Discovery.EnumRadios(&Radios)) return E;
    if (Radios.Count() == 0) return OZR_ERROR_TRANSPORT_NOT_AVAILABLE;
    int Chosen = Stack ? -1 : 0;
    for (int I = 0; Stack && I < Radios.Count(); ++I)
      if (Radios.Items(I)->API() == *Stack) Chosen = I;
    if (Chosen < 0) return OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE;
    FRadio.Assign(Radios.Items(Chosen));
    FAuthenticator.SetRadio(&FRadio);
    FAuthenticator.Open();  // without it the stack asks no one; pairing then fails on its own
    return OZR_ERROR_NONE;
  }

  // Refers to the member, so the TBluetooth must outlive any client given its address; main
  // declares it before the session.
  const TozrBluetoothRadio& Radio() const { return FRadio; }

  int Scan(bool Json) {
    TozrBluetoothDiscovery Discovery;
    bool Done = false, Failed = false;
    const bool Progress = isatty(STDERR_FILENO);
    Discovery.OnDiscoveryStarted = [&](TozrBluetoothDiscovery*, const TozrBluetoothRadio*) {
      if (Progress) std::fputs("Searching for devices...", stderr);
    };
    Discovery.OnDiscoveryComplete = [&](TozrBluetoothDiscovery*, const TozrBluetoothRadio*,
                                        const TozrBluetoothDevices* Devices) {
      // A completion without a device list stands for a failed search. Done is set in both cases,
      // or the loop below would not end.
      Failed = !Devices;
      Done = true;
    };
    if (TozrError E = Discovery.Discover(&FRadio, 15)) return Fail("scan", ErrorText(E));
    // Discover only starts the search. The handlers refer to local variables, so the method must
    // not return before completion.
    RunMessagesUntil([&] { return Done; });
    if (Progress) std::fputs("\r\033[K", stderr);
    if (Failed) return Fail("scan", ErrorText(OZR_ERROR_DRIVER));
    std::vector<cli::TCliDevice> Rows;
    const TozrBluetoothDevices& Found = Discovery.Devices();
    for (int I = 0; I < Found.Count(); ++I) {
      const TozrBluetoothDevice* Device = Found.Items(I);
      cli::TCliDevice Row;
      Row.Address = Device->Address();
      bool Paired = false;
      // The answer is used only when the query succeeded; otherwise the row keeps its initial
      // value.
      if (Device->GetPaired(&FRadio, Paired) == 0) Row.Paired = Paired;
      // Some stacks learn a name only after a few asks.
      for (int Try = 0; Try < 5 && Row.Name.empty(); ++Try) Device->GetName(&FRadio, Row.Name);
      // A device that gave no name in five tries is still listed, under its address.
      if (Row.Name.empty()) Row.Name = Row.Address;
      Rows.push_back(std::move(Row));
    }
    const std::string Text = Json ? cli::FormatDevicesJson(Rows) : cli::FormatDevicesText(Rows);
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    return 0;
  }

  // Lists Address's services. A stack whose search does not pair (Toshiba's)
  // gets nothing from a phone that shows its services only to a bonded
  // computer: the bond is made as the other stacks' searches make it, and the
  // search runs again. A bond that could not be made ends it with the
  // pairing's error (BondFailed set), not the search's, which says nothing of
  // the PIN; a PIN the stack's own search asked for already is not asked again.
  TozrError Search(const std::string& Address, TozrBluetoothServices& Found, bool& BondFailed) {
    BondFailed = false;
    TozrBluetoothDevice Device;
    Device.SetAddress(Address);
    const int Asked = FPINRequests;
    const TozrError E = Device.EnumServices(&FRadio, &Found, nullptr);
    bool Paired = true;
    if (!E || Device.GetPaired(&FRadio, Paired) != 0 || Paired) return E;
    BondFailed = true;
    if (FPINRequests != Asked) return OZR_ERROR_AUTHENTICATION_FAILED;
    std::string PIN;
    FAuthenticator.OnPINRequest(&FAuthenticator, &Device, PIN);
    if (TozrError Refused = Device.Pair(&FRadio, PIN)) return Refused;
    BondFailed = false;
    return Device.EnumServices(&FRadio, &Found, nullptr);
  }

  int Services(const std::string& Address, bool Json) {
    TozrBluetoothServices Found;
    bool BondFailed = false;
    const TozrError E = Search(Address, Found, BondFailed);
    if (E) return Fail("services " + Address, ErrorText(E));
    std::vector<cli::TCliService> Rows;
    for (int I = 0; I < Found.Count(); ++I) {
      const TozrBluetoothService* Service = Found.Items(I);
      Rows.push_back({GUIDToString(Service->UUID()), Service->Channel(), Service->Name()});
    }
    const std::string Text = Json ? cli::FormatServicesJson(Rows) : cli::FormatServicesText(Rows);
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    return 0;
  }

  // The service class to connect to: the vendor's file access when the phone lists it.
  TGUID FileService(const std::string& Address) {
    TozrBluetoothDevice Device;
    Device.SetAddress(Address);
    TozrBluetoothServices Found;
    // A failed query counts like a missing service: the standard one is tried, and a phone out of
    // reach then shows up as a connect error.
    if (Device.EnumServices(&FRadio, &Found, &kVendorFilesUUID) == 0 && Found.Count() > 0) return kVendorFilesUUID;
    return kFileTransferUUID;
  }

  // Pairs with Address; prints the outcome.
  int Pair(const std::string& Address) {
    TozrBluetoothDevice Device;
    Device.SetAddress(Address);
    std::string PIN = FFixedPIN;
    if (PIN.empty()) {
      // Starts at 1000, so the PIN has four digits without a leading zero. It is printed before
      // Pair begins, so the user has it when the device asks.
      PIN = std::to_string(std::uniform_int_distribution<int>(1000, 9999)(FRandom));
      std::fprintf(stderr, "telvora-cli: pairing with %s: if the device asks for a PIN, type %s\n",
                   cli::TerminalSafe(Address).c_str(), PIN.c_str());
    }
    if (TozrError E = Device.Pair(&FRadio, PIN)) return Fail("pair " + Address, ErrorText(E));
    std::printf("paired %s\n", Address.c_str());
    return 0;
  }

  static int Fail(const std::string& Label, const std::string& Message) {
    std::fprintf(stderr, "telvora-cli: %s: %s\n", cli::TerminalSafe(Label).c_str(), Message.c_str());
    return 1;
  }

 private:
  std::string FFixedPIN;
  int FPINRequests = 0;  // the stack's PIN requests so far
  std::mt19937 FRandom{std::random_device{}()};
  // Declared before the authenticator, which holds its address, and therefore destroyed after it.
  TozrBluetoothRadio FRadio;
  TozrAuthenticator FAuthenticator;
};

// What the loaded API manager reports.
int Status(bool Json) {
  cli::TCliStatus Status;
  const std::pair<const char*, TozrAPIKind> Kinds[] = {
      {"rapi", akRAPI}, {"bluetooth", akBluetooth}, {"irda", akIrDA}, {"serial", akSerial}, {"wifi", akWiFi}};
  const TozrBluetoothAPI Stacks[] = {baMicrosoft, baWidComm, baBlueSoleil, baToshiba, baBlueZ};
  for (const auto& [Name, Kind] : Kinds) Status.Kinds.push_back({Name, APIKindAvailable(Kind)});
  for (TozrBluetoothAPI Stack : Stacks) Status.Stacks.push_back({kBluetoothStackNames[Stack], BluetoothAPIAvailable(Stack)});
  const std::string Text = Json ? cli::FormatStatusJson(Status) : cli::FormatStatusText(Status);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string Serial, Bluetooth, IrDA, IrDAService, PIN, Output = ".", Mode, ModeAddress;
  uint64_t PacketSize = 65535, Timeout = 0, Channel = 0;
  bool Json = false, Yes = false;
  std::vector<TCommand> Commands;
  std::optional<TozrBluetoothAPI> Stack;
  std::vector<std::string> PushFiles;
  bool Push = false;

  for (int I = 1; I < argc; ++I) {
    const std::string_view Arg = argv[I];
    const bool HasValue = I + 1 < argc;
    // scan, status, services and pair stand alone; options may come before them too.
    const bool First = Mode.empty() && Commands.empty() && !Push;
    if (Arg == "--help" || Arg == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (Arg == "--serial") {
      if (!HasValue || !*argv[I + 1]) return UsageError("--serial needs a device path");
      Serial = argv[++I];
    } else if (Arg == "--bluetooth") {
      if (!HasValue || !ValidBluetoothAddress(argv[I + 1]))
        return UsageError("--bluetooth needs an address such as (00:1A:7D:DA:71:13)");
      Bluetooth = argv[++I];
    } else if (Arg == "--irda") {
      if (!HasValue || !ValidIrDAAddress(argv[I + 1]))
        return UsageError("--irda needs an address such as (A1:B2:C3:D4)");
      IrDA = argv[++I];
    } else if (Arg == "--service") {
      if (!HasValue || !*argv[I + 1]) return UsageError("--service needs a name");
      IrDAService = argv[++I];
    } else if (Arg == "--channel") {
      if (!HasValue || !ParseNumber(argv[++I], 1, 30, Channel)) return UsageError("--channel needs a number from 1 to 30");
    } else if (Arg == "--pin") {
      if (!HasValue || !*argv[I + 1]) return UsageError("--pin needs a PIN");
      PIN = argv[++I];
    } else if (Arg == "--packet-size") {
      if (!HasValue || !ParseNumber(argv[++I], 1, 65535, PacketSize))
        return UsageError("--packet-size needs a number from 1 to 65535");
    } else if (Arg == "--timeout") {
      if (!HasValue || !ParseNumber(argv[++I], 1000, UINT32_MAX, Timeout))
        return UsageError("--timeout needs milliseconds, at least 1000");
    } else if (Arg == "--output") {
      if (!HasValue || !*argv[I + 1]) return UsageError("--output needs a folder");
      Output = argv[++I];
    } else if (Arg == "--stack") {
      TozrBluetoothAPI API;
      if (!HasValue || !BluetoothStackFromName(argv[++I], API))
        return UsageError("--stack needs one of microsoft, widcomm, bluesoleil, toshiba, bluez");
      Stack = API;
    } else if (Arg == "--json") {
      Json = true;
    } else if (Arg == "--yes") {
      Yes = true;
    } else if (Arg.starts_with("--")) {
      return UsageError("unknown option " + std::string(Arg));
    } else if (First && Arg == "scan") {
      Mode = "scan";
    } else if (First && Arg == "status") {
      Mode = "status";
    } else if (First && Arg == "services") {
      if (!HasValue || !ValidBluetoothAddress(argv[I + 1]))
        return UsageError("services needs an address such as (00:1A:7D:DA:71:13)");
      Mode = "services";
      ModeAddress = argv[++I];
    } else if (First && Arg == "pair") {
      if (!HasValue || !ValidBluetoothAddress(argv[I + 1]))
        return UsageError("pair needs an address such as (00:1A:7D:DA:71:13)");
      Mode = "pair";
      ModeAddress = argv[++I];
    } else if (Push && !Arg.starts_with("--")) {
      PushFiles.emplace_back(Arg);
    } else if (Arg == "push") {
      if (!Commands.empty()) return UsageError("push takes no other command");
      Push = true;
    } else if (Arg == "ls") {
      Commands.push_back({"ls", ""});
    } else if (Arg == "cd" || Arg == "get" || Arg == "put" || Arg == "rm" || Arg == "mkdir") {
      if (!HasValue) return UsageError(std::string(Arg) + " needs a name");
      Commands.push_back({std::string(Arg), argv[++I]});
    } else {
      return UsageError("unknown command " + std::string(Arg));
    }
  }
  const int Links = !Serial.empty() + !Bluetooth.empty() + !IrDA.empty();
  if (!Mode.empty()) {
    if (!Commands.empty() || Push || Links) return UsageError(Mode + " takes no other command");
  } else {
    if (Links != 1) return UsageError("one of --serial, --bluetooth and --irda is required");
    if (Push && PushFiles.empty()) return UsageError("push needs a file");
    if (Commands.empty() && !Push) return UsageError("no command given");
  }
  if (!IrDAService.empty() && IrDA.empty()) return UsageError("--service goes with --irda");
  // A name that is not one plain name in the current folder (a download's, or one the
  // phone would take as a path) fails before anything is done; cd also takes ".." and "/".
  for (const TCommand& Command : Commands) {
    std::string Why;
    const bool Named = Command.Verb == "get" || Command.Verb == "rm" || Command.Verb == "mkdir" ||
                       (Command.Verb == "cd" && Command.Arg != ".." && Command.Arg != "/");
    if (Named && !cli::IsPlainFileName(Command.Arg, Why)) {
      std::fprintf(stderr, "telvora-cli: %s %s: %s\n", Command.Verb.c_str(), cli::TerminalSafe(Command.Arg).c_str(),
                   Why.c_str());
      return 1;
    }
  }

  struct sigaction Action {};
  Action.sa_handler = OnSignal;
  sigemptyset(&Action.sa_mask);
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(Signal, &Action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The serial transport finds COM<n> through TELVORA_COM<n>.
  if (!Serial.empty()) ::setenv(("TELVORA_COM" + std::to_string(kPort)).c_str(), Serial.c_str(), 1);
  TozrAPI API;
  if (TozrError E = API.Load()) {
    std::fprintf(stderr, "telvora-cli: %s\n", ErrorText(E).c_str());
    return 1;
  }
  int Result = 0;
  {
    TBluetooth BT(PIN, Yes);
    const std::string Label = !Mode.empty() ? (Mode == "scan" ? Mode : Mode + " " + ModeAddress)
                                            : "connect " + Bluetooth;
    if ((!Mode.empty() && Mode != "status") || !Bluetooth.empty()) {
      if (TozrError E = BT.Start(Stack ? &*Stack : nullptr)) Result = TBluetooth::Fail(Label, ErrorText(E));
    }
    if (Result) {
    } else if (Mode == "status") {
      Result = Status(Json);
    } else if (Mode == "scan") {
      Result = BT.Scan(Json);
    } else if (Mode == "services") {
      Result = BT.Services(ModeAddress, Json);
    } else if (Mode == "pair") {
      Result = BT.Pair(ModeAddress);
    } else {
      TSession Session(Output, Json, Push);
      TozrOPPClient& C = Session.Client();
      if (!IrDA.empty()) {
        // Phones serve File Transfer and their inbox under the same infrared service name.
        C.SetTransport(ctIrDA);
        C.IrDAParams()->SetAddress(IrDA);
        C.IrDAParams()->SetService(IrDAService.empty() ? kIrDAOBEXService : IrDAService);
      } else if (Serial.empty()) {
        C.SetTransport(ctBluetooth);
        C.BluetoothParams()->SetAddress(Bluetooth);
        C.BluetoothParams()->SetRadio(&BT.Radio());
        // A push goes to the Object Push service, the client's own. Its connect
        // does not pair, so a phone that shows that service only to a bonded
        // computer is bonded first, as a search of every stack but Toshiba's does.
        if (Push) {
          TozrBluetoothServices Found;
          bool BondFailed = false;
          const TozrError E = BT.Search(Bluetooth, Found, BondFailed);
          if (BondFailed) Result = TBluetooth::Fail("connect " + Bluetooth, ErrorText(E));
        } else {
          C.BluetoothParams()->SetUUID(BT.FileService(Bluetooth));
        }
        C.BluetoothParams()->SetChannel(static_cast<uint8_t>(Channel));
      } else {
        C.SetTransport(ctSerial);
        C.SerialParams()->SetPort(kPort);
      }
      C.OBEXParams()->SetPacketSize(static_cast<uint16_t>(PacketSize));
      if (Timeout) C.OBEXParams()->SetTimeout(static_cast<uint32_t>(Timeout));
      if (!Result) Result = Session.Open(!IrDA.empty() ? IrDA : Serial.empty() ? Bluetooth : Serial);
      if (!Result && Push) Result = Session.Push(PushFiles);
      for (size_t I = 0; !Result && I < Commands.size(); ++I) Result = Session.Run(Commands[I]);
    }
  }
  API.Unload();
  return Result;
}
