/*
 * Provides one form in two guises, the start-up splash and the About box, which SetSplashStyle
 * switches between by changing window flags and the Close button. ShowSplash creates the form,
 * makes sure it is painted and then sleeps; HideSplash frees it later. ShowAbout creates a form of
 * its own, runs it and frees it. Both keep the form in fmSplash, so the splash has to be hidden
 * before the About box is shown.
 */
#include "fmSplash.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "Pictures.h"

TfmSplash* fmSplash = nullptr;

namespace {

constexpr int kClientWidth = 777;
constexpr int kClientHeight = 323;
constexpr int kFrameWidth = 4;
const QColor kFrameColour(0x0a, 0x2a, 0x52);

void CentreOnScreen(QWidget* Form) {
  QScreen* Screen = QGuiApplication::primaryScreen();
  // Without a screen the form simply keeps its position.
  if (!Screen) return;
  QRect Area = Screen->availableGeometry();
  Form->move(Area.center() - QPoint(Form->width() / 2, Form->height() / 2));
}

}  // namespace

TfmSplash::TfmSplash(QWidget* Owner) : QDialog(Owner), FBanner(BannerPicture()) {
  setObjectName(QStringLiteral("fmSplash"));
  setWindowTitle(QStringLiteral("About..."));
  setFixedSize(kClientWidth, kClientHeight);
  QPalette Colours = palette();
  Colours.setColor(QPalette::Window, Qt::white);
  setPalette(Colours);
  setAutoFillBackground(true);

  QFont Bold = font();
  Bold.setBold(true);
  laVersion = new QLabel(QStringLiteral("2.0.2.0"), this);
  laVersion->setObjectName(QStringLiteral("laVersion"));
  laLibraryVersion = new QLabel(QStringLiteral("OZR : 6.7.7.0"), this);
  laLibraryVersion->setObjectName(QStringLiteral("laLibraryVersion"));
  for (QLabel* Label : {laVersion, laLibraryVersion}) {
    Label->setFont(Bold);
    Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // White on transparent relies on the banner drawn behind the labels; on the form's own white
    // background the text would vanish.
    Label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  }
  laVersion->setGeometry(560, 146, 200, 18);
  laLibraryVersion->setGeometry(560, 164, 200, 18);

  btClose = new QPushButton(QStringLiteral("&Close"), this);
  btClose->setObjectName(QStringLiteral("btClose"));
  btClose->setDefault(true);
  btClose->resize(btClose->sizeHint().expandedTo(QSize(88, 28)));
  btClose->move(kClientWidth - btClose->width() - 16, kClientHeight - btClose->height() - 14);
  // The cancel result, as Escape gives.
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);

  SetSplashStyle(false);
}

void TfmSplash::SetSplashStyle(bool Splash) {
  // Changing the flags of a visible window hides it, so this has to be called before show() or
  // exec().
  if (Splash)
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
  else
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
  btClose->setVisible(!Splash);
  setFixedSize(kClientWidth, kClientHeight);
  // Comes after the size is fixed, because centring uses the form's width and height.
  CentreOnScreen(this);
}

void TfmSplash::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.drawPixmap(3, 3, FBanner);
  // The frame lies over the banner's outer pixels, as a shape over the whole form.
  QPen Pen(kFrameColour, kFrameWidth);
  Pen.setJoinStyle(Qt::MiterJoin);
  Painter.setPen(Pen);
  Painter.setBrush(Qt::NoBrush);
  // A pen straddles its line, so the rectangle is inset by half the pen's width. It runs from 2 to
  // 775 across, and the 4-pixel stroke covers exactly 0 to 777.
  const double Half = kFrameWidth / 2.0;
  Painter.drawRect(QRectF(Half, Half, width() - kFrameWidth, height() - kFrameWidth));
}

void ShowSplash() {
  fmSplash = new TfmSplash(nullptr);
  fmSplash->SetSplashStyle(true);
  fmSplash->show();
  fmSplash->repaint();
  QApplication::processEvents();
  // A window system may map the window a moment after show(); without this the
  // splash would stay blank while the thread sleeps.
  QElapsedTimer Waited;
  Waited.start();
  // Waits half a second at most, so a window that is never exposed cannot hang the start.
  while (fmSplash->windowHandle() && !fmSplash->windowHandle()->isExposed() && Waited.elapsed() < 500) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  // The last chance to paint: no events are handled during the sleep below.
  fmSplash->repaint();
  QApplication::processEvents();
  QThread::msleep(2000);
}

void HideSplash() {
  if (!fmSplash) return;
  fmSplash->hide();
  delete fmSplash;
  fmSplash = nullptr;
}

void ShowAbout() {
  fmSplash = new TfmSplash(nullptr);
  fmSplash->SetSplashStyle(false);
  // Returns once the user has closed the box; closing only hides the form, so it is freed here.
  fmSplash->exec();
  delete fmSplash;
  fmSplash = nullptr;
}
