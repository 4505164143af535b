// Draws every picture of the application and writes them as PNG files into
// the folder given on the command line (app/pictures/ in the source tree).
//
// The pictures are committed; run this again after changing a drawing:
//   cmake --build BUILD --target telvora_pictures
//   QT_QPA_PLATFORM=offscreen BUILD/app/telvora_pictures app/pictures
//
// Action images are drawn on a 24-unit grid and rendered at 16 and 24 pixels,
// each also greyed for disabled actions.
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>
#include <QtCore/QDir>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter&)>;

// The width is in the painter's units and scales with the drawing: 1.0 comes out 0.67 pixels wide
// in a 16-pixel image.
QPen Outline(QColor Color, double Width = 1.2) {
  return QPen(Color, Width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Top and Bottom are in the same coordinates as the shape to be filled. Callers pass the shape's
// own edges so that the full range of colour falls on it; beyond them the end colours continue.
QLinearGradient Vertical(double Top, double Bottom, QColor Light, QColor Dark) {
  QLinearGradient G(0, Top, 0, Bottom);
  G.setColorAt(0, Light);
  G.setColorAt(1, Dark);
  return G;
}

// A small phone seen from the front: body, screen and a key.
void Phone(QPainter& P, QRectF Body) {
  P.setPen(Outline(QColor(0x2b, 0x2f, 0x36), 1.0));
  P.setBrush(Vertical(Body.top(), Body.bottom(), QColor(0x7a, 0x84, 0x92), QColor(0x3c, 0x43, 0x4d)));
  P.drawRoundedRect(Body, Body.width() * 0.22, Body.width() * 0.22);
  // All measures are shares of Body, so the phone can be drawn at any size. For a body of 10 by 18
  // at (3.5, 3) the screen starts at (5.1, 5.16) and measures 6.8 by 10.44.
  QRectF Screen = Body.adjusted(Body.width() * 0.16, Body.height() * 0.12, -Body.width() * 0.16,
                                -Body.height() * 0.30);
  P.setPen(Qt::NoPen);
  P.setBrush(Vertical(Screen.top(), Screen.bottom(), QColor(0xbf, 0xe6, 0xff), QColor(0x4a, 0x9b, 0xd8)));
  P.drawRect(Screen);
  P.setBrush(QColor(0xd8, 0xdc, 0xe2));
  double Key = Body.width() * 0.22;
  // The screen leaves the lowest 30% of the body free, and the key is centred in that band, 15% up
  // from the bottom.
  P.drawEllipse(QPointF(Body.center().x(), Body.bottom() - Body.height() * 0.15), Key / 2, Key / 2);
}

// A thick arrow pointing down (Down) or up, centred on X between Top and Bottom.
void Arrow(QPainter& P, double X, double Top, double Bottom, bool Down, QColor Light, QColor Dark) {
  // Shaft and Head are half widths, measured from X to either side: the shaft is 6.4 units wide
  // and the head 15.
  double Shaft = 3.2, Head = 7.5, HeadLength = 6.0;
  QPainterPath Path;
  // The flat end is at Top and the tip at Bottom; the other branch mirrors this. Between 2.5 and
  // 18.5 the head begins at 18.5 - 6 = 12.5.
  if (Down) {
    Path.moveTo(X - Shaft, Top);
    Path.lineTo(X + Shaft, Top);
    Path.lineTo(X + Shaft, Bottom - HeadLength);
    Path.lineTo(X + Head, Bottom - HeadLength);
    Path.lineTo(X, Bottom);
    Path.lineTo(X - Head, Bottom - HeadLength);
    Path.lineTo(X - Shaft, Bottom - HeadLength);
  } else {
    Path.moveTo(X - Shaft, Bottom);
    Path.lineTo(X + Shaft, Bottom);
    Path.lineTo(X + Shaft, Top + HeadLength);
    Path.lineTo(X + Head, Top + HeadLength);
    Path.lineTo(X, Top);
    Path.lineTo(X - Head, Top + HeadLength);
    Path.lineTo(X - Shaft, Top + HeadLength);
  }
  Path.closeSubpath();
  P.setPen(Outline(Dark, 1.0));
  P.setBrush(Vertical(Top, Bottom, Light, Dark));
  P.drawPath(Path);
}

// The tray that arrows point into or out of.
void Tray(QPainter& P) {
  QPainterPath Path;
  Path.moveTo(3, 15);
  Path.lineTo(3, 21);
  Path.lineTo(21, 21);
  Path.lineTo(21, 15);
  P.setPen(Outline(QColor(0x4a, 0x52, 0x5c), 2.2));
  P.setBrush(Qt::NoBrush);
  // The path is left open, so the tray has two sides and a floor but no line across the top.
  P.drawPath(Path);
}

void DrawConnect(QPainter& P) {
  Phone(P, QRectF(3.5, 3, 10, 18));
  // Radio waves leaving the phone.
  P.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    // The radii are 3.5, 6.7 and 9.9 around (13, 10). The widest wave reaches x = 22.9, and with
    // half its pen 23.8, just inside the 24-unit grid.
    double R = 3.5 + i * 3.2;
    P.setPen(Outline(QColor(0x1e, 0x8e, 0x3e), 1.8));
    // drawArc counts in sixteenths of a degree, from three o'clock and counterclockwise. Starting
    // at -50 and spanning 100 centres the wave on the horizontal.
    P.drawArc(QRectF(13 - R, 10 - R, 2 * R, 2 * R), -50 * 16, 100 * 16);
  }
}

void DrawDisconnect(QPainter& P) {
  Phone(P, QRectF(3.5, 3, 10, 18));
  P.setPen(Outline(QColor(0xb0, 0x1e, 0x1e), 2.6));
  // The round caps reach back to 15 - 1.3 = 13.7, which keeps the cross clear of the phone's edge
  // at 13.5.
  P.drawLine(QPointF(15, 12), QPointF(21.5, 18.5));
  P.drawLine(QPointF(21.5, 12), QPointF(15, 18.5));
}

void DrawDelete(QPainter& P) {
  QPainterPath Cross;
  // Walks clockwise around the cross's twelve corners, which lie symmetrically about (12, 12). The
  // gradient below uses the same limits, 4 and 20.
  Cross.moveTo(4, 7);
  Cross.lineTo(7, 4);
  Cross.lineTo(12, 9);
  Cross.lineTo(17, 4);
  Cross.lineTo(20, 7);
  Cross.lineTo(15, 12);
  Cross.lineTo(20, 17);
  Cross.lineTo(17, 20);
  Cross.lineTo(12, 15);
  Cross.lineTo(7, 20);
  Cross.lineTo(4, 17);
  Cross.lineTo(9, 12);
  Cross.closeSubpath();
  P.setPen(Outline(QColor(0x8e, 0x10, 0x10), 1.0));
  P.setBrush(Vertical(4, 20, QColor(0xf2, 0x6d, 0x5b), QColor(0xc0, 0x1b, 0x1b)));
  P.drawPath(Cross);
}

void DrawDownload(QPainter& P) {
  Tray(P);
  // Drawn after the tray so that the arrow lies over it; the tip stops at 18.5, short of the floor
  // at 21.
  Arrow(P, 12, 2.5, 18.5, true, QColor(0x6c, 0xd1, 0x7c), QColor(0x1e, 0x7e, 0x34));
}

void DrawUpload(QPainter& P) {
  Tray(P);
  Arrow(P, 12, 2.5, 18.5, false, QColor(0x79, 0xb8, 0xf2), QColor(0x1f, 0x5f, 0xae));
}

void DrawNewFolder(QPainter& P) {
  QPainterPath Back;
  Back.moveTo(2, 6);
  Back.lineTo(2, 20);
  Back.lineTo(20, 20);
  Back.lineTo(20, 8);
  Back.lineTo(10, 8);
  Back.lineTo(8, 5.5);
  Back.lineTo(2.5, 5.5);
  Back.closeSubpath();
  P.setPen(Outline(QColor(0x9a, 0x6b, 0x0a), 1.0));
  P.setBrush(QColor(0xe0, 0xa8, 0x2e));
  P.drawPath(Back);
  P.setBrush(Vertical(10, 20, QColor(0xff, 0xdb, 0x7a), QColor(0xf0, 0xb0, 0x30)));
  // The front covers the back from y = 10 down, leaving only the strip with the tab visible above
  // it.
  P.drawRect(QRectF(2, 10, 18, 10));
  // The plus that makes it a new one.
  P.setPen(Outline(QColor(0x1e, 0x6e, 0x2e), 1.0));
  P.setBrush(QColor(0x3c, 0xb0, 0x4e));
  QPainterPath Plus;
  Plus.addRect(QRectF(17, 1.5, 3, 10));
  Plus.addRect(QRectF(13.5, 5, 10, 3));
  // Merging the two bars removes the edges inside the plus. Unmerged, their overlap would also
  // stay unfilled under the path's odd-even rule.
  P.drawPath(Plus.simplified());
}

void DrawRefresh(QPainter& P) {
  QColor Dark(0x1f, 0x5f, 0xae);
  P.setBrush(Qt::NoBrush);
  P.setPen(Outline(QColor(0x3a, 0x86, 0xd4), 3.0));
  QRectF Ring(5, 5, 14, 14);
  // The two arcs cover 100 to 250 and 280 to 430 degrees, leaving gaps of 30 degrees at 70 and
  // 250. Angles grow counterclockwise, so for a clockwise turn each arc ends at its starting
  // angle, which is why the heads sit at 100 and 280.
  P.drawArc(Ring, 100 * 16, 150 * 16);
  P.drawArc(Ring, 280 * 16, 150 * 16);
  // Arrow heads at the end of each arc, pointing along the turn.
  auto Head = [&](double AngleDegrees) {
    double A = AngleDegrees * M_PI / 180.0;
    // Sine is subtracted because y grows downwards. At 100 degrees the point is about (10.8, 5.1),
    // just left of the top.
    QPointF Tip(12 + 7 * std::cos(A), 12 - 7 * std::sin(A));
    QPointF Along(std::sin(A), std::cos(A));  // clockwise tangent in screen space
    QPointF Out(std::cos(A), -std::sin(A));
    QPolygonF Triangle;
    // The base spans 8 units across the ring and the apex lies 4 units further on, which about
    // fills the gap of 3.7 units to the next arc.
    Triangle << Tip + Along * 4.0 << Tip + Out * 4.0 << Tip - Out * 4.0;
    P.setPen(Outline(Dark, 0.8));
    P.setBrush(QColor(0x3a, 0x86, 0xd4));
    P.drawPolygon(Triangle);
  };
  Head(100);
  Head(280);
}

QImage Render(const Drawing& Draw, int Size) {
  QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it has to be cleared before anything is drawn.
  Image.fill(Qt::transparent);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing);
  // Lets every drawing use the 24-unit grid whatever the size: the factor is 0.67 for 16 pixels
  // and 1 for 24.
  P.scale(Size / 24.0, Size / 24.0);
  Draw(P);
  return Image;
}

