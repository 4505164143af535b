// The Bluetooth connect flow of the main window over the simulated world, on
// the Microsoft stand-in: the radio following the stacks, the connect dialog's
// search and rows, the choice of the phone's file service, the PIN window,
// the session and its status, and the failures; and the passkey question.
// The tests drive the real widgets and answer the real dialogs through the
// modal seam, as a user would.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QProgressBar>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppTestMain.h"
#include "Application.h"
#include "ModalDialogs.h"
#include "Randomize.h"
#include "fmConnect.h"
#include "fmCopy.h"
#include "fmMain.h"
#include "fmPair.h"
#include "fmProgress.h"
#include "ozrAPI.h"
#include "ozrLibrary.h"
#include "ozrRegistry.h"
#include "ozrTestFiles.h"
#include "ozrTestPeers.h"
#include "ozrWorld.h"

namespace fs = std::filesystem;
using ozr::TozrWorld;

struct TfmMainProbe {
  static bool AuthenticatorActive(const TfmMain& Window) { return Window.ozrAuthenticator.Active(); }
  static int AuthenticatorStack(const TfmMain& Window) {
    return Window.ozrAuthenticator.Radio() ? Window.ozrAuthenticator.Radio()->API() : -1;
  }
};

namespace {

const char* const kRadio = "(00:10:60:AA:BB:CC)";
const char* const kPocket = "(00:1A:7D:DA:71:13)";   // asks a PIN, lists the vendor's service
const char* const kPlain = "(00:1A:7D:DA:71:20)";    // paired, the standard service only
const char* const kNameless = "(00:1A:7D:DA:71:21)"; // paired, no name
const char* const kPusher = "(00:1A:7D:DA:71:22)";   // paired, Object Push only
const char* const kFixed = "(00:1A:7D:DA:71:23)";    // asks one fixed PIN, lists both services
const char* const kMute = "(00:1A:7D:DA:71:24)";     // asks a PIN; its file service answers nothing
const char* const kSlow = "(00:1A:7D:DA:71:25)";     // asks a PIN; its link is slow
const char* const kHeadset = "(00:1A:7D:DA:71:26)";  // no OBEX service at all
constexpr int kPhones = 8;
// The largest object Pusher takes.
constexpr size_t kPusherMaxObject = 100000;

constexpr ozr::TGUID kFileTransfer{0x00001106, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
constexpr ozr::TGUID kVendorFiles{0x00005005, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01}};

struct TRow {
  QString Caption;
  int Image;
  bool operator==(const TRow&) const = default;
};

// Plays the user: answers every modal dialog from inside its loop.
struct TUser {
  QStringList Boxes;                 // texts of the message boxes, in order
  std::function<void(TfmConnect*)> OnConnect;
  std::function<void(QDialog*)> OnBusy;
  std::function<void(TfmPasskey*)> OnPasskey;
  std::function<void(TfmCopy*)> OnCopy;
  std::function<void(QFileDialog*)> OnFiles;

  TUser() {
    SetModalHook([this](QDialog* D) { Answer(D); });
  }
  ~TUser() { SetModalHook(nullptr); }

  void Answer(QDialog* D) {
    if (auto* Box = qobject_cast<QMessageBox*>(D)) {
      Boxes << Box->text();
      Box->button(QMessageBox::Ok)->click();
    } else if (auto* Connect = qobject_cast<TfmConnect*>(D)) {
      if (OnConnect) OnConnect(Connect);
    } else if (auto* Copy = qobject_cast<TfmCopy*>(D)) {
      if (OnCopy) OnCopy(Copy);
    } else if (auto* Files = qobject_cast<QFileDialog*>(D)) {
      if (OnFiles) OnFiles(Files);
    } else if (auto* Passkey = qobject_cast<TfmPasskey*>(D)) {
      if (OnPasskey) OnPasskey(Passkey);
    } else if (D->objectName() == QStringLiteral("fmProgress")) {
      if (OnBusy) OnBusy(D);
    }
  }
};

// Sees every event of the application while it lives.
class TEventWatch : public QObject {
 public:
  explicit TEventWatch(std::function<void(QObject*, QEvent*)> Watch) : FWatch(std::move(Watch)) {
    qApp->installEventFilter(this);
  }
  ~TEventWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    FWatch(Watched, Event);
    return false;
  }

 private:
  std::function<void(QObject*, QEvent*)> FWatch;
};

QListWidget* DeviceList(TfmConnect* D) { return D->findChild<QListWidget*>(QStringLiteral("ListView")); }
QPushButton* Button(QWidget* D, const char* Name) { return D->findChild<QPushButton*>(QString::fromLatin1(Name)); }

std::vector<TRow> Rows(TfmConnect* D) {
  std::vector<TRow> Out;
  QListWidget* List = DeviceList(D);
  for (int i = 0; i < List->count(); ++i)
    Out.push_back({List->item(i)->text(), List->item(i)->data(TfmConnect::ImageIndexRole).toInt()});
  return Out;
}

QListWidgetItem* Row(TfmConnect* D, const QString& Caption) {
  QListWidget* List = DeviceList(D);
  for (int i = 0; i < List->count(); ++i)
    if (List->item(i)->text() == Caption) return List->item(i);
  return nullptr;
}

// Waits for a search to end with Count rows.
bool WaitRows(TfmConnect* D, int Count) {
  return QTest::qWaitFor([&] { return Button(D, "btSearch")->isEnabled() && DeviceList(D)->count() == Count; },
                         10000);
}

void DoubleClickRow(TfmConnect* D, const QString& Caption) {
  QListWidgetItem* Item = Row(D, Caption);
  ASSERT_NE(Item, nullptr) << Caption.toStdString();
  QListWidget* List = DeviceList(D);
  QTest::mouseDClick(List->viewport(), Qt::LeftButton, {}, List->visualItemRect(Item).center());
}

// bluez-mock, a stand-in for bluetoothd, on a private system bus that this
// process uses while the object lives.
struct TBlueZMock {
  const std::string Mock = ozr::test::PeersDir() + "/bluez-mock";
  // The bus socket's path must stay short.
  const std::string Run = "/tmp/ozr-fmconnect-" + std::to_string(::getpid());
  const std::string Bus = "unix:path=" + Run + "/bus";
  std::function<void()> BeforeStop;  // what must go before the bus does
  bool Running = false;

