// The main window: the listing of the phone's current folder, the actions
// that work on it, the settings kept between runs, and the library components
// the window owns.
//
// Everything here runs on the GUI thread. Library events arrive on that
// thread through Qt's event loop (modal loops included), so a handler may
// close the dialog whose loop it runs in.
//
// This file holds the window's shared state and its start-up; each flow has
// its own file: fmMainConnect.cpp (connecting and the session), fmMainBrowse
// (folders), fmMainTransfer (downloads and uploads), fmMainDelete (deleting
// and new folders).
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QMainWindow>

#include <functional>
#include <memory>
#include <thread>

#include "ozrAPI.h"
#include "ozrAuthenticator.h"
#include "ozrBluetoothDiscovery.h"
#include "ozrOBEX.h"
#include "ozrOBEXDownload.h"
#include "fmPair.h"

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QSocketNotifier;
class QStatusBar;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

// How the window reaches a phone: the connect dialog fills the Bluetooth
// parameters; a serial port or a test's pseudo-terminal needs only its port.
struct TPhoneLink {
  // Sets the client's Transport and that transport's parameters (the client
  // is idle when it is called).
  std::function<void(ozr::TozrFTPClient& Client)> Setup;
  // The phone's name, asked once the session is open; empty reads "UNKNOWN".
  std::function<QString()> ReadName;
  // The phone's address text, shown in brackets after its name.
  QString Address;
  // The phone takes files by Object Push but shares no folders: the session
  // goes to its inbox, and the window offers only sending files.
  bool ObjectPush = false;
};

class TfmMain : public QMainWindow {
  Q_OBJECT

 public:
  // Kinds of listing rows, stored in ItemKindRole of column 0.
  enum TItemKind { ikNone = 0, ikRoot = 1, ikUp = 2, ikFolder = 3, ikFile = 4 };
  static constexpr int ItemKindRole = Qt::UserRole + 1;
  static int ItemKind(const QTreeWidgetItem* Item);

  // Loads the API manager and the settings; the window is shown by the caller.
  explicit TfmMain(QWidget* Parent = nullptr);
  // Withdraws the drop registration, saves the settings, unloads the API manager.
  ~TfmMain() override;

  // Panel 0 shows Text unless it is empty; panel 1 shows the phone's current
  // folder while an OBEX session is open, otherwise nothing.
  void UpdateStatus(const QString& Text);
  // The status bar's free part says Text (what the last action achieved)
  // until the next action, which clears it; without a note it says why
  // Connect is unavailable, while it is for want of Bluetooth.
  void ShowNote(const QString& Text);
  // Shows the busy dialog modally, unless one is shown already; returns when
  // it has been closed by CloseBusy. The listing is disabled meanwhile.
  void ShowBusy();
  // Closes the busy dialog, if shown, and gives the listing back to the user.
  void CloseBusy();
  // Focuses the listing and selects its first row, if any.
  void FocusList();
  // Starts listing the current folder; shows the start error, else the busy
  // dialog when ShowBusyDialog. False when the listing did not start.
  bool ListFolder(bool ShowBusyDialog);

  // Connects to the phone that Link describes, opens the OBEX session and
  // lists the root folder, all under the busy dialog: returns once that has
  // ended, connected or not. Errors are shown. Does nothing unless the client
  // is disconnected.
  void ConnectPhone(const TPhoneLink& Link);

