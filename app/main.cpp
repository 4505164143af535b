// Program entry: the splash for two seconds, then the main window.
// `telvora --demo` runs on a simulated world of its own (Demo.h).
#include <cstdio>
#include <memory>

#include "Application.h"

#include "Demo.h"
#include "ModalDialogs.h"
#include "Pictures.h"
#include "Randomize.h"
#include "fmMain.h"
#include "fmSplash.h"

int main(int argc, char** argv) {
  // PINs are drawn from this generator later on.
  Randomize();

  TApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Telvora"));
  QApplication::setOrganizationName(QStringLiteral("Varnel"));
  QApplication::setWindowIcon(QIcon(DialogPicture()));

  // Set up before the window loads the stacks; removed when main returns.
  std::unique_ptr<demo::TDemo> Demo;
  if (QCoreApplication::arguments().contains(QStringLiteral("--demo"))) {
    // --stack NAME gives the demo's world a radio of that stack.
    const QStringList Arguments = QCoreApplication::arguments();
    const qsizetype At = Arguments.indexOf(QStringLiteral("--stack"));
    const QString Stack = At < 0 ? QLatin1String(demo::DefaultStack) : Arguments.value(At + 1);
    QString Error;
    Demo = demo::TDemo::Start(QCoreApplication::applicationDirPath(), Error, Stack);
    if (!Demo) {
      std::fprintf(stderr, "telvora: %s\n", qPrintable(Error));
      ShowMessage(Error, true);
      return 1;
    }
    demo::QuitOnTerminationSignals();
  }

  ShowSplash();
  fmMain = new TfmMain();
  HideSplash();
  fmMain->show();
  // Without a window manager nothing else gives the new window the keyboard:
  // keys would go nowhere until the user clicks.
  fmMain->activateWindow();
  const int Result = Application.exec();
  delete fmMain;
  fmMain = nullptr;
  return Result;
}
