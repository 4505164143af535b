#include "fmMain.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>

#include "Application.h"
#include "ListingColumns.h"
#include "ModalDialogs.h"
#include "Pictures.h"
#include "ShowError.h"
#include "fmCopy.h"
#include "fmDel.h"
#include "fmProgress.h"
#include "fmSplash.h"
#include "ozrApplicationEvents.h"
#include "ozrBlueZ.h"

TfmMain* fmMain = nullptr;

namespace {

const char* const kOrganisation = "Varnel";
const char* const kApplication = "Telvora";
const char* const kFormState = "FormState";
const char* const kFilesColumn = "FilesColumn%1";
// Set once the user has given "Modify Date" a width of their own: the stored
// width then wins over the one fitted to the dates.
const char* const kDateWidthChosen = "FilesColumn1Chosen";

constexpr int kClientWidth = 631;
constexpr int kClientHeight = 394;

struct ColumnDesign {
  const char* Caption;
  int Width;
  Qt::Alignment Alignment;
};

// The position in this table is the column's index in the list and in the stored setting names, so
// reordering the entries would give stored widths to the wrong columns.
constexpr ColumnDesign kColumns[] = {
    {"Name", 200, Qt::AlignLeft | Qt::AlignVCenter},
    {"Modify Date", 100, Qt::AlignRight | Qt::AlignVCenter},
    {"Type", 100, Qt::AlignRight | Qt::AlignVCenter},
    {"Size", 100, Qt::AlignRight | Qt::AlignVCenter},
};
constexpr int kColumnCount = int(std::size(kColumns));

// Wider than any screen: a stored width beyond it is not a width.
constexpr int kMaxColumnWidth = 10000;
constexpr int kDateColumn = 1;
// A late date and time with two-digit fields: as wide as dates come in the
// system's format, so the fitted column does not change from folder to folder.
const ozr::TDateTime kWideDate = 69395.79095;  // 28 Dec 2089 18:58:58

// Draws the list's grid lines: a light line right of and below every cell.
class TGridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The painter is shared with the view, so its pen is restored afterwards. The lines lie on the
  // last pixels inside the cell, where the next cell does not paint over them.
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QStyledItemDelegate::paint(Painter, Option, Index);
    QColor Line = Option.palette.color(QPalette::Mid);
    Line.setAlpha(90);
    Painter->save();
    Painter->setPen(Line);
    const QRect& R = Option.rect;
    Painter->drawLine(R.topRight(), R.bottomRight());
    Painter->drawLine(R.bottomLeft(), R.bottomRight());
    Painter->restore();
  }
};

// The status panels' design widths. A panel is never narrower than its text;
// the room its text does not need goes to a note in the free part first.
constexpr int kPanelWidths[2] = {250, 280};

// The status bar's free part: as wide as its note where there is room, else
// the note is cut short at its end (whole in its tip), so a long note never
// pushes the panels over each other.
class TFreeLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    const QRect Room = contentsRect();
    Painter.drawText(Room, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, Room.width()));
  }
};

// Reads an integer value. A missing value answers false quietly; one that is
// there but is not an integer answers false with a warning naming it.
bool ReadInteger(const QSettings& Settings, const QString& Name, int& Value) {
  // Value is written only on success, so what the caller put there survives a false answer.
  if (!Settings.contains(Name)) return false;
  const QVariant Stored = Settings.value(Name);
  bool Ok = false;
  // Settings may come back as text, which toInt converts: "12" reads as 12, while "wide" clears
  // Ok.
  const int Read = Stored.toInt(&Ok);
  if (!Ok) {
    qWarning("Telvora: setting %s (%s) is not an integer; its default is used", qPrintable(Name),
             qPrintable(Stored.toString()));
    return false;
  }
  Value = Read;
  return true;
}

}  // namespace

// The kind is kept in column 0. A null item answers ikNone, so callers may pass the result of
// SelectedItem unchecked.
int TfmMain::ItemKind(const QTreeWidgetItem* Item) {
  return Item ? Item->data(0, ItemKindRole).toInt() : ikNone;
}

