/*
 * Builds a throwaway folder of generated pictures, sounds, documents and a JSON world description,
 * then points the process at it through environment variables, the settings path and the registry
 * file. TDemo::Start drives the work: it finds the stack's library, clears folders left behind,
 * makes and locks its own folder, writes the world, and redirects the process last. The writers
 * return false with a message in Error, which Start wraps for its caller. A folder's lock,
 * together with its age, tells a running demo's folder from an abandoned one. Signal handling
 * stands apart, joined to the event loop by gSignalPipe.
 */
#include "Demo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSettings>
#include <QtCore/QSocketNotifier>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "ozrRegistry.h"

namespace demo {

namespace {

// The stand-in library of each stack the demo can run on, as the build names it.
struct TDemoStack {
  // Name is compared exactly, case included, with the stack asked for; Library is the file
  // StackFolder looks for on disk.
  const char* Name;
  const char* Library;
};
// The order here is the order in which DemoStacks returns the names and Start's error message
// lists them.
const TDemoStack kDemoStacks[] = {
    {"microsoft", "libozr-bthprops.so"},
    {"widcomm", "libozr-ozr2wbt.so"},
    {"bluesoleil", "libozr-btfunc.so"},
    {"toshiba", "libozr-tosbtapi.so"},
};

// Null marks an unknown stack, and both StackFolder and Start test for it. The pointer refers to a
// string literal, so it stays valid for the whole run.
const char* StackLibrary(const QString& Stack) {
  for (const TDemoStack& S : kDemoStacks)
    if (Stack == QLatin1String(S.Name)) return S.Library;
  return nullptr;
}
const char* const kVendorService = "{00005005-0000-1000-8000-0002EE000001}";

// ---- Files ----------------------------------------------------------------------------

// Writes Bytes to Folder/Name, making the folders on the way.
bool WriteBytes(const QString& Folder, const QString& Name, const QByteArray& Bytes, QString& Error) {
  const QString Path = Folder + QLatin1Char('/') + Name;
  // Name may carry folders of its own: Folder "/t/Pocket" with "Documents/Trip report.pdf" makes
  // "/t/Pocket/Documents".
  if (!QDir().mkpath(QFileInfo(Path).absolutePath())) {
    Error = QStringLiteral("cannot make the folder of %1").arg(Path);
    return false;
  }
  QFile File(Path);
  // QFile buffers what it is given, so a full disk may show up only at the flush; without it the
  // function could report success for a file that never reached the system.
  if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) || File.write(Bytes) != Bytes.size() || !File.flush()) {
    Error = QStringLiteral("cannot write %1: %2").arg(Path, File.errorString());
    return false;
  }
  return true;
}

// ---- Pictures -------------------------------------------------------------------------

struct TScene {
  // Land is the colour of the front hills; the back row gets a lighter shade of it. SunY counts
  // down from the top, so 0.2 puts the sun high.
  QColor SkyTop, SkyBottom, Sun, Land;
  double SunX, SunY;  // fractions of the width and height
  const char* Caption;
};

// A landscape: a sky, a sun, two rows of hills and a caption.
QImage Picture(int Width, int Height, const TScene& Scene) {
  QImage Image(Width, Height, QImage::Format_RGB32);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing);
  QLinearGradient Sky(0, 0, 0, Height);
  Sky.setColorAt(0, Scene.SkyTop);
  Sky.setColorAt(1, Scene.SkyBottom);
  P.fillRect(Image.rect(), Sky);
  const double R = Height / 8.0;
  P.setPen(Qt::NoPen);
  P.setBrush(Scene.Sun);
  P.drawEllipse(QPointF(Scene.SunX * Width, Scene.SunY * Height), R, R);
  for (int Row = 0; Row < 2; ++Row) {
    QPainterPath Hills;
    // The back row is drawn first and sits higher, so the front row covers its lower part. At a
    // height of 768 the middle lines are at about 476 and 584, and the sine swings 38 pixels
    // either way.
    const double Base = Height * (0.62 + 0.14 * Row);
    Hills.moveTo(0, Height);
    // The step of 8 divides the widths used here (800, 1024 and 1280), so the last point of the
    // ridge falls exactly on the right edge.
    for (int X = 0; X <= Width; X += 8)
      Hills.lineTo(X, Base + Height * 0.05 * std::sin((X + 170.0 * Row) / (Width / 5.0)));
    Hills.lineTo(Width, Height);
    Hills.closeSubpath();
    P.setBrush(Row == 0 ? Scene.Land.lighter(125) : Scene.Land);
    P.drawPath(Hills);
  }
  QFont Font = P.font();
  Font.setPixelSize(Height / 14);
  Font.setBold(true);
  // As outlines: large glyphs drawn as text come out differently once they are cached.
  QPainterPath Caption;
  // The text is laid out at the origin first because its size is known only afterwards; the
  // translation below then moves the centre of its box to the middle of the width and 92.5% of the
  // height, (512, 710.4) in a 1024 by 768 picture.
  Caption.addText(0, 0, Font, QString::fromUtf8(Scene.Caption));
  const QRectF Box = Caption.boundingRect();
  P.setBrush(Qt::white);
  P.drawPath(Caption.translated(Width / 2.0 - Box.center().x(), Height * 0.925 - Box.center().y()));
  // Painting ends before the return, as the painter would otherwise still be active on Image while
  // it is handed out.
  P.end();
  return Image;
}

