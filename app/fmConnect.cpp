/*
 * Runs a Bluetooth search and lets the user choose one of the devices found. Showing the dialog
 * posts a private event, which clicks Search; the discovery object then reports back through two
 * handlers. The start handler empties the list and covers it with a waiting panel, and the
 * completion handler stores the devices and builds one row for each. Rows hold indexes into
 * FDevices, so the list and FDevices have to change together. The selection decides whether
 * Connect is enabled, and every way of cancelling first ends a search still running.
 */
#include "fmConnect.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <string>

#include "Pictures.h"
#include "ShowError.h"
#include "fmMain.h"

QPointer<TfmConnect> fmConnect;

namespace {

constexpr int kClientWidth = 538;
constexpr int kClientHeight = 379;
constexpr int kListWidth = 522;
constexpr int kListHeight = 333;
constexpr int kMargin = 8;
constexpr uint8_t kInquiryLength = 15;
constexpr int kNameAttempts = 5;

// The constructor sizes the panel from this text, trailing spaces included, so editing it changes
// the panel's width.
const char* const kSearching = "Please wait... Searching for devices...       ";

QPushButton* AddButton(QWidget* Parent, const char* Name, const char* Caption) {
  auto* Button = new QPushButton(QString::fromLatin1(Caption), Parent);
  Button->setObjectName(QString::fromLatin1(Name));
  Button->resize(Button->sizeHint().expandedTo(QSize(75, 25)));
  return Button;
}

}  // namespace

