#include "fmProgress.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include "Pictures.h"

QPointer<TfmProgress> fmProgress;

TfmProgress::TfmProgress(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("fmProgress"));
  setWindowTitle(QStringLiteral("Exchanging Data With Phone"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(448, 143);

  Image = new QLabel(this);
  Image->setObjectName(QStringLiteral("Image"));
  Image->setGeometry(8, 8, 128, 128);
  Image->setPixmap(DialogPicture());

  laTitle = new QLabel(QStringLiteral("Please wait... Exchanging data with phone..."), this);
  laTitle->setObjectName(QStringLiteral("laTitle"));
  QFont Bold = laTitle->font();
  Bold.setPointSize(10);
  Bold.setBold(true);
  laTitle->setFont(Bold);
  // Wide system fonts need a second line for the text.
  laTitle->setWordWrap(true);
  laTitle->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  laTitle->setGeometry(148, 20, 284, 48);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setRange(0, 0);  // marquee
  ProgressBar->setTextVisible(false);
  ProgressBar->setGeometry(148, 80, 284, 18);
}

// Every way of ending the dialog (accept, reject, Escape) comes through here.
void TfmProgress::done(int Result) {
  if (FCanClose) QDialog::done(Result);
}

void TfmProgress::closeEvent(QCloseEvent* Event) {
  if (!FCanClose) {
    Event->ignore();
    return;
  }
  QDialog::closeEvent(Event);
}