// The result of mkpath is not looked at, because a missing folder makes the save below fail and
// that failure is reported.
bool WritePicture(const QString& Folder, const QString& Name, const QImage& Image, QString& Error) {
  const QString Path = Folder + QLatin1Char('/') + Name;
  QDir().mkpath(QFileInfo(Path).absolutePath());
  const bool Jpeg = Name.endsWith(QLatin1String(".jpg"));
  // The name's ending picks the format: ".jpg" gives a JPEG of quality 88, any other name a PNG
  // with the format's default setting (-1).
  if (!Image.save(Path, Jpeg ? "JPG" : "PNG", Jpeg ? 88 : -1)) {
    Error = QStringLiteral("cannot write the picture %1").arg(Path);
    return false;
  }
  return true;
}

// ---- Sound ----------------------------------------------------------------------------

void PutLE(QByteArray& B, uint32_t Value, int Bytes) {
  // Shifts out the lowest byte first, whatever the machine's own byte order: 22050 (0x5622) in 4
  // bytes becomes 22 56 00 00.
  for (int I = 0; I < Bytes; ++I) B.append(static_cast<char>((Value >> (8 * I)) & 0xFF));
}

// The header of a PCM WAV file of 16-bit samples.
QByteArray WavHeader(uint32_t DataBytes, int Channels, int SampleRate) {
  QByteArray H;
  H.append("RIFF");
  // The RIFF size leaves out the 8 bytes of "RIFF" and the size itself: the whole header is 44
  // bytes, hence 36 plus the samples. LargeFileSize in the header file counts on these 44 bytes.
  PutLE(H, 36 + DataBytes, 4);
  H.append("WAVEfmt ");
  PutLE(H, 16, 4);
  PutLE(H, 1, 2);  // PCM
  PutLE(H, static_cast<uint32_t>(Channels), 2);
  PutLE(H, static_cast<uint32_t>(SampleRate), 4);
  // Bytes per second, then bytes per sample frame: 44100 Hz in stereo gives 176400 and 4.
  PutLE(H, static_cast<uint32_t>(SampleRate * Channels * 2), 4);
  PutLE(H, static_cast<uint32_t>(Channels * 2), 2);
  PutLE(H, 16, 2);
  H.append("data");
  PutLE(H, DataBytes, 4);
  return H;
}

void PutSample(QByteArray& B, double Value, int Channels) {
  // The clamp keeps the product within ±20000, well inside 16 bits, so the cast cannot overflow. A
  // value of 0.5 becomes 10000, stored as 10 27, and is repeated for each channel.
  const auto S = static_cast<int16_t>(std::lround(std::clamp(Value, -1.0, 1.0) * 20000));
  for (int C = 0; C < Channels; ++C) PutLE(B, static_cast<uint16_t>(S), 2);
}

// A short tune: each note a fading sine.
QByteArray Tune(const std::vector<double>& Notes, double NoteSeconds) {
  constexpr int Rate = 22050;
  QByteArray Data;
  // A note of 0.3 seconds takes 6615 samples. Over them the factor exp(-3 * I / PerNote) falls
  // from 1 to about 0.05, so each note has nearly died away when the next begins.
  const int PerNote = static_cast<int>(Rate * NoteSeconds);
  for (double F : Notes)
    for (int I = 0; I < PerNote; ++I)
      PutSample(Data, std::sin(2 * std::numbers::pi * F * I / Rate) * std::exp(-3.0 * I / PerNote), 1);
  // The header goes in front last, since it needs the final number of sample bytes.
  return WavHeader(static_cast<uint32_t>(Data.size()), 1, Rate) + Data;
}

