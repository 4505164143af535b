// The delete dialog, shown modally while a batch of deletes runs.
#pragma once

#include <QtCore/QPointer>

#include "PhoneDialog.h"

// "Deleting:" and the object's name, the progress over the objects, Cancel.
class TfmDel : public TBatchDialog {
  Q_OBJECT

 public:
  explicit TfmDel(QWidget* Owner);
};

// The delete dialog while it is shown; null otherwise.
extern QPointer<TfmDel> fmDel;