// Greyed as disabled images are: grey levels, lighter, half transparent.
QImage Greyed(const QImage& Source) {
  // Colour and alpha are changed separately below, which needs a format whose colours are not
  // premultiplied by alpha.
  QImage Image = Source.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < Image.height(); ++y) {
    auto* Line = reinterpret_cast<QRgb*>(Image.scanLine(y));
    for (int x = 0; x < Image.width(); ++x) {
      QRgb C = Line[x];
      int Grey = qGray(C);
      // Squeezes 0..255 into 110..220: black becomes 110, 128 becomes 165 and white 220. Contrast
      // drops, but the shapes stay readable.
      Grey = 110 + Grey * 110 / 255;
      // Alpha falls to three fifths, 255 to 153, and a transparent pixel stays transparent.
      Line[x] = qRgba(Grey, Grey, Grey, qAlpha(C) * 3 / 5);
    }
  }
  return Image;
}

QImage Banner() {
  const int W = 770, H = 189;
  // This format has no alpha, and the sky fills the whole image, so no clearing is needed first.
  QImage Image(W, H, QImage::Format_RGB32);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing);
  P.setRenderHint(QPainter::TextAntialiasing);

  QLinearGradient Sky(0, 0, W, H);
  Sky.setColorAt(0, QColor(0x0a, 0x2a, 0x52));
  Sky.setColorAt(0.6, QColor(0x12, 0x4e, 0x7c));
  Sky.setColorAt(1, QColor(0x1b, 0x7f, 0x8f));
  P.fillRect(Image.rect(), Sky);

  // Soft light behind the phone.
  QRadialGradient Glow(QPointF(560, 80), 260);
  Glow.setColorAt(0, QColor(255, 255, 255, 60));
  // Past the radius of 260 the glow stays fully transparent, so filling the whole image changes
  // only the area around the phone.
  Glow.setColorAt(1, QColor(255, 255, 255, 0));
  P.fillRect(Image.rect(), Glow);

  // Faint concentric waves across the right half.
  P.setBrush(Qt::NoBrush);
  for (int i = 1; i <= 9; ++i) {
    // The rings fade outwards, from alpha 24 for the first to 8 for the ninth. More than twelve
    // rings would need another formula, as alpha reaches 0 at i = 13.
    P.setPen(QPen(QColor(255, 255, 255, 26 - i * 2), 2));
    double R = 40.0 * i;
    P.drawEllipse(QPointF(555, 90), R, R);
  }

  // The phone, with a folder listing on its screen.
  QRectF Body(520, 22, 72, 140);
  P.setPen(QPen(QColor(255, 255, 255, 220), 2.5));
  P.setBrush(QColor(0x0b, 0x1e, 0x33, 200));
  P.drawRoundedRect(Body, 14, 14);
  QRectF Screen(529, 40, 54, 86);
  P.setPen(Qt::NoPen);
  P.setBrush(Vertical(Screen.top(), Screen.bottom(), QColor(0xd9, 0xf1, 0xff), QColor(0x7c, 0xc1, 0xea)));
  P.drawRect(Screen);
  for (int Row = 0; Row < 5; ++Row) {
    // The rows start at 47, 62, 77, 92 and 107; the last symbol ends at 114, inside the screen's
    // lower edge of 126.
    double Y = 47 + Row * 15;
    P.setBrush(Row < 2 ? QColor(0xf0, 0xb0, 0x30) : QColor(0xff, 0xff, 0xff));
    P.drawRect(QRectF(534, Y, 9, 7));
    P.setBrush(QColor(0x1d, 0x4e, 0x7a, 150));
    // The bars are 30, 24, 18, 30 and 24 wide, so that they look like names of different lengths.
    P.drawRect(QRectF(547, Y + 2, 30 - (Row % 3) * 6, 3));
  }
  P.setBrush(QColor(255, 255, 255, 200));
  P.drawEllipse(QPointF(556, 145), 7, 7);

  // Waves leaving the phone towards the computer side.
  P.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    double R = 22 + i * 16;
    P.setPen(QPen(QColor(255, 255, 255, 200 - i * 50), 4, Qt::SolidLine, Qt::RoundCap));
    P.drawArc(QRectF(600 - R, 80 - R, 2 * R, 2 * R), -40 * 16, 80 * 16);
    // The mirror image of the arc above: starting at 140 and spanning 80 centres it on 180
    // degrees, to the left.
    P.drawArc(QRectF(512 - R, 80 - R, 2 * R, 2 * R), 140 * 16, 80 * 16);
  }

  // The name.
  QFont Name("DejaVu Sans");
  // Set in pixels so that the text keeps its size in the image whatever the screen's resolution.
  Name.setPixelSize(64);
  Name.setBold(true);
  P.setFont(Name);
  // The shadow goes first, 4 pixels right and down, so that the white name covers most of it.
  P.setPen(QColor(0, 0, 0, 70));
  P.drawText(QPointF(44, 104), "Telvora");
  P.setPen(Qt::white);
  P.drawText(QPointF(40, 100), "Telvora");

  QFont Line("DejaVu Sans");
  Line.setPixelSize(17);
  P.setFont(Line);
  P.setPen(QColor(255, 255, 255, 215));
  P.drawText(QPointF(43, 132), "File browser for mobile phones");
  P.setPen(QPen(QColor(255, 255, 255, 120), 1));
  P.drawLine(QPointF(43, 146), QPointF(330, 146));
  return Image;
}