// The large file: 142 seconds of CD-quality stereo, one second of a chord
// repeated, so it is written in a few milliseconds.
bool WriteLongRecording(const QString& Folder, QString& Error) {
  constexpr int Rate = 44100, Seconds = 142;
  QByteArray Second;
  Second.reserve(Rate * 4);
  for (int I = 0; I < Rate; ++I) {
    // Dividing the sum of the three sines by 3 keeps it between -1 and 1, so PutSample never has
    // to clip the chord.
    const double T = double(I) / Rate;
    PutSample(Second, (std::sin(2 * std::numbers::pi * 220 * T) + std::sin(2 * std::numbers::pi * 277.18 * T) + std::sin(2 * std::numbers::pi * 329.63 * T)) / 3, 2);
  }
  const QString Path = Folder + QLatin1Char('/') + QLatin1String(LargeFile);
  QDir().mkpath(QFileInfo(Path).absolutePath());
  QFile File(Path);
  bool Ok = File.open(QIODevice::WriteOnly | QIODevice::Truncate);
  // The size is worked out before anything is written: 176400 bytes a second times 142 is
  // 25048800, which fits 32 bits. Rate, channels or Seconds cannot change here without
  // LargeFileSize changing too.
  const QByteArray Header = WavHeader(static_cast<uint32_t>(Second.size()) * Seconds, 2, Rate);
  Ok = Ok && File.write(Header) == Header.size();
  // Ok carries the first failure through: after a failed open, header or second, nothing more is
  // written and the error below is reported.
  for (int S = 0; Ok && S < Seconds; ++S) Ok = File.write(Second) == Second.size();
  if (!Ok || !File.flush()) {
    Error = QStringLiteral("cannot write %1: %2").arg(Path, File.errorString());
    return false;
  }
  return true;
}

// ---- Documents ------------------------------------------------------------------------

QByteArray PdfText(const QByteArray& Text) {
  QByteArray Out;
  for (char C : Text) {
    // Parentheses delimit a PDF string and the backslash escapes within it, so each gets a
    // backslash: "(recording in Music)" becomes "\(recording in Music\)".
    if (C == '(' || C == ')' || C == '\\') Out.append('\\');
    Out.append(C);
  }
  return Out;
}

// A one-page PDF in the standard Helvetica font: a title and lines of text.
QByteArray Pdf(const QByteArray& Title, const std::vector<QByteArray>& Lines) {
  QByteArray Content = "BT /F1 22 Tf 72 770 Td (" + PdfText(Title) + ") Tj ET\n";
  // PDF coordinates grow upwards from the bottom of the page, so the lines go down by subtracting:
  // 730, 712, 694. Nothing starts a second page, so the list must stay short enough for one.
  int Y = 730;
  for (const QByteArray& L : Lines) {
    Content += "BT /F1 12 Tf 72 " + QByteArray::number(Y) + " Td (" + PdfText(L) + ") Tj ET\n";
    Y -= 18;
  }
  // An object's number is its place in this list plus one, and references such as "5 0 R" rely on
  // it; inserting or reordering entries means renumbering them. The stream's Length is taken from
  // the finished Content, so it must be complete by now.
  const std::vector<QByteArray> Objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + QByteArray::number(Content.size()) + " >>\nstream\n" + Content + "endstream",
  };
  QByteArray Pdf = "%PDF-1.4\n";
  std::vector<qsizetype> Offsets;
  for (size_t I = 0; I < Objects.size(); ++I) {
    // Noted before the object is appended, so the offset points at the first digit of its "N 0
    // obj" line, which is where the cross-reference table must lead.
    Offsets.push_back(Pdf.size());
    Pdf += QByteArray::number(qulonglong(I + 1)) + " 0 obj\n" + Objects[I] + "\nendobj\n";
  }
  const qsizetype Xref = Pdf.size();
  // The table has six entries for five objects, since number 0 is the head of the free list. PDF
  // fixes each entry at 20 bytes, which is why the offsets are padded to ten digits and a space
  // stands before the newline.
  Pdf += "xref\n0 " + QByteArray::number(qulonglong(Objects.size() + 1)) + "\n0000000000 65535 f \n";
  for (qsizetype O : Offsets) Pdf += QByteArray::number(qlonglong(O)).rightJustified(10, '0') + " 00000 n \n";
  Pdf += "trailer\n<< /Size " + QByteArray::number(qulonglong(Objects.size() + 1)) + " /Root 1 0 R >>\nstartxref\n" +
         QByteArray::number(qlonglong(Xref)) + "\n%%EOF\n";
  return Pdf;
}

