#include "Pictures.h"

#include <QtCore/QString>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

// The pictures live in a static library, whose resource registration the
// linker would drop unless something refers to it.
static void RegisterPictures() {
  static const bool Registered = [] {
    Q_INIT_RESOURCE(resources);
    return true;
  }();
  (void)Registered;
}

namespace {

struct ImageNames {
  const char* File;   // in :/telvora/pictures/
  const char* Theme;  // freedesktop icon name
};

constexpr ImageNames kImages[ActionImageCount] = {
    {"connect", "network-connect"},  {"delete", "edit-delete"},   {"disconnect", "network-disconnect"},
    {"download", "document-save"},   {"newfolder", "folder-new"}, {"upload", "document-send"},
    {"refresh", "view-refresh"},
};

QString PicturePath(const QString& Name) {
  RegisterPictures();
  return QStringLiteral(":/telvora/pictures/") + Name;
}

}  // namespace

QIcon BuiltInActionImage(int Index) {
  if (Index < 0 || Index >= ActionImageCount) return QIcon();
  QIcon Icon;
  const QString Base = QString::fromLatin1(kImages[Index].File);
  for (int Size : {16, 24}) {
    const QString Stem = PicturePath(QStringLiteral("%1-%2").arg(Base).arg(Size));
    Icon.addFile(Stem + QStringLiteral(".png"), QSize(Size, Size), QIcon::Normal);
    Icon.addFile(Stem + QStringLiteral("-disabled.png"), QSize(Size, Size), QIcon::Disabled);
  }
  return Icon;
}

QIcon ActionImage(int Index) {
  if (Index < 0 || Index >= ActionImageCount) return QIcon();
  return QIcon::fromTheme(QString::fromLatin1(kImages[Index].Theme), BuiltInActionImage(Index));
}

QPixmap BannerPicture() { return QPixmap(PicturePath(QStringLiteral("banner.png"))); }

QPixmap DialogPicture() { return QPixmap(PicturePath(QStringLiteral("dialog.png"))); }

namespace {

// A phone on a 24-unit grid; a paired one carries a green badge with a tick,
// an unpaired one a grey badge with a dash, so the two differ in shape too.
QPixmap DrawDevice(bool Paired, int Pixels) {
  QPixmap Picture(Pixels, Pixels);
  Picture.fill(Qt::transparent);
  QPainter P(&Picture);
  P.setRenderHint(QPainter::Antialiasing);
  P.scale(Pixels / 24.0, Pixels / 24.0);
  // Body and screen.
  P.setPen(QPen(QColor(0x30, 0x3A, 0x46), 1.0));
  P.setBrush(QColor(0x4A, 0x56, 0x66));
  P.drawRoundedRect(QRectF(5.5, 1.5, 11, 20), 2, 2);
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(0x9F, 0xD3, 0xF5));
  P.drawRect(QRectF(7, 4, 8, 11));
  P.setBrush(QColor(0xD8, 0xDE, 0xE6));
  P.drawEllipse(QPointF(11, 18.2), 1.3, 1.3);
  // Badge at the bottom right.
  const QPointF Centre(18, 17.5);
  P.setPen(QPen(Qt::white, 1.2));
  P.setBrush(Paired ? QColor(0x2E, 0x9E, 0x44) : QColor(0x8A, 0x93, 0x9E));
  P.drawEllipse(Centre, 5, 5);
  P.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  P.setBrush(Qt::NoBrush);
  if (Paired) {
    QPainterPath Tick;
    Tick.moveTo(15.6, 17.6);
    Tick.lineTo(17.4, 19.4);
    Tick.lineTo(20.6, 15.8);
    P.drawPath(Tick);
  } else {
    P.drawLine(QPointF(15.8, 17.5), QPointF(20.2, 17.5));
  }
  return Picture;
}

}  // namespace

QIcon DeviceImage(int Index) {
  if (Index != 0 && Index != 1) return QIcon();
  QIcon Icon;
  for (int Pixels : {24, 48}) Icon.addPixmap(DrawDevice(Index == 1, Pixels));
  return Icon;
}