TfmConnect::TfmConnect(TfmMain* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      FMain(Owner) {
  setObjectName(QStringLiteral("fmConnect"));
  setWindowTitle(QStringLiteral("Connect to a phone"));
  setFixedSize(kClientWidth, kClientHeight);

  btSearch = AddButton(this, "btSearch", "&Search");
  btConnect = AddButton(this, "btConnect", "C&onnect");
  btCancel = AddButton(this, "btCancel", "&Cancel");
  // Buttons 25 high give 379 - 8 - 25 = 346.
  const int ButtonTop = kClientHeight - kMargin - btSearch->height();
  btSearch->move(kMargin, ButtonTop);
  btCancel->move(kClientWidth - kMargin - btCancel->width(), ButtonTop);
  btConnect->move(btCancel->x() - 6 - btConnect->width(), ButtonTop);
  // Enter belongs to Connect; as auto-default buttons, Search and Cancel would take it over when
  // focused.
  btSearch->setAutoDefault(false);
  btCancel->setAutoDefault(false);
  btConnect->setDefault(true);
  // Nothing is selected yet; ListViewChange enables it.
  btConnect->setEnabled(false);
  connect(btSearch, &QPushButton::clicked, this, &TfmConnect::btSearchClick);
  connect(btConnect, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &TfmConnect::btCancelClick);

  // Large icons with their names below; a row is as wide as an address text,
  // which is what a device without a name shows.
  ListView = new QListWidget(this);
  ListView->setObjectName(QStringLiteral("ListView"));
  // The list gives way to tall buttons. With buttons 25 high, 346 - 8 - 4 = 334 and the design's
  // 333 holds; with buttons 30 high, the top is 341 and the list shrinks to 329.
  ListView->setGeometry(kMargin, kMargin, kListWidth, std::min(kListHeight, ButtonTop - kMargin - 4));
  ListView->setViewMode(QListView::IconMode);
  ListView->setIconSize(QSize(24, 24));
  ListView->setMovement(QListView::Static);
  ListView->setResizeMode(QListView::Adjust);
  ListView->setWrapping(true);
  ListView->setWordWrap(true);
  ListView->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->setDragEnabled(false);
  const QFontMetrics Metrics(ListView->font());
  // Each cell holds the icon and two lines of text: a line spacing of 17 gives 24 + 34 + 12 = 70
  // high.
  ListView->setGridSize(QSize(Metrics.horizontalAdvance(QStringLiteral("(00:00:00:00:00:00)")) + 16,
                              24 + 2 * Metrics.lineSpacing() + 12));
  QPalette Colours = ListView->palette();
  // The selected row keeps its active colours while the window is inactive.
  for (auto Role : {QPalette::Highlight, QPalette::HighlightedText})
    Colours.setColor(QPalette::Inactive, Role, Colours.color(QPalette::Active, Role));
  ListView->setPalette(Colours);
  connect(ListView, &QListWidget::itemSelectionChanged, this, &TfmConnect::ListViewChange);
  // Mouse events of an item view go to its viewport, so a filter on the list itself would miss the
  // double-clicks.
  ListView->viewport()->installEventFilter(this);

  // The waiting panel over the middle of the list: the picture at its left,
  // the text right-aligned beside it.
  Panel = new QFrame(this);
  Panel->setObjectName(QStringLiteral("Panel"));
  Panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel->setAutoFillBackground(true);
  Image = new QLabel(Panel);
  Image->setObjectName(QStringLiteral("Image"));
  Image->setPixmap(DialogPicture());
  Image->setGeometry(kMargin, kMargin, 128, 128);
  laPanel = new QLabel(QString::fromLatin1(kSearching), Panel);
  laPanel->setObjectName(QStringLiteral("laPanel"));
  laPanel->setTextFormat(Qt::PlainText);
  QFont Bold = laPanel->font();
  Bold.setPointSize(10);
  Bold.setBold(true);
  laPanel->setFont(Bold);
  laPanel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  laPanel->setWordWrap(true);
  // right() is the last pixel inside the picture, 8 + 128 - 1 = 135, so the text starts at 135 + 1
  // + 8 = 144.
  const int TextLeft = Image->geometry().right() + 1 + kMargin;
  // The text gets at most 522 - 16 - 144 - 8 = 354, which makes the panel at most 144 + 354 + 8 =
  // 506 wide, 8 short of the list on each side. A longer text wraps.
  const int TextWidth = std::min(QFontMetrics(Bold).horizontalAdvance(laPanel->text()) + 4,
                                 kListWidth - 2 * kMargin - TextLeft - kMargin);
  Panel->resize(TextLeft + TextWidth + kMargin, 128 + 2 * kMargin);
  laPanel->setGeometry(TextLeft, kMargin, TextWidth, 128);
  // The panel is a child of the dialog, like the list, so the list's geometry is in the right
  // coordinates.
  Panel->move(ListView->geometry().center() - QPoint(Panel->width() / 2, Panel->height() / 2));
  Panel->hide();

  // Both handlers capture this dialog, so the destructor must clear them before it ends a search.
  ozrBluetoothDiscovery.OnDiscoveryStarted = [this](ozr::TozrBluetoothDiscovery*,
                                                    const ozr::TozrBluetoothRadio* Radio) {
    ozrBluetoothDiscoveryDiscoveryStarted(Radio);
  };
  ozrBluetoothDiscovery.OnDiscoveryComplete = [this](ozr::TozrBluetoothDiscovery*,
                                                     const ozr::TozrBluetoothRadio* Radio,
                                                     const ozr::TozrBluetoothDevices* Devices) {
    ozrBluetoothDiscoveryDiscoveryComplete(Radio, Devices);
  };
  fmConnect = this;
}

TfmConnect::~TfmConnect() {
  // A search still running ends without raising anything into a half-destroyed dialog.
  ozrBluetoothDiscovery.OnDiscoveryStarted = nullptr;
  ozrBluetoothDiscovery.OnDiscoveryComplete = nullptr;
  if (ozrBluetoothDiscovery.Discovering()) ozrBluetoothDiscovery.Terminate();
  // Cleared only if it still points here, so a dialog created later keeps its entry.
  if (fmConnect == this) fmConnect = nullptr;
}

// Goes from the selected row to its stored index and from there into FDevices. Null when no row is
// selected or the index lies outside the list of devices.
const ozr::TozrBluetoothDevice* TfmConnect::SelectedDevice() const {
  const QList<QListWidgetItem*> Selected = ListView->selectedItems();
  if (Selected.isEmpty()) return nullptr;
  const int Index = Selected.first()->data(DeviceIndexRole).toInt();
  if (Index < 0 || Index >= FDevices.Count()) return nullptr;
  return FDevices.Items(Index);
}

void TfmConnect::showEvent(QShowEvent* Event) {
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored; they must not start another search.
  QDialog::showEvent(Event);
  // Posted, so the search starts once the dialog is on screen.
  if (!Event->spontaneous())
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(QEvent::User + WM_START_SEARCH)));
}

bool TfmConnect::event(QEvent* Event) {
  // The type is QEvent::User + 2024 = 3024, within Qt's range for private events. It must match
  // the one showEvent posts.
  if (Event->type() == static_cast<QEvent::Type>(QEvent::User + WM_START_SEARCH)) {
    WMStartSearch();
    return true;
  }
  return QDialog::event(Event);
}

