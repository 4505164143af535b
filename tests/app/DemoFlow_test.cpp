// The application on the demo's world, as `telvora --demo` runs it: the set-up
// points the process at a fresh world and the Microsoft stand-in, the real
// window loads the stand-in through the API manager, searches, pairs with
// Pocket through the PIN window while its user types the PIN a second later,
// connects and lists the sample folder. The user's part is played through the
// modal-dialog seam.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <memory>

#include "AppTestMain.h"
#include "Application.h"
#include "Demo.h"
#include "ModalDialogs.h"
#include "Randomize.h"
#include "fmConnect.h"
#include "fmMain.h"
#include "fmPair.h"
#include "ozrWorld.h"

namespace {

using ozr::TozrWorld;

constexpr ozr::TGUID kVendorFiles{0x00005005, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01}};

// Plays the user: picks Device in the connect dialog once the search has
// found the four devices, answers message boxes, and watches the PIN window.
struct TUser {
  QString Device;
  QStringList Boxes;
  QStringList RowsSeen;
  QString PinShown;      // the PIN window's PIN, read while it was up
  int PinTurns = 0;      // turns of the event loop while it was up

  TUser() {
    SetModalHook([this](QDialog* D) { Answer(D); });
  }
  ~TUser() { SetModalHook(nullptr); }

  void Answer(QDialog* D) {
    if (auto* Box = qobject_cast<QMessageBox*>(D)) {
      Boxes << Box->text();
      Box->button(QMessageBox::Ok)->click();
    } else if (auto* Connect = qobject_cast<TfmConnect*>(D)) {
      auto* List = Connect->findChild<QListWidget*>(QStringLiteral("ListView"));
      auto* Search = Connect->findChild<QPushButton*>(QStringLiteral("btSearch"));
      ASSERT_TRUE(QTest::qWaitFor([&] { return Search->isEnabled() && List->count() == 4; }, 10000));
      for (int i = 0; i < List->count(); ++i) RowsSeen << List->item(i)->text();
      const auto Found = List->findItems(Device, Qt::MatchExactly);
      ASSERT_EQ(Found.size(), 1) << Device.toStdString();
      List->setCurrentItem(Found.first());
      Connect->findChild<QPushButton*>(QStringLiteral("btConnect"))->click();
    } else if (D->objectName() == QStringLiteral("fmProgress")) {
      // The PIN window is up while the phone's user types; it goes once the session is open.
      auto* Watch = new QTimer(D);
      QObject::connect(Watch, &QTimer::timeout, D, [this] {
        if (fmPair && fmPair->isVisible()) {
          ++PinTurns;
          if (PinShown.isEmpty()) PinShown = fmPair->findChild<QLabel*>(QStringLiteral("laPIN"))->text();
        }
      });
      Watch->start(10);
    }
  }
};

// A stack the demo runs on (telvora --demo --stack NAME); what differs is said here.
struct TDemoStack {
  const char* Stack;
  const char* NoService;  // what connecting to a phone without a file service shows
};
const TDemoStack kDemoStacks[] = {
    {"microsoft", "Specified service was not found."},
    // Its connect looks for no service first: the stack's connect just fails.
    {"bluesoleil", "Internal driver error."},
};

class DemoFlow : public ::testing::TestWithParam<TDemoStack> {
 protected:
  void SetUp() override {
    QString Error;
    Demo = demo::TDemo::Start(QStringLiteral(TELVORA_APP_DIR), Error, QString::fromLatin1(GetParam().Stack));
    ASSERT_TRUE(Demo) << qPrintable(Error);
    // The world of this start, fresh (the process's world was read at its first use).
    std::string Why;
    ASSERT_TRUE(TozrWorld::Instance().LoadFile(Demo->WorldFile().toStdString(), &Why)) << Why;
    Watchdog.setSingleShot(true);
    QObject::connect(&Watchdog, &QTimer::timeout, [] { qFatal("demo flow: the flow did not end in time"); });
    Watchdog.start(60000);
    Window = std::make_unique<TfmMain>();
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }

