#include "ShowError.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

bool ShowError(ozr::TozrError Code) {
  if (Code == ozr::OZR_ERROR_NONE) return false;
  QWidget* Owner = QApplication::activeModalWidget();
  if (!Owner) Owner = QApplication::activeWindow();
  QMessageBox Box(QMessageBox::Critical, QStringLiteral("Error"),
                  QString::fromStdString(ozr::ErrorText(Code)), QMessageBox::Ok, Owner);
  Box.exec();
  return true;
}
