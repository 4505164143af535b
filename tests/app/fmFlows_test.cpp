// The main window's whole flows over a real OBEX session: the window's client
// connects through the serial transport to the phone server on a
// pseudo-terminal, and the tests drive the real widgets and answer the real
// dialogs through the modal seam, as a user would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QDropEvent>
#include <QtTest/QTest>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <filesystem>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppTestMain.h"
#include "Application.h"
#include "ModalDialogs.h"
#include "PhoneDialog.h"
#include "fmCopy.h"
#include "fmDel.h"
#include "fmMain.h"
#include "fmProgress.h"
#include "ozrPhoneServer.h"
#include "ozrTestFiles.h"
#include "ozrWindows.h"

namespace fs = std::filesystem;
using ozr::test::ReadFile;
using ozr::test::WriteFile;

namespace {

// Plays the user: answers every modal dialog the window shows, from inside
// its loop, and records what it saw.
struct TUser {
  struct TSeen {
    QString Kind;  // the dialog's object name, or "Box" for a message box
    QString Title;
    QString Text;
  };
  std::vector<TSeen> Seen;
  bool ConfirmDelete = true;
  QStringList Folders;    // answers of the folder dialog, in turn; none: cancel
  QStringList FileLists;  // answers of the open dialog ("|" between files)
  QStringList Names;      // answers of the input box
  // Runs when a transfer or delete dialog is shown.
  std::function<void(QDialog*)> OnBatchDialog;
  // Runs when the busy dialog is shown.
  std::function<void(QDialog*)> OnBusy;
  // The positions pbTotal showed, one per object.
  std::vector<int> TotalPositions;

  TUser() {
    SetModalHook([this](QDialog* D) { Answer(D); });
  }
  ~TUser() { SetModalHook(nullptr); }

  std::vector<TSeen> Boxes() const {
    std::vector<TSeen> Out;
    for (const TSeen& S : Seen)
      if (S.Kind == QStringLiteral("Box")) Out.push_back(S);
    return Out;
  }
  QStringList BoxTexts() const {
    QStringList Out;
    for (const TSeen& S : Boxes()) Out << S.Text;
    return Out;
  }

  void Answer(QDialog* D) {
    if (auto* Box = qobject_cast<QMessageBox*>(D)) {
      const bool Confirm = Box->objectName() == QStringLiteral("ConfirmDelete");
      Seen.push_back({Confirm ? Box->objectName() : QStringLiteral("Box"), Box->windowTitle(), Box->text()});
      if (Confirm)
        Box->button(ConfirmDelete ? QMessageBox::Yes : QMessageBox::No)->click();
      else
        Box->button(QMessageBox::Ok)->click();
      return;
    }
    Seen.push_back({D->objectName(), D->windowTitle(), QString()});
    if (auto* Files = qobject_cast<QFileDialog*>(D)) {
      QStringList& Queue = Files->fileMode() == QFileDialog::Directory ? Folders : FileLists;
      if (Queue.isEmpty()) {
        Files->reject();
        return;
      }
      const QStringList Chosen = Queue.takeFirst().split(QLatin1Char('|'));
      if (Files->fileMode() == QFileDialog::Directory) {
        Files->setDirectory(Chosen.first());
        Files->selectFile(Chosen.first());
      } else {
        Files->setDirectory(QFileInfo(Chosen.first()).absolutePath());
        QStringList Quoted;
        for (const QString& F : Chosen) Quoted << QLatin1Char('"') + QFileInfo(F).fileName() + QLatin1Char('"');
        Files->selectFile(Quoted.join(QLatin1Char(' ')));
      }
      static_cast<QDialog*>(Files)->accept();
      return;
    }
    if (auto* Input = qobject_cast<QInputDialog*>(D)) {
      Seen.back().Text = Input->labelText();
      if (Names.isEmpty()) {
        Input->reject();
        return;
      }
      Input->setTextValue(Names.takeFirst());
      Input->accept();
      return;
    }
    if (qobject_cast<TfmCopy*>(D) || qobject_cast<TfmDel*>(D)) {
      WatchTotal(D);
      if (OnBatchDialog) OnBatchDialog(D);
    }
    if (qobject_cast<TfmProgress*>(D) && OnBusy) OnBusy(D);
  }