TfmMain::TfmMain(QWidget* Parent) : QMainWindow(Parent) {
  fmMain = this;
  setObjectName(QStringLiteral("fmMain"));
  setWindowTitle(QStringLiteral("Telvora"));

  // The order matters: the menus and tool bar take the actions made here, and FormCreate at the
  // end needs the list, the status panels and the update timer.
  CreateActions();
  CreateMenus();
  CreateListView();
  CreateStatusBar();

  // The menu bar lies outside the client area.
  resize(kClientWidth, kClientHeight + ActionMainMenuBar->sizeHint().height());
  // There may be no screen at all; the window then stays where the system puts it.
  if (QScreen* Screen = QGuiApplication::primaryScreen()) {
    const QRect Area = Screen->availableGeometry();
    move(Area.center() - QPoint(width() / 2, height() / 2));
  }

  // A single shot of 0 ms fires when control is back in the event loop, so a burst of changes
  // costs one UpdateActions.
  FActionUpdate = new QTimer(this);
  FActionUpdate->setSingleShot(true);
  FActionUpdate->setInterval(0);
  connect(FActionUpdate, &QTimer::timeout, this, &TfmMain::UpdateActions);

  FormCreate();
}

TfmMain::~TfmMain() {
  // The window's own teardown moves the focus; nothing of TfmMain may hear of it.
  disconnect(qApp, nullptr, this, nullptr);
  ozr::SetApplicationEvents(nullptr);
  FormDestroy();
  if (fmMain == this) fmMain = nullptr;
}

void TfmMain::CreateActions() {
  auto Make = [this](const char* Name, const char* Caption, const char* Category, int Image,
                     const QKeySequence& Shortcut) {
    auto* Action = new QAction(QString::fromLatin1(Caption), this);
    Action->setObjectName(QString::fromLatin1(Name));
    Action->setProperty("Category", QString::fromLatin1(Category));
    if (Image >= 0) Action->setIcon(ActionImage(Image));
    if (!Shortcut.isEmpty()) Action->setShortcut(Shortcut);
    // Whatever an action does may change what the others allow.
    connect(Action, &QAction::triggered, this, &TfmMain::ScheduleActionUpdate);
    // What the last action achieved is old news once the user does something else.
    connect(Action, &QAction::triggered, this, [this] { ShowNote(QString()); });
    return Action;
  };
  acPhoneConnect = Make("acPhoneConnect", "&Connect...", "&Phone", aiConnect, {});
  acPhoneDisconnect = Make("acPhoneDisconnect", "&Disconnect", "&Phone", aiDisconnect, {});
  acPhoneExit = Make("acPhoneExit", "E&xit", "&Phone", -1, {});
  acFileNewFolder = Make("acFileNewFolder", "&New folder", "&File", aiNewFolder, QKeySequence(Qt::Key_Insert));
  acFileDelete = Make("acFileDelete", "&Delete", "&File", aiDelete, QKeySequence(Qt::Key_Delete));
  acFileDownload = Make("acFileDownload", "D&ownload", "&File", aiDownload, QKeySequence(Qt::CTRL | Qt::Key_S));
  acFileUpload = Make("acFileUpload", "&Upload", "&File", aiUpload, QKeySequence(Qt::CTRL | Qt::Key_L));
  acFileRefresh = Make("acFileRefresh", "&Refresh", "&File", aiRefresh, QKeySequence(Qt::Key_F5));
  acHelpAbout = Make("acHelpAbout", "&About...", "&Help", -1, {});

  connect(acPhoneConnect, &QAction::triggered, this, &TfmMain::acPhoneConnectExecute);
  connect(acPhoneDisconnect, &QAction::triggered, this, &TfmMain::acPhoneDisconnectExecute);
  connect(acPhoneExit, &QAction::triggered, this, &TfmMain::acPhoneExitExecute);
  connect(acFileNewFolder, &QAction::triggered, this, &TfmMain::acFileNewFolderExecute);
  connect(acFileDelete, &QAction::triggered, this, &TfmMain::acFileDeleteExecute);
  connect(acFileDownload, &QAction::triggered, this, &TfmMain::acFileDownloadExecute);
  connect(acFileUpload, &QAction::triggered, this, &TfmMain::acFileUploadExecute);
  connect(acFileRefresh, &QAction::triggered, this, &TfmMain::acFileRefreshExecute);
  connect(acHelpAbout, &QAction::triggered, this, &TfmMain::acHelpAboutExecute);
}

