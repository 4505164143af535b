// telvora_screens OUTDIR: pictures of the window and of each dialog, for a
// person to check that nothing is clipped or overlaps (run it at 100% and with
// QT_SCALE_FACTOR=2). The window is connected to the phone server over a
// pseudo-terminal, so its listing is a real one. Not a test: it judges nothing.
#include <stdlib.h>

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>

#include <cstdio>
#include <fstream>
#include <functional>

#include "Application.h"
#include "ModalDialogs.h"
#include "fmConnect.h"
#include "fmCopy.h"
#include "fmDel.h"
#include "fmMain.h"
#include "fmPair.h"
#include "fmProgress.h"
#include "fmSplash.h"
#include "ozrPhoneServer.h"
#ifdef OZR_STACK_LIBRARY_DIR
#include <QtWidgets/QFrame>
#include <QtWidgets/QListWidget>

#include "ozrLibrary.h"
#include "ozrRegistry.h"
#include "ozrWorld.h"
#endif

namespace {

QString gOut;

// Unlike exec(), show() returns at once, so a dialog can be pictured without anybody answering it.
// It then stays open until its scope ends, which does no harm to later pictures: grab() renders
// the given widget itself, not what is on the screen. A failed write is reported and the run goes
// on.
void Save(QWidget* Widget, const char* Name) {
  Widget->show();
  QTest::qWait(50);
  const QString Path = gOut + QLatin1Char('/') + QString::fromLatin1(Name) + QStringLiteral(".png");
  if (!Widget->grab().save(Path)) std::fprintf(stderr, "telvora_screens: cannot write %s\n", qPrintable(Path));
}

// Creates the file, or empties an old one, and fills it with Size bytes of 'x'. Only the name and
// the size matter to the listing.
void Write(const QString& Path, qint64 Size) {
  std::ofstream(Path.toStdString(), std::ios::binary) << std::string(size_t(Size), 'x');
}

}  // namespace

int main(int argc, char** argv) {
  TApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Telvora"));
  if (argc != 2) {
    std::fprintf(stderr, "usage: telvora_screens OUTDIR\n");
    return 2;
  }
  gOut = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(gOut);

  // Declared before the phone server and the window, so the folder is removed after both are gone.
  QTemporaryDir Temp;
  // The window's settings stay out of the user's.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Temp.path());
  // Covers code that looks up the configuration folder through the environment instead of through
  // QSettings.
  qputenv("XDG_CONFIG_HOME", Temp.path().toLocal8Bit());
  const QString Root = Temp.path() + QStringLiteral("/phone");
  // The & in the last name is there on purpose: Qt labels can take it for a mnemonic marker and
  // hide it. The same name is used for the delete dialog below.
  for (const char* Folder : {"DCIM", "Music", "Documents", "Ringtones & Alerts"}) QDir().mkpath(Root + "/" + Folder);
  // The files vary what a row has to hold: a long name, an accented one, one without an extension,
  // and sizes from 64 bytes to several million.
  Write(Root + QStringLiteral("/holiday photo from the beach at sunset.jpg"), 2345678);
  Write(Root + QStringLiteral("/notes.txt"), 120);
  Write(Root + QString::fromUtf8("/Fête de la musique.mp3"), 4567890);
  Write(Root + QStringLiteral("/README"), 64);
  ozr::TozrPhoneServer Phone({.Root = Root.toStdString()});
  const QString Link = Temp.path() + QStringLiteral("/tty");
  Phone.StartPty(Link.toStdString());
  // Port 1 now leads to the server's pseudo-terminal. This has to be in place before ConnectPhone,
  // whose Setup selects that port.
  setenv("TELVORA_COM1", Link.toLocal8Bit().constData(), 1);

#ifdef OZR_STACK_LIBRARY_DIR
  // Phones for the connect dialog: a radio of the Microsoft stand-in and a
  // search that lasts long enough to be seen.
  ozr::SetRegistryFile(Temp.path().toStdString() + "/registry");
  ozr::SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
  // The devices cover a short name, a long one, an accented one and a missing one, some of them
  // paired. The raw string needs the delimiter J because the text contains )" after every address,
  // which would end a plain raw string.
  ozr::TozrWorld::Instance().LoadText(R"J({
    "radios": [{"stack": "microsoft", "address": "(00:10:60:AA:BB:CC)", "name": "PC"}],
    "inquirySeconds": 1,
    "devices": [
      {"address": "(00:1A:7D:DA:71:13)", "name": "Pocket", "paired": true},
      {"address": "(00:1A:7D:DA:71:14)", "name": "Nokia 6230i of the family next door"},
      {"address": "(00:1A:7D:DA:71:15)"},
      {"address": "(00:1A:7D:DA:71:16)", "name": "Sony Ericsson K750i", "paired": true},
      {"address": "(00:1A:7D:DA:71:17)", "name": "Téléphone"}]})J",
                                      Temp.path().toStdString(), "screens");
