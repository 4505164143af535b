/*
 * Builds the fixed-size dialogs that stay open while a phone request runs. A single-shot timer
 * starts when the dialog is shown and Answered() restarts it. If it runs out, OfferWayOut makes
 * the window taller and uncovers a line of text and a Disconnect button. Closing is governed by
 * one flag that both done() and closeEvent() check, so the program must call SetCanClose(true)
 * before it closes the dialog. The batch variant adds the object's name, a progress bar and a
 * Cancel button that sets a flag and leaves the closing to the program.
 */
#include "PhoneDialog.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "Pictures.h"

namespace {

// Far beyond any pause of a working phone (each packet of a transfer counts
// as a sign of life), yet before the connect timeout (20 s) and the OBEX
// timeout (60 s) of the requests that have one; those without one would wait
// for ever. Only an offer: the request goes on, and an answer withdraws it.
int gSilenceBeforeWayOutMs = 15000;
// The strip the way out takes below the dialog's design.
constexpr int kWayOutHeight = 37;

}  // namespace

int SilenceBeforeWayOutMs() { return gSilenceBeforeWayOutMs; }
// Read whenever a timer is started: a wait already running keeps its old length.
void SetSilenceBeforeWayOutMs(int Ms) { gSilenceBeforeWayOutMs = Ms; }

TPhoneDialog::TPhoneDialog(QWidget* Owner, const char* Name, const QString& Caption, int Width, int Height,
                           const QString& Title)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QString::fromLatin1(Name));
  setWindowTitle(Caption);
  setAttribute(Qt::WA_DeleteOnClose);
  // Comes before the controls are laid out, because ContentWidth() computes from width(): 464 wide
  // gives 464 - 148 - 8 = 308.
  setFixedSize(Width, Height);

  Image = new QLabel(this);
  Image->setObjectName(QStringLiteral("Image"));
  Image->setGeometry(8, 8, 128, 128);
  Image->setPixmap(DialogPicture());

  laTitle = AddBoldLabel("laTitle", Title, kLeft, 8, ContentWidth());

  // The way out, hidden below the design until the phone has been silent too long.
  FDesignHeight = Height;
  btDisconnect = new QPushButton(QStringLiteral("&Disconnect"), this);
  btDisconnect->setObjectName(QStringLiteral("btDisconnect"));
  // Push buttons in a QDialog are auto-default; without this, Enter could press Disconnect.
  btDisconnect->setAutoDefault(false);
  btDisconnect->resize(btDisconnect->sizeHint().expandedTo(QSize(75, 25)));
  // The strip lies below the design: a button 25 high sits at Height + 37 - 8 - 25 = Height + 4,
  // outside the window until it grows.
  btDisconnect->move(Width - 8 - btDisconnect->width(), Height + kWayOutHeight - 8 - btDisconnect->height());
  btDisconnect->hide();
  connect(btDisconnect, &QPushButton::clicked, this, &TPhoneDialog::DisconnectChosen);
  laSilent = new QLabel(this);
  laSilent->setObjectName(QStringLiteral("laSilent"));
  laSilent->setTextFormat(Qt::PlainText);
  laSilent->setGeometry(8, btDisconnect->y(), btDisconnect->x() - 16, btDisconnect->height());
  laSilent->hide();
  FSilence = new QTimer(this);
  FSilence->setSingleShot(true);
  connect(FSilence, &QTimer::timeout, this, &TPhoneDialog::OfferWayOut);
}

void TPhoneDialog::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Showing the dialog again neither prolongs a wait already running nor restarts one after the
  // offer has been made.
  if (!FSilence->isActive() && !FOffered) FSilence->start(gSilenceBeforeWayOutMs);
}

void TPhoneDialog::Answered() {
  if (FOffered) {
    FOffered = false;
    laSilent->hide();
    btDisconnect->hide();
    setFixedSize(width(), FDesignHeight);
  }
  // Starting an active timer restarts it from zero. A dialog not yet shown is left alone, since
  // showEvent starts its wait.
  if (isVisible()) FSilence->start(gSilenceBeforeWayOutMs);
}

