// telvora_demo_screens OUTDIR: pictures of `telvora --demo` as a user sees it,
// for a person to check (run it at 100% and with QT_SCALE_FACTOR=2): the
// connect dialog with the demo's devices, the PIN window, the window connected
// to Pocket at its root and in a folder, the transfer of the large file, the
// window connected to Slate (Object Push only), and Car Kit's failure. Not a test: it judges nothing.
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <cstdio>

#include "Application.h"
#include "Demo.h"
#include "ModalDialogs.h"
#include "fmConnect.h"
#include "fmCopy.h"
#include "fmMain.h"
#include "fmPair.h"

namespace {

// Set once in main, before the first Save. It holds no closing slash, since Save adds one.
QString gOut;

// The 50 ms wait runs the event loop, so pending layout and painting are done before the widget is
// drawn. With OUTDIR out, the name demo-pin gives out/demo-pin.png, replacing a picture already
// there. A failed write is only reported on stderr: the run goes on and the exit status stays as
// it was.
void Save(QWidget* Widget, const char* Name) {
  QTest::qWait(50);
  const QString Path = gOut + QLatin1Char('/') + QString::fromLatin1(Name) + QStringLiteral(".png");
  if (!Widget->grab().save(Path)) std::fprintf(stderr, "telvora_demo_screens: cannot write %s\n", qPrintable(Path));
}

// A caption that is not in the list changes nothing, so the next picture shows the folder as it
// was. The double click goes to the viewport because visualItemRect gives viewport coordinates.
void Open(TfmMain& Main, const QString& Caption) {
  auto* List = Main.findChild<QTreeWidget*>(QStringLiteral("ListView"));
  const auto Found = List->findItems(Caption, Qt::MatchExactly);
  if (Found.isEmpty()) return;
  QTest::mouseDClick(List->viewport(), Qt::LeftButton, {}, List->visualItemRect(Found.first()).center());
  QCoreApplication::processEvents();
}

void Select(TfmMain& Main, const QString& Caption) {
  auto* List = Main.findChild<QTreeWidget*>(QStringLiteral("ListView"));
  List->clearSelection();
  for (QTreeWidgetItem* Item : List->findItems(Caption, Qt::MatchExactly)) Item->setSelected(true);
}

}  // namespace

int main(int argc, char** argv) {
  TApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Telvora"));
  if (argc != 2) {
    std::fprintf(stderr, "usage: telvora_demo_screens OUTDIR\n");
    return 2;
  }
  gOut = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(gOut);
  QString Error;
  // Declared before Main, so the window is destroyed first and the demo outlives it.
  auto Demo = demo::TDemo::Start(QStringLiteral(TELVORA_APP_DIR), Error);
  if (!Demo) {
    std::fprintf(stderr, "telvora_demo_screens: %s\n", qPrintable(Error));
    return 1;
  }
  const QString Downloads = Demo->Folder() + QStringLiteral("/downloads");
  QDir().mkpath(Downloads);

  TfmMain Main;
  Main.show();
  QTest::qWaitForWindowExposed(&Main);
  // The hook holds this by reference and picks the row with this name; set it before triggering
  // acPhoneConnect.
  QString Device = QString::fromLatin1(demo::PocketName);
  bool PinSaved = false;
  // Answers the dialogs that the triggers further down bring up, as nobody is there to click. The
  // order of the branches does not matter, since each tests for a different dialog.
  SetModalHook([&](QDialog* D) {
    if (auto* Box = qobject_cast<QMessageBox*>(D)) {
      Save(Box, "demo-error");
      Box->button(QMessageBox::Ok)->click();
    } else if (auto* Connect = qobject_cast<TfmConnect*>(D)) {
      auto* List = Connect->findChild<QListWidget*>(QStringLiteral("ListView"));
      auto* Search = Connect->findChild<QPushButton*>(QStringLiteral("btSearch"));
      // The result is not looked at: after 10 s the picture shows whatever the list holds by then.
      QTest::qWaitFor([&] { return Search->isEnabled() && List->count() == 4; }, 10000);
      // Slate and Car Kit share the second name, so the picture from Car Kit's connect replaces
      // Slate's.
      Save(Connect, Device == QLatin1String(demo::PocketName) ? "demo-connect" : "demo-connect-again");
      const auto Found = List->findItems(Device, Qt::MatchExactly);
      if (!Found.isEmpty()) List->setCurrentItem(Found.first());
      Connect->findChild<QPushButton*>(QStringLiteral("btConnect"))->click();
    } else if (D->objectName() == QStringLiteral("fmProgress")) {
      // The PIN window comes up while the link opens.
      auto* Watch = new QTimer(D);
      QObject::connect(Watch, &QTimer::timeout, D, [&PinSaved] {
        if (!fmPair || !fmPair->isVisible() || PinSaved) return;
        // Set before Save, whose 50 ms wait lets this 20 ms timer fire again; the flag makes those
        // calls return at once.
        PinSaved = true;
        Save(fmPair.data(), "demo-pin");
      });
      Watch->start(20);
    } else if (auto* Folder = qobject_cast<QFileDialog*>(D)) {
      Folder->setDirectory(Downloads);
      Folder->selectFile(Downloads);
      // QFileDialog makes accept protected while QDialog has it public. The call is virtual, so
      // QFileDialog's own accept still runs.
      static_cast<QDialog*>(Folder)->accept();
    } else if (auto* Copy = qobject_cast<TfmCopy*>(D)) {
      // The large file a few seconds in, then Cancel.
      QTimer::singleShot(3000, Copy, [Copy] {
        Save(Copy, "demo-transfer");
        Copy->findChild<QPushButton*>(QStringLiteral("btCancel"))->click();
      });
    }
  });
  Main.findChild<QAction*>(QStringLiteral("acPhoneConnect"))->trigger();
  Save(&Main, "demo-main-root");
  Open(Main, QStringLiteral("Pictures"));
  Save(&Main, "demo-main-pictures");
  Open(Main, QStringLiteral(".."));
  Open(Main, QStringLiteral("Music"));
  Save(&Main, "demo-main-music");
  // Takes what follows the first slash, as the list shows bare names: Folder/file.bin gives
  // file.bin.
  Select(Main, QString::fromLatin1(demo::LargeFile).section(QLatin1Char('/'), 1));
  QTest::qWait(50);  // the actions follow the selection
  Main.findChild<QAction*>(QStringLiteral("acFileDownload"))->trigger();
  QCoreApplication::processEvents();
  Save(&Main, "demo-main-after-cancel");

  Main.findChild<QAction*>(QStringLiteral("acPhoneDisconnect"))->trigger();
  QTest::qWait(500);
  Device = QString::fromLatin1(demo::SlateName);
  Main.findChild<QAction*>(QStringLiteral("acPhoneConnect"))->trigger();
  Save(&Main, "demo-main-slate");
  Main.findChild<QAction*>(QStringLiteral("acPhoneDisconnect"))->trigger();
  QTest::qWait(500);
  Device = QString::fromLatin1(demo::CarKitName);
  Main.findChild<QAction*>(QStringLiteral("acPhoneConnect"))->trigger();
  // The hook refers to locals of main, so it is taken out before they go.
  SetModalHook(nullptr);
  return 0;
}