void TfmMain::CreateMenus() {
  // Menus, tool bar and popup share the same QAction objects, so enabling or disabling an action
  // once changes it everywhere.
  ActionMainMenuBar = menuBar();
  ActionMainMenuBar->setObjectName(QStringLiteral("ActionMainMenuBar"));
  QMenu* Phone = ActionMainMenuBar->addMenu(QStringLiteral("&Phone"));
  Phone->addAction(acPhoneConnect);
  Phone->addAction(acPhoneDisconnect);
  Phone->addSeparator();
  Phone->addAction(acPhoneExit);
  QMenu* File = ActionMainMenuBar->addMenu(QStringLiteral("&File"));
  File->addAction(acFileNewFolder);
  File->addAction(acFileDelete);
  File->addSeparator();
  File->addAction(acFileDownload);
  File->addAction(acFileUpload);
  File->addSeparator();
  File->addAction(acFileRefresh);
  QMenu* Help = ActionMainMenuBar->addMenu(QStringLiteral("&Help"));
  Help->addAction(acHelpAbout);

  ActionToolBar = new QToolBar(QStringLiteral("Tool bar"), this);
  ActionToolBar->setObjectName(QStringLiteral("ActionToolBar"));
  ActionToolBar->setIconSize(QSize(24, 24));
  ActionToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  ActionToolBar->setMovable(false);
  ActionToolBar->setFloatable(false);
  // Without this a right-click would bring up the main window's own menu, from which the bar can
  // be hidden.
  ActionToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
  ActionToolBar->addAction(acPhoneConnect);
  ActionToolBar->addAction(acPhoneDisconnect);
  ActionToolBar->addSeparator();
  ActionToolBar->addAction(acFileNewFolder);
  ActionToolBar->addAction(acFileDelete);
  ActionToolBar->addSeparator();
  ActionToolBar->addAction(acFileDownload);
  ActionToolBar->addAction(acFileUpload);
  ActionToolBar->addSeparator();
  ActionToolBar->addAction(acFileRefresh);
  addToolBar(Qt::TopToolBarArea, ActionToolBar);

  PopupActionBar = new QMenu(this);
  PopupActionBar->setObjectName(QStringLiteral("PopupActionBar"));
  PopupActionBar->addAction(acFileNewFolder);
  PopupActionBar->addAction(acFileDelete);
  PopupActionBar->addSeparator();
  PopupActionBar->addAction(acFileDownload);
  PopupActionBar->addAction(acFileUpload);
}

void TfmMain::CreateListView() {
  ListView = new QTreeWidget(this);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setColumnCount(kColumnCount);
  QTreeWidgetItem* Header = ListView->headerItem();
  for (int i = 0; i < kColumnCount; ++i) {
    Header->setText(i, QString::fromLatin1(kColumns[i].Caption));
    Header->setTextAlignment(i, kColumns[i].Alignment);
  }
  QHeaderView* Columns = ListView->header();
  Columns->setSectionsClickable(false);
  Columns->setSectionsMovable(false);
  Columns->setStretchLastSection(false);
  Columns->setSectionResizeMode(QHeaderView::Interactive);
  for (int i = 0; i < kColumnCount; ++i) ListView->setColumnWidth(i, kColumns[i].Width);
  connect(Columns, &QHeaderView::sectionResized, this, [this](int Column) {
    if (Column == kDateColumn && !FSettingWidths) FDateWidthChosen = true;
  });

  ListView->setRootIsDecorated(false);
  ListView->setItemsExpandable(false);
  ListView->setUniformRowHeights(true);
  ListView->setSortingEnabled(false);
  ListView->setAllColumnsShowFocus(true);
  ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->setItemDelegate(new TGridDelegate(ListView));
  // The selection stays as visible when the list loses the focus, and the
  // list keeps its white page while disabled between sessions.
  QPalette Colours = ListView->palette();
  for (auto Role : {QPalette::Highlight, QPalette::HighlightedText})
    Colours.setColor(QPalette::Inactive, Role, Colours.color(QPalette::Active, Role));
  Colours.setColor(QPalette::Disabled, QPalette::Base, Colours.color(QPalette::Active, QPalette::Base));
  ListView->setPalette(Colours);

  ListView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { PopupActionBar->popup(ListView->viewport()->mapToGlobal(At)); });
  connect(ListView, &QTreeWidget::itemSelectionChanged, this, &TfmMain::ScheduleActionUpdate);
  ListView->installEventFilter(this);
  ListView->viewport()->installEventFilter(this);

  ListView->setEnabled(false);
  setCentralWidget(ListView);
}