// The picture of the busy and transfer dialogs: a phone and a folder with
// arrows running between them.
QImage DialogPicture() {
  QImage Image(128, 128, QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing);

  // Each part is drawn in coordinates of its own; save and restore keep its shift and scale from
  // reaching the next.
  P.save();
  P.translate(6, 14);
  // The body lands at 8 to 56 across and 16 to 104 down in the 128-pixel image.
  P.scale(4.0, 4.0);
  Phone(P, QRectF(0.5, 0.5, 12, 22));
  P.restore();

  P.save();
  P.translate(70, 62);
  // The right edge falls at 70 + 22 * 2.4 = 122.8 and the bottom at 62 + 18 * 2.4 = 105.2, both
  // within the image.
  P.scale(2.4, 2.4);
  QPainterPath Back;
  Back.moveTo(0, 2);
  Back.lineTo(0, 18);
  Back.lineTo(22, 18);
  Back.lineTo(22, 4);
  Back.lineTo(10, 4);
  Back.lineTo(8, 1);
  Back.lineTo(1, 1);
  Back.closeSubpath();
  P.setPen(Outline(QColor(0x9a, 0x6b, 0x0a), 0.6));
  P.setBrush(QColor(0xe0, 0xa8, 0x2e));
  P.drawPath(Back);
  P.setBrush(Vertical(7, 18, QColor(0xff, 0xdb, 0x7a), QColor(0xf0, 0xb0, 0x30)));
  P.drawRect(QRectF(0, 7, 22, 11));
  P.restore();

  P.save();
  P.translate(66, 8);
  P.scale(2.0, 2.0);
  P.rotate(0);
  // Two arrows: to the computer and to the phone.
  QPen Line = Outline(QColor(0x1e, 0x7e, 0x34), 2.2);
  P.setPen(Line);
  // The line stops at 24, inside the head that runs from 22 to 28, so that its round cap does not
  // blunt the tip.
  P.drawLine(QPointF(2, 6), QPointF(24, 6));
  P.setBrush(QColor(0x1e, 0x7e, 0x34));
  P.drawPolygon(QPolygonF() << QPointF(28, 6) << QPointF(22, 2.5) << QPointF(22, 9.5));
  Line.setColor(QColor(0x1f, 0x5f, 0xae));
  // The painter keeps its own copy of the pen, so the new colour counts only once the pen is set
  // again.
  P.setPen(Line);
  P.drawLine(QPointF(4, 16), QPointF(26, 16));
  P.setBrush(QColor(0x1f, 0x5f, 0xae));
  P.drawPolygon(QPolygonF() << QPointF(0, 16) << QPointF(6, 12.5) << QPointF(6, 19.5));
  P.restore();
  return Image;
}