  void TearDown() override {
    TozrWorld::Instance().LoadText("{}", ".", "empty");
    Window.reset();
  }

  QAction* Action(const char* Name) { return Window->findChild<QAction*>(QString::fromLatin1(Name)); }
  QString Panel(int Index) { return Window->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(Index))->text(); }
  QTreeWidget* List() { return Window->findChild<QTreeWidget*>(QStringLiteral("ListView")); }
  QStringList Rows() {
    QStringList Out;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) Out << List()->topLevelItem(i)->text(0);
    return Out;
  }
  QString SizeOf(const QString& Caption) {
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (List()->topLevelItem(i)->text(0) == Caption) return List()->topLevelItem(i)->text(3);
    return QString();
  }
  // Connects to Device through the connect dialog; the flow ends inside this.
  void Connect(TUser& User, const char* Device) {
    User.Device = QString::fromUtf8(Device);
    QCoreApplication::processEvents();
    ASSERT_TRUE(Action("acPhoneConnect")->isEnabled());
    Action("acPhoneConnect")->trigger();
    QCoreApplication::processEvents();
  }
  void Open(const QString& Caption) {
    const auto Found = List()->findItems(Caption, Qt::MatchExactly);
    ASSERT_EQ(Found.size(), 1) << Caption.toStdString();
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(Found.first()).center());
    QCoreApplication::processEvents();
  }

  std::unique_ptr<demo::TDemo> Demo;
  std::unique_ptr<TfmMain> Window;
  QTimer Watchdog;
};

TEST_P(DemoFlow, PocketPairsWithThePinTypedOnThePhoneAndShowsTheSampleFolder) {
  TUser User;
  Connect(User, demo::PocketName);
  EXPECT_EQ(User.RowsSeen, QStringList({"Pocket", "Lumen", "Car Kit", "Slate"}));
  EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
  bool IsNumber = false;
  const int Pin = User.PinShown.toInt(&IsNumber);
  EXPECT_TRUE(IsNumber && Pin >= 0 && Pin <= 65535) << User.PinShown.toStdString();
  EXPECT_EQ(TozrWorld::Instance().LastPin(demo::PocketAddress), std::optional<std::string>(User.PinShown.toStdString()));
  EXPECT_TRUE(fmPair.isNull()) << "the PIN window closes once the session is open";
  // The phone's user types for a second; the window goes on turning meanwhile
  // (every 10 ms: a hundred turns, of which a few are plenty).
  EXPECT_GE(User.PinTurns, 10);
  EXPECT_TRUE(TozrWorld::Instance().Device(*ozr::ParseWorldAddress(demo::PocketAddress))->Paired);

  EXPECT_EQ(Panel(0), QStringLiteral("Connected to Pocket [(00:1A:7D:DA:71:13)]"));
  EXPECT_EQ(Rows(), QStringList({"Documents", "Music", "Pictures", "Readme.txt"}));
  Open(QStringLiteral("Pictures"));
  Open(QStringLiteral("Camera"));
  EXPECT_EQ(Panel(1), QStringLiteral("\\Pictures\\Camera\\"));
  EXPECT_TRUE(Rows().contains(QStringLiteral("IMG_0001.jpg"))) << Rows().join(' ').toStdString();
  Open(QStringLiteral(".."));
  Open(QStringLiteral(".."));
  Open(QStringLiteral("Music"));
  EXPECT_TRUE(Rows().contains(QStringLiteral("Salt & Pepper.wav"))) << Rows().join(' ').toStdString();
  EXPECT_FALSE(SizeOf(QStringLiteral("Live concert (long).wav")).isEmpty());
  Open(QStringLiteral(".."));
  Open(QStringLiteral("Documents"));
  EXPECT_EQ(Rows().mid(1), QStringList({QString::fromUtf8("Grüße aus Köln.txt"), QStringLiteral("Trip report.pdf")}));
  // A double-click downloads over the simulated link into the documents folder, then opens the copy.
  QString Opened;
  SetOpenFileHook([&](const QString& Path) {
    Opened = Path;
    return true;
  });
  Open(QStringLiteral("Trip report.pdf"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Opened.isEmpty(); }, 20000));
  SetOpenFileHook(nullptr);
  EXPECT_EQ(QFileInfo(Opened).fileName(), QStringLiteral("Trip report.pdf"));
  QFile Copy(Opened), Original(Demo->PocketFolder() + QStringLiteral("/Documents/Trip report.pdf"));
  ASSERT_TRUE(Copy.open(QIODevice::ReadOnly) && Original.open(QIODevice::ReadOnly));
  EXPECT_EQ(Copy.readAll(), Original.readAll());
  EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();

  Action("acPhoneDisconnect")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Panel(0) == QStringLiteral("Disconnected"); }, 5000));
}

