// The modal dialogs that wait for the user's answer, and opening a file with
// the desktop's program: the two places where the window hands control to
// the user or to the desktop.
//
// Every such dialog of the window (error and message boxes, the confirmation,
// the input box, the file and folder dialogs, the busy, transfer and delete
// dialogs) runs through RunModal. A test installs a hook that is called with
// each dialog once its modal loop runs and answers it as a user would; without
// a hook the dialog waits for the user. The dialogs are the real ones either
// way. Main (GUI) thread only.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QDialog;
class QWidget;

using TModalHook = std::function<void(QDialog* Dialog)>;
// Replaces the hook (an empty one removes it).
void SetModalHook(TModalHook Hook);

// Shows Dialog modally and returns its result once it is closed; the window
// that owns it is then the active one again. The hook, if any, runs from
// inside the dialog's loop, after the dialog is shown.
int RunModal(QDialog& Dialog);

// The active modal dialog, else the active window: the owner of a box that
// interrupts whatever the user is looking at.
QWidget* ActiveOwner();

// A message box (Critical: the standard exception box) titled with the
// application's name, with one OK button.
void ShowMessage(const QString& Text, bool Critical);

// The folder dialog: Title as its caption, Folder preselected. True with
// Folder replaced when the user confirms a folder; false, Folder unchanged,
// when the user cancels.
bool SelectFolder(QWidget* Owner, const QString& Title, QString& Folder);

// Opens the local file Path with the program the desktop associates with it.
// False when the desktop could not open it.
bool OpenWithDesktop(const QString& Path);
// Tests capture what would be opened; an empty hook restores the desktop.
using TOpenFileHook = std::function<bool(const QString& Path)>;
void SetOpenFileHook(TOpenFileHook Hook);