void TfmMain::CreateStatusBar() {
  StatusBar = statusBar();
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  for (int i = 0; i < 2; ++i) {
    StatusPanels[i] = new QLabel(StatusBar);
    StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    StatusPanels[i]->setTextFormat(Qt::PlainText);
    StatusPanels[i]->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    StatusPanels[i]->setContentsMargins(2, 0, 2, 0);
    // Grown to the design width (FitStatusPanels) before the free part gets room.
    StatusBar->addWidget(StatusPanels[i], 1);
  }
  StatusFree = new TFreeLabel(StatusBar);
  StatusFree->setObjectName(QStringLiteral("StatusFree"));
  StatusFree->setTextFormat(Qt::PlainText);
  StatusFree->setContentsMargins(2, 0, 2, 0);
  StatusBar->addWidget(StatusFree);
  FitStatusPanels();
}

void TfmMain::FitStatusPanels() {
  // Wider than designed when the text needs it: a phone's name and address do not fit in 250.
  for (int i = 0; i < 2; ++i)
    StatusPanels[i]->setMaximumWidth(std::max(kPanelWidths[i], StatusPanels[i]->sizeHint().width()));
}

void TfmMain::FormCreate() {
  // Library windows of this thread get their messages from Qt's loop, so
  // library events also arrive while a modal dialog runs its own loop.
  FLibraryMessages = new QSocketNotifier(ozr::MessageQueueDescriptor(), QSocketNotifier::Read, this);
  connect(FLibraryMessages, &QSocketNotifier::activated, this, &TfmMain::ProcessLibraryMessages);
  // And the library's waits that let the application go on (a stack's
  // pairing while the phone's user types the PIN) turn Qt's loop too.
  ozr::SetApplicationEvents([] { QCoreApplication::processEvents(); });
  ProcessLibraryMessages();
  // The actions follow the focus and the dialogs, whatever opened them.
  connect(qApp, &QApplication::focusChanged, this, &TfmMain::ScheduleActionUpdate);

  SetupClient();
  FRadio.reset();
  FPairForm = nullptr;
  ozrAuthenticator.OnPINRequest = [this](ozr::TozrAuthenticator*, const ozr::TozrBluetoothDevice*, std::string& PIN) {
    ozrAuthenticatorPINRequest(PIN);
  };
  ozrAuthenticator.OnPasskeyRequest = [this](ozr::TozrAuthenticator*, const ozr::TozrBluetoothDevice*,
                                             uint32_t Passkey, bool& Accept) {
    ozrAuthenticatorPasskeyRequest(Passkey, Accept);
  };
  ozrAuthenticator.OnPasskeyDisplay = [this](ozr::TozrAuthenticator*, const ozr::TozrBluetoothDevice*,
                                             uint32_t Passkey, bool& Accept) {
    ozrAuthenticatorPasskeyDisplay(Passkey, Accept);
  };
  ozrAuthenticator.OnPairingCancel = [this](ozr::TozrAuthenticator*, const ozr::TozrBluetoothDevice*) {
    ozrAuthenticatorPairingCancel();
  };
  ozrAPI.AfterLoad = [this](void*) { ozrAPIAfterLoad(); };
  ozrAPI.AfterUnload = [this](void*) { ozrAPIAfterUnload(); };
  ozrAPI.OnChanged = [this](void*) { ozrAPIChanged(); };
  // Not shown: with no API loaded the Connect action simply stays disabled.
  ozrAPI.Load();

  LoadSettings();
  UpdateStatus(QStringLiteral("Disconnected"));
  FPath.clear();
  FBatch.clear();
  FDownloadFolder = DocumentsFolder();
  FDropAccepted = true;
  setAcceptDrops(true);
  UpdateActions();
}