  // Empty once it runs; otherwise why it cannot (the test is then skipped).
  std::string Start() {
    if (!fs::exists(Mock + "/start")) return "no bluez-mock in " + Mock;
    const int Started = std::system(("'" + Mock + "/start' '" + Run + "' >/dev/null").c_str());
    if (WIFEXITED(Started) && WEXITSTATUS(Started) == 2) return "bluez-mock lacks its packages";
    EXPECT_EQ(Started, 0);
    if (Started != 0) return "bluez-mock did not start";
    Running = true;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", Bus.c_str(), 1);
    return std::string();
  }
  // busctl with Arguments on the mock's bus; its exit status.
  int Busctl(const std::string& Arguments) {
    return std::system(("busctl --address='" + Bus + "' " + Arguments + " >/dev/null").c_str());
  }
  ~TBlueZMock() {
    if (!Running) return;
    if (BeforeStop) BeforeStop();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::system(("'" + Mock + "/stop' '" + Run + "' >/dev/null 2>&1").c_str());
    fs::remove_all(Run);
  }
};

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Temp.isValid());
    Phone = fs::path(Temp.path().toStdString()) / "phone";
    fs::create_directories(Phone / "Pictures");
    Inbox = fs::path(Temp.path().toStdString()) / "inbox";
    fs::create_directories(Inbox);
    ozr::test::WriteFile(Phone / "notes.txt", "Shopping list\n");
    ozr::SetRegistryFile(Temp.path().toStdString() + "/registry");
    ozr::SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
    Watchdog.setSingleShot(true);
    QObject::connect(&Watchdog, &QTimer::timeout, [] { qFatal("connect test: the flow did not end in time"); });
    Watchdog.start(60000);
  }

  void TearDown() override {
    // A new world ends an inquiry still waiting in the stand-in, which the
    // window's unload would otherwise wait for.
    TozrWorld::Instance().LoadText("{}", Temp.path().toStdString(), "empty");
    Window.reset();
    ozr::SetLibrarySearchPath("");
    QSettings(QStringLiteral("Varnel"), QStringLiteral("Telvora")).clear();
  }

  // The world: one Microsoft radio and the phones above.
  void LoadWorld(double InquirySeconds = 0, const std::string& FixedPin = "1") {
    const std::string Serve = R"({"folder": "phone"})";
    const std::string Json = std::string(R"({
      "radios": [{"stack": "microsoft", "address": ")") + kRadio + R"(", "name": "PC"}],
      "inquirySeconds": )" + std::to_string(InquirySeconds) + R"(,
      "devices": [
        {"address": ")" + kPocket + R"(", "name": "Pocket", "pin": "any", "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": )" + Serve + R"(},
          {"uuid": "{00005005-0000-1000-8000-0002EE000001}", "name": "Vendor Files", "channel": 11, "serve": )" +
                             Serve + R"(}]},
        {"address": ")" + kPlain + R"(", "name": "Plain", "paired": true, "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": )" + Serve + R"(}]},
        {"address": ")" + kNameless + R"(", "paired": true, "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": )" + Serve + R"(}]},
        {"address": ")" + kPusher + R"(", "name": "Pusher", "paired": true, "services": [
          {"uuid": "1105", "name": "OBEX Object Push", "channel": 12,
           "serve": {"folder": "inbox", "maxObject": )" + std::to_string(kPusherMaxObject) + R"(}}]},
        {"address": ")" + kFixed + R"(", "name": "Fixed", "pin": ")" + FixedPin + R"(", "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": )" + Serve + R"(},
          {"uuid": "{00005005-0000-1000-8000-0002EE000001}", "name": "Vendor Files", "channel": 11, "serve": )" +
                             Serve + R"(}]},
        {"address": ")" + kMute + R"(", "name": "Mute", "pin": "any", "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10}]},
        {"address": ")" + kSlow + R"(", "name": "Slow", "pin": "any", "services": [
          {"uuid": "1106", "name": "OBEX File Transfer", "channel": 10,
           "serve": {"folder": "phone", "delay": 400}}]},
        {"address": ")" + kHeadset + R"(", "name": "Headset", "paired": true, "services": [
          {"uuid": "1108", "name": "Headset", "channel": 2}]}
      ]})";
    std::string Error;
    ASSERT_TRUE(TozrWorld::Instance().LoadText(Json, Temp.path().toStdString(), "world.json", &Error)) << Error;
  }

  TfmMain& Open() {
    Window = std::make_unique<TfmMain>();
    Window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    QCoreApplication::processEvents();
    return *Window;
  }

  QAction* Action(const char* Name) { return Window->findChild<QAction*>(QString::fromLatin1(Name)); }
  QString Panel(int Index) {
    return Window->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(Index))->text();
  }
  QString Free() { return Window->findChild<QLabel*>(QStringLiteral("StatusFree"))->text(); }
  // After a connect that failed or ended: no PIN window or busy dialog left,
  // and the window disconnected.
  void ExpectNothingLeftOpen() {
    EXPECT_TRUE(fmPair.isNull());
    EXPECT_TRUE(fmProgress.isNull());
    EXPECT_EQ(Panel(0), QStringLiteral("Disconnected"));
    EXPECT_EQ(Window->Client().State(), ozr::csDisconnected);
  }
  QStringList ListingRows() {
    auto* List = Window->findChild<QTreeWidget*>(QStringLiteral("ListView"));
    QStringList Out;
    for (int i = 0; i < List->topLevelItemCount(); ++i) Out << List->topLevelItem(i)->text(0);
    return Out;
  }
  // Runs the Connect action; the whole flow ends inside this.
  void TriggerConnect() {
    QCoreApplication::processEvents();
    ASSERT_TRUE(Action("acPhoneConnect")->isEnabled());
    Action("acPhoneConnect")->trigger();
    QCoreApplication::processEvents();
  }
  // Picks Caption in the connect dialog once the search has found every phone.
  std::function<void(TfmConnect*)> Pick(const QString& Caption) {
    return [Caption](TfmConnect* D) {
      ASSERT_TRUE(WaitRows(D, kPhones));
      DoubleClickRow(D, Caption);
    };
  }

  QTemporaryDir Temp;
  fs::path Phone, Inbox;
  std::unique_ptr<TfmMain> Window;
  QTimer Watchdog;
};

