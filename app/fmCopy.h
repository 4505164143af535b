// The transfer dialog, shown modally while a batch of downloads or uploads
// runs (its caption reads "Sending files" both ways).
#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>

#include <cstdint>
#include <deque>

#include "PhoneDialog.h"

// "Sending:" and the object's name, the progress over the objects and over
// the bytes of the current one, the speed and the time left, Cancel.
class TfmCopy : public TBatchDialog {
  Q_OBJECT

 public:
  explicit TfmCopy(QWidget* Owner);

  // A new object begins: its bytes start from nothing.
  void StartObject(const QString& Name);
  // Position of Size bytes of the current object (Size 0: not known).
  void ShowProgress(uint64_t Position, uint64_t Size);

  // "1.2 MB/s, 35 s left" for a speed in bytes per second and the bytes left
  // (Left < 0: not known, the speed alone).
  static QString SpeedText(double BytesPerSecond, int64_t Left);

 private:
  QProgressBar* pbFile;
  QLabel* laSpeed;
  // Recent (milliseconds, position) samples of the current object.
  std::deque<std::pair<qint64, uint64_t>> FSamples;
  QElapsedTimer FClock;
  qint64 FShownAt = -1;
};

// The transfer dialog while it is shown; null otherwise.
extern QPointer<TfmCopy> fmCopy;