void TfmMain::FormDestroy() {
  // A download being put in place finishes; what it would report goes with the window.
  if (FCommitThread.joinable()) FCommitThread.join();
  if (FDropAccepted) {
    setAcceptDrops(false);
    FDropAccepted = false;
  }
  SaveSettings();
  ozrAPI.Unload();
  ozrAuthenticator.OnPINRequest = nullptr;
  ozrAuthenticator.OnPasskeyRequest = nullptr;
  ozrAuthenticator.OnPasskeyDisplay = nullptr;
  ozrAuthenticator.OnPairingCancel = nullptr;
  // The client outlives this body; nothing of the window may hear from it.
  ozrFTPClient.Disconnect();
  ozrFTPClient.OnConnect = nullptr;
  ozrFTPClient.OnDisconnect = nullptr;
  ozrFTPClient.OnOBEXConnect = nullptr;
  ozrFTPClient.OnOBEXDisconnect = nullptr;
  ozrFTPClient.OnOBEXDirComplete = nullptr;
  ozrFTPClient.OnOBEXSetPathComplete = nullptr;
  ozrFTPClient.OnOBEXGetComplete = nullptr;
  ozrFTPClient.OnOBEXPutComplete = nullptr;
  ozrFTPClient.OnOBEXProgress = nullptr;
  ozrFTPClient.OnOBEXDeleteComplete = nullptr;
  ozrFTPClient.OnOBEXMakeDirComplete = nullptr;
  FPath.clear();
  FBatch.clear();
}

QString TfmMain::DocumentsFolder() {
  QString Folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // When the system names no documents folder, the program's own folder stands in.
  if (Folder.isEmpty()) Folder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
  return Folder;
}

void TfmMain::LoadSettings() {
  // Reading never creates anything: with no stored values the design stays.
  QSettings Settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  int State = 0;
  if (ReadInteger(Settings, QString::fromLatin1(kFormState), State)) {
    switch (State) {
      case 1:
        setWindowState(Qt::WindowMinimized);
        break;
      case 2:
        setWindowState(Qt::WindowMaximized);
        break;
      default:
        if (State != 0) qWarning("Telvora: setting FormState (%d) is not a window state; normal is used", State);
        setWindowState(Qt::WindowNoState);
        break;
    }
  }
  for (int i = 0; i < kColumnCount; ++i) {
    const QString Name = QString::fromLatin1(kFilesColumn).arg(i);
    int Width = 0;
    if (!ReadInteger(Settings, Name, Width)) continue;
    if (Width <= 0 || Width > kMaxColumnWidth) {
      qWarning("Telvora: setting %s (%d) is not a column width; its default is used", qPrintable(Name), Width);
      continue;
    }
    FSettingWidths = true;
    ListView->setColumnWidth(i, Width);
    FSettingWidths = false;
    if (i == kDateColumn) FDateWidthChosen = Settings.value(QString::fromLatin1(kDateWidthChosen)).toBool();
  }
  FitDateColumn();
}

void TfmMain::FitDateColumn() {
  if (FDateWidthChosen) return;
  // The design's width was meant for a smaller font than most desktops use.
  const QString Sample = ModifyDateText(kWideDate, QLocale::system());
  const int Margin = 2 * (ListView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ListView) + 1) + 8;
  int Width = std::max(kColumns[kDateColumn].Width, ListView->header()->sectionSizeHint(kDateColumn));
  Width = std::max(Width, QFontMetrics(ListView->font()).horizontalAdvance(Sample) + Margin);
  Width = std::max(Width, static_cast<const QAbstractItemView*>(ListView)->sizeHintForColumn(kDateColumn));
  FSettingWidths = true;
  ListView->setColumnWidth(kDateColumn, std::min(Width, kMaxColumnWidth));
  FSettingWidths = false;
}

void TfmMain::SaveSettings() {
  QSettings Settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  int State = 0;
  if (windowState() & Qt::WindowMinimized)
    State = 1;
  else if (windowState() & Qt::WindowMaximized)
    State = 2;
  Settings.setValue(QString::fromLatin1(kFormState), State);
  for (int i = 0; i < kColumnCount; ++i)
    Settings.setValue(QString::fromLatin1(kFilesColumn).arg(i), ListView->columnWidth(i));
  if (FDateWidthChosen)
    Settings.setValue(QString::fromLatin1(kDateWidthChosen), 1);
  else
    Settings.remove(QString::fromLatin1(kDateWidthChosen));
  Settings.sync();
  if (Settings.status() != QSettings::NoError)
    qWarning("Telvora: the settings could not be written to %s", qPrintable(Settings.fileName()));
}