// ---- The phones' folders --------------------------------------------------------------

bool WritePocket(const QString& Folder, QString& Error) {
  const TScene Sunset{QColor(40, 30, 90), QColor(250, 140, 60), QColor(255, 220, 120), QColor(40, 50, 60), 0.7, 0.55, "Sunset over the bay"};
  const TScene Harbour{QColor(60, 130, 210), QColor(190, 225, 250), QColor(255, 250, 210), QColor(50, 110, 70), 0.25, 0.2, "Harbour"};
  const TScene Morning{QColor(120, 170, 230), QColor(250, 220, 200), QColor(255, 240, 180), QColor(90, 130, 60), 0.5, 0.35, "IMG_0001"};
  const TScene Evening{QColor(20, 20, 60), QColor(120, 60, 120), QColor(240, 240, 255), QColor(30, 30, 40), 0.8, 0.2, "IMG_0002"};
  const char* const Readme =
      "Telvora demo phone\n"
      "\n"
      "This folder lives on a simulated phone. Browse it, download files (a\n"
      "double-click downloads and opens one), upload files by dropping them on\n"
      "the window, delete them and make folders: nothing here is yours, and it\n"
      "is all made new at the next start.\n"
      "\n"
      "Music/Live concert (long).wav is 25 MB on a link of about 1 MB/s: watch\n"
      "the transfer's bars move, and try Cancel.\n";
  const char* const Letter =
      "Grüße aus Köln!\n"
      "\n"
      "Der Dom, der Rhein und ein Kölsch im Brauhaus – schöner kann ein\n"
      "Wochenende kaum sein. Bis bald, Zoë\n";
  const QByteArray Report =
      Pdf("Trip report", {"Day 1: arrived in the harbour town; sunset over the bay.",
                          "Day 2: a walk along the hills; photographs in Pictures/Camera.",
                          "Day 3: the live concert (recording in Music).", "",
                          "Generated by Telvora's demo for trying downloads and opening files."});
  // The chain stops at the first file that fails, so Error holds that file's message and no later
  // one replaces it.
  return WritePicture(Folder, QStringLiteral("Pictures/Sunset over the bay.jpg"), Picture(1024, 768, Sunset), Error) &&
         WritePicture(Folder, QStringLiteral("Pictures/Harbour.png"), Picture(800, 600, Harbour), Error) &&
         WritePicture(Folder, QStringLiteral("Pictures/Camera/IMG_0001.jpg"), Picture(1280, 960, Morning), Error) &&
         WritePicture(Folder, QStringLiteral("Pictures/Camera/IMG_0002.jpg"), Picture(1280, 960, Evening), Error) &&
         WriteBytes(Folder, QStringLiteral("Music/Salt & Pepper.wav"),
                    Tune({523.25, 659.25, 783.99, 1046.5, 783.99, 659.25, 523.25}, 0.3), Error) &&
         WriteLongRecording(Folder, Error) &&
         WriteBytes(Folder, QStringLiteral("Documents/Grüße aus Köln.txt"), QByteArray(Letter), Error) &&
         WriteBytes(Folder, QStringLiteral("Documents/Trip report.pdf"), Report, Error) &&
         WriteBytes(Folder, QStringLiteral("Readme.txt"), QByteArray(Readme), Error);
}

bool WriteLumen(const QString& Folder, QString& Error) {
  const TScene Beach{QColor(70, 160, 230), QColor(230, 240, 250), QColor(255, 250, 200), QColor(220, 200, 150), 0.3, 0.25, "Beach"};
  const char* const Notes =
      "Lumen is reached through its maker's own file-access service, which\n"
      "Telvora prefers to the standard File Transfer service when a phone lists it.\n";
  return WritePicture(Folder, QStringLiteral("Photos/Beach.jpg"), Picture(1024, 768, Beach), Error) &&
         WriteBytes(Folder, QStringLiteral("Notes.txt"), QByteArray(Notes), Error);
}