TEST_F(ConnectTest, SearchesPairsConnectsThroughTheVendorServiceAndDisconnects) {
  LoadWorld();
  TfmMain& Main = Open();
  ASSERT_NE(Main.Radio(), nullptr);
  EXPECT_EQ(Main.Radio()->API(), ozr::baMicrosoft);
  EXPECT_TRUE(TfmMainProbe::AuthenticatorActive(Main));

  TUser User;
  std::vector<TRow> Seen;
  bool EmptyDoubleClickKeptTheDialog = false, ConnectFollowsSelection = false;
  User.OnConnect = [&](TfmConnect* D) {
    EXPECT_EQ(D->windowTitle(), QStringLiteral("Connect to a phone"));
    EXPECT_EQ(D->size(), QSize(538, 379));
    // The search starts by itself once the dialog is shown.
    ASSERT_TRUE(WaitRows(D, kPhones));
    Seen = Rows(D);
    // Searching again replaces the rows and the selection.
    DeviceList(D)->setCurrentItem(Row(D, QStringLiteral("Plain")));
    ConnectFollowsSelection = Button(D, "btConnect")->isEnabled();
    constexpr int OldRole = Qt::UserRole + 10;
    for (int i = 0; i < DeviceList(D)->count(); ++i) DeviceList(D)->item(i)->setData(OldRole, true);
    Button(D, "btSearch")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          QListWidget* List = DeviceList(D);
          for (int i = 0; i < List->count(); ++i)
            if (List->item(i)->data(OldRole).toBool()) return false;
          return Button(D, "btSearch")->isEnabled() && List->count() == kPhones;
        },
        10000));
    EXPECT_EQ(Rows(D), Seen);
    // The old selection went with the old rows; the new first row is selected.
    ASSERT_EQ(DeviceList(D)->selectedItems().size(), 1);
    EXPECT_EQ(DeviceList(D)->selectedItems()[0]->text(), QStringLiteral("Pocket"));
    EXPECT_TRUE(Button(D, "btConnect")->isEnabled());
    // A double-click on the empty part of the list does nothing, even with a row selected.
    DeviceList(D)->setCurrentItem(Row(D, QStringLiteral("Plain")));
    QListWidget* List = DeviceList(D);
    QTest::mouseDClick(List->viewport(), Qt::LeftButton, {}, List->viewport()->rect().bottomRight() - QPoint(5, 5));
    QTest::qWait(20);
    EmptyDoubleClickKeptTheDialog = D->isVisible() && D->result() == 0;
    DoubleClickRow(D, QStringLiteral("Pocket"));
  };
  // The look-up holds the window's thread while the phone's user types the
  // PIN, so the window must be drawn before the look-up returns, which is
  // before the connect fills in the phone's address.
  std::optional<std::string> AddressAtFirstPaint;
  TEventWatch Paints([&](QObject* O, QEvent* E) {
    if (E->type() == QEvent::Paint && qobject_cast<TfmPair*>(O) && !AddressAtFirstPaint)
      AddressAtFirstPaint = Main.Client().BluetoothParams()->Address();
  });
  QString PinShown;
  bool PinWindowStays = false;
  User.OnBusy = [&](QDialog*) {
    // The look-up of the vendor's service paired, asking the PIN.
    ASSERT_FALSE(fmPair.isNull());
    EXPECT_TRUE(fmPair->isVisible());
    EXPECT_EQ(fmPair->windowTitle(), QStringLiteral("Pair with device"));
    EXPECT_EQ(fmPair->findChild<QLabel*>(QStringLiteral("Label2"))->text(),
              QStringLiteral("Type the PIN below on your device"));
    EXPECT_TRUE(fmPair->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(fmPair->windowFlags() & Qt::WindowCloseButtonHint);
    PinShown = fmPair->findChild<QLabel*>(QStringLiteral("laPIN"))->text();
    // The user cannot close it.
    fmPair->close();
    QTest::keyClick(fmPair.data(), Qt::Key_Escape);
    PinWindowStays = !fmPair.isNull() && fmPair->isVisible();
  };
  TriggerConnect();

  EXPECT_EQ(Seen, (std::vector<TRow>{{"Pocket", 0}, {"Plain", 1}, {kNameless, 1}, {"Pusher", 1}, {"Fixed", 0},
                                     {"Mute", 0}, {"Slow", 0}, {"Headset", 1}}));
  EXPECT_TRUE(ConnectFollowsSelection);
  EXPECT_TRUE(EmptyDoubleClickKeptTheDialog);
  EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
  EXPECT_TRUE(PinWindowStays);
  EXPECT_EQ(AddressAtFirstPaint, std::optional<std::string>("(00:00:00:00:00:00)"));
  bool IsNumber = false;
  const int Pin = PinShown.toInt(&IsNumber);
  EXPECT_TRUE(IsNumber && Pin >= 0 && Pin <= 65535 && PinShown == QString::number(Pin)) << PinShown.toStdString();
  EXPECT_EQ(TozrWorld::Instance().LastPin(kPocket), std::optional<std::string>(PinShown.toStdString()));
  EXPECT_TRUE(fmPair.isNull()) << "the PIN window closes once the session is open";
  EXPECT_TRUE(fmProgress.isNull());

  EXPECT_EQ(Main.Client().BluetoothParams()->UUID(), kVendorFiles);
  EXPECT_EQ(Main.Client().BluetoothParams()->Address(), kPocket);
  EXPECT_EQ(Panel(0), QStringLiteral("Connected to Pocket [(00:1A:7D:DA:71:13)]"));
  EXPECT_EQ(ListingRows(), QStringList({"Pictures", "notes.txt"}));
  EXPECT_EQ(TozrWorld::Instance().LinkCount(kPocket), 1);

  QCoreApplication::processEvents();
  EXPECT_FALSE(Action("acPhoneConnect")->isEnabled());
  // Without a note the path's panel keeps its design width, and the name's panel its whole text.
  EXPECT_EQ(Free(), QString());
  EXPECT_EQ(Window->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->width(), 280);
  const QLabel* Name = Window->findChild<QLabel*>(QStringLiteral("StatusPanel0"));
  EXPECT_GE(Name->contentsRect().width(), Name->fontMetrics().horizontalAdvance(Name->text()));
  Action("acPhoneDisconnect")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Panel(0) == QStringLiteral("Disconnected"); }, 5000));
  EXPECT_TRUE(TozrWorld::Instance().WaitLinkCount(kPocket, 0, std::chrono::seconds(5)));
  QCoreApplication::processEvents();
  EXPECT_TRUE(Action("acPhoneConnect")->isEnabled());
}