void TfmMain::SetupClient() {
  using namespace ozr;
  ozrFTPClient.SetTransport(ctBluetooth);
  ozrFTPClient.BluetoothParams()->SetAuthentication(true);
  ozrFTPClient.BluetoothParams()->SetEncryption(false);
  ozrFTPClient.BluetoothParams()->SetChannel(0);
  ozrFTPClient.SetConnectTimeout(20000);
  ozrFTPClient.SerialParams()->SetPort(1);
  ozrFTPClient.SerialParams()->SetBaudRate(br115200);
  ozrFTPClient.OBEXParams()->SetPacketSize(4096);
  ozrFTPClient.OBEXParams()->SetTimeout(60000);

  // The lambdas drop the sender and pass on what the handlers use. They all hold this, so a
  // callback added here must also be cleared in FormDestroy.
  ozrFTPClient.OnConnect = [this](TozrCustomClientConnection*, TozrError E) { ozrFTPClientConnect(E); };
  ozrFTPClient.OnDisconnect = [this](void*) { ozrFTPClientDisconnect(); };
  ozrFTPClient.OnOBEXConnect = [this](TozrCustomOBEXClient*, TozrError E) { ozrFTPClientOBEXConnect(E); };
  ozrFTPClient.OnOBEXSetPathComplete = [this](TozrCustomOBEXClient*, TozrError E) {
    ozrFTPClientOBEXSetPathComplete(E);
  };
  ozrFTPClient.OnOBEXDirComplete = [this](TozrCustomOBEXClient*, TozrFileSystemObjects* Objects, TozrError E) {
    ozrFTPClientOBEXDirComplete(Objects, E);
  };
  ozrFTPClient.OnOBEXGetComplete = [this](TozrCustomOBEXClient*, TozrError E, TozrStream* Stream) {
    ozrFTPClientOBEXGetComplete(E, Stream);
  };
  ozrFTPClient.OnOBEXPutComplete = [this](TozrCustomOBEXClient*, TozrError E) { ozrFTPClientOBEXPutComplete(E); };
  ozrFTPClient.OnOBEXProgress = [this](TozrCustomOBEXClient*, uint64_t Position, uint64_t Size) {
    ozrFTPClientOBEXProgress(Position, Size);
  };
  ozrFTPClient.OnOBEXDeleteComplete = [this](TozrCustomOBEXClient*, TozrError E) {
    ozrFTPClientOBEXDeleteComplete(E);
  };
  ozrFTPClient.OnOBEXMakeDirComplete = [this](TozrCustomOBEXClient*, TozrError E) {
    ozrFTPClientOBEXMakeDirComplete(E);
  };
}

void TfmMain::ProcessLibraryMessages() {
  // A message whose handler raised is done with; the loop takes the next one.
  for (;;) {
    // This runs as a slot, and Qt does not support exceptions passing through its event loop, so
    // none may leave this function.
    try {
      ozr::ProcessMessages();
      break;
    } catch (const std::exception& E) {
      ShowException(E);
    } catch (...) {
      ShowUnknownException();
    }
  }
  // Whatever the messages did may change what the actions allow.
  ScheduleActionUpdate();
}

void TfmMain::UpdateStatus(const QString& Text) {
  if (!Text.isEmpty()) StatusPanels[0]->setText(Text);
  QString Path;
  if (ozrFTPClient.OBEXState() == ozr::osConnected && !FLink.ObjectPush) {
    Path = QStringLiteral("\\");
    for (const QString& Folder : FPath) Path += Folder + QLatin1Char('\\');
  }
  StatusPanels[1]->setText(Path);
  FitStatusPanels();
}

void TfmMain::ShowNote(const QString& Text) {
  FNote = Text;
  UpdateFreePanel();
}

void TfmMain::UpdateFreePanel() {
  const QString Text = FNote.isEmpty() ? FConnectWhy : FNote;
  StatusFree->setText(Text);
  StatusFree->setToolTip(Text);
}

void TfmMain::ShowBusy() {
  if (fmProgress) return;
  ListView->setEnabled(false);
  auto* Dialog = new TfmProgress(this);
  fmProgress = Dialog;
  // The phone may go silent under any request; the user can always leave.
  connect(Dialog, &TPhoneDialog::DisconnectChosen, this, &TfmMain::acPhoneDisconnectExecute);
  ScheduleActionUpdate();
  // Returns once CloseBusy, run by a library event inside this loop, closed it.
  RunModal(*Dialog);
}

