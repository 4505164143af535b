/*
 * Turns exceptions that reach Qt's event dispatch into a line in the log and a modal box.
 */
#include "Application.h"

#include <QtCore/QDebug>

#include "ModalDialogs.h"

void ShowException(const std::exception& Exception) {
  ShowMessage(QString::fromUtf8(Exception.what()), true);
}

void ShowUnknownException() { ShowMessage(QStringLiteral("An unexpected error occurred."), true); }

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (const std::exception& E) {
    // Logged before the box opens: the box runs its own event loop, which enters notify again
    // while this handler is still active.
    qWarning("Telvora: unhandled exception: %s", E.what());
    ShowException(E);
  } catch (...) {
    qWarning("Telvora: unhandled exception of unknown type");
    ShowUnknownException();
  }
  return true;
}