// The file service and the name in the status, for phones that need no PIN
// at the look-up; a look-up that fails (a wrong PIN) falls back without a word.
TEST_F(ConnectTest, ChoosesTheServiceAndNamesThePhone) {
  // The look-up draws the first PIN, the connect the second: only the second pairs.
  std::mt19937 Next = RandomGenerator();
  DrawPIN(Next);
  const std::string SecondPin = std::to_string(DrawPIN(Next));
  LoadWorld(0, SecondPin);
  struct Case {
    const char* Caption;
    const char* Address;
    ozr::TGUID Service;
    const char* Status;
  };
  const Case Cases[] = {
      {"Plain", kPlain, kFileTransfer, "Connected to Plain [(00:1A:7D:DA:71:20)]"},
      {kNameless, kNameless, kFileTransfer, "Connected to UNKNOWN [(00:1A:7D:DA:71:21)]"},
      {"Fixed", kFixed, kFileTransfer, "Connected to Fixed [(00:1A:7D:DA:71:23)]"},
  };
  TfmMain& Main = Open();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Caption);
    TUser User;
    User.OnConnect = Pick(QString::fromLatin1(C.Caption));
    TriggerConnect();
    EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
    EXPECT_EQ(Main.Client().BluetoothParams()->UUID(), C.Service);
    EXPECT_EQ(Panel(0), QString::fromLatin1(C.Status));
    EXPECT_EQ(ListingRows(), QStringList({"Pictures", "notes.txt"}));
    EXPECT_TRUE(fmPair.isNull());
    Action("acPhoneDisconnect")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Panel(0) == QStringLiteral("Disconnected"); }, 5000));
  }
  // The PIN the phone took is the one the connect drew.
  EXPECT_EQ(TozrWorld::Instance().LastPin(kFixed), std::optional<std::string>(SecondPin));
  EXPECT_EQ(TozrWorld::Instance().LastPin(kPlain), std::nullopt);
}

TEST_F(ConnectTest, CancelDuringTheSearchStopsItAndConnectsNothing) {
  LoadWorld(5);
  Open();
  TUser User;
  bool Stopped = false;
  User.OnConnect = [&](TfmConnect* D) {
    auto* Panel = D->findChild<QFrame*>(QStringLiteral("Panel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Panel->isVisible(); }, 5000));
    EXPECT_EQ(D->findChild<QLabel*>(QStringLiteral("laPanel"))->text(),
              QStringLiteral("Please wait... Searching for devices...       "));
    EXPECT_FALSE(Button(D, "btSearch")->isEnabled());
    Button(D, "btCancel")->click();
    // The search ended at once: the panel is gone and Search is back.
    Stopped = !Panel->isVisible() && Button(D, "btSearch")->isEnabled();
  };
  TriggerConnect();
  EXPECT_TRUE(Stopped);
  EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
  EXPECT_EQ(Window->Client().State(), ozr::csDisconnected);
  EXPECT_EQ(Panel(0), QStringLiteral("Disconnected"));
  EXPECT_TRUE(fmProgress.isNull());
}

// A connect that fails shows why, closes the busy dialog and the PIN window,
// and leaves the window disconnected.
TEST_F(ConnectTest, FailedConnectsShowWhyAndCloseTheirWindows) {
  LoadWorld();
  struct Case {
    const char* Caption;
    const char* Address;
    bool OutOfRange;  // the phone walks away after the search
    bool AsksPin;
    const char* Box;
  };
  const Case Cases[] = {
      {"Headset", kHeadset, false, false, "Specified service was not found."},
      // The look-up finds nothing of a phone out of range and tries to pair, asking a PIN.
      {"Plain", kPlain, true, true, "Timeout."},
      {"Mute", kMute, false, true, "Connection was rejected by device."},
  };
  Open();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Caption);
    TUser User;
    User.OnConnect = [&](TfmConnect* D) {
      ASSERT_TRUE(WaitRows(D, kPhones));
      if (C.OutOfRange) TozrWorld::Instance().SetInRange(C.Address, false);
      DoubleClickRow(D, QString::fromLatin1(C.Caption));
    };
    bool PinShown = false;
    User.OnBusy = [&](QDialog*) { PinShown = !fmPair.isNull(); };
    TriggerConnect();
    EXPECT_EQ(User.Boxes, QStringList({C.Box}));
    EXPECT_EQ(PinShown, C.AsksPin);
    // The keyboard is back with the window, at its list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == Window.get(); }, 2000));
    EXPECT_EQ(QApplication::focusWidget(), Window->findChild<QTreeWidget*>(QStringLiteral("ListView")));
    ExpectNothingLeftOpen();
    if (C.OutOfRange) TozrWorld::Instance().SetInRange(C.Address, true);
  }
}

// The keyboard alone: when the search ends the list has the focus and its
// first row selected, so one arrow moves to the next phone and Enter connects.
TEST_F(ConnectTest, ArrowsAndEnterConnectOnceTheSearchEnds) {
  LoadWorld();
  Open();
  TUser User;
  bool ListHasFocus = false, ConnectReady = false;
  User.OnConnect = [&](TfmConnect* D) {
    ASSERT_TRUE(WaitRows(D, kPhones));
    QCoreApplication::processEvents();
    ListHasFocus = QApplication::focusWidget() == DeviceList(D);
    ConnectReady = Button(D, "btConnect")->isEnabled();
    QTest::keyClick(DeviceList(D), Qt::Key_Right);
    QTest::keyClick(DeviceList(D), Qt::Key_Return);
  };
  TriggerConnect();
  EXPECT_TRUE(ListHasFocus);
  EXPECT_TRUE(ConnectReady);
  EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
  EXPECT_EQ(Panel(0), QStringLiteral("Connected to Plain [(00:1A:7D:DA:71:20)]"));
}