bool Save(const QImage& Image, const QDir& Folder, const QString& Name) {
  QString Path = Folder.filePath(Name);
  if (!Image.save(Path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Created before the arguments are counted, since Qt removes the options it knows from argc and
  // argv. Drawing the banner's text needs it too.
  QGuiApplication App(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  QDir Folder(QString::fromLocal8Bit(argv[1]));
  // The folder is not created here. Status 2 stands for a wrong call, 1 for a picture that could
  // not be written.
  if (!Folder.exists()) {
    std::fprintf(stderr, "no folder %s\n", argv[1]);
    return 2;
  }

  // Indexed as the window's image lists.
  const struct {
    const char* Name;
    Drawing Draw;
  } Actions[] = {
      {"connect", DrawConnect},     {"delete", DrawDelete},       {"disconnect", DrawDisconnect},
      {"download", DrawDownload},   {"newfolder", DrawNewFolder}, {"upload", DrawUpload},
      {"refresh", DrawRefresh},
  };
  bool Ok = true;
  for (const auto& Action : Actions) {
    for (int Size : {16, 24}) {
      QImage Image = Render(Action.Draw, Size);
      // Gives names such as connect-16.png and connect-16-disabled.png, four files for each
      // action.
      QString Base = QString("%1-%2").arg(Action.Name).arg(Size);
      // Unlike &&, this form still calls Save after an earlier failure, so one bad file does not
      // keep the others from being written.
      Ok &= Save(Image, Folder, Base + ".png");
      Ok &= Save(Greyed(Image), Folder, Base + "-disabled.png");
    }
  }
  Ok &= Save(Banner(), Folder, "banner.png");
  Ok &= Save(DialogPicture(), Folder, "dialog.png");
  return Ok ? 0 : 1;
}
