// Program entry: the splash for two seconds, then the main window.
#include "Application.h"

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

  ShowSplash();
  fmMain = new TfmMain();
  HideSplash();
  fmMain->show();
  const int Result = Application.exec();
  delete fmMain;
  return Result;
}