// An unpaired phone whose services show only once it is paired: looking for
// the vendor's service pairs, and the phone's user types the PIN 3 s after the
// window shows it. Meanwhile the window's loop keeps turning.
TEST_F(ConnectTest, TheWindowStaysAliveWhileTheLookUpWaitsForThePin) {
  // Both stacks whose look-up pairs; one window each.
  for (const char* Stack : {"microsoft", "widcomm"}) {
    SCOPED_TRACE(Stack);
    if (Window) {
      TozrWorld::Instance().LoadText("{}", Temp.path().toStdString(), "empty");
      Window.reset();
    }
    const std::string Json = std::string(R"({"radios": [{"stack": ")") + Stack + R"(", "address": ")" + kRadio +
                             R"("}], "devices": [{"address": ")" + kPocket + R"(", "name": "Pocket", "pin": "any",
      "pinSeconds": 3, "services": [{"uuid": "1106", "name": "OBEX File Transfer", "channel": 10,
      "serve": {"folder": "phone"}}]}]})";
    std::string Error;
    ASSERT_TRUE(TozrWorld::Instance().LoadText(Json, Temp.path().toStdString(), "world.json", &Error)) << Error;
    Open();
    TUser User;
    User.OnConnect = [](TfmConnect* D) {
      ASSERT_TRUE(WaitRows(D, 1));
      DoubleClickRow(D, QStringLiteral("Pocket"));
    };
    // The longest time the loop went without turning this timer while the PIN window was up.
    QElapsedTimer Clock;
    qint64 Last = -1, Longest = 0;
    bool PinShown = false;
    QTimer Tick;
    Tick.setInterval(10);
    QObject::connect(&Tick, &QTimer::timeout, [&] {
      const qint64 Now = Clock.elapsed();
      if (fmPair && Last >= 0) Longest = std::max(Longest, Now - Last);
      PinShown = PinShown || fmPair;
      Last = Now;
    });
    Clock.start();
    Tick.start();
    TriggerConnect();
    Tick.stop();
    EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
    EXPECT_TRUE(PinShown);
    EXPECT_EQ(Panel(0), QStringLiteral("Connected to Pocket [(00:1A:7D:DA:71:13)]"));
    EXPECT_TRUE(TozrWorld::Instance().LastPin(kPocket).has_value());
    // Half the time the phone's user took: a window that waited for the PIN stood still for all of it.
    EXPECT_LT(Longest, 1500) << "the window stood still while the phone's user typed the PIN";
  }
}

// A phone that takes files by Object Push only and shows its services only to
// a bonded computer is taken to its inbox on every stack, on Toshiba's too,
// whose search does not pair.
TEST_F(ConnectTest, AnObjectPushPhoneThatHidesItsServicesUntilBondedIsTakenToItsInbox) {
  for (const char* Stack : {"microsoft", "widcomm", "bluesoleil", "toshiba"}) {
    SCOPED_TRACE(Stack);
    if (Window) {
      TozrWorld::Instance().LoadText("{}", Temp.path().toStdString(), "empty");
      Window.reset();
    }
    const std::string Json = std::string(R"({"radios": [{"stack": ")") + Stack + R"(", "address": ")" + kRadio +
                             R"("}], "devices": [{"address": ")" + kPusher + R"(", "name": "Frame", "pin": "any",
      "services": [{"uuid": "1105", "name": "OBEX Object Push", "channel": 12, "serve": {"folder": "inbox"}}]}]})";
    std::string Error;
    ASSERT_TRUE(TozrWorld::Instance().LoadText(Json, Temp.path().toStdString(), "world.json", &Error)) << Error;
    Open();
    TUser User;
    User.OnConnect = [](TfmConnect* D) {
      ASSERT_TRUE(WaitRows(D, 1));
      DoubleClickRow(D, QStringLiteral("Frame"));
    };
    TriggerConnect();
    EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
    EXPECT_TRUE(TozrWorld::Instance().LastPin(kPusher).has_value());
    EXPECT_EQ(Panel(0), QStringLiteral("Connected to Frame [%1]").arg(QLatin1String(kPusher)));
    EXPECT_EQ(ListingRows(), QStringList({QStringLiteral("This phone accepts files but does not share its folders."),
                                          QStringLiteral("Send files to it with Upload, or drop them here.")}));
    EXPECT_TRUE(fmPair.isNull());
  }
  // Its user declines the bond: the stack's answer, and nothing is left open.
  TozrWorld::Instance().LoadText("{}", Temp.path().toStdString(), "empty");
  Window.reset();
  const std::string Json = std::string(R"({"radios": [{"stack": "toshiba", "address": ")") + kRadio +
                           R"("}], "devices": [{"address": ")" + kPusher + R"(", "name": "Frame", "pin": "any",
    "refusesPairing": true, "services": [{"uuid": "1105", "name": "OBEX Object Push", "channel": 12,
    "serve": {"folder": "inbox"}}]}]})";
  std::string Error;
  ASSERT_TRUE(TozrWorld::Instance().LoadText(Json, Temp.path().toStdString(), "world.json", &Error)) << Error;
  Open();
  TUser User;
  User.OnConnect = [](TfmConnect* D) {
    ASSERT_TRUE(WaitRows(D, 1));
    DoubleClickRow(D, QStringLiteral("Frame"));
  };
  TriggerConnect();
  EXPECT_EQ(User.Boxes, QStringList({QStringLiteral("Internal driver error.")}));
  ExpectNothingLeftOpen();
}

