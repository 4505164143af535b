#include "ModalDialogs.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>

namespace {

// Made at the first call, so the hook can be set at any point of the program's start.
TModalHook& ModalHook() {
  static TModalHook Hook;
  return Hook;
}

TOpenFileHook& OpenFileHook() {
  static TOpenFileHook Hook;
  return Hook;
}

}  // namespace

void SetModalHook(TModalHook Hook) { ModalHook() = std::move(Hook); }

int RunModal(QDialog& Dialog) {
  if (ModalHook()) {
    QPointer<QDialog> Shown(&Dialog);
    // Queued to the dialog, so it runs inside the dialog's own loop.
    QTimer::singleShot(0, &Dialog, [Shown] {
      if (Shown && ModalHook()) ModalHook()(Shown.data());
    });
  }
  // Taken now: a dialog that frees itself on closing is gone when exec returns.
  QPointer<QWidget> Owner(Dialog.parentWidget() ? Dialog.parentWidget()->window() : nullptr);
  const int Result = Dialog.exec();
  // Without a window manager, or with one that hands the keyboard to nobody, keys would
  // go nowhere once the dialog has gone: its owner takes them back, and with them the
  // focus it had (the list, for the main window).
  if (Owner && Owner->isVisible()) {
    QWidget* Modal = QApplication::activeModalWidget();
    if (!Modal || Modal == Owner) Owner->activateWindow();
  }
  return Result;
}

// Null when no window of the application is active; the box then has no parent.
QWidget* ActiveOwner() {
  QWidget* Owner = QApplication::activeModalWidget();
  return Owner ? Owner : QApplication::activeWindow();
}

void ShowMessage(const QString& Text, bool Critical) {
  QMessageBox Box(Critical ? QMessageBox::Critical : QMessageBox::Warning, QApplication::applicationName(), Text,
                  QMessageBox::Ok, ActiveOwner());
  RunModal(Box);
}

bool SelectFolder(QWidget* Owner, const QString& Title, QString& Folder) {
  QFileDialog Dialog(Owner, Title, Folder);
  Dialog.setObjectName(QStringLiteral("SelectFolder"));
  Dialog.setFileMode(QFileDialog::Directory);
  Dialog.setOption(QFileDialog::ShowDirsOnly, true);
  Dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Folder is written only after a confirmed, non-empty choice.
  if (RunModal(Dialog) != QDialog::Accepted) return false;
  const QStringList Chosen = Dialog.selectedFiles();
  if (Chosen.isEmpty() || Chosen.first().isEmpty()) return false;
  Folder = Chosen.first();
  return true;
}

bool OpenWithDesktop(const QString& Path) {
  if (OpenFileHook()) return OpenFileHook()(Path);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(Path));
}

void SetOpenFileHook(TOpenFileHook Hook) { OpenFileHook() = std::move(Hook); }
