// The main window: the listing of the phone's current folder, the actions
// that work on it, the settings kept between runs, and the library components
// the window owns.
//
// Everything here runs on the GUI thread. Library events arrive on that
// thread through Qt's event loop (modal loops included), so a handler may
// close the dialog whose loop it runs in.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QMainWindow>

#include "ozrAPI.h"

class QAction;
class QLabel;
class QMenu;
class QSocketNotifier;
class QStatusBar;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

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
  // Shows the busy dialog modally, unless one is shown already; returns when
  // it has been closed by CloseBusy. The listing is disabled meanwhile.
  void ShowBusy();
  // Closes the busy dialog, if shown, and gives the listing back to the user.
  void CloseBusy();
  // Focuses the listing and selects its first row, if any.
  void FocusList();
  // Starts listing the current folder; shows the start error, else the busy
  // dialog when ShowBusyDialog.
  void ListFolder(bool ShowBusyDialog);

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateListView();
  void CreateStatusBar();

  void FormCreate();
  void FormDestroy();
  void LoadSettings();
  void SaveSettings();
  static QString DocumentsFolder();

  // Hands waiting library messages to their windows' procedures.
  void ProcessLibraryMessages();

  void ListViewDblClick();
  void ListViewKeyDown(int Key);
  void OpenSelected();
  // The first selected row in row order, or null.
  QTreeWidgetItem* SelectedItem() const;

  // The actions' update rules run together, soon after anything they read may
  // have changed: a user action, a library message, the selection, a dialog.
  void ScheduleActionUpdate();
  void UpdateActions();
  bool Ready() const;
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

  // ---- The File Transfer client ----
  // Stand-in answers until ozrFTPClient (TozrFTPClient) becomes a member of
  // this window: there is no connection, so no OBEX session and no operation,
  // and a request fails to start as it does on a client without a session.
  // Replace with the client's State(), FOBEXState, FOperation, Dir() and
  // SetPath() when the client arrives.
  bool ClientDisconnected() const { return true; }    // State() == csDisconnected
  bool ClientConnectedIdle() const { return false; }  // csConnected, osConnected, opNone
  bool ClientOBEXConnected() const { return false; }  // FOBEXState == osConnected
  ozr::TozrError ClientDir() { return ozr::OZR_ERROR_OBEX_SESSION_NOT_ACTIVE; }
  ozr::TozrError ClientSetPath(const QString&) { return ozr::OZR_ERROR_OBEX_SESSION_NOT_ACTIVE; }

  QMenuBar* ActionMainMenuBar = nullptr;
  QToolBar* ActionToolBar = nullptr;
  QTreeWidget* ListView = nullptr;
  QMenu* PopupActionBar = nullptr;
  QStatusBar* StatusBar = nullptr;
  QLabel* StatusPanels[2] = {nullptr, nullptr};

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
  QSocketNotifier* FLibraryMessages = nullptr;
  QTimer* FActionUpdate = nullptr;

  QStringList FPath;         // folders from the phone's root to the current one
  QString FPendingName;      // ".", "..", or the folder a running change is about
  QStringList FBatch;        // phone names or local paths of the running batch
  int FBatchIndex = 0;       // the object of FBatch being processed
  QString FDownloadFolder;   // local folder downloads are written to
  bool FOpenAfterDownload = false;
  bool FDropAccepted = false;

  friend struct TfmMainProbe;  // tests read the private state
};

// The main window while it exists; null otherwise.
extern TfmMain* fmMain;
