/*
 * Turns a library error code into a modal box, or into false when there is none.
 */
#include "ShowError.h"

#include <QtWidgets/QMessageBox>

#include "ModalDialogs.h"

bool ShowError(ozr::TozrError Code) {
  if (Code == ozr::OZR_ERROR_NONE) return false;
  QMessageBox Box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(ozr::ErrorText(Code)),
                  QMessageBox::Ok, ActiveOwner());
  RunModal(Box);
  return true;
}