#endif
  TfmMain Main;
  Main.show();
#ifdef OZR_STACK_LIBRARY_DIR
  {
    TfmConnect Connect(&Main);
    Connect.show();
    auto* Panel = Connect.findChild<QFrame*>(QStringLiteral("Panel"));
    // The panel is the sign that the search is running. The inquiry is set to one second, so the
    // picture has to be taken soon after it appears.
    QTest::qWaitFor([&] { return Panel->isVisible(); }, 5000);
    Save(&Connect, "connect-searching");
    auto* List = Connect.findChild<QListWidget*>(QStringLiteral("ListView"));
    // Waits for the opposite state: the panel gone and at least one row listed, for up to 10
    // seconds.
    QTest::qWaitFor([&] { return !Panel->isVisible() && List->count() > 0; }, 10000);
    // Makes the second row current, so that the picture also shows how a selected row looks.
    List->setCurrentRow(1);
    Save(&Connect, "connect-rows");
  }
#endif
  {
    TfmPair Pair(&Main, QStringLiteral("40123"));
    Save(&Pair, "pair-pin");
    // The passkey is a number below 100000, one digit short of Bluetooth's six, so the picture
    // shows how the dialog writes such a value.
    TfmPasskey Passkey(&Main, 12345);
    Save(&Passkey, "pair-passkey");
  }
  // Has to come before ConnectPhone, as the window is pictured here without a phone.
  Save(&Main, "main-disconnected");
  TPhoneLink Phone1;
  // Sends the client over serial port 1, which TELVORA_COM1 maps to the server's link, so that no
  // Bluetooth is needed for the listing.
  Phone1.Setup = [](ozr::TozrFTPClient& Client) {
    Client.SetTransport(ozr::ctSerial);
    Client.SerialParams()->SetPort(1);
  };
  // Supplies the name directly instead of asking a device for it.
  Phone1.ReadName = [] { return QStringLiteral("Pocket"); };
  Phone1.Address = QStringLiteral("(00:1A:7D:DA:71:13)");
  Main.ConnectPhone(Phone1);
  Save(&Main, "main-connected");

  TfmProgress Busy(&Main);
  Save(&Busy, "busy");

  TfmCopy Copy(&Main);
  Copy.StartObject(QStringLiteral("holiday photo from the beach at sunset, the long version of it.jpg"));
  Copy.SetTotal(2, 3);
  Copy.ShowProgress(100000, 2345678);
  // The pause puts real time between the two progress reports: 400000 bytes in about 0.4 seconds
  // is roughly 1 MB per second, and 500000 of 2345678 bytes is about 21 percent. With no gap, a
  // figure worked out from elapsed time would have nothing to go on.
  QThread::msleep(400);
  Copy.ShowProgress(500000, 2345678);
  Save(&Copy, "transfer");

  TfmDel Del(&Main);
  Del.SetObjName(QStringLiteral("Ringtones & Alerts"));
  Del.SetTotal(1, 3);
  Save(&Del, "delete");

  QMessageBox Confirm(QMessageBox::Question, QStringLiteral("Confirm"),
                      QStringLiteral("Are you sure you want ot delete selected object(s)?"),
                      QMessageBox::Yes | QMessageBox::No, &Main);
  Save(&Confirm, "confirm");

  QInputDialog Input(&Main);
  Input.setWindowTitle(QStringLiteral("Create new folder"));
  Input.setLabelText(QStringLiteral("New folder name"));
  Save(&Input, "newfolder");

  QMessageBox Error(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Operation was cancelled by user."),
                    QMessageBox::Ok, &Main);
  Save(&Error, "error");

  QMessageBox Refused(QMessageBox::Warning, QStringLiteral("Telvora"),
                      QStringLiteral("The file \"a\\b.txt\" was not downloaded: the name contains a folder separator."),
                      QMessageBox::Ok, &Main);
  Save(&Refused, "refused-name");

  TfmSplash About;
  // Set before Save shows the window, so that the picture is of the form without the splash style.
  About.SetSplashStyle(false);
  Save(&About, "about");
  return 0;
}