void TfmMain::CloseBusy() {
  if (!fmProgress) return;
  // Permission comes first, since the dialog refuses to close without it. Closing frees the
  // dialog, so the pointer is dropped straight after.
  fmProgress->SetCanClose(true);
  fmProgress->close();
  fmProgress = nullptr;
  // Comes before FocusList, because a disabled list cannot take the focus.
  ListView->setEnabled(true);
  FocusList();
  ScheduleActionUpdate();
}

// Making the first row current gives the arrow keys and Enter a place to start; an empty list only
// gets the focus.
void TfmMain::FocusList() {
  ListView->setFocus(Qt::OtherFocusReason);
  if (ListView->topLevelItemCount() > 0) ListView->setCurrentItem(ListView->topLevelItem(0));
}

// True means the listing was started, not that it has arrived. If this call opens the busy dialog,
// it returns only after that dialog has closed; on failure the error has already been shown.
bool TfmMain::ListFolder(bool ShowBusyDialog) {
  if (ShowError(ozrFTPClient.Dir())) return false;
  if (ShowBusyDialog) ShowBusy();
  return true;
}

bool TfmMain::Busy() const { return fmProgress || fmCopy || fmDel; }

bool TfmMain::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ListView && Event->type() == QEvent::FontChange) {
    FitDateColumn();
  } else if (Watched == ListView && Event->type() == QEvent::KeyPress) {
    const auto* Key = static_cast<QKeyEvent*>(Event);
    if (ListViewKeyDown(Key->key(), Key->modifiers())) return true;
  } else if (Watched == ListView->viewport() && Event->type() == QEvent::MouseButtonDblClick &&
             static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
    // After the list has handled the click, so the selection is the one the
    // user sees; a double-click on empty space has cleared it.
    QMetaObject::invokeMethod(this, &TfmMain::ListViewDblClick, Qt::QueuedConnection);
  }
  return QMainWindow::eventFilter(Watched, Event);
}

void TfmMain::ListViewDblClick() { OpenSelected(); }

bool TfmMain::ListViewKeyDown(int Key, Qt::KeyboardModifiers Modifiers) {
  // Modifiers are not looked at, as the keypad's Enter carries one of its own.
  if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
    OpenSelected();
    return true;
  }
  // As the up row does; nothing at the root, where there is no up row.
  if (Key == Qt::Key_Backspace && Modifiers == Qt::NoModifier) {
    // An empty FPath is the root. The key is used up even when nothing happens, at the root or
    // during an operation.
    if (!FPath.isEmpty() && Ready()) ChangeFolder(QStringLiteral(".."));
    return true;
  }
  if (Key == Qt::Key_A && Modifiers == Qt::ControlModifier) {
    // Taking the key keeps the tree's own select-all, which would mark all rows, from running.
    SelectAllFiles();
    return true;
  }
  return false;
}

bool TfmMain::event(QEvent* Event) {
  // A modal dialog opened or closed over the window.
  if (Event->type() == QEvent::WindowBlocked || Event->type() == QEvent::WindowUnblocked) ScheduleActionUpdate();
  return QMainWindow::event(Event);
}

// Answers the topmost selected row, not the current or last clicked one: with rows 3 and 5
// selected it is row 3. Null when nothing is selected.
QTreeWidgetItem* TfmMain::SelectedItem() const {
  for (int i = 0; i < ListView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* Item = ListView->topLevelItem(i);
    if (Item->isSelected()) return Item;
  }
  return nullptr;
}

void TfmMain::ScheduleActionUpdate() {
  // An update already waiting will see this change too, because it reads the state only when it
  // runs.
  if (!FActionUpdate->isActive()) FActionUpdate->start();
}

void TfmMain::UpdateActions() {
  acPhoneConnectUpdate();
  acPhoneDisconnectUpdate();
  acPhoneExitUpdate();
  acFileNewFolderUpdate();
  acFileDeleteUpdate();
  acFileDownloadUpdate();
  acFileUploadUpdate();
  acFileRefreshUpdate();
  acHelpAboutUpdate();
}