// Folder is relative and names a folder WriteWorld makes beside world.json. When it is null the
// entry gets no "serve" part, as for the Car Kit's services and Pocket's Object Push.
QJsonObject Service(const char* UUID, const char* Name, int Channel, const char* Folder = nullptr) {
  QJsonObject S{{QStringLiteral("uuid"), QLatin1String(UUID)},
                {QStringLiteral("name"), QLatin1String(Name)},
                {QStringLiteral("channel"), Channel}};
  if (Folder)
    S.insert(QStringLiteral("serve"), QJsonObject{{QStringLiteral("folder"), QLatin1String(Folder)},
                                                  {QStringLiteral("rate"), LinkRate}});
  return S;
}

// Stack is written as given, without a check; Start has already refused names that StackLibrary
// does not know. The folder names passed to Service must match those made in WriteWorld.
QJsonDocument World(const QString& Stack) {
  const QJsonObject Radio{{QStringLiteral("stack"), Stack},
                          {QStringLiteral("address"), QStringLiteral("(00:10:60:AA:BB:CC)")},
                          {QStringLiteral("name"), QStringLiteral("Demo radio")}};
  const QJsonObject Pocket{
      {QStringLiteral("address"), QLatin1String(PocketAddress)},
      {QStringLiteral("name"), QLatin1String(PocketName)},
      {QStringLiteral("pin"), QStringLiteral("any")},
      {QStringLiteral("pinSeconds"), PinSeconds},
      // Its services are there for the look-up of the vendor's: the PIN is asked
      // when the link opens, while the window goes on drawing.
      {QStringLiteral("showsServicesUnpaired"), true},
      {QStringLiteral("services"), QJsonArray{Service("1106", "OBEX File Transfer", 10, "Pocket"),
                                              Service("1105", "OBEX Object Push", 9)}}};
  // Both services serve the same folder on different channels, so the same files are there
  // whichever one is used.
  const QJsonObject Lumen{
      {QStringLiteral("address"), QLatin1String(LumenAddress)},
      {QStringLiteral("name"), QLatin1String(LumenName)},
      {QStringLiteral("paired"), true},
      {QStringLiteral("services"), QJsonArray{Service("1106", "OBEX File Transfer", 10, "Lumen"),
                                              Service(kVendorService, "PC Suite", 11, "Lumen")}}};
  const QJsonObject CarKit{
      {QStringLiteral("address"), QLatin1String(CarKitAddress)},
      {QStringLiteral("name"), QLatin1String(CarKitName)},
      {QStringLiteral("services"), QJsonArray{Service("111E", "Hands-Free", 1), Service("1108", "Headset", 2)}}};
  // A tablet that takes files into its inbox and shares no folders.
  const QJsonObject Slate{
      {QStringLiteral("address"), QLatin1String(SlateAddress)},
      {QStringLiteral("name"), QLatin1String(SlateName)},
      {QStringLiteral("services"), QJsonArray{Service("1105", "OBEX Object Push", 12, "Slate")}}};
  return QJsonDocument(QJsonObject{{QStringLiteral("radios"), QJsonArray{Radio}},
                                   {QStringLiteral("inquirySeconds"), 2},
                                   {QStringLiteral("devices"), QJsonArray{Pocket, Lumen, CarKit, Slate}}});
}

// ---- Signals --------------------------------------------------------------------------

int gSignalPipe[2] = {-1, -1};

// Runs in signal context, where Qt must not be called and write is one of the few calls permitted.
// It therefore just passes the signal number on as one byte; the numbers used here (1, 2 and 15)
// fit easily.
void OnSignal(int Signal) {
  const char Byte = static_cast<char>(Signal);
  (void)!::write(gSignalPipe[1], &Byte, 1);
}

}  // namespace

QStringList DemoStacks() {
  QStringList Names;
  for (const TDemoStack& S : kDemoStacks) Names << QLatin1String(S.Name);
  return Names;
}

