/*
 * Builds two fixed-size pairing dialogs by hand, placing each label below the bottom edge of the
 * one before. The PIN window refuses to end while its FCanClose flag is false. The passkey
 * question lives on ConfirmPasskey's stack for one modal run, and a file-level guarded pointer
 * lets CancelPasskeyQuestion reject it during that run.
 */
#include "fmPair.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "ModalDialogs.h"

QPointer<TfmPair> fmPair;

namespace {

constexpr int kWidth = 430;
constexpr int kHeight = 197;
constexpr int kMargin = 16;

// A label across the window at Top, as tall as its text needs at that width
// (long texts wrap rather than being cut).
QLabel* AddLabel(QWidget* Window, const char* Name, const QString& Text, int PointSize, bool Bold, int Top,
                 Qt::Alignment Alignment = Qt::AlignLeft) {
  auto* Label = new QLabel(Text, Window);
  Label->setObjectName(QString::fromLatin1(Name));
  Label->setTextFormat(Qt::PlainText);
  Label->setWordWrap(true);
  Label->setAlignment(Alignment | Qt::AlignTop);
  QFont Font = Label->font();
  Font.setPointSize(PointSize);
  Font.setBold(Bold);
  Label->setFont(Font);
  const int Width = kWidth - 2 * kMargin;
  // The height is measured after the font is set, since size and weight decide where the text
  // wraps in the 398 pixels between the margins.
  Label->setGeometry(kMargin, Top, Width, Label->heightForWidth(Width));
  return Label;
}

void SetupWindow(QDialog* Window, const char* Name) {
  Window->setObjectName(QString::fromLatin1(Name));
  Window->setWindowTitle(QStringLiteral("Pair with device"));
  Window->setFixedSize(kWidth, kHeight);
}

}  // namespace

TfmPair::TfmPair(QWidget* Owner, const QString& PIN)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  SetupWindow(this, "fmPair");
  // Closing deletes the object, so it must be created with new; a QPointer to it then becomes null
  // by itself.
  setAttribute(Qt::WA_DeleteOnClose);
  Label1 = AddLabel(this, "Label1", QStringLiteral("Pair with device"), 14, true, kMargin);
  Label2 = AddLabel(this, "Label2", QStringLiteral("Type the PIN below on your device"), 14, false,
                    Label1->geometry().bottom() + 12);
  laPIN = AddLabel(this, "laPIN", PIN, 18, true, Label2->geometry().bottom() + 20, Qt::AlignHCenter);
}

// Every way of ending the window (Escape included) comes through here.
void TfmPair::done(int Result) {
  if (FCanClose) QDialog::done(Result);
}

void TfmPair::closeEvent(QCloseEvent* Event) {
  if (!FCanClose) {
    // An ignored close event leaves the window shown, so delete-on-close does not take effect
    // either.
    Event->ignore();
    return;
  }
  QDialog::closeEvent(Event);
}

TfmPasskey::TfmPasskey(QWidget* Owner, uint32_t Passkey)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  SetupWindow(this, "fmPasskey");
  // Always six digits, with leading zeros kept: 42 gives 000042, and 1234567 would give 234567.
  const QString Number = QStringLiteral("%1").arg(Passkey % 1000000, 6, 10, QLatin1Char('0'));
  Label1 = AddLabel(this, "Label1", QStringLiteral("Pair with device"), 14, true, kMargin);
  Label2 = AddLabel(this, "Label2", QStringLiteral("Confirm that your phone shows %1").arg(Number), 14, false,
                    Label1->geometry().bottom() + 12);

  btNo = new QPushButton(QStringLiteral("&No"), this);
  btNo->setObjectName(QStringLiteral("btNo"));
  btYes = new QPushButton(QStringLiteral("&Yes"), this);
  btYes->setObjectName(QStringLiteral("btYes"));
  // Accepting is the deliberate answer: Enter alone does not pair.
  btYes->setAutoDefault(false);
  // With auto-default off, Yes does not become the default by taking focus, so Enter still goes to
  // No.
  btNo->setDefault(true);
  const QSize Button = btYes->sizeHint().expandedTo(btNo->sizeHint()).expandedTo(QSize(75, 25));
  btNo->resize(Button);
  btYes->resize(Button);
  // Placed from the right edge: at the minimum 75 by 25, No lands at 339,156 and Yes at 256,156.
  btNo->move(kWidth - kMargin - Button.width(), kHeight - kMargin - Button.height());
  btYes->move(btNo->x() - 8 - Button.width(), btNo->y());
  connect(btYes, &QPushButton::clicked, this, &QDialog::accept);
  connect(btNo, &QPushButton::clicked, this, &QDialog::reject);
}

namespace {
QPointer<TfmPasskey> gQuestion;  // the question ConfirmPasskey shows
}  // namespace

bool ConfirmPasskey(QWidget* Owner, uint32_t Passkey) {
  TfmPasskey Window(Owner, Passkey);
  // Set before the modal run, because CancelPasskeyQuestion must find the window while RunModal is
  // still waiting.
  gQuestion = &Window;
  const bool Yes = RunModal(Window) == QDialog::Accepted;
  gQuestion = nullptr;
  return Yes;
}

void CancelPasskeyQuestion() {
  // Does nothing when no question is open.
  if (gQuestion) gQuestion->reject();
}