  // Notes every position pbTotal takes while the dialog lives.
  void WatchTotal(QDialog* D) {
    auto* Bar = D->findChild<QProgressBar*>(QStringLiteral("pbTotal"));
    TotalPositions.push_back(Bar->value());
    QObject::connect(Bar, &QProgressBar::valueChanged, D, [this](int V) { TotalPositions.push_back(V); });
  }
};

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Temp.isValid());
    Root = fs::path(Temp.path().toStdString()) / "phone";
    Local = fs::path(Temp.path().toStdString()) / "local";
    fs::create_directories(Root / "Music" / "Albums" / "Live");
    fs::create_directories(Root / "Pictures");
    fs::create_directories(Local);
    WriteFile(Root / "notes.txt", "Shopping list\n");
    WriteFile(Root / "report.final.txt", std::string(5000, 'r'));
    WriteFile(Root / "README", "read me");
    WriteFile(Root / "Music" / "song.mp3", std::string(10000, 's'));
    std::string Photo(70000, '\0');
    for (size_t i = 0; i < Photo.size(); ++i) Photo[i] = char(i * 7 + i / 251);
    WriteFile(Root / "Pictures" / "photo.jpg", Photo);
    // Every test ends within this; a hang shows as a failure, not a time-out.
    Watchdog.setSingleShot(true);
    QObject::connect(&Watchdog, &QTimer::timeout, [] { qFatal("flow test: the flow did not end in time"); });
    Watchdog.start(60000);
  }

  void TearDown() override {
    Window.reset();
    Phone.reset();
    QSettings(QStringLiteral("Varnel"), QStringLiteral("Telvora")).clear();
  }

  // Starts the phone server on a pseudo-terminal linked where COM1 resolves.
  void StartPhone(uint32_t Rate = 0) {
    ozr::TozrPhoneOptions Options;
    Options.Root = Root.string();
    Options.Rate = Rate;
    Options.Log = [this](const std::string& Line) {
      {
        std::lock_guard Guard(LogLock);
        PhoneLog.push_back(Line);
      }
      // Before the answer goes out: a phone that stops here has gone silent.
      if (OnRequest) OnRequest(Line);
    };
    Phone = std::make_unique<ozr::TozrPhoneServer>(Options);
    const std::string Link = Temp.path().toStdString() + "/tty";
    Phone->StartPty(Link);
    setenv("TELVORA_COM1", Link.c_str(), 1);
  }

  TfmMain& Connect() {
    Window = std::make_unique<TfmMain>();
    Window->show();
    Window->activateWindow();  // for the window's shortcuts
    EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    TPhoneLink Link;
    Link.Setup = [](ozr::TozrFTPClient& Client) {
      Client.SetTransport(ozr::ctSerial);
      Client.SerialParams()->SetPort(1);
    };
    Link.ReadName = [] { return QStringLiteral("Pocket"); };
    Link.Address = QStringLiteral("COM1");
    Window->ConnectPhone(Link);  // returns once the root is listed
    QCoreApplication::processEvents();
    return *Window;
  }

  QTreeWidget* List() { return Window->findChild<QTreeWidget*>(QStringLiteral("ListView")); }
  QString Panel(int Index) {
    return Window->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(Index))->text();
  }
  QAction* Action(const char* Name) { return Window->findChild<QAction*>(QString::fromLatin1(Name)); }
  // The free part of the status bar, right of the two panels.
  QString Free() { return Window->findChild<QLabel*>(QStringLiteral("StatusFree"))->text(); }

  // Captions of the rows, in order.
  QStringList Rows() {
    QStringList Out;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) Out << List()->topLevelItem(i)->text(0);
    return Out;
  }
  QTreeWidgetItem* Row(const QString& Caption) {
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (List()->topLevelItem(i)->text(0) == Caption) return List()->topLevelItem(i);
    ADD_FAILURE() << "no row " << Caption.toStdString();
    return nullptr;
  }
  void Select(const QStringList& Captions) {
    List()->clearSelection();
    for (const QString& C : Captions)
      if (QTreeWidgetItem* Item = Row(C)) Item->setSelected(true);
    QCoreApplication::processEvents();
  }
  void DoubleClick(const QString& Caption) {
    QTreeWidgetItem* Item = Row(Caption);
    ASSERT_NE(Item, nullptr);
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(Item).center());
    QCoreApplication::processEvents();  // the flow runs to its end in here
  }
  // A key pressed in the list, with the window active as after a click on it
  // (the offscreen platform does not give activation back after a dialog).
  void Press(Qt::Key Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    Window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    List()->setFocus();
    QTest::keyClick(List(), Key, Modifiers);
    QCoreApplication::processEvents();  // the flow runs to its end in here
  }
  // Triggers an action once its update rule has run; false when disabled.
  bool Trigger(const char* Name) {
    QCoreApplication::processEvents();
    QAction* A = Action(Name);
    if (!A->isEnabled()) return false;
    A->trigger();
    QCoreApplication::processEvents();
    return true;
  }
  // The requests the phone saw whose log line holds Part, in order.
  std::vector<std::string> PhoneLines(const std::string& Part) {
    std::lock_guard Guard(LogLock);
    std::vector<std::string> Out;
    for (const std::string& L : PhoneLog)
      if (L.find(Part) != std::string::npos) Out.push_back(L);
    return Out;
  }

  QTemporaryDir Temp;
  fs::path Root, Local;
  std::unique_ptr<ozr::TozrPhoneServer> Phone;
  std::mutex LogLock;
  std::vector<std::string> PhoneLog;
  std::unique_ptr<TfmMain> Window;
  QTimer Watchdog;
  // The phone's thread calls it with each request's log line, before answering.
  std::function<void(const std::string&)> OnRequest;
};

