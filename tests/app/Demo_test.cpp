// `telvora --demo`'s set-up: the folder it makes, the world file the world
// reads from it, the stand-in it finds, and the clean end on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include <algorithm>

#include "Demo.h"
#include "ozrRegistry.h"
#include "ozrWorld.h"
#include "ozrWorldFile.h"

namespace {

// Every file under Folder by its relative path, with its bytes.
QMap<QString, QByteArray> Files(const QString& Folder) {
  // The map keeps its keys sorted, so the key lists of two folders can be compared directly
  // although the iterator promises no order. Hidden files are left out, because QDir::Hidden is
  // not asked for.
  QMap<QString, QByteArray> Out;
  QDirIterator It(Folder, QDir::Files, QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString Path = It.next();
    QFile F(Path);
    EXPECT_TRUE(F.open(QIODevice::ReadOnly)) << qPrintable(Path);
    Out.insert(QDir(Folder).relativeFilePath(Path), F.readAll());
  }
  return Out;
}

// The same UUID as kVendorFiles in the flow test, here as sixteen bytes with the most significant
// first, the form in which the world keeps a service's class.
ozr::TozrWorldUUID Vendor() {
  return {0x00, 0x00, 0x50, 0x05, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01};
}

bool HasClass(const ozr::TozrWorldDevice& D, const ozr::TozrWorldUUID& UUID) {
  return std::any_of(D.Services.begin(), D.Services.end(), [&](const auto& S) { return S.UUID == UUID; });
}

// Each object's offset in the cross-reference table points at that object.
bool PdfIsWellFormed(const QByteArray& Pdf) {
  if (!Pdf.startsWith("%PDF-1.") || !Pdf.endsWith("%%EOF\n")) return false;
  // The last match counts, and 10 is the length of "startxref\n". Without a match Start is -1, the
  // number read next means nothing, and the test of Start below rejects the file.
  const qsizetype Start = Pdf.lastIndexOf("startxref\n");
  const qsizetype Xref = Pdf.mid(Start + 10).split('\n').first().toLongLong();
  if (Start < 0 || Pdf.mid(Xref, 5) != "xref\n") return false;
  const QList<QByteArray> Lines = Pdf.mid(Xref).split('\n');
  const int Count = Lines[1].split(' ')[1].toInt();
  for (int I = 1; I < Count; ++I) {
    // An entry begins with its offset as ten digits, padded with zeros.
    const qsizetype Offset = Lines[2 + I].left(10).toLongLong();
    if (!Pdf.mid(Offset).startsWith(QByteArray::number(I) + " 0 obj\n")) return false;
  }
  // The count includes object 0, so a table with no real object gives 1 and fails.
  return Count > 1;
}

TEST(Demo, MakesAFreshFolderEachTimeTheSameAndRemovesItAtTheEnd) {
  QString Error;
  // Both demos are alive at once, so their folders must differ and neither can be a leftover of
  // the other.
  auto First = demo::TDemo::Start(QStringLiteral(TELVORA_APP_DIR), Error);
  ASSERT_TRUE(First) << qPrintable(Error);
  auto Second = demo::TDemo::Start(QStringLiteral(TELVORA_APP_DIR), Error);
  ASSERT_TRUE(Second) << qPrintable(Error);
  const QString FirstFolder = First->Folder();
  EXPECT_NE(FirstFolder, Second->Folder());

  // The bytes are compared as well as the names, world.json included. Nothing written into a file
  // may therefore depend on the folder's own path, nor on the time or on chance.
  const auto Made = Files(Second->Folder());
  const auto Before = Files(FirstFolder);
  EXPECT_EQ(Before.keys(), Made.keys());
  for (auto It = Made.begin(); It != Made.end(); ++It)
    EXPECT_TRUE(Before.value(It.key()) == It.value()) << "every start is the same: " << qPrintable(It.key());
  for (const char* Name : {"world.json", "Pocket/Readme.txt", "Pocket/Pictures/Camera/IMG_0001.jpg",
                           "Pocket/Pictures/Harbour.png", "Pocket/Music/Salt & Pepper.wav",
                           "Pocket/Documents/Grüße aus Köln.txt", "Pocket/Documents/Trip report.pdf",
                           "Lumen/Photos/Beach.jpg"})
    EXPECT_TRUE(Made.contains(QString::fromUtf8(Name))) << Name;

  // Real files that the desktop's programs open.
  for (auto It = Made.begin(); It != Made.end(); ++It) {
    const QString& Name = It.key();
    if (Name.endsWith(QLatin1String(".jpg")) || Name.endsWith(QLatin1String(".png"))) {
      QImage Image;
      EXPECT_TRUE(Image.loadFromData(It.value(), Name.endsWith(QLatin1String(".jpg")) ? "JPG" : "PNG")) << qPrintable(Name);
      // An image that failed to load has width 0, so it fails here too.
      EXPECT_GE(Image.width(), 640) << qPrintable(Name);
    } else if (Name.endsWith(QLatin1String(".wav"))) {
      const QByteArray& W = It.value();
      EXPECT_TRUE(W.startsWith("RIFF") && W.mid(8, 8) == "WAVEfmt ") << qPrintable(Name);
      // The uchar casts matter where char is signed: a byte of 0x80 or more would otherwise be
      // extended with ones and spoil the higher bytes.
      const auto Le32 = [&](int At) { return quint32(uchar(W[At])) | quint32(uchar(W[At + 1])) << 8 | quint32(uchar(W[At + 2])) << 16 | quint32(uchar(W[At + 3])) << 24; };
      // The RIFF size leaves out the 8 bytes of its own tag and size field, and the data size
      // below leaves out the whole 44-byte header. A file of 1044 bytes holds 1036 at offset 4 and
      // 1000 at offset 40.
      EXPECT_EQ(Le32(4), quint32(W.size() - 8)) << qPrintable(Name);
      EXPECT_EQ(W.mid(36, 4), "data");
      EXPECT_EQ(Le32(40), quint32(W.size() - 44)) << qPrintable(Name);
    } else if (Name.endsWith(QLatin1String(".pdf"))) {
      EXPECT_TRUE(PdfIsWellFormed(It.value())) << qPrintable(Name);
    }
  }
  // LargeFile is a path inside Pocket's folder, so it needs the prefix to match the keys of Made.
  const QByteArray Large = Made.value(QStringLiteral("Pocket/") + QLatin1String(demo::LargeFile));
  EXPECT_EQ(Large.size(), demo::LargeFileSize);
  EXPECT_GE(Large.size(), 20 * demo::LinkRate) << "at least 20 seconds on the link, to watch and cancel";

  // The process is pointed at the last one, settings and registry included.
  EXPECT_EQ(qEnvironmentVariable("TELVORA_WORLD"), Second->WorldFile());
  EXPECT_TRUE(QFile::exists(qEnvironmentVariable("TELVORA_STACK_PATH") + QStringLiteral("/libozr-bthprops.so")));
  EXPECT_TRUE(QString::fromStdString(ozr::RegistryFile()).startsWith(Second->Folder()));
  EXPECT_TRUE(QSettings().fileName().startsWith(Second->Folder())) << qPrintable(QSettings().fileName());

  First.reset();
  EXPECT_FALSE(QDir(FirstFolder).exists());
  // The path is copied first, because the object that knows it is gone when the check runs.
  const QString SecondFolder = Second->Folder();
  Second.reset();
  EXPECT_FALSE(QDir(SecondFolder).exists());
}

// The demo's world file as the world reads it.
void ReadWorld(const demo::TDemo& Demo, ozr::TozrWorldModel& World) {
  // The ASSERT macros return from the function they stand in, so this one must be void, and a
  // failure here does not stop the caller. Callers wrap it in ASSERT_NO_FATAL_FAILURE; otherwise
  // they would go on to index an empty model.
  QFile File(Demo.WorldFile());
  ASSERT_TRUE(File.open(QIODevice::ReadOnly));
  std::string Why;
  ASSERT_TRUE(ozr::ParseWorldFile(File.readAll().toStdString(), Demo.Folder().toStdString(), "world.json", World, Why))
      << Why;
}

TEST(Demo, TheWorldReadsItsFileWithItsFourDevices) {
  QString Error;
  auto Demo = demo::TDemo::Start(QStringLiteral(TELVORA_APP_DIR), Error);
  ASSERT_TRUE(Demo) << qPrintable(Error);
  ozr::TozrWorldModel World;
  ASSERT_NO_FATAL_FAILURE(ReadWorld(*Demo, World));

  // The counts are asserted, not just expected, because the lines below index into the lists.
  ASSERT_EQ(World.Radios.size(), 1u);
  EXPECT_EQ(World.Radios[0].Stack, "microsoft");
  EXPECT_GT(World.InquirySeconds, 0) << "the search panel shows for a while";
  ASSERT_EQ(World.Devices.size(), 4u);
  // Devices keep a fixed order that the indexes here rely on: Pocket, Lumen, Car Kit, Slate.
  const auto& Pocket = World.Devices[0];
  EXPECT_EQ(ozr::WorldAddressText(Pocket.Address), demo::PocketAddress);
  EXPECT_EQ(Pocket.Name, demo::PocketName);
  EXPECT_FALSE(Pocket.Paired);
  EXPECT_EQ(Pocket.PinKind, ozr::TozrWorldPin::wpAny) << "the phone's user types the PIN the computer draws";
  EXPECT_DOUBLE_EQ(Pocket.PinSeconds, 1);
  EXPECT_TRUE(Pocket.ShowsServicesUnpaired);
  // This also shows that Services is not empty before its first entry is used.
  ASSERT_TRUE(HasClass(Pocket, ozr::WorldUUID16(0x1106)));
  const auto& Served = *Pocket.Services[0].Serve;
  // The parser takes relative folders from the base folder that ReadWorld passes, so the result is
  // compared with a full path in this demo's own folder.
  EXPECT_EQ(QString::fromStdString(Served.Folder), Demo->PocketFolder());
  EXPECT_EQ(Served.Rate, uint32_t(demo::LinkRate));

  const auto& Lumen = World.Devices[1];
  EXPECT_EQ(Lumen.Name, demo::LumenName);
  EXPECT_TRUE(Lumen.Paired);
  EXPECT_TRUE(HasClass(Lumen, Vendor()));
  for (const auto& S : Lumen.Services) EXPECT_TRUE(S.Serve && !S.Serve->Folder.empty());

  const auto& CarKit = World.Devices[2];
  EXPECT_EQ(CarKit.Name, demo::CarKitName);
  // Car Kit must offer something, so that a connection to it fails for want of a file service and
  // not for want of services altogether.
  EXPECT_FALSE(CarKit.Services.empty());
  EXPECT_FALSE(HasClass(CarKit, ozr::WorldUUID16(0x1106)) || HasClass(CarKit, Vendor())) << "no file access at all";

  const auto& Slate = World.Devices[3];
  EXPECT_EQ(Slate.Name, demo::SlateName);
  ASSERT_EQ(Slate.Services.size(), 1u) << "Object Push only";
  EXPECT_EQ(Slate.Services[0].UUID, ozr::WorldUUID16(0x1105));
  ASSERT_TRUE(Slate.Services[0].Serve);
  EXPECT_EQ(QString::fromStdString(Slate.Services[0].Serve->Folder), Demo->SlateInbox());
  EXPECT_TRUE(QDir(Demo->SlateInbox()).isEmpty()) << "an empty inbox";

  // The world itself takes it, served folders and all.
  std::string Why;
  // ParseWorldFile does no I/O and would accept a folder that is not there. Only the loader checks
  // that the served folders exist.
  EXPECT_TRUE(ozr::TozrWorld::Instance().LoadFile(Demo->WorldFile().toStdString(), &Why)) << Why;
  auto Vendors = ozr::TozrWorld::Instance().Services("microsoft", Lumen.Address, Vendor());
  EXPECT_TRUE(Vendors && Vendors->size() == 1u);
  // The world is shared by the whole process, so it is emptied before Demo goes and takes the
  // served folders with it.
  ozr::TozrWorld::Instance().LoadText("{}", ".", "empty");
}

// --stack: the world's radio is of the stack asked for, and its stand-in is the one found.
TEST(Demo, RunsOnTheStackItIsGiven) {
  for (const QString& Stack : demo::DemoStacks()) {
    SCOPED_TRACE(qPrintable(Stack));
    QString Error;
    auto Demo = demo::TDemo::Start(QStringLiteral(TELVORA_APP_DIR), Error, Stack);
    ASSERT_TRUE(Demo) << qPrintable(Error);
    ozr::TozrWorldModel World;
    ASSERT_NO_FATAL_FAILURE(ReadWorld(*Demo, World));
    ASSERT_EQ(World.Radios.size(), 1u);
    EXPECT_EQ(World.Radios[0].Stack, Stack.toStdString());
    // Each start points the process at its own stack, replacing the path set by the previous turn
    // of the loop.
    EXPECT_EQ(qEnvironmentVariable("TELVORA_STACK_PATH"), demo::StackFolder(QStringLiteral(TELVORA_APP_DIR), Stack));
  }
  EXPECT_EQ(demo::DemoStacks(),
            (QStringList{QStringLiteral("microsoft"), QStringLiteral("widcomm"), QStringLiteral("bluesoleil"),
                         QStringLiteral("toshiba")}));
  QString Error;
  // Names are matched with their case: "Widcomm" is refused although "widcomm" is in the list. A
  // refused start returns null and fills Error.
  EXPECT_FALSE(demo::TDemo::Start(QStringLiteral(TELVORA_APP_DIR), Error, QStringLiteral("Widcomm")));
  EXPECT_EQ(Error, QStringLiteral("The demo has no simulated stack named \"Widcomm\"; it runs on: microsoft, widcomm, bluesoleil, toshiba."));
  EXPECT_TRUE(QFile::exists(demo::StackFolder(QStringLiteral(TELVORA_APP_DIR), QStringLiteral("widcomm")) +
                            QStringLiteral("/libozr-ozr2wbt.so")));
}

TEST(Demo, FindsTheStandInInTheBuildTreeAndWhereItIsInstalled) {
  EXPECT_TRUE(QFile::exists(demo::StackFolder(QStringLiteral(TELVORA_APP_DIR)) + QStringLiteral("/libozr-bthprops.so")));

  QTemporaryDir Prefix;
  ASSERT_TRUE(Prefix.isValid());
  const QString Installed = Prefix.filePath(QStringLiteral(OZR_INSTALL_STACK_DIR));
  ASSERT_TRUE(QDir().mkpath(Installed) && QDir().mkpath(Prefix.filePath(QStringLiteral("bin"))));
  // The installed folder exists by now but is empty: the library file decides, not the folder.
  EXPECT_EQ(demo::StackFolder(Prefix.filePath(QStringLiteral("bin"))), QString()) << "no stand-in there yet";
  QFile Library(Installed + QStringLiteral("/libozr-bthprops.so"));
  // Opening for writing creates an empty file, which is enough because the search looks for the
  // library without loading it.
  ASSERT_TRUE(Library.open(QIODevice::WriteOnly));
  Library.close();
  EXPECT_EQ(demo::StackFolder(Prefix.filePath(QStringLiteral("bin"))), QDir::cleanPath(Installed));

  QString Error;
  EXPECT_FALSE(demo::TDemo::Start(Prefix.filePath(QStringLiteral("elsewhere/bin")), Error));
  EXPECT_TRUE(Error.contains(QStringLiteral("libozr-bthprops.so"))) << qPrintable(Error);
}

// A demo killed, or ended with its display, leaves its folder in the temporary
// folder; the next start removes it, and never the folder of a demo that runs.
TEST(Demo, AStartRemovesTheFoldersOfDemosThatAreGone) {
  QTemporaryDir Temp;
  ASSERT_TRUE(Temp.isValid());
  const QByteArray SavedTemp = qgetenv("TMPDIR");
  // Temporary folders are made under TMPDIR, so from here on a start sees only the folders made
  // below, and demos really running on this machine are left alone.
  qputenv("TMPDIR", QFile::encodeName(Temp.path()));
  auto Make = [&](const char* Name) {
    EXPECT_TRUE(QDir(Temp.path()).mkdir(QString::fromLatin1(Name)));
    return Temp.path() + QLatin1Char('/') + QString::fromLatin1(Name);
  };
  const QString Killed = Make("telvora-demo-Kill01");
  const QString Unlocked = Make("telvora-demo-Old001");  // from before the locks, long ago
  const QString Starting = Make("telvora-demo-New001");  // not locked yet, made just now
  const QString Outside = Make("elsewhere");
  ASSERT_TRUE(QFile(Outside + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly));
  // A link with a demo's name. If a start followed it, keep.txt outside would be deleted.
  ASSERT_TRUE(QFile::link(Outside, Temp.path() + QStringLiteral("/telvora-demo-Link01")));
  // Access and modification time, both an hour back. Age is all that tells Unlocked from Starting:
  // neither has a lock, but a new folder may belong to a demo that has not taken its lock yet.
  const struct timespec LongAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Unlocked).constData(), LongAgo, 0), 0);

  // The killed demo's process, holding its lock until it is killed.
  const QByteArray LockPath = QFile::encodeName(Killed + QLatin1Char('/') + QLatin1String(demo::DemoLockName));
  // The child reports through the pipe once it has tried the lock, so the start below cannot run
  // before the lock is held.
  int Ready[2];
  ASSERT_EQ(::pipe(Ready), 0);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    const int Fd = ::open(LockPath.constData(), O_RDWR | O_CREAT, 0600);
    // The kernel drops a flock when its process ends, even by SIGKILL, so a lock that can be taken
    // means that the demo is gone.
    const char Locked = Fd >= 0 && ::flock(Fd, LOCK_EX) == 0 ? 1 : 0;
    (void)!::write(Ready[1], &Locked, 1);
    // The child must never return into the test runner, and pause comes back after a handled
    // signal, hence the loop.
    for (;;) ::pause();
  }
  char Locked = 0;
  ASSERT_EQ(::read(Ready[0], &Locked, 1), 1);
  ASSERT_EQ(Locked, 1);

  QString Error;
  auto Running = demo::TDemo::Start(QStringLiteral(TELVORA_APP_DIR), Error);
  ASSERT_TRUE(Running) << qPrintable(Error);
  EXPECT_TRUE(QFileInfo::exists(Killed)) << "its demo still runs";
  EXPECT_FALSE(QFileInfo::exists(Unlocked));
  ::kill(Child, SIGKILL);
  ::waitpid(Child, nullptr, 0);
  ::close(Ready[0]);
  ::close(Ready[1]);

  // The child has been killed and also waited for, so its lock is surely released before this
  // start looks at the folder.
  auto Next = demo::TDemo::Start(QStringLiteral(TELVORA_APP_DIR), Error);
  ASSERT_TRUE(Next) << qPrintable(Error);
  EXPECT_FALSE(QFileInfo::exists(Killed));
  EXPECT_TRUE(QFileInfo::exists(Running->WorldFile())) << "a running demo's folder stays";
  EXPECT_TRUE(QFileInfo::exists(Starting));
  EXPECT_TRUE(QFileInfo(Temp.path() + QStringLiteral("/telvora-demo-Link01")).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(Outside + QStringLiteral("/keep.txt")));
  // Both demos go while TMPDIR still names the test's folder, and before Temp removes what is left
  // in it.
  Next.reset();
  Running.reset();
  // A null value means that the variable was not set, which differs from set but empty, so it is
  // unset again.
  if (SavedTemp.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", SavedTemp);
}

TEST(Demo, ATerminationSignalEndsEveryLoopSoTheFolderIsRemoved) {
  demo::QuitOnTerminationSignals();
  bool InnerEnded = false;
  QTimer::singleShot(0, [&] {
    // A modal loop the user cannot end, as the busy dialog's.
    QDialog Busy;
    // Started before exec, so it fires inside the dialog's own loop, with the application's loop
    // waiting beneath it.
    QTimer::singleShot(20, [] { ::raise(SIGTERM); });
    Busy.exec();
    InnerEnded = true;
  });
  // The status follows the shell's convention for a process ended by a signal: 128 + 15 = 143 on
  // Linux. The inner loop runs on top of this one, so this call can return only after the dialog's
  // exec has.
  EXPECT_EQ(QCoreApplication::exec(), 128 + SIGTERM);
  EXPECT_TRUE(InnerEnded);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the application is built, because Qt picks its platform plugin then. The tests need
  // no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Telvora"));
  // A QSettings built without arguments, as in the first test, takes its file name from these two
  // names.
  QApplication::setOrganizationName(QStringLiteral("Varnel"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
