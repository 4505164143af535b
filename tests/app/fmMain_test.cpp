// The main window, its settings, its dialogs and the error box, driven
// through the real widgets on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTreeWidget>

#include <functional>
#include <memory>
#include <vector>

#include "ShowError.h"
#include "fmMain.h"
#include "fmProgress.h"
#include "fmSplash.h"
#include "ozrWindows.h"

struct TfmMainProbe {
  static QString PendingName(const TfmMain& Window) { return Window.FPendingName; }
  static QString DownloadFolder(const TfmMain& Window) { return Window.FDownloadFolder; }
  static bool DropAccepted(const TfmMain& Window) { return Window.FDropAccepted; }
  static bool APILoaded(const TfmMain& Window) { return Window.ozrAPI.Loaded(); }
  static void DirComplete(TfmMain& Window, ozr::TozrFileSystemObjects* Objects) {
    Window.ozrFTPClientOBEXDirComplete(Objects, 0);
  }
};

namespace {

// QSettings cannot be copied; returning it works because the object is built directly in the
// caller. Each call opens the same store, so a value written through one object is seen through
// the next.
QSettings Stored() { return QSettings(QStringLiteral("Varnel"), QStringLiteral("Telvora")); }

// The search goes through the window's whole widget tree and gives null when no tree widget has
// that object name. Callers use the result unchecked.
QTreeWidget* List(TfmMain& Window) { return Window.findChild<QTreeWidget*>(QStringLiteral("ListView")); }

QString Panel(TfmMain& Window, int Index) {
  return Window.findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(Index))->text();
}

// A missing action is reported by its name here, but the expectation does not stop the test and
// the null is still returned.
QAction* Action(TfmMain& Window, const char* Name) {
  QAction* Found = Window.findChild<QAction*>(QString::fromLatin1(Name));
  EXPECT_NE(Found, nullptr) << Name;
  return Found;
}

// Reads the live widths in column order, so one comparison covers all four and a failure prints
// the whole row.
std::vector<int> ColumnWidths(TfmMain& Window) {
  std::vector<int> Widths;
  for (int i = 0; i < 4; ++i) Widths.push_back(List(Window)->columnWidth(i));
  return Widths;
}

// Records and dismisses the message box that the code under test shows
// modally; the box is closed from inside its own loop, as a user would. It
// keeps looking until Disarm, so a box that is not shown is noticed too.
struct MessageBoxCatcher {
  // Counts the boxes dismissed since construction. The fields after it describe the latest one
  // only, so a test that cares about a single box checks Shown as well.
  int Shown = 0;
  QString Title, Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  int Buttons = 0;
  QTimer Poll;

  MessageBoxCatcher() {
    // The timer keeps firing while the code under test is blocked in the box's own event loop,
    // which is what lets the catcher reach the box at all.
    Poll.setInterval(5);
    QObject::connect(&Poll, &QTimer::timeout, [this] {
      for (QWidget* Top : QApplication::topLevelWidgets()) {
        auto* Box = qobject_cast<QMessageBox*>(Top);
        // A dismissed box may still exist as a hidden top-level widget. Without the visibility
        // check the next tick could count it again.
        if (!Box || !Box->isVisible()) continue;
        ++Shown;
        Title = Box->windowTitle();
        Text = Box->text();
        Icon = Box->icon();
        Buttons = int(Box->buttons().size());
        // Clicking ends the box, so everything is recorded before it. The box must have an OK
        // button, since button() gives null for one that is absent.
        Box->button(QMessageBox::Ok)->click();
      }
    });
  }
  void Arm() { Poll.start(); }
  void Disarm() { Poll.stop(); }
};

class TfmMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings Settings = Stored();
    Settings.clear();
    Settings.sync();
  }
  // The window is destroyed before the settings are cleared, so nothing it may write on its way
  // out reaches the next test.
  void TearDown() override {
    Window.reset();
    QSettings Settings = Stored();
    Settings.clear();
  }

  // The new window is built before the assignment destroys the previous one. A test that opens
  // twice therefore calls Close in between, or two windows would exist at once and the second
  // could not load its API manager.
  TfmMain& Open() {
    Window = std::make_unique<TfmMain>();
    Window->show();
    QCoreApplication::processEvents();
    return *Window;
  }
  // close() delivers the close event, which plain destruction does not. Tests that read stored
  // values go through here rather than resetting the pointer.
  void Close() {
    Window->close();
    Window.reset();
  }

  std::unique_ptr<TfmMain> Window;
};