TEST_P(DemoFlow, LumenIsReachedThroughTheVendorServiceAndCarKitFailsClearly) {
  {
    TUser User;
    Connect(User, demo::LumenName);
    EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
    EXPECT_TRUE(User.PinShown.isEmpty()) << "Lumen is paired already";
    EXPECT_EQ(Window->Client().BluetoothParams()->UUID(), kVendorFiles);
    EXPECT_EQ(Panel(0), QStringLiteral("Connected to Lumen [(00:17:E5:4B:20:9A)]"));
    EXPECT_EQ(Rows(), QStringList({"Photos", "Notes.txt"}));
    Action("acPhoneDisconnect")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Panel(0) == QStringLiteral("Disconnected"); }, 5000));
  }
  TUser User;
  Connect(User, demo::CarKitName);
  EXPECT_EQ(User.Boxes, QStringList({QString::fromLatin1(GetParam().NoService)}));
  EXPECT_EQ(Panel(0), QStringLiteral("Disconnected"));
  EXPECT_TRUE(List()->topLevelItemCount() == 0);
}

// Slate takes files by Object Push only: the window says so, and a picture
// dropped on it lands in the tablet's inbox.
TEST_P(DemoFlow, SlateTakesAPictureByObjectPush) {
  TUser User;
  Connect(User, demo::SlateName);
  EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
  EXPECT_EQ(Panel(0), QStringLiteral("Connected to Slate [(00:23:76:5C:8E:41)]"));
  ASSERT_EQ(Rows().size(), 2);
  EXPECT_TRUE(Rows()[0].startsWith(QStringLiteral("This phone accepts files but does not share its folders.")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Action("acFileUpload")->isEnabled(); }, 5000));
  EXPECT_FALSE(Action("acFileRefresh")->isEnabled());

  const QString Picture = Demo->PocketFolder() + QStringLiteral("/Pictures/Harbour.png");
  QMimeData Data;
  Data.setUrls({QUrl::fromLocalFile(Picture)});
  const QPoint At = Window->rect().center();
  QDragEnterEvent Enter(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Window.get(), &Enter);
  QDropEvent Drop(QPointF(At), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Window.get(), &Drop);
  ASSERT_TRUE(Drop.isAccepted());
  QCoreApplication::processEvents();  // the push runs to its end in here
  EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
  QFile Sent(Demo->SlateInbox() + QStringLiteral("/Harbour.png")), Original(Picture);
  ASSERT_TRUE(Sent.open(QIODevice::ReadOnly) && Original.open(QIODevice::ReadOnly));
  EXPECT_EQ(Sent.readAll(), Original.readAll());

  Action("acPhoneDisconnect")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Panel(0) == QStringLiteral("Disconnected"); }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Stacks, DemoFlow, ::testing::ValuesIn(kDemoStacks),
                         [](const ::testing::TestParamInfo<TDemoStack>& Row) { return std::string(Row.param.Stack); });

}  // namespace

int main(int argc, char** argv) {
  return RunAppTests(argc, argv);
}
