// The busy dialog shown modally while the phone works on a request.
#pragma once

#include <QtCore/QPointer>

#include "PhoneDialog.h"

class QProgressBar;

// "Please wait... Exchanging data with phone..." over a marquee bar.
class TfmProgress : public TPhoneDialog {
  Q_OBJECT

 public:
  explicit TfmProgress(QWidget* Owner);

 private:
  QProgressBar* ProgressBar;
};

// The busy dialog while it is shown; null otherwise.
extern QPointer<TfmProgress> fmProgress;