  // The File Transfer client the window works with.
  ozr::TozrFTPClient& Client() { return ozrFTPClient; }
  // The radio the window works with (its stack), or null when there is no
  // Bluetooth stack; it changes when the stacks change.
  const ozr::TozrBluetoothRadio* Radio() const { return FRadio.get(); }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  bool event(QEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateListView();
  void CreateStatusBar();
  // Each status panel as wide as designed or as its text, whichever is wider.
  void FitStatusPanels();

  void FormCreate();
  void FormDestroy();
  void LoadSettings();
  void SaveSettings();
  // "Modify Date" as wide as its texts at the list's font, never narrower
  // than designed; nothing once the user has chosen its width.
  void FitDateColumn();
  static QString DocumentsFolder();

  // Hands waiting library messages to their windows' procedures. An
  // exception that escapes one is shown and the rest are still handled.
  void ProcessLibraryMessages();
  void SetupClient();

  void ListViewDblClick();
  // Enter opens, Backspace goes up, Ctrl+A selects the files. True when Key
  // was one of them.
  bool ListViewKeyDown(int Key, Qt::KeyboardModifiers Modifiers);
  // The first selected row in row order, or null.
  QTreeWidgetItem* SelectedItem() const;

  // The actions' update rules run together, soon after anything they read may
  // have changed: a user action, a library message, the selection, a dialog.
  void ScheduleActionUpdate();
  void UpdateActions();
  bool Ready() const;
  // Why no Bluetooth stack is usable, as precisely as the library can tell.
  static QString NoBluetoothReason();
  void UpdateFreePanel();
  // Ready, and the phone shares its folders (not an Object Push session).
  bool Browsing() const;
  void acPhoneConnectUpdate();
  void acPhoneDisconnectUpdate();
  void acPhoneExitUpdate();
  void acFileNewFolderUpdate();
  void acFileDeleteUpdate();
  void acFileDownloadUpdate();
  void acFileUploadUpdate();
  void acFileRefreshUpdate();
  void acHelpAboutUpdate();

  void acPhoneExitExecute();
  void acFileRefreshExecute();
  void acHelpAboutExecute();

  void ozrAPIAfterLoad();
  void ozrAPIAfterUnload();
  void ozrAPIChanged();

  // ---- Connecting (fmMainConnect.cpp) ----
  // Chooses the radio after the API manager loaded and after every change it
  // reports, and keeps the authenticator open on that radio's stack.
  void UpdateRadio();
  void ReleaseRadio();
  // The connect dialog, the phone's file service, then ConnectPhone.
  void acPhoneConnectExecute();
  // The connected phone's name, asked of its stack (failed attempts shown).
  QString ReadPhoneName();
  void ozrAuthenticatorPINRequest(std::string& PIN);
  void ozrAuthenticatorPasskeyRequest(uint32_t Passkey, bool& Accept);
  void ozrAuthenticatorPasskeyDisplay(uint32_t Passkey, bool& Accept);
  void ozrAuthenticatorPairingCancel();
  // Closes the PIN window, if shown.
  // Shows Text in the PIN window (replacing one shown), on screen before this returns.
  void ShowPairForm(const QString& Text);
  void ClosePairForm();
  void acPhoneDisconnectExecute();
  void ozrFTPClientConnect(ozr::TozrError Error);
  void ozrFTPClientOBEXConnect(ozr::TozrError Error);
  void ozrFTPClientDisconnect();
  // The lines in the listing that say the phone only takes files.
  void ShowObjectPushLine();

  // ---- Browsing (fmMainBrowse.cpp) ----
  void OpenSelected();
  // Starts the folder change to Target ("." root, ".." up, or a folder name).
  void ChangeFolder(const QString& Target);
  void ozrFTPClientOBEXSetPathComplete(ozr::TozrError Error);
  void ozrFTPClientOBEXDirComplete(ozr::TozrFileSystemObjects* Objects, ozr::TozrError Error);
  void SelectAllFiles();

  // ---- Transfers (fmMainTransfer.cpp) ----
  void acFileDownloadExecute();
  void acFileUploadExecute();
  void StartDownload(bool OpenAfter);
  void DownloadNext();
  void ShowDownloadProgress();
  void FinishDownload();
  // Puts the running download's complete object in place, or reports why not.
  // True when that goes on off the GUI thread: DownloadSaved follows then.
  bool SaveDownload(ozr::TozrError Error);
  // The object is in place or given up: the batch goes on or ends.
  void DownloadSaved();
  void StartUpload(const QStringList& Paths);
  void UploadNext();
  void ShowUploadProgress();
  void FinishUpload();
  void ShowCopyProgress(const QString& Name);
  void ozrFTPClientOBEXGetComplete(ozr::TozrError Error, ozr::TozrStream* Stream);
  void ozrFTPClientOBEXPutComplete(ozr::TozrError Error);
  void ozrFTPClientOBEXProgress(uint64_t Position, uint64_t Size);

  // ---- Deleting and new folders (fmMainDelete.cpp) ----
  void acFileDeleteExecute();
  void acFileNewFolderExecute();
  void DeleteNext();
  void ShowDeleteProgress();
  void FinishDelete();
  void ozrFTPClientOBEXDeleteComplete(ozr::TozrError Error);
  void ozrFTPClientOBEXMakeDirComplete(ozr::TozrError Error);

  // A batch, busy or transfer dialog is shown: the window waits for the phone.
  bool Busy() const;

  QMenuBar* ActionMainMenuBar = nullptr;
  QToolBar* ActionToolBar = nullptr;
  QTreeWidget* ListView = nullptr;
  QMenu* PopupActionBar = nullptr;
  QStatusBar* StatusBar = nullptr;
  QLabel* StatusPanels[2] = {nullptr, nullptr};
  QLabel* StatusFree = nullptr;  // the rest of the status bar: notes for the user

  QAction* acPhoneConnect = nullptr;
  QAction* acPhoneDisconnect = nullptr;
  QAction* acPhoneExit = nullptr;
  QAction* acFileNewFolder = nullptr;
  QAction* acFileDelete = nullptr;
  QAction* acFileDownload = nullptr;
  QAction* acFileUpload = nullptr;
  QAction* acFileRefresh = nullptr;
  QAction* acHelpAbout = nullptr;

  ozr::TozrAPI ozrAPI;
  // After the API manager: it closes before the manager unloads.
  ozr::TozrFTPClient ozrFTPClient;
  ozr::TozrBluetoothDiscovery ozrBluetoothDiscover;  // lists the radios only
  ozr::TozrAuthenticator ozrAuthenticator;
  std::unique_ptr<ozr::TozrBluetoothRadio> FRadio;
  QPointer<TfmPair> FPairForm;  // the PIN window while shown
  int FPINRequests = 0;         // PINs the stacks asked for so far
  TPhoneLink FLink;          // the phone being or last connected
  QString FOpenPath;         // the file to open when the download batch ends
  // Where the running Get writes, straight to disk: a file of any size never sits in
  // memory, and it replaces an existing one only once complete.
  std::unique_ptr<ozr::TozrOBEXDownload> FDownload;
  // Puts a finished download in place: flushing a large file to the disk takes
  // longer than the window may stand still.
  std::thread FCommitThread;
  QSocketNotifier* FLibraryMessages = nullptr;
  QTimer* FActionUpdate = nullptr;

  QStringList FPath;         // folders from the phone's root to the current one
  QString FPendingName;      // ".", "..", or the folder a running change is about
  QStringList FBatch;        // phone names or local paths of the running batch
  int FBatchIndex = 0;       // the object of FBatch being processed
  QString FDownloadFolder;   // local folder downloads are written to
  bool FOpenAfterDownload = false;
  int FSavedCount = 0;       // files of the running download batch now in place
  QString FSavedRenamed;     // the free name the last of them took, when it needed one
  int FSentCount = 0;        // objects of the running push batch that the phone took
  QString FNote;             // what the last action achieved, for the status bar
  QString FConnectWhy;       // why Connect is unavailable, when it is for want of Bluetooth
  bool FDropAccepted = false;
  bool FDateWidthChosen = false;  // the user gave "Modify Date" its width
  bool FSettingWidths = false;    // the window, not the user, sets a width

  friend struct TfmMainProbe;  // tests read the private state
};

// The main window while it exists; null otherwise.
extern TfmMain* fmMain;
