// What the three dialogs shown while the phone works (busy, delete, transfer)
// have in common: the picture, the bold title, a fixed size, a close that
// only the program may allow, and a way out when the phone stops answering.
#pragma once

#include <QtWidgets/QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// How long the phone may stay silent before the dialogs offer a way out
// (15 seconds unless set; tests shorten it). GUI thread only.
int SilenceBeforeWayOutMs();
void SetSilenceBeforeWayOutMs(int Ms);

// Neither the user (Escape, the title bar) nor the system can close it until
// the program calls SetCanClose(true); closing it frees it. When the phone has
// not answered for SilenceBeforeWayOutMs, the dialog grows a line saying so
// and a Disconnect button, which raises DisconnectChosen: a phone that has
// gone silent does not hold the window for ever. GUI thread only.
class TPhoneDialog : public QDialog {
  Q_OBJECT

 public:
  bool CanClose() const { return FCanClose; }
  void SetCanClose(bool Value) { FCanClose = Value; }
  // The phone gave a sign of life: the way out waits anew.
  void Answered();
  bool WayOutOffered() const { return FOffered; }

  void done(int Result) override;

 signals:
  void DisconnectChosen();

 protected:
  // Client Width x Height, centred on Owner, with the picture at the left and
  // Title in bold 10 pt to its right.
  TPhoneDialog(QWidget* Owner, const char* Name, const QString& Caption, int Width, int Height,
               const QString& Title);
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

  // A bold 10 pt label at (Left, Top), Width wide, one line high.
  QLabel* AddBoldLabel(const char* Name, const QString& Text, int Left, int Top, int Width);

  // Where the controls right of the picture begin, and their width.
  static constexpr int kLeft = 148;
  int ContentWidth() const { return width() - kLeft - 8; }

  QLabel* Image;
  QLabel* laTitle;

 private:
  void OfferWayOut();

  bool FCanClose = false;
  bool FOffered = false;
  int FDesignHeight;
  QTimer* FSilence;
  QLabel* laSilent;
  QPushButton* btDisconnect;
};

// A batch dialog: "Caption:" and the name of the object being worked on, the
// progress over the objects, and a Cancel button (also Escape) that only
// marks the dialog; the batch looks at Cancelled() between objects.
class TBatchDialog : public TPhoneDialog {
  Q_OBJECT

 public:
  bool Cancelled() const { return FCancelled; }

  // Shows Name (shortened in the middle when it does not fit; whole in the tip).
  void SetObjName(const QString& Name);
  // Objects done so far, counting the current one, of Count.
  void SetTotal(int Position, int Count);

 protected:
  TBatchDialog(QWidget* Owner, const char* Name, const QString& Caption, int Height, const QString& Title,
               const QString& CaptionText);
  void btCancelClick();
  void reject() override;

  QLabel* laCaption;
  QLabel* laObjName;
  QProgressBar* pbTotal;
  QPushButton* btCancel;

 private:
  bool FCancelled = false;
};