QString StackFolder(const QString& ProgramFolder, const QString& Stack) {
  const char* Library = StackLibrary(Stack);
  if (!Library) return QString();
  const QDir Program(ProgramFolder);
  // The build tree's folder is tried first and wins if both exist. The paths are relative to the
  // program's folder: "/b/app" leads to "/b/stacklibs" once cleanPath has resolved the "..".
  for (const QString& Candidate : {QStringLiteral("../stacklibs"), QStringLiteral("../" OZR_INSTALL_STACK_DIR)}) {
    const QString Folder = QDir::cleanPath(Program.absoluteFilePath(Candidate));
    // The stack's own library file is looked for, not just the folder, so a folder holding other
    // stacks' libraries does not count.
    if (QFileInfo(Folder + QLatin1Char('/') + QLatin1String(Library)).isFile()) return Folder;
  }
  return QString();
}

bool WriteWorld(const QString& Folder, QString& Error, const QString& Stack) {
  // Slate's inbox starts empty and no writer below would make it, so it is made here.
  if (!QDir().mkpath(Folder + QStringLiteral("/Slate"))) {
    Error = QStringLiteral("cannot make the folder %1/Slate").arg(Folder);
    return false;
  }
  // world.json comes last, after the folders it refers to have been filled.
  return WritePocket(Folder + QStringLiteral("/Pocket"), Error) && WriteLumen(Folder + QStringLiteral("/Lumen"), Error) &&
         WriteBytes(Folder, QStringLiteral("world.json"), World(Stack).toJson(QJsonDocument::Indented), Error);
}

namespace {

// Folder's lock file opened (made, with Create) and locked; -1 with errno when it is
// missing, held by a running demo (EWOULDBLOCK) or cannot be had.
int OpenLock(const QString& Folder, bool Create) {
  const QByteArray Path = QFile::encodeName(Folder + QLatin1Char('/') + QLatin1String(DemoLockName));
  // O_NOFOLLOW refuses a lock file that is a symbolic link. O_CLOEXEC matters because a flock
  // belongs to the open file: a program started from the demo would inherit the descriptor and
  // could keep the lock after the demo's end.
  const int Fd = ::open(Path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (Create ? O_CREAT : 0), 0600);
  if (Fd < 0) return -1;
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    // close may overwrite errno, and RemoveLeftDemoFolders decides by it whether a folder is in
    // use or has no lock file.
    const int Error = errno;
    ::close(Fd);
    errno = Error;
    return -1;
  }
  return Fd;
}

}  // namespace

int LockDemoFolder(const QString& Folder) { return OpenLock(Folder, true); }

