// The main window's connect flow: the link, the OBEX session, the status that
// names the phone, and disconnecting.
#include <QtWidgets/QTreeWidget>

#include "ShowError.h"
#include "fmMain.h"
#include "fmProgress.h"

namespace {

const char* const kTitle = "Telvora";

}  // namespace

void TfmMain::ConnectPhone(const TPhoneLink& Link) {
  if (ozrFTPClient.State() != ozr::csDisconnected) return;
  FLink = Link;
  if (FLink.Setup) FLink.Setup(ozrFTPClient);
  if (!ShowError(ozrFTPClient.Connect())) ShowBusy();
}

void TfmMain::ozrFTPClientConnect(ozr::TozrError Error) {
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
  // Under the busy dialog still shown from ConnectPhone.
  if (!ListFolder(false)) CloseBusy();
}

void TfmMain::ozrFTPClientDisconnect() {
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