// A phone that takes files by Object Push only: the window connects to its
// inbox, says so, offers only sending, and sends a drop (the last dropped
// first) under the transfer dialog, going on past a file the phone refuses.
TEST_F(ConnectTest, ObjectPushPhoneTakesDroppedFilesAndRefusalsDoNotStopTheBatch) {
  LoadWorld();
  Open();
  const fs::path Local = fs::path(Temp.path().toStdString()) / "local";
  fs::create_directories(Local / "first");
  fs::create_directories(Local / "second");
  ozr::test::WriteFile(Local / "first" / "same.txt", "first dropped");
  ozr::test::WriteFile(Local / "second" / "same.txt", "second dropped");
  std::string Big(kPusherMaxObject + 1, '\0');
  for (size_t i = 0; i < Big.size(); ++i) Big[i] = char(i * 7 + i / 251);
  ozr::test::WriteFile(Local / "big.jpg", Big);
  const std::string Photo = Big.substr(0, kPusherMaxObject);
  ozr::test::WriteFile(Local / "photo.jpg", Photo);

  TUser User;
  User.OnConnect = Pick(QStringLiteral("Pusher"));
  TriggerConnect();
  EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
  EXPECT_EQ(Window->Client().OBEXState(), ozr::osConnected);
  EXPECT_EQ(Panel(0), QStringLiteral("Connected to Pusher [%1]").arg(QLatin1String(kPusher)));
  EXPECT_EQ(Panel(1), QString());
  EXPECT_EQ(ListingRows(), QStringList({QStringLiteral("This phone accepts files but does not share its folders."),
                                        QStringLiteral("Send files to it with Upload, or drop them here.")}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Action("acFileUpload")->isEnabled(); }, 5000));
  for (const char* Name : {"acFileNewFolder", "acFileDelete", "acFileDownload", "acFileRefresh", "acPhoneConnect"})
    EXPECT_FALSE(Action(Name)->isEnabled()) << Name;
  EXPECT_TRUE(Action("acPhoneDisconnect")->isEnabled());
  // The lines are nothing to open.
  auto* List = Window->findChild<QTreeWidget*>(QStringLiteral("ListView"));
  QTest::mouseDClick(List->viewport(), Qt::LeftButton, {}, List->visualItemRect(List->topLevelItem(0)).center());
  QCoreApplication::processEvents();
  EXPECT_TRUE(fmProgress.isNull());
  EXPECT_TRUE(User.Boxes.isEmpty());

  int Objects = 0;
  User.OnCopy = [&](TfmCopy* D) {
    // Both bars, as for an upload.
    Objects = D->findChild<QProgressBar*>(QStringLiteral("pbTotal"))->maximum();
    EXPECT_NE(D->findChild<QProgressBar*>(QStringLiteral("pbFile")), nullptr);
  };
  QMimeData Data;
  QList<QUrl> Urls;
  for (const fs::path& P : {Local / "first" / "same.txt", Local / "big.jpg", Local / "photo.jpg",
                            Local / "second" / "same.txt"})
    Urls << QUrl::fromLocalFile(QString::fromStdString(P.string()));
  Data.setUrls(Urls);
  const QPoint At = Window->rect().center();
  QDragEnterEvent Enter(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Window.get(), &Enter);
  EXPECT_TRUE(Enter.isAccepted());
  QDropEvent Drop(QPointF(At), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Window.get(), &Drop);
  EXPECT_TRUE(Drop.isAccepted());
  QCoreApplication::processEvents();  // the batch runs to its end in here

  EXPECT_EQ(Objects, 4);
  EXPECT_EQ(User.Boxes, QStringList({QStringLiteral("The phone did not take \"big.jpg\": Requiested entity too large.")}));
  // The last dropped went first and kept the name; the inbox numbered the other.
  EXPECT_EQ(ozr::test::ReadFile(Inbox / "same.txt"), "second dropped");
  EXPECT_EQ(ozr::test::ReadFile(Inbox / "same (1).txt"), "first dropped");
  EXPECT_TRUE(ozr::test::ReadFile(Inbox / "photo.jpg") == Photo);
  EXPECT_FALSE(fs::exists(Inbox / "big.jpg"));
  EXPECT_TRUE(fmCopy.isNull());
  EXPECT_EQ(ListingRows().size(), 2);  // the lines stay; nothing was listed
  EXPECT_EQ(Free(), QStringLiteral("3 files sent"));

  // Upload's open dialog sends by push too.
  User.OnFiles = [&](QFileDialog* Files) {
    Files->setDirectory(QString::fromStdString(Local.string()));
    Files->selectFile(QStringLiteral("photo.jpg"));
    static_cast<QDialog*>(Files)->accept();
  };
  User.Boxes.clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Action("acFileUpload")->isEnabled(); }, 5000));
  Action("acFileUpload")->trigger();
  EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
  EXPECT_TRUE(ozr::test::ReadFile(Inbox / "photo (1).jpg") == Photo);
  EXPECT_EQ(Free(), QStringLiteral("1 file sent"));

  Action("acPhoneDisconnect")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Panel(0) == QStringLiteral("Disconnected"); }, 5000));
  EXPECT_TRUE(ListingRows().isEmpty());
}

// The link lost while the session is being opened: nothing else would close
// the PIN window or the busy dialog.
TEST_F(ConnectTest, ALinkLostBeforeTheSessionClosesThePinWindow) {
  LoadWorld();
  Open();
  TUser User;
  User.OnConnect = Pick(QStringLiteral("Slow"));
  bool PinShown = false;
  int Dropped = 0;
  User.OnBusy = [&](QDialog*) {
    PinShown = !fmPair.isNull();
    // The link is up and the phone has not answered the OBEX CONNECT yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return TozrWorld::Instance().LinkCount(kSlow) == 1; }, 5000));
    Dropped = TozrWorld::Instance().DropLinks(kSlow);
  };
  TriggerConnect();
  EXPECT_TRUE(PinShown);
  EXPECT_EQ(Dropped, 1);
  ExpectNothingLeftOpen();
}

