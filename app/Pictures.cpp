#include "Pictures.h"

#include <QtCore/QString>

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