int RemoveLeftDemoFolders(const QString& TempFolder) {
  namespace fs = std::filesystem;
  // Time enough for a starting demo to take its lock.
  constexpr auto kUnlockedAge = std::chrono::minutes(1);
  // The six question marks match the six characters QTemporaryDir puts in place of the XXXXXX in
  // TDemo's constructor; the two must change together.
  const QStringList Names =
      QDir(TempFolder).entryList({QLatin1String(DemoFolderPrefix) + QStringLiteral("??????")},
                                 QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  int Removed = 0;
  for (const QString& Name : Names) {
    const QString Folder = TempFolder + QLatin1Char('/') + Name;
    const QByteArray Path = QFile::encodeName(Folder);
    // A real folder of this user's, not a link someone placed there.
    struct stat Info {};
    // lstat describes the entry itself, where stat would describe a link's target.
    if (::lstat(Path.constData(), &Info) != 0 || !S_ISDIR(Info.st_mode) || Info.st_uid != ::getuid()) continue;
    // Opened without creating: a lock file made here would hide that the folder had none, and the
    // age test below would be skipped.
    const int Lock = OpenLock(Folder, false);
    if (Lock < 0) {
      if (errno != ENOENT) continue;  // its demo runs (or the lock is unusable): left alone
      // No lock file: only a folder old enough that no demo is still starting in it.
      const auto Made = std::chrono::system_clock::from_time_t(Info.st_mtime);
      // A folder changed 20 seconds ago stays, as its demo may be between making it and locking
      // it; one last changed five minutes ago goes.
      if (std::chrono::system_clock::now() - Made < kUnlockedAge) continue;
    }
    std::error_code Error;
    // With an error code remove_all does not throw, so one folder that cannot be removed does not
    // stop the others. It deletes symbolic links themselves, not what they point to.
    fs::remove_all(fs::path(Path.toStdString()), Error);
    // Released after the removal, so that no other process can take this lock while the files are
    // going. Lock is -1 for a folder that had no lock file.
    if (Lock >= 0) ::close(Lock);
    if (!Error) ++Removed;
  }
  return Removed;
}

// QTemporaryDir makes the folder at once; whether that worked is seen through isValid, which Start
// asks next.
TDemo::TDemo() : FDir(QDir::tempPath() + QLatin1Char('/') + QLatin1String(DemoFolderPrefix) + QStringLiteral("XXXXXX")) {}

TDemo::~TDemo() {
  // Released first: the folder goes right after, with the lock file in it.
  if (FLock >= 0) ::close(FLock);
}

std::unique_ptr<TDemo> TDemo::Start(const QString& ProgramFolder, QString& Error, const QString& Stack) {
  const char* Library = StackLibrary(Stack);
  if (!Library) {
    Error = QStringLiteral("The demo has no simulated stack named \"%1\"; it runs on: %2.")
                .arg(Stack, DemoStacks().join(QStringLiteral(", ")));
    return nullptr;
  }
  const QString Stacks = StackFolder(ProgramFolder, Stack);
  if (Stacks.isEmpty()) {
    Error = QStringLiteral("The demo needs the simulated %1 stack (%2), which was not found beside the program.")
                .arg(Stack, QLatin1String(Library));
    return nullptr;
  }
  // Earlier demos killed, or ended with their display, left their folders.
  RemoveLeftDemoFolders(QDir::tempPath());
  // From here each early return destroys Demo, which drops the lock if it was taken and removes
  // the folder with whatever was written so far.
  std::unique_ptr<TDemo> Demo(new TDemo());
  if (!Demo->FDir.isValid()) {
    Error = QStringLiteral("The demo's folder cannot be made: %1").arg(Demo->FDir.errorString());
    return nullptr;
  }
  // Locked before the slower writing of files, to keep the time short in which another demo's
  // clean-up has just the folder's age to go by.
  Demo->FLock = LockDemoFolder(Demo->Folder());
  if (Demo->FLock < 0) {
    Error = QStringLiteral("The demo's folder cannot be locked: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return nullptr;
  }
  QString Why;
  if (!WriteWorld(Demo->Folder(), Why, Stack)) {
    Error = QStringLiteral("The demo's files cannot be written: %1").arg(Why);
    return nullptr;
  }
  // The process is changed only after the last step that can fail, so a Start that returns null
  // leaves the environment, settings path and registry file as they were.
  qputenv("TELVORA_WORLD", QFile::encodeName(Demo->WorldFile()));
  qputenv("TELVORA_STACK_PATH", QFile::encodeName(Stacks));
  // The simulated radio is the only Bluetooth the demo sees: the real one
  // (through bluetoothd on the system bus) stays out of reach.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(Demo->FDir.filePath(QStringLiteral("no-system-bus"))));
  // QSettings applies a new path only to objects made afterwards, so this must come before the
  // program opens its settings.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Demo->FDir.filePath(QStringLiteral("settings")));
  ozr::SetRegistryFile(QFile::encodeName(Demo->FDir.filePath(QStringLiteral("registry"))).toStdString());
  return Demo;
}

void QuitOnTerminationSignals() {
  // A second call does nothing, so there is one notifier and one pair of sockets. The application
  // object must exist by the first call, since the notifier belongs to it.
  if (gSignalPipe[0] >= 0) return;
  // On failure the function leaves before any handler is installed, and the signals keep their
  // previous effect.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
  auto* Notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  // Runs in the event loop, outside signal context, so Qt may be used. The exit code follows the
  // shell's custom of 128 plus the signal: SIGTERM (15) gives 143.
  QObject::connect(Notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
    char Signal = 0;
    (void)!::read(gSignalPipe[0], &Signal, 1);
    // Every loop ends, modal ones too: a dialog that cannot be closed does not hold the exit up.
    QCoreApplication::exit(128 + Signal);
  });
  struct sigaction Action {};
  Action.sa_handler = OnSignal;
  sigemptyset(&Action.sa_mask);
  // System calls that a signal interrupts are resumed where the system allows it, so code
  // elsewhere sees fewer EINTR failures. The handlers go in last, when the sockets they write to
  // exist.
  Action.sa_flags = SA_RESTART;
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(Signal, &Action, nullptr);
}

}  // namespace demo
