// `telvora --demo`: the application on a simulated Bluetooth world of its own.
//
// At start a fresh temporary folder receives sample files of two phones and a
// world file (README: "The simulated Bluetooth world") with one radio of a
// stand-in stack (the Microsoft one unless another is asked for) and four
// devices:
//   - Pocket asks a PIN, which its user types a second after the computer
//     shows it, and serves a folder of pictures, music and documents over a
//     link of about 1 MB/s, one file large enough to watch a transfer and
//     cancel it;
//   - Lumen is paired already and lists the vendor's file-access service;
//   - Car Kit has no File Transfer service, so connecting to it fails;
//   - Slate, a tablet, takes files by Object Push only: the window shows
//     that mode and sends files into its inbox.
// The process is pointed at that world and at the stand-in, and everything
// the program would keep (its settings, the library's registry) is kept in
// the folder too, so the demo starts the same each time and changes nothing
// of the user's but the downloads the user asks for. The folder is removed
// when the demo ends. While the demo runs it holds a lock on the folder's
// DemoLockName file; a demo killed, or ended with its display, leaves its
// folder behind, and the next start removes it (RemoveLeftDemoFolders).
//
// Main (GUI) thread only: the pictures are drawn with Qt.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <memory>

namespace demo {

// The devices of the demo world.
inline constexpr const char* PocketName = "Pocket";
inline constexpr const char* PocketAddress = "(00:1A:7D:DA:71:13)";
inline constexpr const char* LumenName = "Lumen";
inline constexpr const char* LumenAddress = "(00:17:E5:4B:20:9A)";
inline constexpr const char* CarKitName = "Car Kit";
inline constexpr const char* CarKitAddress = "(00:0D:3C:11:22:33)";
inline constexpr const char* SlateName = "Slate";
inline constexpr const char* SlateAddress = "(00:23:76:5C:8E:41)";
// Bytes per second each way on the phones' links.
inline constexpr int LinkRate = 1000000;
// Seconds Pocket's user takes to type the PIN.
inline constexpr double PinSeconds = 1;
// The large file of Pocket's folder, and its size.
inline constexpr const char* LargeFile = "Music/Live concert (long).wav";
inline constexpr qint64 LargeFileSize = 44 + 142 * 176400;

// The stack the demo's radio belongs to unless --stack names another.
inline constexpr const char* DefaultStack = "microsoft";

// The lock file in a demo's folder, held (flock) while its demo runs.
inline constexpr const char* DemoLockName = ".lock";
// The names of demo folders in the temporary folder: telvora-demo- and six characters.
inline constexpr const char* DemoFolderPrefix = "telvora-demo-";

// Creates and locks Folder's lock file; the descriptor holds the lock until it
// is closed (also by the process's end). -1 with errno when it cannot.
int LockDemoFolder(const QString& Folder);
// Removes the demo folders in TempFolder that belong to this user and whose
// demo is gone: their lock is free, or they have no lock file and were made
// over a minute ago (by a demo that never got to lock, or before there were
// locks). A folder whose demo runs is never touched; nothing is followed
// through a symbolic link. The number removed.
int RemoveLeftDemoFolders(const QString& TempFolder);

// The stacks the demo can run on (their names as --stack takes them), in order.
QStringList DemoStacks();

// The folder of Stack's stand-in library (libozr-bthprops.so for the
// Microsoft stack) for a program in ProgramFolder: ../stacklibs in the build
// tree, ../LIBDIR/telvora/stacklibs where it is installed. Empty when neither
// holds it, or for a stack the demo cannot run on.
QString StackFolder(const QString& ProgramFolder, const QString& Stack = QLatin1String(DefaultStack));

// Writes the phones' folders (Pocket/, Lumen/, Slate's inbox Slate/) and
// world.json, with a radio of
// Stack, into Folder, which exists. The same bytes every time. False with
// Error set when a file cannot be written.
bool WriteWorld(const QString& Folder, QString& Error, const QString& Stack = QLatin1String(DefaultStack));

class TDemo {
 public:
  // Makes the folder and its content and points the process at them: the
  // world (TELVORA_WORLD) with a radio of Stack, that stack's stand-in found
  // from ProgramFolder (TELVORA_STACK_PATH), the settings and the registry.
  // Call it before the main window exists. Null with Error set when the demo
  // cannot run (a stack it has no stand-in for among them).
  static std::unique_ptr<TDemo> Start(const QString& ProgramFolder, QString& Error,
                                      const QString& Stack = QLatin1String(DefaultStack));
  // Removes the folder and all in it.
  ~TDemo();

  QString Folder() const { return FDir.path(); }
  QString WorldFile() const { return FDir.filePath(QStringLiteral("world.json")); }
  // What Pocket serves.
  QString PocketFolder() const { return FDir.filePath(QStringLiteral("Pocket")); }
  // Where Slate stores what it is sent.
  QString SlateInbox() const { return FDir.filePath(QStringLiteral("Slate")); }

 private:
  TDemo();
  QTemporaryDir FDir;
  int FLock = -1;  // the folder's lock, held while the demo runs
};

// SIGINT, SIGTERM and SIGHUP end the application's event loops as closing the
// window would, so that what is to be cleaned up at exit is.
void QuitOnTerminationSignals();

}  // namespace demo