void TPhoneDialog::OfferWayOut() {
  FOffered = true;
  // Rounded to the nearest second: 15000 ms gives 15, 1400 ms gives 1 and 1500 ms gives 2.
  const int Seconds = (gSilenceBeforeWayOutMs + 500) / 1000;
  laSilent->setText(Seconds == 1 ? QStringLiteral("The phone has not answered for a second.")
                                 : QStringLiteral("The phone has not answered for %1 seconds.").arg(Seconds));
  setFixedSize(width(), FDesignHeight + kWayOutHeight);
  laSilent->show();
  btDisconnect->show();
}

QLabel* TPhoneDialog::AddBoldLabel(const char* Name, const QString& Text, int Left, int Top, int Width) {
  auto* Label = new QLabel(Text, this);
  Label->setObjectName(QString::fromLatin1(Name));
  Label->setTextFormat(Qt::PlainText);
  QFont Bold = Label->font();
  Bold.setPointSize(10);
  Bold.setBold(true);
  Label->setFont(Bold);
  // The height hint depends on the font, so it is read after the bold font is set.
  Label->setGeometry(Left, Top, Width, Label->sizeHint().height());
  return Label;
}

// Every way of ending the dialog (accept, reject, Escape) comes through here.
void TPhoneDialog::done(int Result) {
  // Without permission the call is dropped, and a modal loop on this dialog keeps running.
  if (FCanClose) QDialog::done(Result);
}

void TPhoneDialog::closeEvent(QCloseEvent* Event) {
  // Stopped here because QDialog::closeEvent calls reject(), which in a batch dialog would count
  // as Cancel.
  if (!FCanClose) {
    Event->ignore();
    return;
  }
  QDialog::closeEvent(Event);
}

TBatchDialog::TBatchDialog(QWidget* Owner, const char* Name, const QString& Caption, int Height,
                           const QString& Title, const QString& CaptionText)
    : TPhoneDialog(Owner, Name, Caption, 464, Height, Title) {
  const int Line = laTitle->geometry().bottom() + 8;
  laCaption = AddBoldLabel("laCaption", CaptionText, kLeft, Line, 0);
  // Created with width 0, then widened to its text, so that the object's name can start right
  // after it.
  laCaption->resize(laCaption->sizeHint().width(), laCaption->height());
  const int NameLeft = laCaption->geometry().right() + 6;
  laObjName = AddBoldLabel("laObjName", QString(), NameLeft, Line, width() - 8 - NameLeft);

  pbTotal = new QProgressBar(this);
  pbTotal->setObjectName(QStringLiteral("pbTotal"));
  pbTotal->setTextVisible(false);
  pbTotal->setGeometry(kLeft, laCaption->geometry().bottom() + 8, ContentWidth(), 16);

  btCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  btCancel->setAutoDefault(false);
  btCancel->resize(btCancel->sizeHint().expandedTo(QSize(75, 25)));
  btCancel->move(width() - 8 - btCancel->width(), height() - 8 - btCancel->height());
  connect(btCancel, &QPushButton::clicked, this, &TBatchDialog::btCancelClick);
}

void TBatchDialog::SetObjName(const QString& Name) {
  laObjName->setToolTip(Name);
  // Shortened to the width fixed in the constructor, measured in the label's own bold font.
  laObjName->setText(laObjName->fontMetrics().elidedText(Name, Qt::ElideMiddle, laObjName->width()));
}

void TBatchDialog::SetTotal(int Position, int Count) {
  // The range goes first: QProgressBar ignores a value outside its current range.
  pbTotal->setRange(0, Count);
  pbTotal->setValue(Position);
}

// Nothing clears the mark again, so a cancelled dialog stays cancelled for its whole life.
void TBatchDialog::btCancelClick() { FCancelled = true; }

// Escape is the Cancel button.
void TBatchDialog::reject() {
  // Once closing is allowed, the program's own close() arrives here too and must end the dialog
  // instead of marking it cancelled.
  if (CanClose())
    TPhoneDialog::reject();
  else
    btCancelClick();
}
