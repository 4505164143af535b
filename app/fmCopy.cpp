/*
 * Shows how far the current object has come, how fast, and how long it will still take.
 * StartObject must precede an object's first ShowProgress, because it drops the samples of the
 * previous one. ShowProgress moves the bar at each call, but rewrites the label only when enough
 * time has passed to measure and redraw.
 */
#include "fmCopy.h"

#include <QtCore/QLocale>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <cmath>
#include <limits>

QPointer<TfmCopy> fmCopy;

namespace {

// The speed is measured over this much of the recent past, so that it follows
// the link without jumping with every packet.
constexpr qint64 kSpeedWindowMs = 3000;
// Nor is the label rewritten more often than this.
constexpr qint64 kRedrawMs = 250;

// Keeps the two largest units: 125 gives "2 min 5 s", 3725 gives "1 h 2 min".
QString Duration(int64_t Seconds) {
  if (Seconds < 60) return QStringLiteral("%1 s").arg(Seconds);
  if (Seconds < 3600) return QStringLiteral("%1 min %2 s").arg(Seconds / 60).arg(Seconds % 60);
  return QStringLiteral("%1 h %2 min").arg(Seconds / 3600).arg(Seconds % 3600 / 60);
}

}  // namespace

TfmCopy::TfmCopy(QWidget* Owner)
    : TBatchDialog(Owner, "fmCopy", QStringLiteral("Sending files"), 143,
                   QStringLiteral("Please wait... Sending files..."), QStringLiteral("Sending:")) {
  pbTotal->setTextVisible(false);
  pbFile = new QProgressBar(this);
  pbFile->setObjectName(QStringLiteral("pbFile"));
  pbFile->setTextVisible(false);
  pbFile->setGeometry(kLeft, pbTotal->geometry().bottom() + 7, ContentWidth(), 16);

  laSpeed = new QLabel(this);
  laSpeed->setObjectName(QStringLiteral("laSpeed"));
  laSpeed->setTextFormat(Qt::PlainText);
  const int Top = pbFile->geometry().bottom() + 6;
  laSpeed->setGeometry(kLeft, Top, btCancel->x() - 8 - kLeft, laSpeed->sizeHint().height());
  FClock.start();
}

void TfmCopy::StartObject(const QString& Name) {
  SetObjName(Name);
  pbFile->setRange(0, 1);
  pbFile->setValue(0);
  FSamples.clear();
  // Lets the object's first measurable speed appear without waiting for kRedrawMs.
  FShownAt = -1;
}

void TfmCopy::ShowProgress(uint64_t Position, uint64_t Size) {
  // The bar counts in int: objects beyond its range are shown in KiB.
  const int Shift = Size > uint64_t(std::numeric_limits<int>::max()) ? 10 : 0;
  // An unknown Size gives the range 0 to 0, which Qt draws as a busy bar. 3 GiB becomes 3145728
  // KiB.
  pbFile->setRange(0, int(Size >> Shift));
  pbFile->setValue(int(std::min(Position, Size) >> Shift));

  const qint64 Now = FClock.elapsed();
  // At least two samples stay, so a slow link still has an interval to measure.
  FSamples.emplace_back(Now, Position);
  while (FSamples.size() > 2 && FSamples.front().first < Now - kSpeedWindowMs) FSamples.pop_front();
  if (FShownAt >= 0 && Now - FShownAt < kRedrawMs) return;
  const auto& [Since, From] = FSamples.front();
  if (Now - Since < 200 || Position < From) return;  // too little to measure yet
  FShownAt = Now;
  // 600000 bytes in 3000 ms give 200000 bytes per second.
  const double Speed = double(Position - From) * 1000.0 / double(Now - Since);
  laSpeed->setText(SpeedText(Speed, Size > 0 && Position <= Size ? int64_t(Size - Position) : -1));
}

QString TfmCopy::SpeedText(double BytesPerSecond, int64_t Left) {
  const QString Speed = QLocale().formattedDataSize(qint64(std::llround(BytesPerSecond)), 1,
                                                    QLocale::DataSizeSIFormat) +
                        QStringLiteral("/s");
  if (Left < 0) return Speed;
  // Avoids dividing by zero and absurdly long times on a stalled link.
  if (BytesPerSecond < 1.0) return Speed;
  // Rounded up: 10 MB at 3 MB/s gives 4 s.
  const int64_t Seconds = int64_t(std::ceil(double(Left) / BytesPerSecond));
  return QStringLiteral("%1, %2 left").arg(Speed, Duration(Seconds));
}