TEST_F(TfmMainTest, WithNoStackOnlyExitAndAboutAreEnabled) {
  // Not even a system bus, whatever this machine has.
  const QByteArray Bus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/telvora-no-bus");
  TfmMain& Main = Open();
  if (Bus.isNull())
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  else
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", Bus);
  EXPECT_EQ(fmMain, &Main);
  const std::pair<const char*, bool> Expected[] = {
      {"acPhoneConnect", false}, {"acPhoneDisconnect", false}, {"acPhoneExit", true},
      {"acFileNewFolder", false}, {"acFileDelete", false},     {"acFileDownload", false},
      {"acFileUpload", false},    {"acFileRefresh", false},    {"acHelpAbout", true},
  };
  for (const auto& [Name, Enabled] : Expected) EXPECT_EQ(Action(Main, Name)->isEnabled(), Enabled) << Name;
  EXPECT_EQ(Panel(Main, 0), QStringLiteral("Disconnected"));
  EXPECT_EQ(Panel(Main, 1), QString());
  // Why Connect is unavailable, where the user looks.
  EXPECT_EQ(Action(Main, "acPhoneConnect")->toolTip(), QStringLiteral("No Bluetooth found."));
  EXPECT_EQ(Main.findChild<QLabel*>(QStringLiteral("StatusFree"))->text(), QStringLiteral("No Bluetooth found."));
  EXPECT_FALSE(List(Main)->isEnabled());
  EXPECT_EQ(List(Main)->topLevelItemCount(), 0);
  EXPECT_TRUE(TfmMainProbe::DropAccepted(Main));
  EXPECT_TRUE(Main.acceptDrops());
  EXPECT_FALSE(TfmMainProbe::DownloadFolder(Main).isEmpty());
}

TEST_F(TfmMainTest, ActionsCarryTheirCaptionsShortcutsAndPlaces) {
  TfmMain& Main = Open();
  // One expected action. An empty Shortcut means the action must have none, and Image says only
  // whether an icon is present, not which one.
  struct Row {
    const char* Name;
    const char* Caption;
    const char* Category;
    QKeySequence Shortcut;
    bool Image;
  };
  const Row Rows[] = {
      {"acPhoneConnect", "&Connect...", "&Phone", {}, true},
      {"acPhoneDisconnect", "&Disconnect", "&Phone", {}, true},
      {"acPhoneExit", "E&xit", "&Phone", {}, false},
      {"acFileNewFolder", "&New folder", "&File", QKeySequence(Qt::Key_Insert), true},
      {"acFileDelete", "&Delete", "&File", QKeySequence(Qt::Key_Delete), true},
      {"acFileDownload", "D&ownload", "&File", QKeySequence(Qt::CTRL | Qt::Key_S), true},
      {"acFileUpload", "&Upload", "&File", QKeySequence(Qt::CTRL | Qt::Key_L), true},
      {"acFileRefresh", "&Refresh", "&File", QKeySequence(Qt::Key_F5), true},
      {"acHelpAbout", "&About...", "&Help", {}, false},
  };
  for (const Row& R : Rows) {
    QAction* A = Action(Main, R.Name);
    EXPECT_EQ(A->text(), QString::fromLatin1(R.Caption)) << R.Name;
    EXPECT_EQ(A->property("Category").toString(), QString::fromLatin1(R.Category)) << R.Name;
    EXPECT_EQ(A->shortcut(), R.Shortcut) << R.Name;
    EXPECT_EQ(!A->icon().isNull(), R.Image) << R.Name;
  }

  // Menus, tool bar and context menu in their order; null marks a separator.
  auto Names = [](const QList<QAction*>& Actions) {
    QStringList Out;
    for (QAction* A : Actions) Out << (A->isSeparator() ? QStringLiteral("-") : A->objectName());
    return Out;
  };
  QStringList Menus;
  // Each menu becomes one string of its caption, a colon and its entries, for example
  // "&Help:acHelpAbout", so a single list comparison checks captions, membership, order and
  // separators together.
  for (QAction* Menu : Main.menuBar()->actions()) Menus << Menu->text() + QLatin1Char(':') +
                                                               Names(Menu->menu()->actions()).join(QLatin1Char(','));
  EXPECT_EQ(Menus, QStringList({
                       "&Phone:acPhoneConnect,acPhoneDisconnect,-,acPhoneExit",
                       "&File:acFileNewFolder,acFileDelete,-,acFileDownload,acFileUpload,-,acFileRefresh",
                       "&Help:acHelpAbout",
                   }));
  auto* Tools = Main.findChild<QToolBar*>(QStringLiteral("ActionToolBar"));
  EXPECT_EQ(Names(Tools->actions()).join(QLatin1Char(',')),
            "acPhoneConnect,acPhoneDisconnect,-,acFileNewFolder,acFileDelete,-,acFileDownload,acFileUpload,-,"
            "acFileRefresh");
  EXPECT_EQ(Tools->iconSize(), QSize(24, 24));
  EXPECT_EQ(Tools->toolButtonStyle(), Qt::ToolButtonIconOnly);
  // The context menu has no refresh and no phone actions, and so no trailing separator, unlike the
  // File menu.
  auto* Popup = Main.findChild<QMenu*>(QStringLiteral("PopupActionBar"));
  EXPECT_EQ(Names(Popup->actions()).join(QLatin1Char(',')),
            "acFileNewFolder,acFileDelete,-,acFileDownload,acFileUpload");
}

