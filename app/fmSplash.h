// The About box, which also serves as the start-up splash.
#pragma once

#include <QtWidgets/QDialog>

class QLabel;
class QPushButton;

// The banner with the two version labels inside a frame, and a Close button.
// GUI thread only.
class TfmSplash : public QDialog {
  Q_OBJECT

 public:
  explicit TfmSplash(QWidget* Owner = nullptr);

  // As the splash: no border, no button. Otherwise the About dialog.
  void SetSplashStyle(bool Splash);

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  QPixmap FBanner;
  QLabel* laVersion;
  QLabel* laLibraryVersion;
  QPushButton* btClose;
};

// The form while the splash or the About box is shown; null otherwise.
extern TfmSplash* fmSplash;

// Shows the splash, paints it and blocks the calling thread for two seconds.
void ShowSplash();
// Hides and frees the splash, if shown.
void HideSplash();
// Shows the About box modally and frees it when the user closes it.
void ShowAbout();