// The radio pulled out while the look-up pairs: the connect cannot start,
// and the PIN window that the look-up opened must not stay behind.
TEST_F(ConnectTest, AConnectThatCannotStartClosesThePinWindow) {
  LoadWorld();
  Open();
  TUser User;
  User.OnConnect = Pick(QStringLiteral("Pocket"));
  bool BusyShown = false;
  User.OnBusy = [&](QDialog*) { BusyShown = true; };
  bool PinShown = false;
  TEventWatch Pulled([&](QObject* O, QEvent* E) {
    if (E->type() == QEvent::Show && qobject_cast<TfmPair*>(O) && !PinShown) {
      PinShown = true;
      TozrWorld::Instance().SetRadioAttached(kRadio, false);
    }
  });
  TriggerConnect();
  EXPECT_TRUE(PinShown);
  EXPECT_FALSE(BusyShown);
  EXPECT_EQ(User.Boxes, QStringList({"Specified transport is not available."}));
  EXPECT_TRUE(fmPair.isNull());
  EXPECT_EQ(Window->Client().State(), ozr::csDisconnected);
}

// The window follows its stack: the radio pulled out takes the radio and the
// Connect action away; plugged in again, both come back and the authenticator
// answers PIN requests again.
TEST_F(ConnectTest, TheRadioFollowsTheStack) {
  LoadWorld();
  TfmMain& Main = Open();
  ASSERT_NE(Main.Radio(), nullptr);
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Main.Radio() == nullptr; }, 5000));
  QTest::qWait(20);
  EXPECT_FALSE(Action("acPhoneConnect")->isEnabled());
  EXPECT_FALSE(TfmMainProbe::AuthenticatorActive(Main));

  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, true));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Main.Radio() != nullptr; }, 5000));
  QTest::qWait(20);
  EXPECT_EQ(Main.Radio()->API(), ozr::baMicrosoft);
  EXPECT_TRUE(Action("acPhoneConnect")->isEnabled());
  EXPECT_TRUE(TfmMainProbe::AuthenticatorActive(Main));

  TUser User;
  User.OnConnect = Pick(QStringLiteral("Pocket"));
  TriggerConnect();
  EXPECT_TRUE(User.Boxes.isEmpty()) << User.Boxes.join('\n').toStdString();
  EXPECT_EQ(Panel(0), QStringLiteral("Connected to Pocket [(00:1A:7D:DA:71:13)]"));
  EXPECT_TRUE(TozrWorld::Instance().LastPin(kPocket).has_value());
}

// Two stacks at once: the Microsoft stand-in's radio and a BlueZ adapter of
// bluez-mock on a private system bus. The window keeps its stack while that
// stays, and moves to the other one (authenticator included) when it goes.
// On BlueZ, the passkey question is asked as the stack asks it.
TEST_F(ConnectTest, WithTwoStacksTheWindowMovesWhenItsStackGoes) {
  TBlueZMock BlueZ;
  if (const std::string Why = BlueZ.Start(); !Why.empty()) GTEST_SKIP() << Why;
  BlueZ.BeforeStop = [&] { Window.reset(); };  // before its bus goes
  auto Adapter = [&](const char* Method) { return BlueZ.Busctl(std::string("call org.bluez / org.bluez.Mock ") + Method); };
  ASSERT_EQ(Adapter("AddAdapter ss hci0 host"), 0);
  LoadWorld();
  TfmMain& Main = Open();
  auto Stack = [&] { return Main.Radio() ? int(Main.Radio()->API()) : -1; };
  ASSERT_TRUE(QTest::qWaitFor([] { return ozr::BluetoothAPIAvailable(ozr::baBlueZ); }, 5000));
  ASSERT_TRUE(ozr::BluetoothAPIAvailable(ozr::baMicrosoft));
  // Microsoft comes before BlueZ in the order of the stacks.
  EXPECT_EQ(Stack(), ozr::baMicrosoft);
  EXPECT_EQ(TfmMainProbe::AuthenticatorStack(Main), ozr::baMicrosoft);

  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Stack() == ozr::baBlueZ; }, 5000));
  EXPECT_EQ(TfmMainProbe::AuthenticatorStack(Main), ozr::baBlueZ);
  EXPECT_TRUE(TfmMainProbe::AuthenticatorActive(Main));

  // Secure Simple Pairing on BlueZ: the phone shows a number, which the
  // window's authenticator puts to the user; Yes pairs, No does not.
  for (const bool Yes : {true, false}) {
    SCOPED_TRACE(Yes ? "Yes" : "No");
    const std::string Address = Yes ? "22:00:00:00:00:01" : "22:00:00:00:00:02";
    std::string Path = "/org/bluez/hci0/dev_" + Address;
    std::replace(Path.begin(), Path.end(), ':', '_');
    ASSERT_EQ(Adapter(("AddDevice sss hci0 " + Address + " Phone").c_str()), 0);
    ASSERT_EQ(Adapter(("SetDevicePairing oss " + Path + " confirm 004711").c_str()), 0);
    TUser User;
    QString Shown;
    User.OnPasskey = [&](TfmPasskey* D) {
      Shown = D->findChild<QLabel*>(QStringLiteral("Label2"))->text();
      Button(D, Yes ? "btYes" : "btNo")->click();
    };
    ozr::TozrBluetoothDevice Phone;
    Phone.SetAddress("(" + Address + ")");
    const ozr::TozrBluetoothRadio BlueZ(ozr::baBlueZ);
    EXPECT_EQ(Phone.Pair(&BlueZ, "0000"), Yes ? ozr::OZR_ERROR_NONE : ozr::OZR_ERROR_AUTHENTICATION_FAILED);
    EXPECT_EQ(Shown, QStringLiteral("Confirm that your phone shows 004711"));
    bool Paired = !Yes;
    EXPECT_EQ(Phone.GetPaired(&BlueZ, Paired), ozr::OZR_ERROR_NONE);
    EXPECT_EQ(Paired, Yes);
  }

  // The Microsoft radio back: the window stays on the stack it has.
  ASSERT_TRUE(TozrWorld::Instance().SetRadioAttached(kRadio, true));
  ASSERT_TRUE(QTest::qWaitFor([] { return ozr::BluetoothAPIAvailable(ozr::baMicrosoft); }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(Stack(), ozr::baBlueZ);

  ASSERT_EQ(Adapter("RemoveAdapter s hci0"), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Stack() == ozr::baMicrosoft; }, 5000));
  EXPECT_EQ(TfmMainProbe::AuthenticatorStack(Main), ozr::baMicrosoft);
  EXPECT_TRUE(TfmMainProbe::AuthenticatorActive(Main));
}