TEST_F(FlowTest, ConnectsListsTheRootAndMovesThroughFolders) {
  StartPhone();
  TUser User;
  Connect();
  EXPECT_TRUE(User.Boxes().empty()) << User.BoxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(Panel(0), QStringLiteral("Connected to Pocket [COM1]"));
  EXPECT_EQ(Panel(1), QStringLiteral("\\"));
  EXPECT_TRUE(Window->windowTitle().contains(QStringLiteral("Pocket")));
  EXPECT_TRUE(List()->isEnabled());
  EXPECT_TRUE(fmProgress.isNull());
  // Folders first, then files; no root or up row at the root.
  const QStringList AtRoot = Rows();
  ASSERT_EQ(AtRoot.size(), 5);
  EXPECT_EQ(QStringList(AtRoot.mid(0, 2)), QStringList({"Music", "Pictures"})) << AtRoot.join(',').toStdString();
  EXPECT_TRUE(AtRoot.mid(2).contains(QStringLiteral("notes.txt")));
  EXPECT_EQ(Row(QStringLiteral("Music"))->text(2), QStringLiteral("<Folder>"));
  QTreeWidgetItem* Report = Row(QStringLiteral("report.final.txt"));
  EXPECT_EQ(Report->text(2), QStringLiteral("txt"));
  EXPECT_EQ(Report->text(3), QStringLiteral("5000"));
  EXPECT_FALSE(Report->text(1).isEmpty());
  EXPECT_EQ(Row(QStringLiteral("README"))->text(2), QString());
  // The first row is selected and the file actions follow the session.
  QCoreApplication::processEvents();
  EXPECT_TRUE(List()->topLevelItem(0)->isSelected());
  EXPECT_TRUE(Action("acFileRefresh")->isEnabled());
  EXPECT_TRUE(Action("acPhoneDisconnect")->isEnabled());
  EXPECT_FALSE(Action("acPhoneConnect")->isEnabled());

  DoubleClick(QStringLiteral("Music"));
  EXPECT_EQ(Rows(), QStringList({"..", "Albums", "song.mp3"}));
  EXPECT_EQ(Panel(1), QStringLiteral("\\Music\\"));
  DoubleClick(QStringLiteral("Albums"));
  EXPECT_EQ(Rows(), QStringList({".", "..", "Live"}));
  EXPECT_EQ(Row(QStringLiteral("."))->text(2), QStringLiteral("<ROOT>"));
  EXPECT_EQ(Row(QStringLiteral(".."))->text(2), QStringLiteral("<UP>"));
  DoubleClick(QStringLiteral("Live"));
  EXPECT_EQ(Panel(1), QStringLiteral("\\Music\\Albums\\Live\\"));
  // Up with the ".." row, then with Backspace.
  DoubleClick(QStringLiteral(".."));
  EXPECT_EQ(Panel(1), QStringLiteral("\\Music\\Albums\\"));
  Press(Qt::Key_Backspace);
  EXPECT_EQ(Panel(1), QStringLiteral("\\Music\\"));
  DoubleClick(QStringLiteral("Albums"));
  // Enter on "." goes straight to the root.
  List()->setCurrentItem(Row(QStringLiteral(".")));
  Press(Qt::Key_Return);
  EXPECT_EQ(Panel(1), QStringLiteral("\\"));
  EXPECT_EQ(Rows(), AtRoot);
  // Backspace at the root does nothing.
  Press(Qt::Key_Backspace);
  EXPECT_EQ(Panel(1), QStringLiteral("\\"));

  // Refresh (F5) shows what changed on the phone meanwhile.
  WriteFile(Root / "new.txt", "new");
  Press(Qt::Key_F5);
  EXPECT_TRUE(Rows().contains(QStringLiteral("new.txt")));
  EXPECT_TRUE(User.Boxes().empty()) << User.BoxTexts().join(QLatin1Char('\n')).toStdString();

  // Ctrl+A selects the files only.
  Press(Qt::Key_A, Qt::ControlModifier);
  for (int i = 0; i < List()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* Item = List()->topLevelItem(i);
    EXPECT_EQ(Item->isSelected(), TfmMain::ItemKind(Item) == TfmMain::ikFile) << Item->text(0).toStdString();
  }

  // Disconnecting gives back the disconnected window.
  ASSERT_TRUE(Trigger("acPhoneDisconnect"));
  EXPECT_EQ(Panel(0), QStringLiteral("Disconnected"));
  EXPECT_EQ(Panel(1), QString());
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_FALSE(List()->isEnabled());
  EXPECT_EQ(Window->windowTitle(), QStringLiteral("Telvora"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(Action("acFileRefresh")->isEnabled());
}

TEST_F(FlowTest, PhoneRefusingAFolderChangeLeavesPathAndList) {
  StartPhone();
  TUser User;
  Connect();
  DoubleClick(QStringLiteral("Music"));
  const QStringList Before = Rows();
  fs::remove_all(Root / "Music" / "Albums");
  DoubleClick(QStringLiteral("Albums"));
  EXPECT_EQ(User.BoxTexts(), QStringList({QString::fromStdString(ozr::ErrorText(118))}));
  EXPECT_EQ(Rows(), Before);
  EXPECT_EQ(Panel(1), QStringLiteral("\\Music\\"));
  EXPECT_TRUE(fmProgress.isNull());
  EXPECT_TRUE(List()->isEnabled());
}

TEST_F(FlowTest, DownloadsSelectedFilesByteExactAndRefusesUnsafeNames) {
  // Names a phone may send that must not become local paths.
  WriteFile(Root / "back\\slash.txt", "x");
  WriteFile(Local / "notes.txt", "an older notes.txt, replaced");
  // A file that cannot be put in place: a folder of that name is in the way.
  WriteFile(Root / "blocked.dat", "blocked");
  fs::create_directories(Local / "blocked.dat");
  StartPhone();
  TUser User;
  User.Folders << QString::fromStdString(Local.string());
  Connect();
  Select({"notes.txt", "back\\slash.txt", "blocked.dat", "report.final.txt", "README", "Music"});
  ASSERT_TRUE(Trigger("acFileDownload"));

  for (const char* Name : {"notes.txt", "report.final.txt", "README"})
    EXPECT_EQ(ReadFile(Local / Name), ReadFile(Root / Name)) << Name;
  // Nothing else was written: no refused name, no folder, no temporary file.
  EXPECT_TRUE(fs::is_directory(Local / "blocked.dat"));
  EXPECT_EQ(std::distance(fs::directory_iterator(Local), fs::directory_iterator()), 4);
  const QStringList Boxes = User.BoxTexts();
  ASSERT_EQ(Boxes.size(), 2) << Boxes.join('\n').toStdString();
  EXPECT_TRUE(Boxes.join('\n').contains(QStringLiteral("\"back\\slash.txt\" was not downloaded: the name contains a folder separator")))
      << Boxes.join('\n').toStdString();
  EXPECT_TRUE(Boxes.join('\n').contains(QStringLiteral("Cannot write")) && Boxes.join('\n').contains(QStringLiteral("blocked.dat")))
      << Boxes.join('\n').toStdString();
  EXPECT_EQ(PhoneLines("GET \"back").size(), 0u);
  // pbTotal counted every object of the batch the dialog saw.
  EXPECT_EQ(User.TotalPositions.front(), 1);
  EXPECT_EQ(User.TotalPositions.back(), 5);
  // The folder is listed again afterwards and the window is usable.
  EXPECT_TRUE(fmCopy.isNull());
  EXPECT_TRUE(List()->isEnabled());
  EXPECT_EQ(Panel(1), QStringLiteral("\\"));
  // What worked and where it went, until the next action.
  EXPECT_EQ(Free(), QStringLiteral("3 files saved to %1").arg(QString::fromStdString(Local.string())));

  // Cancelling the folder dialog downloads nothing and shows nothing.
  const size_t Gets = PhoneLines("GET \"").size();
  const size_t Seen = User.Seen.size();
  Select({"README"});
  ASSERT_TRUE(Trigger("acFileDownload"));
  EXPECT_EQ(PhoneLines("GET \"").size(), Gets);
  EXPECT_EQ(Free(), QString());
  ASSERT_EQ(User.Seen.size(), Seen + 1);
  EXPECT_EQ(User.Seen.back().Kind, QStringLiteral("SelectFolder"));
}

TEST_F(FlowTest, DoubleClickOnAFileDownloadsItToDocumentsAndOpensIt) {
  StartPhone();
  TUser User;
  QStringList Opened;
  SetOpenFileHook([&](const QString& Path) {
    Opened << Path;
    return true;
  });
  Connect();
  DoubleClick(QStringLiteral("Pictures"));
  DoubleClick(QStringLiteral("photo.jpg"));
  SetOpenFileHook(nullptr);
  const QString Documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  ASSERT_EQ(Opened, QStringList({Documents + QStringLiteral("/photo.jpg")}));
  EXPECT_EQ(ReadFile(Opened[0].toStdString()), ReadFile(Root / "Pictures" / "photo.jpg"));
  EXPECT_TRUE(User.Boxes().empty()) << User.BoxTexts().join('\n').toStdString();
  // Listed again, still in the folder.
  EXPECT_EQ(Panel(1), QStringLiteral("\\Pictures\\"));
  EXPECT_EQ(Rows(), QStringList({"..", "photo.jpg"}));
}

// A file opened from the phone goes to the documents folder, which is made when
// missing, and never replaces a different file of the user's there.
TEST_F(FlowTest, OpeningAFileMakesTheDocumentsFolderAndReplacesNothing) {
  StartPhone();
  TUser User;
  QStringList Opened;
  SetOpenFileHook([&](const QString& Path) {
    Opened << Path;
    return true;
  });
  const QString Documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const fs::path Folder = Documents.toStdString();
  const std::string Photo = ReadFile(Root / "Pictures" / "photo.jpg");
  fs::remove_all(Folder);
  Connect();
  DoubleClick(QStringLiteral("Pictures"));
  struct Case {
    const char* Name;
    const char* UsersFile;  // written as the user's own photo.jpg first, when set
    const char* Opens;
  };
  const Case Cases[] = {
      {"no documents folder: it is made", nullptr, "photo.jpg"},
      {"the user's own file of that name stays", "the user's own photo", "photo (2).jpg"},
      {"the same file again: no second copy", nullptr, "photo (2).jpg"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.UsersFile) WriteFile(Folder / "photo.jpg", C.UsersFile);
    Opened.clear();
    DoubleClick(QStringLiteral("photo.jpg"));
    ASSERT_EQ(Opened, QStringList({Documents + QLatin1Char('/') + QString::fromLatin1(C.Opens)}));
    EXPECT_EQ(ReadFile(Folder / C.Opens), Photo);
    const QString As = C.Opens == std::string("photo.jpg") ? QString() : QStringLiteral(" as \"%1\"").arg(C.Opens);
    EXPECT_EQ(Free(), QStringLiteral("1 file saved to %1").arg(Documents) + As);
  }
  EXPECT_EQ(ReadFile(Folder / "photo.jpg"), "the user's own photo");
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 2);
  EXPECT_TRUE(User.Boxes().empty()) << User.BoxTexts().join('\n').toStdString();

  // A documents folder that cannot be made says so; nothing is fetched or opened.
  fs::remove_all(Folder);
  WriteFile(Folder, "a file where the folder would be");
  const size_t Gets = PhoneLines("GET \"").size();
  Opened.clear();
  DoubleClick(QStringLiteral("photo.jpg"));
  SetOpenFileHook(nullptr);
  fs::remove(Folder);
  fs::create_directories(Folder);
  EXPECT_TRUE(Opened.isEmpty());
  EXPECT_EQ(PhoneLines("GET \"").size(), Gets);
  ASSERT_EQ(User.Boxes().size(), 1u);
  EXPECT_TRUE(User.Boxes()[0].Text.startsWith(QStringLiteral("Cannot create the folder \"%1\": ").arg(Documents)))
      << User.Boxes()[0].Text.toStdString();
  EXPECT_TRUE(List()->isEnabled());
}

TEST_F(FlowTest, DroppedFilesAreUploadedInReverseOrder) {
  StartPhone();
  TUser User;
  WriteFile(Local / "a.txt", "first dropped");
  WriteFile(Local / "b.txt", "second dropped");
  Connect();
  DoubleClick(QStringLiteral("Music"));

  QMimeData Data;
  Data.setUrls({QUrl::fromLocalFile(QString::fromStdString((Local / "a.txt").string())),
                QUrl::fromLocalFile(QString::fromStdString((Local / "b.txt").string()))});
  const QPoint At = Window->rect().center();
  QDragEnterEvent Enter(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Window.get(), &Enter);
  EXPECT_TRUE(Enter.isAccepted());
  QDropEvent Drop(QPointF(At), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Window.get(), &Drop);
  EXPECT_TRUE(Drop.isAccepted());
  QCoreApplication::processEvents();  // the upload starts after the drop

  EXPECT_EQ(ReadFile(Root / "Music" / "a.txt"), "first dropped");
  EXPECT_EQ(ReadFile(Root / "Music" / "b.txt"), "second dropped");
  const auto Puts = PhoneLines("PUT \"");
  ASSERT_GE(Puts.size(), 2u);
  EXPECT_NE(Puts[0].find("b.txt"), std::string::npos) << Puts[0];
  EXPECT_NE(Puts.back().find("a.txt"), std::string::npos) << Puts.back();
  EXPECT_TRUE(User.Boxes().empty()) << User.BoxTexts().join('\n').toStdString();
  // The new files are listed.
  EXPECT_TRUE(Rows().contains(QStringLiteral("a.txt")));
  EXPECT_TRUE(Rows().contains(QStringLiteral("b.txt")));
}

TEST_F(FlowTest, UploadFromTheOpenDialogAndCancelALargeOne) {
  // About two seconds of link for the large file: time to press Cancel.
  StartPhone(256 * 1024);
  TUser User;
  std::string Large(512 * 1024, 'L');
  WriteFile(Local / "large.bin", Large);
  WriteFile(Local / "small.txt", "small");
  User.FileLists << QString::fromStdString((Local / "large.bin").string() + "|" + (Local / "small.txt").string());
  // Cancel once the transfer dialog has been up a moment.
  QString Caption, Title;
  User.OnBatchDialog = [&](QDialog* D) {
    Caption = D->windowTitle();
    Title = D->findChild<QLabel*>(QStringLiteral("laTitle"))->text();
    QPointer<QDialog> Dialog(D);
    QTimer::singleShot(300, D, [Dialog] {
      if (Dialog) Dialog->findChild<QPushButton*>(QStringLiteral("btCancel"))->click();
    });
  };
  Connect();
  const size_t Lists = PhoneLines("listing").size();
  ASSERT_TRUE(Trigger("acFileUpload"));

  EXPECT_EQ(Caption, QStringLiteral("Sending files"));
  EXPECT_EQ(Title, QStringLiteral("Please wait... Sending files..."));
  EXPECT_EQ(User.BoxTexts(), QStringList({QStringLiteral("Operation was cancelled by user.")}));
  EXPECT_FALSE(fs::exists(Root / "large.bin"));
  EXPECT_FALSE(fs::exists(Root / "small.txt"));
  EXPECT_TRUE(PhoneLines("small.txt").empty());
  // Listed again afterwards.
  EXPECT_GT(PhoneLines("listing").size(), Lists);
  EXPECT_TRUE(fmCopy.isNull());
  EXPECT_TRUE(List()->isEnabled());
}

TEST_F(FlowTest, DeletesAfterConfirmationAndCreatesAFolder) {
  StartPhone();
  TUser User;
  Connect();
  fs::create_directories(Root / "Old");
  ASSERT_TRUE(Trigger("acFileRefresh"));

  // No deletes nothing.
  User.ConfirmDelete = false;
  Select({"notes.txt", "README", "Old"});
  ASSERT_TRUE(Trigger("acFileDelete"));
  EXPECT_TRUE(fs::exists(Root / "notes.txt"));
  ASSERT_EQ(User.Seen.back().Kind, QStringLiteral("ConfirmDelete"));
  EXPECT_EQ(User.Seen.back().Title, QStringLiteral("Confirm"));
  EXPECT_EQ(User.Seen.back().Text, QStringLiteral("Are you sure you want ot delete selected object(s)?"));

  User.ConfirmDelete = true;
  QString Caption;
  User.OnBatchDialog = [&](QDialog* D) { Caption = D->windowTitle(); };
  Select({"Old", "notes.txt", "README"});
  Press(Qt::Key_Delete);
  EXPECT_EQ(Caption, QStringLiteral("Deleting objects"));
  EXPECT_EQ(User.TotalPositions, std::vector<int>({1, 2, 3}));
  EXPECT_FALSE(fs::exists(Root / "notes.txt"));
  EXPECT_FALSE(fs::exists(Root / "README"));
  EXPECT_FALSE(fs::exists(Root / "Old"));
  EXPECT_FALSE(Rows().contains(QStringLiteral("notes.txt")));
  EXPECT_TRUE(User.Boxes().empty()) << User.BoxTexts().join('\n').toStdString();

  // The root and up rows keep Delete disabled.
  DoubleClick(QStringLiteral("Music"));
  Select({"..", "song.mp3"});
  EXPECT_FALSE(Action("acFileDelete")->isEnabled());
  EXPECT_TRUE(Action("acFileDownload")->isEnabled());

  // A new folder is created and entered; an empty name does nothing.
  User.Names << QString() << QStringLiteral("New");
  ASSERT_TRUE(Trigger("acFileNewFolder"));
  EXPECT_EQ(Panel(1), QStringLiteral("\\Music\\"));
  ASSERT_TRUE(Trigger("acFileNewFolder"));
  auto Input = std::find_if(User.Seen.rbegin(), User.Seen.rend(),
                            [](const TUser::TSeen& S) { return S.Kind == QStringLiteral("NewFolder"); });
  ASSERT_NE(Input, User.Seen.rend());
  EXPECT_EQ(Input->Title, QStringLiteral("Create new folder"));
  EXPECT_EQ(Input->Text, QStringLiteral("New folder name"));
  EXPECT_TRUE(fs::is_directory(Root / "Music" / "New"));
  EXPECT_EQ(Panel(1), QStringLiteral("\\Music\\New\\"));
  EXPECT_EQ(Rows(), QStringList({".", ".."}));
  EXPECT_TRUE(User.Boxes().empty()) << User.BoxTexts().join('\n').toStdString();
}

TEST_F(FlowTest, LinkLostMidDownloadShowsTheErrorAndDisconnects) {
  StartPhone(64 * 1024);
  TUser User;
  WriteFile(Root / "video.mp4", std::string(1024 * 1024, 'v'));
  User.Folders << QString::fromStdString(Local.string());
  User.OnBatchDialog = [&](QDialog* D) {
    // The phone goes away a moment into the transfer.
    QTimer::singleShot(300, D, [this] { Phone->Stop(); });
  };
  Connect();
  Select({"video.mp4"});
  ASSERT_TRUE(Trigger("acFileDownload"));
  QCoreApplication::processEvents();

  const QStringList Boxes = User.BoxTexts();
  ASSERT_FALSE(Boxes.isEmpty());
  EXPECT_EQ(Boxes[0], QString::fromStdString(ozr::ErrorText(ozr::OZR_ERROR_CONNECTION_TERMINATED)));
  EXPECT_EQ(Panel(0), QStringLiteral("Disconnected"));
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_FALSE(List()->isEnabled());
  EXPECT_TRUE(fmCopy.isNull());
  EXPECT_TRUE(fmProgress.isNull());
  // Nothing half-written is left behind.
  for (const auto& Entry : fs::directory_iterator(Local)) ADD_FAILURE() << "left behind: " << Entry.path();
}

// A phone that stops answering in the middle of a listing or of a download:
// after a while the dialog offers to disconnect, and taking that way out gives
// back the disconnected window with nothing half-written left behind.
TEST_F(FlowTest, ASilentPhoneCanBeLeftThroughTheDialogsWayOut) {
  WriteFile(Root / "video.mp4", std::string(256 * 1024, 'v'));
  // The phone's thread holds the answer to the request Silent picks until released.
  std::mutex Gate;
  std::condition_variable Wake;
  std::function<bool(const std::string&)> Silent;
  bool Released = false;
  OnRequest = [&](const std::string& Line) {
    std::unique_lock Lock(Gate);
    if (Silent && Silent(Line)) Wake.wait(Lock, [&] { return Released; });
  };
  SetSilenceBeforeWayOutMs(1000);
  int GetPackets = 0;
  struct Case {
    const char* Name;
    std::function<bool(const std::string&)> Silent;
    std::function<void()> Start;
  };
  const Case Cases[] = {
      {"mid-listing", [](const std::string& Line) { return Line.find("listing") != std::string::npos; },
       [&] { Press(Qt::Key_F5); }},
      {"mid-download",
       // Some of the file has come when the phone stops.
       [&](const std::string& Line) {
         if (Line.find("video.mp4") != std::string::npos)
           GetPackets = 1;  // the GET that names it; its next packets name nothing
         else if (GetPackets > 0)
           ++GetPackets;
         return GetPackets == 3;
       },
       [&] {
         Select({"video.mp4"});
         ASSERT_TRUE(Trigger("acFileDownload"));
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A phone of its own for each case: the last one was left mid-answer.
    Window.reset();
    Phone.reset();
    StartPhone();
    TUser User;
    User.Folders << QString::fromStdString(Local.string());
    Connect();
    QString Said;
    bool Offered = false;
    const auto TakeTheWayOut = [&](QDialog* D) {
      auto* Disconnect = D->findChild<QPushButton*>(QStringLiteral("btDisconnect"));
      ASSERT_NE(Disconnect, nullptr);
      EXPECT_FALSE(Disconnect->isVisible()) << "offered only once the phone has been silent a while";
      Offered = QTest::qWaitFor([&] { return Disconnect->isVisible(); }, 10000);
      Said = D->findChild<QLabel*>(QStringLiteral("laSilent"))->text();
      Disconnect->click();
    };
    User.OnBusy = TakeTheWayOut;
    User.OnBatchDialog = TakeTheWayOut;
    {
      std::lock_guard Lock(Gate);
      Silent = C.Silent;
      Released = false;
    }
    C.Start();
    QCoreApplication::processEvents();
    {
      std::lock_guard Lock(Gate);
      Silent = nullptr;
      Released = true;
    }
    Wake.notify_all();
    EXPECT_TRUE(Offered);
    EXPECT_EQ(Said, QStringLiteral("The phone has not answered for a second."));
    EXPECT_EQ(Panel(0), QStringLiteral("Disconnected"));
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    EXPECT_FALSE(List()->isEnabled());
    EXPECT_TRUE(fmProgress.isNull());
    EXPECT_TRUE(fmCopy.isNull());
    for (const auto& Entry : fs::directory_iterator(Local)) ADD_FAILURE() << "left behind: " << Entry.path();
  }
  SetSilenceBeforeWayOutMs(15000);
  // The phone's thread ends before what OnRequest uses goes.
  Window.reset();
  Phone.reset();
}

// ---- The default exception handler and the action refresh ----

ozr::LRESULT RaisingProc(ozr::HWND, ozr::UINT Msg, ozr::WPARAM, ozr::LPARAM) {
  if (Msg == ozr::WM_USER + 1) throw ozr::ozrEConnectionActive();
  return 0;
}

int gHandled = 0;
ozr::LRESULT CountingProc(ozr::HWND, ozr::UINT, ozr::WPARAM, ozr::LPARAM) {
  ++gHandled;
  return 0;
}

TEST_F(FlowTest, ExceptionFromALibraryEventIsShownAndTheProgramGoesOn) {
  TUser User;
  Window = std::make_unique<TfmMain>();
  Window->show();
  QCoreApplication::processEvents();
  ozr::HWND Raising = ozr::CreateMessageWindow();
  ozr::SetWindowProc(Raising, RaisingProc);
  ozr::HWND Counting = ozr::CreateMessageWindow();
  ozr::SetWindowProc(Counting, CountingProc);
  gHandled = 0;
  ozr::PostMessage(Raising, ozr::WM_USER + 1, 0, 0);
  ozr::PostMessage(Counting, ozr::WM_USER, 0, 0);
  for (int i = 0; i < 50 && gHandled == 0; ++i) QTest::qWait(10);
  EXPECT_EQ(User.BoxTexts(), QStringList({QStringLiteral("Connection is active.")}));
  EXPECT_EQ(User.Boxes()[0].Title, QStringLiteral("Telvora"));
  EXPECT_EQ(gHandled, 1);  // the message after the raising one still arrived
  ozr::DestroyWindow(Raising);
  ozr::DestroyWindow(Counting);
}

TEST_F(FlowTest, ExceptionFromASlotIsShownAndTheProgramGoesOn) {
  TUser User;
  bool After = false;
  QTimer::singleShot(0, [] { throw std::runtime_error("Something went wrong in a slot."); });
  QTimer::singleShot(5, [&] { After = true; });
  for (int i = 0; i < 50 && !After; ++i) QTest::qWait(10);
  EXPECT_TRUE(After);
  EXPECT_EQ(User.BoxTexts(), QStringList({QStringLiteral("Something went wrong in a slot.")}));
}

TEST_F(FlowTest, LibraryEventsArriveAndActionsFollowWhileAFileDialogIsOpen) {
  StartPhone();
  TUser User;
  Connect();
  QCoreApplication::processEvents();
  ASSERT_TRUE(Action("acFileUpload")->isEnabled());
  QString StatusInside;
  bool UploadEnabledInside = true, DisconnectEnabledInside = true;
  SetModalHook([&](QDialog* D) {
    // The phone goes away while the user picks files.
    Phone->Stop();
    for (int i = 0; i < 200 && Panel(0) != QStringLiteral("Disconnected"); ++i) QTest::qWait(10);
    QTest::qWait(10);
    StatusInside = Panel(0);
    UploadEnabledInside = Action("acFileUpload")->isEnabled();
    DisconnectEnabledInside = Action("acPhoneDisconnect")->isEnabled();
    D->reject();
  });
  ASSERT_TRUE(Trigger("acFileUpload"));
  EXPECT_EQ(StatusInside, QStringLiteral("Disconnected"));
  EXPECT_FALSE(UploadEnabledInside);
  EXPECT_FALSE(DisconnectEnabledInside);
}

}  // namespace

int main(int argc, char** argv) {
  // An interrupted transfer completes soon after its ABORT.
  ozr::SetOBEXAbortTimeout(1000);
  return RunAppTests(argc, argv);
}
