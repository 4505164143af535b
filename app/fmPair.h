// The PIN window, shown while the stack pairs with a phone: the PIN that the
// user types on the phone. And its sibling for Secure Simple Pairing, which
// asks whether the phone shows the same six-digit passkey.
// Main (GUI) thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <cstdint>

class QLabel;
class QPushButton;

// Shown without waiting (modeless), on top of every window. It has no
// title-bar buttons, and neither the user nor the system can close it until
// the program calls SetCanClose(true); closing it frees it.
class TfmPair : public QDialog {
  Q_OBJECT

 public:
  TfmPair(QWidget* Owner, const QString& PIN);

  bool CanClose() const { return FCanClose; }
  void SetCanClose(bool Value) { FCanClose = Value; }

  void done(int Result) override;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  QLabel* Label1;
  QLabel* Label2;
  QLabel* laPIN;
  bool FCanClose = false;
};

// The PIN window while it is shown; null otherwise.
extern QPointer<TfmPair> fmPair;

// "Confirm that your phone shows 123456" with Yes and No, in the PIN window's
// look. Run modally (through the modal-dialog seam) by ConfirmPasskey.
class TfmPasskey : public QDialog {
  Q_OBJECT

 public:
  TfmPasskey(QWidget* Owner, uint32_t Passkey);

 private:
  QLabel* Label1;
  QLabel* Label2;
  QPushButton* btYes;
  QPushButton* btNo;
};

// Asks the user whether the phone shows Passkey (written as six digits); true
// for Yes. No, Escape or closing the window answer false.
bool ConfirmPasskey(QWidget* Owner, uint32_t Passkey);
// Closes the question ConfirmPasskey shows, if one is open (the phone
// withdrew it): it answers No.
void CancelPasskeyQuestion();