TEST_F(TfmMainTest, ListHasItsFourColumns) {
  TfmMain& Main = Open();
  QTreeWidget* L = List(Main);
  ASSERT_EQ(L->columnCount(), 4);
  const char* Captions[] = {"Name", "Modify Date", "Type", "Size"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(L->headerItem()->text(i), QString::fromLatin1(Captions[i]));
    // The stored alignment may also carry a vertical flag. Masking it out leaves a value that can
    // be compared with plain left or right.
    const Qt::Alignment Side = Qt::Alignment(L->headerItem()->textAlignment(i)) & Qt::AlignHorizontal_Mask;
    EXPECT_EQ(Side, i == 0 ? Qt::AlignLeft : Qt::AlignRight) << i;
  }
  EXPECT_EQ(L->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(L->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(L->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(L->header()->sectionsClickable());
}

TEST_F(TfmMainTest, FirstStartUsesTheDesignAndClosingStoresAllFiveValues) {
  ASSERT_TRUE(Stored().allKeys().isEmpty());
  TfmMain& Main = Open();
  EXPECT_EQ(Main.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowNoState);
  // "Modify Date" fits its dates at the font in use (below), never narrower than designed.
  const int Dates = List(Main)->columnWidth(1);
  EXPECT_GE(Dates, 100);
  EXPECT_EQ(ColumnWidths(Main), std::vector<int>({200, Dates, 100, 100}));
  // Loading only reads.
  EXPECT_TRUE(Stored().allKeys().isEmpty());
  Close();

  QSettings Settings = Stored();
  EXPECT_EQ(Settings.allKeys().size(), 5);
  EXPECT_EQ(Settings.value("FormState").toInt(), 0);
  const int Widths[] = {200, Dates, 100, 100};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Settings.value(QStringLiteral("FilesColumn%1").arg(i)).toInt(), Widths[i]);
}

TEST_F(TfmMainTest, MaximisedWithAWiderNameColumnComesBackThatWay) {
  TfmMain& First = Open();
  EXPECT_TRUE(TfmMainProbe::APILoaded(First));
  First.showMaximized();
  List(First)->setColumnWidth(0, 300);
  const int Dates = List(First)->columnWidth(1);  // fitted to the dates, not chosen
  QCoreApplication::processEvents();
  Close();
  EXPECT_EQ(Stored().value("FormState").toInt(), 2);

  // Only one API manager may be loaded at a time: the first window unloaded its own.
  TfmMain& Second = Open();
  EXPECT_TRUE(TfmMainProbe::APILoaded(Second));
  EXPECT_TRUE(Second.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(ColumnWidths(Second), std::vector<int>({300, Dates, 100, 100}));
}

// State 1 stands for minimised, and a window closed that way comes back that way rather than as a
// normal one.
TEST_F(TfmMainTest, WindowClosedMinimisedStartsMinimised) {
  TfmMain& First = Open();
  First.showMinimized();
  QCoreApplication::processEvents();
  Close();
  EXPECT_EQ(Stored().value("FormState").toInt(), 1);
  TfmMain& Second = Open();
  EXPECT_TRUE(Second.windowState() & Qt::WindowMinimized);
}

// Unusable values keep their own default; every other value is still read and
// start-up completes.
TEST_F(TfmMainTest, UnusableValuesKeepTheirDefaultAndStartUpCompletes) {
  struct Case {
    const char* Name;
    QVariant FormState;
    QVariant Column1;
    bool Maximised;
    int Width1;  // 0: fitted to the dates, as without a stored width
  };
  const int Fitted = ColumnWidths(Open())[1];
  Close();
  const Case Cases[] = {
      {"state not a number", QStringLiteral("big"), 150, false, 150},
      {"column not a number", 2, QStringLiteral("wide"), true, 0},
      {"column a fraction", 2, QStringLiteral("12.5"), true, 0},
      {"column empty", 2, QString(), true, 0},
      {"column negative", 2, -40, true, 0},
      {"column zero", 2, 0, true, 0},
      {"column absurd", 2, 1000000, true, 0},
      {"state beyond maximised", 7, 150, false, 150},
      {"state negative", -1, 150, false, 150},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    {
      QSettings Settings = Stored();
      Settings.clear();
      Settings.setValue("FormState", C.FormState);
      Settings.setValue("FilesColumn0", 250);
      Settings.setValue("FilesColumn1", C.Column1);
      Settings.setValue("FilesColumn1Chosen", 1);  // a width of the user's
      Settings.setValue("FilesColumn3", 90);  // FilesColumn2 missing
    }
    TfmMain& Main = Open();
    EXPECT_EQ(bool(Main.windowState() & Qt::WindowMaximized), C.Maximised);
    EXPECT_FALSE(Main.windowState() & Qt::WindowMinimized);
    const int Width1 = C.Width1 ? C.Width1 : Fitted;
    EXPECT_EQ(ColumnWidths(Main), std::vector<int>({250, Width1, 100, 90}));
    EXPECT_EQ(Panel(Main, 0), QStringLiteral("Disconnected"));
    EXPECT_TRUE(Main.acceptDrops());
    EXPECT_FALSE(TfmMainProbe::DownloadFolder(Main).isEmpty());
    Close();
    // Closing replaces what could not be read with what the window had.
    EXPECT_EQ(Stored().value("FilesColumn1").toInt(), Width1);
  }
}

// "Modify Date" shows its dates whole at the font in use (a larger one as at
// 200 %) until the user gives it a width, which then wins, also at later starts.
TEST_F(TfmMainTest, ModifyDateFitsItsDatesUntilTheUserChoosesAWidth) {
  ozr::TozrFileSystemObjects Objects;
  ozr::TozrFileSystemObject Entry;
  Entry.SetName("IMG_0001.jpg");
  Entry.SetModified(46371.58567);  // 15 Dec 2026 14:03:22
  Objects.Add(std::move(Entry));
  auto DatesWhole = [&](TfmMain& Main) {
    TfmMainProbe::DirComplete(Main, &Objects);
    QTreeWidget* L = List(Main);
    return L->topLevelItemCount() == 1 && L->columnWidth(1) >= static_cast<QAbstractItemView*>(L)->sizeHintForColumn(1);
  };
  auto Larger = [](QFont Font) {
    if (Font.pointSizeF() > 0)
      Font.setPointSizeF(Font.pointSizeF() * 2);
    else
      Font.setPixelSize(Font.pixelSize() * 2);
    return Font;
  };
  TfmMain& Main = Open();
  EXPECT_TRUE(DatesWhole(Main));
  const int AtFirst = List(Main)->columnWidth(1);
  List(Main)->setFont(Larger(List(Main)->font()));
  EXPECT_TRUE(DatesWhole(Main));
  EXPECT_GT(List(Main)->columnWidth(1), AtFirst);

  // The user's width stays whatever the font, and comes back at the next start.
  List(Main)->header()->resizeSection(1, 123);
  List(Main)->setFont(Larger(List(Main)->font()));
  EXPECT_EQ(List(Main)->columnWidth(1), 123);
  Close();
  EXPECT_TRUE(Stored().value("FilesColumn1Chosen").toBool());
  EXPECT_EQ(ColumnWidths(Open())[1], 123);
  Close();

  // A stored width the user never chose (earlier versions kept the design's) is fitted anew.
  Stored().setValue("FilesColumn1", 40);
  Stored().remove("FilesColumn1Chosen");
  EXPECT_TRUE(DatesWhole(Open()));
  EXPECT_GE(List(*Window)->columnWidth(1), 100);
}

// A long note in the status bar's free part (a download's folder, why Connect
// is unavailable) leaves the panels whole and apart at the window's design
// size; it takes the room their texts leave, and is cut short only beyond it.
TEST_F(TfmMainTest, ALongNoteLeavesTheStatusPanelsWhole) {
  TfmMain& Main = Open();
  auto* Bar = Main.findChild<QStatusBar*>(QStringLiteral("StatusBar"));
  ASSERT_NE(Bar, nullptr);
  QLabel* Labels[] = {Main.findChild<QLabel*>(QStringLiteral("StatusPanel0")),
                      Main.findChild<QLabel*>(QStringLiteral("StatusPanel1")),
                      Main.findChild<QLabel*>(QStringLiteral("StatusFree"))};
  for (QLabel* L : Labels) ASSERT_NE(L, nullptr);
  auto Whole = [](const QLabel* L) { return L->contentsRect().width() >= L->fontMetrics().horizontalAdvance(L->text()); };
  struct Case {
    const char* Status;
    const char* Note;
    bool NoteWhole;  // at the design size
  };
  // Without a stack and without a note of its own the free part says why Connect is unavailable.
  const Case Cases[] = {
      {"Disconnected", "No Bluetooth found.", true},
      {"Disconnected", "No Bluetooth found: the Bluetooth adapter is powered off (bluetoothctl power on).", false},
      {"Disconnected", "No Bluetooth found: bluetoothd is not running.", true},
      {"Connected to Pocket [(00:1A:7D:DA:71:13)]", "3 files saved to /home/someone/Downloads/From the phone", false},
      {"Connected to Pocket [(00:1A:7D:DA:71:13)]", "1 file saved to /home/someone", true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Note);
    Main.UpdateStatus(QString::fromLatin1(C.Status));
    Main.ShowNote(QString::fromLatin1(C.Note));
    QCoreApplication::processEvents();
    EXPECT_EQ(Labels[2]->text(), QString::fromLatin1(C.Note));
    EXPECT_EQ(Labels[2]->toolTip(), QString::fromLatin1(C.Note));
    EXPECT_TRUE(Whole(Labels[0]));
    EXPECT_EQ(Whole(Labels[2]), C.NoteWhole);
    for (int i = 0; i < 2; ++i)
      EXPECT_LT(Labels[i]->geometry().right(), Labels[i + 1]->geometry().left()) << "label " << i << " overlaps the next";
    EXPECT_LE(Labels[2]->geometry().right(), Bar->width());
  }
}

// The constructor appends the row to the list, which then owns it. The kind is kept as data on
// column 0 under the window's own role, so the caption alone does not make a row a folder.
QTreeWidgetItem* AddRow(QTreeWidget* L, const QString& Caption, int Kind) {
  auto* Item = new QTreeWidgetItem(L, QStringList{Caption});
  Item->setData(0, TfmMain::ItemKindRole, Kind);
  return Item;
}

// Enter on a row and a double-click on it both open it. With no session yet,
// a folder change fails to start and its error is shown; the pending name
// says which row was taken.
TEST_F(TfmMainTest, EnterOnARowActsAsADoubleClick) {
  TfmMain& Main = Open();
  QTreeWidget* L = List(Main);
  // The list is disabled while disconnected, and a disabled widget takes neither keys nor clicks.
  L->setEnabled(true);
  AddRow(L, ".", TfmMain::ikRoot);
  AddRow(L, "..", TfmMain::ikUp);
  AddRow(L, "Images", TfmMain::ikFolder);
  AddRow(L, "Sounds", TfmMain::ikFolder);
  struct Case {
    int Row;
    const char* Pending;
  };
  // Rows are zero-based, so 3 is "Sounds". Picking the second folder rather than the first shows
  // that the chosen row is used and not just the first of its kind.
  const Case Cases[] = {{0, "."}, {1, ".."}, {3, "Sounds"}};
  for (bool DoubleClick : {false, true}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(testing::Message() << (DoubleClick ? "double-click" : "Enter") << " on row " << C.Row);
      QTreeWidgetItem* Item = L->topLevelItem(C.Row);
      L->setFocus();
      // A fresh catcher for each case starts its count at zero, so the check for exactly one box
      // covers this case alone.
      MessageBoxCatcher Catcher;
      Catcher.Arm();
      if (DoubleClick) {
        // visualItemRect gives viewport coordinates, so the click is sent to the viewport and not
        // to the list itself.
        const QPoint At = L->visualItemRect(Item).center();
        QTest::mouseDClick(L->viewport(), Qt::LeftButton, {}, At);
      } else {
        L->setCurrentItem(Item);
        QTest::keyClick(L, Qt::Key_Return);
      }
      QCoreApplication::processEvents();
      EXPECT_EQ(L->currentItem(), Item);
      EXPECT_EQ(TfmMainProbe::PendingName(Main), QString::fromLatin1(C.Pending));
      EXPECT_EQ(Catcher.Shown, 1);
      EXPECT_EQ(Catcher.Text, QString::fromStdString(ozr::ErrorText(ozr::OZR_ERROR_NOT_CONNECTED)));
    }
  }

  // With nothing selected, neither does anything.
  L->clearSelection();
  MessageBoxCatcher Catcher;
  Catcher.Arm();
  QTest::keyClick(L, Qt::Key_Enter);
  // The point is five pixels above the bottom edge, meant to fall in the empty area below the four
  // rows.
  QTest::mouseDClick(L->viewport(), Qt::LeftButton, {}, QPoint(5, L->viewport()->height() - 5));
  QCoreApplication::processEvents();
  EXPECT_EQ(Catcher.Shown, 0);
}

TEST_F(TfmMainTest, BusyDialogRefusesToCloseUntilTheProgramAllowsIt) {
  TfmMain& Main = Open();
  List(Main)->setEnabled(true);
  new QTreeWidgetItem(List(Main), QStringList{"Images"});
  bool WasShown = false, SurvivedAttempts = false, ListDisabled = false;
  QString Caption, Title;
  // Queued before ShowBusy because that call blocks; the lambda runs inside the dialog's loop.
  // Results go into locals and are checked after the loop has ended.
  QTimer::singleShot(0, [&] {
    // A QPointer turns null if the dialog is destroyed, so the later survival check can tell that
    // without touching freed memory.
    QPointer<TfmProgress> Dialog = fmProgress;
    if (!Dialog) return;
    WasShown = Dialog->isVisible();
    Caption = Dialog->windowTitle();
    Title = Dialog->findChild<QLabel*>(QStringLiteral("laTitle"))->text();
    ListDisabled = !List(Main)->isEnabled();
    // Four ways a dialog normally ends are tried in turn: the Escape key, a window close, reject
    // and accept. Events are then processed so that a delayed effect would show too.
    QTest::keyClick(Dialog, Qt::Key_Escape);
    Dialog->close();
    Dialog->reject();
    Dialog->accept();
    QCoreApplication::processEvents();
    SurvivedAttempts = Dialog && Dialog->isVisible();
    // A second ShowBusy while one is shown does nothing.
    Main.ShowBusy();
    // This is what lets the outer ShowBusy return; without it the test would stay in the dialog's
    // loop.
    Main.CloseBusy();
  });
  Main.ShowBusy();  // returns once closed
  EXPECT_TRUE(WasShown);
  EXPECT_TRUE(SurvivedAttempts);
  EXPECT_TRUE(ListDisabled);
  EXPECT_EQ(Caption, QStringLiteral("Exchanging Data With Phone"));
  EXPECT_EQ(Title, QStringLiteral("Please wait... Exchanging data with phone..."));
  EXPECT_TRUE(fmProgress.isNull());
  EXPECT_TRUE(List(Main)->isEnabled());
  EXPECT_TRUE(List(Main)->topLevelItem(0)->isSelected());
  QCoreApplication::processEvents();  // the freed dialog is gone for good
  EXPECT_TRUE(Main.findChildren<TfmProgress*>().isEmpty());
  Main.CloseBusy();  // nothing to close
}

// A library message posted while a modal dialog runs is handled inside it:
// here its window procedure ends the busy dialog, as completions do.
ozr::LRESULT CloseBusyProc(ozr::HWND, ozr::UINT Msg, ozr::WPARAM, ozr::LPARAM) {
  // Only this one message acts, and the global window pointer is checked because a message can
  // arrive when no main window exists.
  if (Msg == ozr::WM_USER + 100 && fmMain) fmMain->CloseBusy();
  return 0;
}

TEST_F(TfmMainTest, LibraryMessagesArriveInsideModalDialogs) {
  TfmMain& Main = Open();
  // This local handle hides the fixture's member of the same name for the rest of the test.
  ozr::HWND Window = ozr::CreateMessageWindow();
  ASSERT_NE(Window, ozr::NullWindow);
  ozr::SetWindowProc(Window, CloseBusyProc);
  // Posting from a timer makes the message arrive once ShowBusy's loop is running. If that loop
  // did not deliver library messages, ShowBusy would not return.
  QTimer::singleShot(0, [Window] { ozr::PostMessage(Window, ozr::WM_USER + 100, 0, 0); });
  Main.ShowBusy();
  EXPECT_TRUE(fmProgress.isNull());
  ozr::DestroyWindow(Window);
}

TEST(ShowErrorTest, ZeroShowsNothing) {
  MessageBoxCatcher Catcher;
  Catcher.Arm();
  EXPECT_FALSE(ShowError(0));
  QCoreApplication::processEvents();
  EXPECT_EQ(Catcher.Shown, 0);
}

// ShowError returns only after the box is dismissed, so the catcher's record is complete without
// processing further events. A button count of 1 means OK is the sole choice.
TEST(ShowErrorTest, ACodeShowsItsMessageInAnErrorBox) {
  MessageBoxCatcher Catcher;
  Catcher.Arm();
  EXPECT_TRUE(ShowError(43));
  EXPECT_EQ(Catcher.Shown, 1);
  EXPECT_EQ(Catcher.Title, QStringLiteral("Error"));
  EXPECT_EQ(Catcher.Text, QStringLiteral("Timeout."));
  EXPECT_EQ(Catcher.Icon, QMessageBox::Critical);
  EXPECT_EQ(Catcher.Buttons, 1);
}

TEST(SplashTest, AboutBoxHasItsLabelsAndACloseButton) {
  TfmSplash About;
  About.SetSplashStyle(false);
  EXPECT_EQ(About.windowTitle(), QStringLiteral("About..."));
  EXPECT_EQ(About.size(), QSize(777, 323));
  EXPECT_EQ(About.findChild<QLabel*>(QStringLiteral("laVersion"))->text(), QStringLiteral("2.0.2.0"));
  EXPECT_EQ(About.findChild<QLabel*>(QStringLiteral("laLibraryVersion"))->text(), QStringLiteral("OZR : 6.7.7.0"));
  auto* Close = About.findChild<QPushButton*>(QStringLiteral("btClose"));
  EXPECT_EQ(Close->text(), QStringLiteral("&Close"));
  EXPECT_TRUE(Close->isDefault());
  // isHidden asks about the button itself; isVisible would be false here anyway, as the dialog has
  // not been shown yet.
  EXPECT_FALSE(Close->isHidden());

  // Escape and Close both end it with the cancel result.
  for (bool Button : {false, true}) {
    QTimer::singleShot(0, [&] {
      if (Button)
        Close->click();
      else
        QTest::keyClick(&About, Qt::Key_Escape);
    });
    // The same dialog object is run twice, so ending it must leave it usable for another exec.
    EXPECT_EQ(About.exec(), QDialog::Rejected);
  }

  // Switching style on an existing dialog must hide the button and drop the frame while keeping
  // the size.
  About.SetSplashStyle(true);
  EXPECT_TRUE(Close->isHidden());
  EXPECT_TRUE(About.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(About.size(), QSize(777, 323));
}

}  // namespace

// The order matters: the platform, the search path and the settings folder are fixed before
// QApplication and the first QSettings object exist, since both read them when created.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // No stack library is found unless a test points the loader at one.
  qunsetenv("TELVORA_STACK_PATH");
  // Settings go to a folder of this run, never the user's.
  QTemporaryDir Home;
  // Without a private folder the run stops here, before a test could clear settings elsewhere. The
  // folder is declared before the application, so it is removed after it.
  if (!Home.isValid()) return 2;
  qputenv("XDG_CONFIG_HOME", Home.path().toLocal8Bit());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Home.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Home.path());
  QStandardPaths::setTestModeEnabled(true);

  QApplication Application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