// Without a usable stack the window says why Connect is unavailable, in the
// action's tooltip and the status bar's free part; on BlueZ it names what
// bluetoothd lacks.
TEST_F(ConnectTest, SaysWhyConnectIsUnavailable) {
  TBlueZMock BlueZ;
  if (const std::string Why = BlueZ.Start(); !Why.empty()) GTEST_SKIP() << Why;
  BlueZ.BeforeStop = [&] { Window.reset(); };
  std::string Error;
  ASSERT_TRUE(TozrWorld::Instance().LoadText("{}", Temp.path().toStdString(), "empty", &Error)) << Error;
  Open();
  struct Case {
    const char* Name;
    const char* Busctl;  // what changes first
    const char* Why;     // nullptr: Connect is available
  };
  const Case Cases[] = {
      {"bluetoothd without an adapter", nullptr, "No Bluetooth found: bluetoothd has no Bluetooth adapter."},
      {"a powered adapter", "call org.bluez / org.bluez.Mock AddAdapter ss hci0 host", nullptr},
      {"the adapter powered off", "set-property org.bluez /org/bluez/hci0 org.bluez.Adapter1 Powered b false",
       "No Bluetooth found: the Bluetooth adapter is powered off (bluetoothctl power on)."},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Busctl) {
      ASSERT_EQ(BlueZ.Busctl(C.Busctl), 0);
    }
    const QString Why = C.Why ? QString::fromLatin1(C.Why) : QString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Free() == Why; }, 5000)) << Free().toStdString();
    EXPECT_EQ(Action("acPhoneConnect")->isEnabled(), !C.Why);
    // Available, the action's tip is its caption, as for every action.
    EXPECT_EQ(Action("acPhoneConnect")->toolTip(), C.Why ? Why : QStringLiteral("Connect"));
  }
}

// A passkey to confirm reaches the window as the stacks send it: a message
// sent from another thread to the authenticator, answered on the window's.
TEST_F(ConnectTest, PasskeyQuestionAcceptsOnYesAndRejectsOnNo) {
  LoadWorld();
  Open();
  struct Case {
    uint32_t Passkey;
    bool Yes;
    const char* Text;
  };
  const Case Cases[] = {{12345, true, "Confirm that your phone shows 012345"},
                        {987654, false, "Confirm that your phone shows 987654"}};
  for (const Case& C : Cases) {
    TUser User;
    QString Shown;
    User.OnPasskey = [&](TfmPasskey* D) {
      EXPECT_EQ(D->windowTitle(), QStringLiteral("Pair with device"));
      Shown = D->findChild<QLabel*>(QStringLiteral("Label2"))->text();
      Button(D, C.Yes ? "btYes" : "btNo")->click();
    };
    ozr::TozrPasskeyRequest Request;
    Request.Address = u"(00:1A:7D:DA:71:13)";
    Request.Passkey = C.Passkey;
    Request.Accept = !C.Yes;  // the answer must overwrite it
    std::atomic<bool> Answered{false};
    std::thread Stack([&] {
      ozr::BroadcastNotify(ozr::WM_OZR_PASSKEY_REQUEST, reinterpret_cast<ozr::WPARAM>(&Request), 0, false);
      Answered = true;
    });
    const bool Done = QTest::qWaitFor([&] { return Answered.load(); }, 10000);
    Stack.join();
    ASSERT_TRUE(Done);
    EXPECT_EQ(Shown, QString::fromLatin1(C.Text));
    EXPECT_EQ(Request.Accept, C.Yes);
  }
}

// A passkey to type on the phone is shown in the PIN window, without a
// question; the phone withdrawing its pairing closes that window, and closes
// an open passkey question with No.
TEST_F(ConnectTest, DisplayedPasskeyShowsAndAWithdrawnQuestionCloses) {
  LoadWorld();
  Open();
  auto Send = [](ozr::TozrPasskeyRequest& Request) {
    std::atomic<bool> Answered{false};
    std::thread Stack([&] {
      ozr::BroadcastNotify(ozr::WM_OZR_PASSKEY_REQUEST, reinterpret_cast<ozr::WPARAM>(&Request), 0, false);
      Answered = true;
    });
    const bool Done = QTest::qWaitFor([&] { return Answered.load(); }, 10000);
    Stack.join();
    return Done;
  };
  const ozr::WPARAM Phone = 0x001A7DDA7113;
  TUser User;
  bool Asked = false;
  User.OnPasskey = [&](TfmPasskey*) { Asked = true; };
  ozr::TozrPasskeyRequest Display;
  Display.Address = u"(00:1A:7D:DA:71:13)";
  Display.Passkey = 4711;
  Display.Display = true;
  ASSERT_TRUE(Send(Display));
  EXPECT_TRUE(Display.Accept);
  EXPECT_FALSE(Asked) << "a displayed passkey asks nothing";
  ASSERT_TRUE(fmPair);
  EXPECT_EQ(fmPair->findChild<QLabel*>(QStringLiteral("laPIN"))->text(), QStringLiteral("004711"));
  ozr::BroadcastNotify(ozr::WM_OZR_PAIRING_CANCEL, Phone, 0, true);
  EXPECT_TRUE(QTest::qWaitFor([] { return !fmPair; }, 5000));

  // The question is on screen when the phone gives up.
  User.OnPasskey = [&](TfmPasskey*) {
    Asked = true;
    ozr::BroadcastNotify(ozr::WM_OZR_PAIRING_CANCEL, Phone, 0, true);
  };
  ozr::TozrPasskeyRequest Question;
  Question.Address = u"(00:1A:7D:DA:71:13)";
  Question.Passkey = 4711;
  Question.Accept = true;  // the answer must overwrite it
  ASSERT_TRUE(Send(Question));
  EXPECT_TRUE(Asked);
  EXPECT_FALSE(Question.Accept);
}

}  // namespace

int main(int argc, char** argv) {
  return RunAppTests(argc, argv);
}
