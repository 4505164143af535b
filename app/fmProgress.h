// The busy dialog shown modally while the phone works on a request.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QLabel;
class QProgressBar;

// Neither the user (Escape, the title bar) nor the system can close it until
// the program calls SetCanClose(true); closing it frees it. GUI thread only.
class TfmProgress : public QDialog {
  Q_OBJECT

 public:
  explicit TfmProgress(QWidget* Owner);

  bool CanClose() const { return FCanClose; }
  void SetCanClose(bool Value) { FCanClose = Value; }

  void done(int Result) override;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  QLabel* Image;
  QLabel* laTitle;
  QProgressBar* ProgressBar;
  bool FCanClose = false;
};

// The busy dialog while it is shown; null otherwise.
extern QPointer<TfmProgress> fmProgress;