// Watches without consuming: the list still handles the double-click itself, and the queued call
// runs afterwards, when the selection is settled.
bool TfmConnect::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ListView->viewport() && Event->type() == QEvent::MouseButtonDblClick) {
    const auto* Mouse = static_cast<QMouseEvent*>(Event);
    // Only a double-click on a device connects; one on the empty part of the
    // list does nothing, whatever stays selected.
    if (Mouse->button() == Qt::LeftButton && ListView->indexAt(Mouse->position().toPoint()).isValid())
      QMetaObject::invokeMethod(this, &TfmConnect::ListViewDblClick, Qt::QueuedConnection);
  }
  return QDialog::eventFilter(Watched, Event);
}

// click() does nothing on a disabled button, so no second search starts while the start handler
// has Search disabled.
void TfmConnect::WMStartSearch() { btSearch->click(); }

// Only asks for the search; the list, the panel and the button change in the discovery handlers.
void TfmConnect::btSearchClick() {
  const ozr::TozrBluetoothRadio* Radio = FMain ? FMain->Radio() : nullptr;
  // The window's stack went away while this dialog was open.
  if (!Radio) {
    ShowError(ozr::OZR_ERROR_TRANSPORT_NOT_AVAILABLE);
    return;
  }
  // ShowError returns at once for 0, so a search that starts normally shows no box.
  ShowError(ozrBluetoothDiscovery.Discover(Radio, kInquiryLength));
}

void TfmConnect::btCancelClick() {
  if (ozrBluetoothDiscovery.Discovering()) ozrBluetoothDiscovery.Terminate();
  // Calls the base class by name, because this class's reject() leads back here and would recurse
  // without end.
  QDialog::reject();
}

// QDialog brings both Escape and its closeEvent here, so those ways out end a running search as
// well.
void TfmConnect::reject() { btCancelClick(); }

void TfmConnect::ListViewChange() { btConnect->setEnabled(!ListView->selectedItems().isEmpty()); }

void TfmConnect::ListViewDblClick() {
  // The call was queued, so the selection is checked again: the list may have been emptied in
  // between.
  if (!ListView->selectedItems().isEmpty()) accept();
}

void TfmConnect::ozrBluetoothDiscoveryDiscoveryStarted(const ozr::TozrBluetoothRadio*) {
  // Rows and devices go together, so no row is left with an index into an emptied FDevices.
  ListView->clear();
  btSearch->setEnabled(false);
  FDevices.Clear();
  Panel->show();
  Panel->raise();
}

void TfmConnect::ozrBluetoothDiscoveryDiscoveryComplete(const ozr::TozrBluetoothRadio* Radio,
                                                        const ozr::TozrBluetoothDevices* Devices) {
  Panel->hide();
  btSearch->setEnabled(true);
  // Without a device list, FDevices stays as the start handler left it, empty, and no rows are
  // added.
  if (Devices) FDevices.Assign(Devices);
  for (int i = 0; i < FDevices.Count(); ++i) {
    const ozr::TozrBluetoothDevice* Device = FDevices.Items(i);
    bool Paired = false;
    // When the pairing state cannot be read, the device counts as not paired, whatever the call
    // left in Paired.
    if (Device->GetPaired(Radio, Paired) != ozr::OZR_ERROR_NONE) Paired = false;
    std::string Name;
    // An error and an empty name both use up an attempt. If the first read fails, the second gives
    // nothing and the third gives "Phone", the loop stops after three; after five vain reads the
    // address stands in for the name.
    for (int Attempt = 0; Attempt < kNameAttempts && Name.empty(); ++Attempt) {
      std::string Read;
      if (Device->GetName(Radio, Read) == ozr::OZR_ERROR_NONE) Name = Read;
    }
    if (Name.empty()) Name = Device->Address();
    auto* Row = new QListWidgetItem(DeviceImage(Paired ? 1 : 0), QString::fromStdString(Name));
    // The index ties the row to its device for SelectedDevice().
    Row->setData(DeviceIndexRole, i);
    Row->setData(ImageIndexRole, Paired ? 1 : 0);
    Row->setToolTip(QString::fromStdString(Device->Address()));
    ListView->addItem(Row);
  }
  // Arrows and Enter work at once: the list has the keyboard and a current,
  // selected row, so Connect is ready too.
  if (ListView->count() > 0) {
    ListView->setFocus(Qt::OtherFocusReason);
    // Selecting the row raises itemSelectionChanged, and ListViewChange then enables Connect.
    ListView->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
  }
}