// All three must hold: the link is up, the OBEX session on it is open, and no operation is
// running. Being connected alone is not enough to start the next request.
bool TfmMain::Ready() const {
  return ozrFTPClient.State() == ozr::csConnected && ozrFTPClient.OBEXState() == ozr::osConnected &&
         ozrFTPClient.Operation() == ozr::opNone;
}

void TfmMain::acPhoneConnectUpdate() {
  const bool Bluetooth = (ozrAPI.APIKinds() >> ozr::akBluetooth) & 1;
  acPhoneConnect->setEnabled(ozrFTPClient.State() == ozr::csDisconnected && Bluetooth);
  // Where the user looks when the action does nothing: its tooltip and the status bar.
  const QString Why = Bluetooth || ozrFTPClient.State() != ozr::csDisconnected ? QString() : NoBluetoothReason();
  if (Why == FConnectWhy) return;
  FConnectWhy = Why;
  acPhoneConnect->setToolTip(Why);  // empty: the caption, as for every action
  UpdateFreePanel();
}

QString TfmMain::NoBluetoothReason() {
  // The operating system's own stack names what it lacks; the others are there or not.
  switch (ozr::BlueZState()) {
    case ozr::bzNoDaemon:
      return QStringLiteral("No Bluetooth found: bluetoothd is not running.");
    case ozr::bzAccessDenied:
      return QStringLiteral(
          "No Bluetooth found: bluetoothd refuses this user (members of the bluetooth group and users of a local "
          "desktop session are let in).");
    case ozr::bzNoAdapter:
      return QStringLiteral("No Bluetooth found: bluetoothd has no Bluetooth adapter.");
    case ozr::bzAdapterOff:
      return QStringLiteral("No Bluetooth found: the Bluetooth adapter is powered off (bluetoothctl power on).");
    default:
      return QStringLiteral("No Bluetooth found.");
  }
}

void TfmMain::acPhoneDisconnectUpdate() {
  // Anything but fully disconnected counts, so an attempt still under way can be broken off too.
  acPhoneDisconnect->setEnabled(ozrFTPClient.State() != ozr::csDisconnected);
}

void TfmMain::acPhoneExitUpdate() { acPhoneExit->setEnabled(true); }

bool TfmMain::Browsing() const { return Ready() && !FLink.ObjectPush; }

void TfmMain::acFileNewFolderUpdate() { acFileNewFolder->setEnabled(Browsing()); }

void TfmMain::acFileDeleteUpdate() {
  const int Kind = ItemKind(SelectedItem());
  acFileDelete->setEnabled(Browsing() && Kind != ikNone && Kind != ikRoot && Kind != ikUp);
}

void TfmMain::acFileDownloadUpdate() {
  bool AnyFile = false;
  for (int i = 0; i < ListView->topLevelItemCount() && !AnyFile; ++i) {
    const QTreeWidgetItem* Item = ListView->topLevelItem(i);
    AnyFile = Item->isSelected() && ItemKind(Item) == ikFile;
  }
  acFileDownload->setEnabled(Browsing() && AnyFile);
}

void TfmMain::acFileUploadUpdate() { acFileUpload->setEnabled(Ready()); }

void TfmMain::acFileRefreshUpdate() { acFileRefresh->setEnabled(Browsing()); }

void TfmMain::acHelpAboutUpdate() { acHelpAbout->setEnabled(true); }

// Goes through close(), so the window gets the same close event as from its title bar.
void TfmMain::acPhoneExitExecute() { close(); }

// The result is not needed, since ListFolder has already shown any error.
void TfmMain::acFileRefreshExecute() { ListFolder(true); }

void TfmMain::acHelpAboutExecute() { ShowAbout(); }

// Loading decides which kinds of API are present, and acPhoneConnectUpdate reads those, hence the
// update after the radio is renewed.
void TfmMain::ozrAPIAfterLoad() {
  UpdateRadio();
  ScheduleActionUpdate();
}

void TfmMain::ozrAPIAfterUnload() {
  // The radio goes together with the API it came from; the update then lets Connect follow the
  // kinds that remain.
  ReleaseRadio();
  ScheduleActionUpdate();
}

void TfmMain::ozrAPIChanged() {
  // Looks the radio up afresh, since a change may have brought one or taken it away.
  UpdateRadio();
  ScheduleActionUpdate();
}
