// The main window's connect flow: the radio it works with, the connect
// dialog and the phone's file service, the PIN window, the link, the OBEX
// session, the status that names the phone, and disconnecting.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtGui/QWindow>
#include <QtWidgets/QTreeWidget>

#include <atomic>
#include <optional>
#include <thread>

#include "ModalDialogs.h"
#include "Randomize.h"
#include "ShowError.h"
#include "fmConnect.h"
#include "fmMain.h"
#include "fmPair.h"
#include "fmProgress.h"

namespace {

const char* const kTitle = "Telvora";
constexpr int kNameAttempts = 5;
// How long the PIN window may take to reach the screen.
constexpr int kPairFormShowMs = 500;

// The standard OBEX File Transfer service class, used by default.
constexpr ozr::TGUID kFileTransferUUID{0x00001106, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
// A vendor's file-access service that some phones offer; used when listed.
constexpr ozr::TGUID kVendorFilesUUID{0x00005005, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01}};

bool Has(uint8_t Set, int Bit) { return (Set >> Bit) & 1; }

// Whether the device's records show Service; nullopt when the look-up failed.
// A stack that answers a search for one class with "not found" (BlueSoleil)
// has looked and found none.
std::optional<bool> Lists(const ozr::TozrBluetoothDevice& Device, const ozr::TozrBluetoothRadio& Radio,
                          const ozr::TGUID& Service) {
  ozr::TozrBluetoothServices Services;
  const ozr::TozrError Error = Device.EnumServices(&Radio, &Services, &Service);
  if (Error == ozr::OZR_ERROR_SERVICE_NOT_FOUND) return false;
  if (Error != ozr::OZR_ERROR_NONE) return std::nullopt;
  return Services.Count() > 0;
}

// The phone's service the window connects to: the vendor's where the phone
// lists it; otherwise the standard one, unless the phone answered that it has
// neither but takes files by Object Push (its inbox). A failed look-up is not
// shown: nullopt, and the standard one is used. Library calls only; any thread.
std::optional<ozr::TGUID> LookUpService(const ozr::TozrBluetoothDevice& Device, const ozr::TozrBluetoothRadio& Radio) {
  const std::optional<bool> Vendor = Lists(Device, Radio, kVendorFilesUUID);
  if (!Vendor) return std::nullopt;
  if (Vendor == true) return kVendorFilesUUID;
  if (Vendor == false && Lists(Device, Radio, kFileTransferUUID) == false &&
      Lists(Device, Radio, ozr::OBEXObjectPushUUID) == true)
    return ozr::OBEXObjectPushUUID;
  return kFileTransferUUID;
}

// LookUpService of Device. The look-up may pair first and then waits until
// the phone's user has typed the PIN, so it runs on a thread of its own: this thread's loop keeps turning for the PIN request the
// stack sends to the authenticator's window, for timers and for repaints. The
// user's input waits until the look-up has ended, as it did while the look-up
// held this thread, so nothing the user does can start something meanwhile.
std::optional<ozr::TGUID> ChooseService(const ozr::TozrBluetoothDevice& Device, const ozr::TozrBluetoothRadio& Radio) {
  QEventLoop Loop;
  std::atomic<bool> Done{false};
  std::optional<ozr::TGUID> Chosen;
  std::thread LookUp([&] {
    try {
      Chosen = LookUpService(Device, Radio);
    } catch (const std::exception&) {
      // Counts as a failed look-up: the standard service is used.
    }
    Done.store(true);
    QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // A dialog shown from a library message meanwhile may have run its own
  // loop over the quit: the look-up is waited for either way.
  while (!Done.load()) Loop.exec(QEventLoop::ExcludeUserInputEvents);
  LookUp.join();
  return Chosen;
}

}  // namespace

void TfmMain::UpdateRadio() {
  using namespace ozr;
  if (!Has(ozrAPI.APIKinds(), akBluetooth)) {
    ReleaseRadio();
    return;
  }
  TozrBluetoothRadios Radios;
  if (ozrBluetoothDiscover.EnumRadios(&Radios) != OZR_ERROR_NONE) return;
  if (Radios.Count() == 0) {
    ReleaseRadio();
    return;
  }
  // The window keeps its stack while that stack stays present.
  if (!FRadio) FRadio = std::make_unique<TozrBluetoothRadio>();
  if (!Has(ozrAPI.BluetoothAPIs(), FRadio->API())) FRadio->SetAPI(Radios.Items(0)->API());

  // Results of Open are not shown: without it only PIN requests go unanswered.
  const TozrBluetoothRadio* Current = ozrAuthenticator.Radio();
  if (!Current) {
    ozrAuthenticator.SetRadio(FRadio.get());
    ozrAuthenticator.Open();
  } else if (Current->API() != FRadio->API()) {
    if (ozrAuthenticator.Active()) ozrAuthenticator.Close();
    ozrAuthenticator.SetRadio(FRadio.get());
    ozrAuthenticator.Open();
  } else if (!ozrAuthenticator.Active()) {
    // Closed when the stack went away (or the radio was released): the stack
    // is back, and its PIN requests need an answer again.
    ozrAuthenticator.Open();
  }
}

void TfmMain::ReleaseRadio() {
  if (!FRadio) return;
  ozrAuthenticator.Close();
  FRadio.reset();
}

void TfmMain::acPhoneConnectExecute() {
  if (!FRadio) return;
  ozr::TozrBluetoothDevice Device;
  {
    TfmConnect Dialog(this);
    if (RunModal(Dialog) != QDialog::Accepted) return;
    const ozr::TozrBluetoothDevice* Selected = Dialog.SelectedDevice();
    if (!Selected) return;
    Device.Assign(Selected);
  }
  // The stack may have gone while the user was choosing.
  if (!FRadio) return;
  const ozr::TozrBluetoothRadio Radio(FRadio->API());

  // It may pair, showing the PIN window.
  const int Asked = FPINRequests;
  std::optional<ozr::TGUID> Found = ChooseService(Device, Radio);
  // A stack whose search does not pair (Toshiba's) gets nothing from a phone
  // that shows its services only to a bonded computer, so a phone that takes
  // files by Object Push only would be taken for one with File Transfer: the
  // bond is made here as the other stacks' searches make it, and the look-up
  // runs again. Its connect then uses the bond and asks for no second PIN.
  bool Paired = true;
  if (!Found && FPINRequests == Asked && Device.GetPaired(&Radio, Paired) == ozr::OZR_ERROR_NONE && !Paired) {
    std::string PIN;
    ozrAuthenticatorPINRequest(PIN);
    const ozr::TozrError Error = Device.Pair(&Radio, PIN);
    if (Error != ozr::OZR_ERROR_NONE) {
      ClosePairForm();
      ShowError(Error);
      FocusList();
      return;
    }
    if (!FRadio) return;  // the stack went while its user typed the PIN
    Found = ChooseService(Device, Radio);
  }
  const ozr::TGUID Service = Found.value_or(kFileTransferUUID);

  TPhoneLink Link;
  const std::string Address = Device.Address();
  Link.ObjectPush = Service == ozr::OBEXObjectPushUUID;
  Link.Setup = [Address, Radio, Service](ozr::TozrFTPClient& Client) {
    Client.BluetoothParams()->SetAddress(Address);
    Client.BluetoothParams()->SetRadio(&Radio);
    Client.BluetoothParams()->SetUUID(Service);
    Client.SetTransport(ozr::ctBluetooth);
  };
  Link.ReadName = [this] { return ReadPhoneName(); };
  Link.Address = QString::fromStdString(Address);
  ConnectPhone(Link);
}

QString TfmMain::ReadPhoneName() {
  const ozr::TozrBluetoothRadio* Radio = ozrFTPClient.BluetoothParams()->Radio();
  if (!Radio) return QString();
  ozr::TozrBluetoothDevice Device;
  Device.SetAddress(ozrFTPClient.BluetoothParams()->Address());
  std::string Name;
  for (int Attempt = 0; Attempt < kNameAttempts && Name.empty(); ++Attempt) {
    std::string Read;
    const ozr::TozrError Error = Device.GetName(Radio, Read);
    if (ShowError(Error)) continue;
    Name = Read;
  }
  return QString::fromStdString(Name);
}

void TfmMain::ozrAuthenticatorPINRequest(std::string& PIN) {
  ++FPINRequests;
  const QString Text = QString::number(DrawPIN(RandomGenerator()));
  PIN = Text.toStdString();
  ShowPairForm(Text);
}

void TfmMain::ShowPairForm(const QString& Text) {
  // The stack asks again (a second pairing): the new PIN replaces the old window.
  ClosePairForm();
  FPairForm = new TfmPair(this, Text);
  fmPair = FPairForm;
  FPairForm->show();
  // The phone's user reads the PIN from the window as soon as the stack has
  // it: the window is on screen before the PIN goes back. Library messages
  // wait meanwhile: this runs inside the authenticator's answer, which they
  // could close.
  QElapsedTimer Waited;
  Waited.start();
  while (FPairForm && !(FPairForm->windowHandle() && FPairForm->windowHandle()->isExposed()) &&
         Waited.elapsed() < kPairFormShowMs)
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers, 10);
  if (FPairForm) FPairForm->repaint();
}

void TfmMain::ozrAuthenticatorPasskeyRequest(uint32_t Passkey, bool& Accept) {
  QWidget* Owner = ActiveOwner();
  Accept = ConfirmPasskey(Owner ? Owner : this, Passkey);
}

void TfmMain::ozrAuthenticatorPasskeyDisplay(uint32_t Passkey, bool& Accept) {
  // The phone's user types the number the stack made, as with a PIN.
  ShowPairForm(QStringLiteral("%1").arg(Passkey % 1000000, 6, 10, QLatin1Char('0')));
  Accept = true;
}

void TfmMain::ozrAuthenticatorPairingCancel() {
  ClosePairForm();
  CancelPasskeyQuestion();
}

void TfmMain::ClosePairForm() {
  if (!FPairForm) return;
  FPairForm->SetCanClose(true);
  FPairForm->close();
  FPairForm = nullptr;
  fmPair = nullptr;
}

void TfmMain::ConnectPhone(const TPhoneLink& Link) {
  if (ozrFTPClient.State() != ozr::csDisconnected) return;
  FLink = Link;
  // An Object Push session goes to the phone's inbox, which needs neither the
  // folder-browsing target nor pairing.
  ozrFTPClient.OBEXParams()->SetTarget(FLink.ObjectPush ? std::string()
                                                        : std::string(ozr::OBEX_FOLDER_BROWSING_TARGET));
  ozrFTPClient.BluetoothParams()->SetAuthentication(!FLink.ObjectPush);
  if (FLink.Setup) FLink.Setup(ozrFTPClient);
  const ozr::TozrError Error = ozrFTPClient.Connect();
  // No connect event follows a connect that did not start: nothing else would
  // close a PIN window that the service look-up opened.
  if (Error != ozr::OZR_ERROR_NONE) ClosePairForm();
  if (!ShowError(Error)) ShowBusy();
}

void TfmMain::ozrFTPClientConnect(ozr::TozrError Error) {
  if (fmProgress) fmProgress->Answered();
  // The link failed before the session: no OBEX connect event will come to
  // close the PIN window, and it must not cover the error box.
  if (Error != ozr::OZR_ERROR_NONE) ClosePairForm();
  if (ShowError(Error)) {
    CloseBusy();
    return;
  }
  if (ShowError(ozrFTPClient.OBEXConnect())) {
    CloseBusy();
    ozrFTPClient.Disconnect();
  }
}

void TfmMain::ozrFTPClientOBEXConnect(ozr::TozrError Error) {
  if (fmProgress) fmProgress->Answered();
  ClosePairForm();
  if (ShowError(Error)) {
    CloseBusy();
    ozrFTPClient.Disconnect();
    return;
  }
  QString Name = FLink.ReadName ? FLink.ReadName() : QString();
  if (Name.isEmpty()) Name = QStringLiteral("UNKNOWN");
  UpdateStatus(QStringLiteral("Connected to %1 [%2]").arg(Name, FLink.Address));
  setWindowTitle(QStringLiteral("%1 - %2").arg(Name, QString::fromLatin1(kTitle)));
  ListView->setEnabled(true);
  FPath.clear();
  if (FLink.ObjectPush) {
    // Nothing to list: the phone takes files and shows none.
    ShowObjectPushLine();
    CloseBusy();
    return;
  }
  // Under the busy dialog still shown from ConnectPhone.
  if (!ListFolder(false)) CloseBusy();
}

void TfmMain::ShowObjectPushLine() {
  ListView->clear();
  // Two short rows, so that neither is cut at the window's smallest width.
  for (const QString& Text : {QStringLiteral("This phone accepts files but does not share its folders."),
                              QStringLiteral("Send files to it with Upload, or drop them here.")}) {
    auto* Line = new QTreeWidgetItem(ListView);
    Line->setText(0, Text);
    Line->setData(0, ItemKindRole, ikNone);
    Line->setFlags(Qt::ItemIsEnabled);  // nothing to select or open
    Line->setFirstColumnSpanned(true);
  }
}

void TfmMain::ozrFTPClientDisconnect() {
  // A link lost before the session opened leaves no other event to close it.
  ClosePairForm();
  ListView->setUpdatesEnabled(false);
  ListView->clear();
  ListView->setUpdatesEnabled(true);
  ListView->setEnabled(false);
  FPath.clear();
  UpdateStatus(QStringLiteral("Disconnected"));
  setWindowTitle(QString::fromLatin1(kTitle));
  // A link lost while the session was being opened completes nothing that
  // would close the busy dialog; without this it would wait for ever.
  CloseBusy();
  ListView->setEnabled(false);
}

void TfmMain::acPhoneDisconnectExecute() { ozrFTPClient.Disconnect(); }
