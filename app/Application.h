// The application object and its default exception handler.
//
// An exception that escapes a slot, an event handler or a library event (a
// misuse the library reports by raising, such as "Connection is active.")
// would end the program. It is caught where Qt dispatches events and where
// the window hands library messages to their windows, shown in the standard
// exception box, and the program goes on. Main (GUI) thread only.
#pragma once

#include <QtWidgets/QApplication>

#include <exception>

// Shows the exception's message in the standard exception box (title the
// application's name, an error icon, one OK button).
void ShowException(const std::exception& Exception);
// The same for an exception of no known kind.
void ShowUnknownException();

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& Argc, char** Argv);

  // Qt's event dispatch; an exception that escapes it is shown, and the
  // event counts as handled.
  bool notify(QObject* Receiver, QEvent* Event) override;
};
