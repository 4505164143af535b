// The application's pictures: the action images (freedesktop theme icons
// where the desktop has them, else our own), the About banner and the
// picture of the phone dialogs. Main (GUI) thread only.
#pragma once

#include <QtGui/QIcon>
#include <QtGui/QPixmap>

// Indexes of the action images, as in the window's image lists.
enum TActionImage {
  aiConnect = 0,
  aiDelete = 1,
  aiDisconnect = 2,
  aiDownload = 3,
  aiNewFolder = 4,
  aiUpload = 5,
  aiRefresh = 6,
};
constexpr int ActionImageCount = 7;

// Our own image of Index at 16 and 24 pixels, with greyed forms for the
// disabled state; a null icon for an index outside 0..6.
QIcon BuiltInActionImage(int Index);
// The desktop theme's icon for the action when it has one, else ours.
QIcon ActionImage(int Index);

// The connect dialog's device images, 24 x 24 (drawn sharp at any scale):
// index 0 a phone not paired with this computer, 1 a paired phone.
QIcon DeviceImage(int Index);

// 770 x 189.
QPixmap BannerPicture();
// 128 x 128.
QPixmap DialogPicture();
