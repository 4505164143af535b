// The main window's changes to the phone's folders: deleting the selected
// objects and creating a folder.
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QTreeWidget>

#include "ModalDialogs.h"
#include "ShowError.h"
#include "fmDel.h"
#include "fmMain.h"

void TfmMain::acFileDeleteExecute() {
  QMessageBox Confirm(QMessageBox::Question, QStringLiteral("Confirm"),
                      QStringLiteral("Are you sure you want ot delete selected object(s)?"),
                      QMessageBox::Yes | QMessageBox::No, this);
  Confirm.setObjectName(QStringLiteral("ConfirmDelete"));
  // No is the default button, so pressing Enter by reflex deletes nothing.
  Confirm.setDefaultButton(QMessageBox::No);
  if (RunModal(Confirm) != QMessageBox::Yes) return;
  // The names are copied out of the list, so the batch no longer depends on the rows or on the
  // selection.
  FBatch.clear();
  FBatchIndex = 0;
  for (int i = 0; i < ListView->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* Item = ListView->topLevelItem(i);
    // The enabling rule keeps the root and up rows out of the selection.
    if (Item->isSelected()) FBatch.append(Item->text(0));
  }
  // DeleteNext indexes FBatch without a check, so it must not run on an empty batch.
  if (!FBatch.isEmpty()) DeleteNext();
}

// Starts a single delete. Its completion handler advances FBatchIndex and calls this again, so the
// batch is a chain of events and not a loop. A delete that cannot even be started ends the whole
// batch.
void TfmMain::DeleteNext() {
  if (ShowError(ozrFTPClient.Delete(FBatch[FBatchIndex].toStdString())))
    FinishDelete();
  else
    ShowDeleteProgress();
}

void TfmMain::ShowDeleteProgress() {
  if (fmDel) {
    fmDel->Answered();
    fmDel->SetObjName(FBatch[FBatchIndex]);
    fmDel->SetTotal(FBatchIndex + 1, int(FBatch.size()));
    return;
  }
  ListView->setEnabled(false);
  auto* Dialog = new TfmDel(this);
  fmDel = Dialog;
  connect(Dialog, &TPhoneDialog::DisconnectChosen, this, &TfmMain::acPhoneDisconnectExecute);
  Dialog->SetObjName(FBatch[FBatchIndex]);
  Dialog->SetTotal(1, int(FBatch.size()));
  ScheduleActionUpdate();
  // The batch proceeds inside this loop, until FinishDelete closes it.
  RunModal(*Dialog);
}

void TfmMain::FinishDelete() {
  if (!fmDel) return;
  fmDel->SetCanClose(true);
  fmDel->close();
  fmDel = nullptr;
  ListView->setEnabled(true);
  FocusList();
  ScheduleActionUpdate();
}

void TfmMain::ozrFTPClientOBEXDeleteComplete(ozr::TozrError Error) {
  // The result is ignored on purpose: one object's failure is reported and the batch goes on.
  ShowError(Error);
  ++FBatchIndex;
  // Cancelling takes effect between objects; the names still waiting are then skipped.
  if (FBatchIndex < FBatch.size() && !(fmDel && fmDel->Cancelled())) {
    DeleteNext();
  } else {
    FinishDelete();
    ListFolder(true);
  }
}

void TfmMain::acFileNewFolderExecute() {
  FPendingName.clear();
  QInputDialog Input(this);
  Input.setObjectName(QStringLiteral("NewFolder"));
  Input.setWindowTitle(QStringLiteral("Create new folder"));
  Input.setLabelText(QStringLiteral("New folder name"));
  Input.setTextValue(QString());
  if (RunModal(Input) != QDialog::Accepted || Input.textValue().isEmpty()) return;
  FPendingName = Input.textValue();
  if (!ShowError(ozrFTPClient.MakeDir(FPendingName.toStdString()))) ShowBusy();
}

void TfmMain::ozrFTPClientOBEXMakeDirComplete(ozr::TozrError Error) {
  if (!ShowError(Error)) {
    // Only a folder that was really made becomes part of the path, so the listing below shows its
    // contents.
    FPath.append(FPendingName);
    UpdateStatus(QString());
  }
  if (!ListFolder(false)) CloseBusy();
}
