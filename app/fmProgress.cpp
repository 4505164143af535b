/*
 * Lays out the busy dialog: the waiting text sits at the bottom of an area two lines high, above a
 * bar that shows activity without a known end.
 */
#include "fmProgress.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

QPointer<TfmProgress> fmProgress;

TfmProgress::TfmProgress(QWidget* Owner)
    : TPhoneDialog(Owner, "fmProgress", QStringLiteral("Exchanging Data With Phone"), 448, 143,
                   QStringLiteral("Please wait... Exchanging data with phone...")) {
  // Wide system fonts need a second line for the text.
  laTitle->setWordWrap(true);
  laTitle->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  // The area ends at 20 + 48 = 68, which leaves 12 pixels above the bar.
  laTitle->setGeometry(kLeft, 20, ContentWidth(), 48);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setRange(0, 0);  // marquee
  ProgressBar->setTextVisible(false);
  ProgressBar->setGeometry(kLeft, 80, ContentWidth(), 18);
}
