// The main window's transfers: downloads into a picked folder or, to open a
// file, the documents folder; uploads from the open dialog or from drops.
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QTreeWidget>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "Application.h"
#include "LocalNames.h"
#include "ModalDialogs.h"
#include "ShowError.h"
#include "fmCopy.h"
#include "fmMain.h"
#include "fmProgress.h"
#include "ozrOBEXTypes.h"

namespace {

// The local files among dropped or chosen URLs, in their order.
QStringList LocalFiles(const QList<QUrl>& Urls) {
  QStringList Files;
  for (const QUrl& Url : Urls) {
    const QString Path = Url.toLocalFile();
    if (!Path.isEmpty()) Files.append(Path);
  }
  return Files;
}

// Numbered names tried for a file opened from the phone before giving up.
constexpr int kMaxNumberedNames = 1000;

// Whether the regular file at Path holds exactly the bytes of the file at Other.
bool SameContent(const QString& Path, const QString& Other) {
  if (!QFileInfo(Path).isFile()) return false;
  QFile A(Path), B(Other);
  if (!A.open(QIODevice::ReadOnly) || !B.open(QIODevice::ReadOnly) || A.size() != B.size()) return false;
  constexpr qint64 Block = 1 << 16;
  for (;;) {
    const QByteArray FromA = A.read(Block), FromB = B.read(Block);
    if (FromA != FromB) return false;
    if (FromA.isEmpty()) return A.atEnd() && B.atEnd();
  }
}

// Puts a complete download into Folder without replacing anything there: under Name
// when that is free, else under the first free "Name (N)". A file of one of those names
// that already holds the same bytes is taken instead of a new copy. Saved is the name
// used. errno on failure (the download is then discarded).
int CommitUnderFreeName(ozr::TozrOBEXDownload& Download, const QString& Folder, const QString& Name, QString& Saved) {
  int Error = Download.Flush();
  const QString Temp = QFile::decodeName(QByteArray::fromStdString(Download.TempPath()));
  for (int N = 1; Error == 0 && N <= kMaxNumberedNames; ++N) {
    const QString Candidate = NumberedName(Name, N);
    const QString Path = Folder + QLatin1Char('/') + Candidate;
    if (QFileInfo(Path).exists() || QFileInfo(Path).isSymLink()) {
      if (!SameContent(Path, Temp)) continue;
      Download.Discard();
      Saved = Candidate;
      return 0;
    }
    Error = Download.CommitNew(QFile::encodeName(Candidate).toStdString());
    if (Error == 0) Saved = Candidate;
    if (Error != EEXIST) return Error;  // EEXIST: it appeared meanwhile; the next name
    Error = 0;
  }
  Download.Discard();
  return Error ? Error : EEXIST;
}

}  // namespace

void TfmMain::acFileDownloadExecute() { StartDownload(false); }

void TfmMain::StartDownload(bool OpenAfter) {
  FOpenAfterDownload = OpenAfter;
  FOpenPath.clear();
  FSavedCount = 0;
  FSavedRenamed.clear();
  FBatch.clear();
  FBatchIndex = 0;
  for (int i = 0; i < ListView->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* Item = ListView->topLevelItem(i);
    if (!Item->isSelected() || ItemKind(Item) != ikFile) continue;
    FBatch.append(Item->text(0));
    if (OpenAfter) break;
  }
  if (FBatch.isEmpty()) return;
  if (OpenAfter) {
    FDownloadFolder = DocumentsFolder();
    // A fresh account, a minimal desktop or a server session may have none yet.
    std::error_code Error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(FDownloadFolder).toStdString()), Error);
    if (Error) {
      ShowMessage(QStringLiteral("Cannot create the folder \"%1\": %2.")
                      .arg(FDownloadFolder, QString::fromLocal8Bit(Error.message())),
                  true);
      return;
    }
    DownloadNext();
  } else if (SelectFolder(this, QStringLiteral("Select a folder"), FDownloadFolder)) {
    DownloadNext();
  }
}

void TfmMain::DownloadNext() {
  // A name that cannot be a local file is refused before anything is asked of the
  // phone, as is a file that cannot be created; the batch goes on with the next one.
  while (FBatchIndex < FBatch.size()) {
    const QString Name = FBatch[FBatchIndex];
    const QString Problem = LocalNameProblem(Name);
    if (Problem.isEmpty()) {
      FDownload = std::make_unique<ozr::TozrOBEXDownload>();
      const int Error = FDownload->Begin(QFile::encodeName(FDownloadFolder).toStdString(), Name.toStdString());
      if (Error == 0) break;
      FDownload.reset();
      ShowMessage(QStringLiteral("Cannot write \"%1\": %2.")
                      .arg(FDownloadFolder + QLatin1Char('/') + Name, QString::fromLocal8Bit(std::strerror(Error))),
                  true);
    } else {
      ShowMessage(QStringLiteral("The file \"%1\" was not downloaded: %2.").arg(Name, Problem), false);
    }
    ++FBatchIndex;
  }
  if (FBatchIndex >= FBatch.size()) {
    if (fmCopy) {
      FinishDownload();
      ListFolder(true);
    }
    return;
  }
  if (ShowError(ozrFTPClient.Get(FBatch[FBatchIndex].toStdString(), std::string(), FDownload.get()))) {
    FDownload.reset();  // nothing of it was written
    FinishDownload();
  } else {
    ShowDownloadProgress();
  }
}

void TfmMain::ShowDownloadProgress() { ShowCopyProgress(FBatch[FBatchIndex]); }

void TfmMain::ShowCopyProgress(const QString& Name) {
  if (fmCopy) {
    fmCopy->Answered();
    fmCopy->StartObject(Name);
    fmCopy->SetTotal(FBatchIndex + 1, int(FBatch.size()));
    return;
  }
  ListView->setEnabled(false);
  auto* Dialog = new TfmCopy(this);
  fmCopy = Dialog;
  connect(Dialog, &TPhoneDialog::DisconnectChosen, this, &TfmMain::acPhoneDisconnectExecute);
  Dialog->StartObject(Name);
  Dialog->SetTotal(1, int(FBatch.size()));
  ScheduleActionUpdate();
  // The batch proceeds inside this loop, until a Finish closes the dialog.
  RunModal(*Dialog);
}

void TfmMain::FinishDownload() {
  if (!fmCopy) return;
  fmCopy->SetCanClose(true);
  fmCopy->close();
  fmCopy = nullptr;
  ListView->setEnabled(true);
  FocusList();
  ScheduleActionUpdate();
  // Said until the next action; the listing that follows keeps it.
  if (FSavedCount > 0) {
    QString Note = QStringLiteral("%1 %2 saved to %3")
                       .arg(FSavedCount)
                       .arg(FSavedCount == 1 ? QStringLiteral("file") : QStringLiteral("files"),
                            QDir::toNativeSeparators(FDownloadFolder));
    if (FSavedCount == 1 && !FSavedRenamed.isEmpty()) Note += QStringLiteral(" as \"%1\"").arg(FSavedRenamed);
    ShowNote(Note);
  }
  if (FOpenAfterDownload && !FOpenPath.isEmpty() && !OpenWithDesktop(FOpenPath))
    ShowMessage(QStringLiteral("No program could open \"%1\".").arg(FOpenPath), false);
}

void TfmMain::ozrFTPClientOBEXGetComplete(ozr::TozrError Error, ozr::TozrStream*) {
  if (!SaveDownload(Error)) DownloadSaved();
}

void TfmMain::DownloadSaved() {
  ++FBatchIndex;
  if (FBatchIndex < FBatch.size() && !(fmCopy && fmCopy->Cancelled())) {
    DownloadNext();
  } else {
    FinishDownload();
    ListFolder(true);
  }
}

bool TfmMain::SaveDownload(ozr::TozrError Error) {
  // Taken over here: whatever happens below, the download is over.
  std::unique_ptr<ozr::TozrOBEXDownload> Download = std::move(FDownload);
  const QString Path = FDownloadFolder + QLatin1Char('/') + FBatch[FBatchIndex];
  int WriteError = 0;
  if (Error == ozr::OZR_ERROR_OBEX_WRITE_FAILED && Download) {
    // The disk, not the phone, failed: its reason says more than the code.
    WriteError = Download->WriteError();
    Error = WriteError ? ozr::OZR_ERROR_NONE : Error;
  }
  if (ShowError(Error) || !Download) {
    if (Download) Download->Discard();
    return false;
  }
  const auto Saved = [this](int WriteError, const QString& Path) {
    if (WriteError) {
      ShowMessage(QStringLiteral("Cannot write \"%1\": %2.").arg(Path, QString::fromLocal8Bit(std::strerror(WriteError))),
                  true);
      return;
    }
    ++FSavedCount;
    if (FOpenAfterDownload) FOpenPath = Path;
  };
  if (WriteError) {
    Download->Discard();
    Saved(WriteError, Path);
    return false;
  }
  // The flush to disk runs on a thread of its own while the window goes on
  // drawing; the rename after it still puts only a complete file in place.
  // A file opened from the phone lands in a folder the user never chose:
  // nothing of theirs there is replaced.
  const bool FreeName = FOpenAfterDownload;
  const QString Folder = FDownloadFolder, Name = FBatch[FBatchIndex];
  if (FCommitThread.joinable()) FCommitThread.join();
  FCommitThread = std::thread([this, Download = std::move(Download), Saved, Folder, Name, FreeName]() mutable {
    QString SavedName = Name;
    const int CommitError = FreeName ? CommitUnderFreeName(*Download, Folder, Name, SavedName) : Download->Commit();
    Download.reset();
    QMetaObject::invokeMethod(
        this,
        [this, CommitError, Saved, Folder, Name, SavedName] {
          if (FCommitThread.joinable()) FCommitThread.join();
          Saved(CommitError, Folder + QLatin1Char('/') + SavedName);
          if (!CommitError) FSavedRenamed = SavedName == Name ? QString() : SavedName;
          DownloadSaved();
        },
        Qt::QueuedConnection);
  });
  return true;
}

void TfmMain::acFileUploadExecute() {
  QFileDialog Dialog(this, QStringLiteral("Select files"));
  Dialog.setObjectName(QStringLiteral("OpenDialog"));
  Dialog.setFileMode(QFileDialog::ExistingFiles);
  Dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (RunModal(Dialog) != QDialog::Accepted) return;
  StartUpload(Dialog.selectedFiles());
}

void TfmMain::dragEnterEvent(QDragEnterEvent* Event) {
  // While the phone works on something else a drop would end that batch.
  if (!Busy() && Event->mimeData()->hasUrls() && !LocalFiles(Event->mimeData()->urls()).isEmpty())
    Event->acceptProposedAction();
}

void TfmMain::dropEvent(QDropEvent* Event) {
  if (Busy()) return;
  QStringList Files = LocalFiles(Event->mimeData()->urls());
  if (Files.isEmpty()) return;
  Event->acceptProposedAction();
  // Queued in the reverse of the drop's order. Started once the drop has
  // returned, so the file manager is not kept waiting for the whole batch.
  std::reverse(Files.begin(), Files.end());
  QTimer::singleShot(0, this, [this, Files] {
    if (!Busy()) StartUpload(Files);
  });
}

void TfmMain::StartUpload(const QStringList& Paths) {
  ShowNote(QString());
  FSentCount = 0;
  FBatch = Paths;
  FBatchIndex = 0;
  if (!FBatch.isEmpty()) UploadNext();
}

void TfmMain::UploadNext() {
  const QString Path = FBatch[FBatchIndex];
  ozr::TozrError Started;
  {
    // Put has taken what it needs when it returns; the file closes here.
    ozr::TozrFileStream File(QFile::encodeName(Path).toStdString(), ozr::TozrFileStream::fmRead);
    QString Problem;
    if (!File.IsOpen())
      Problem = QString::fromLocal8Bit(std::strerror(File.ErrorNumber()));
    else if (!QFileInfo(Path).isFile())
      Problem = QStringLiteral("it is not a file");
    if (!Problem.isEmpty()) {
      FinishUpload();
      ShowMessage(QStringLiteral("Cannot open \"%1\": %2.").arg(Path, Problem), true);
      return;
    }
    // A pushed object carries its type, by which the phone files and shows it.
    const std::string Name = QFileInfo(Path).fileName().toStdString();
    Started = ozrFTPClient.Put(Name, &File, FLink.ObjectPush ? ozr::OBEXTypeForName(Name) : std::string());
  }
  if (ShowError(Started))
    FinishUpload();
  else
    ShowUploadProgress();
}

void TfmMain::ShowUploadProgress() { ShowCopyProgress(QFileInfo(FBatch[FBatchIndex]).fileName()); }

void TfmMain::FinishUpload() {
  if (!fmCopy) return;
  fmCopy->SetCanClose(true);
  fmCopy->close();
  fmCopy = nullptr;
  ListView->setEnabled(true);
  ScheduleActionUpdate();
  if (!FLink.ObjectPush) {
    ListFolder(true);  // the new files appear in the listing
    return;
  }
  // An inbox shows nothing: the status bar says what went, until the next action.
  FocusList();
  if (FSentCount > 0)
    ShowNote(QStringLiteral("%1 %2 sent").arg(FSentCount).arg(FSentCount == 1 ? QStringLiteral("file")
                                                                              : QStringLiteral("files")));
}

void TfmMain::ozrFTPClientOBEXPutComplete(ozr::TozrError Error) {
  if (FLink.ObjectPush && ozr::IsOBEXResponseError(Error))
    ShowMessage(QStringLiteral("The phone did not take \"%1\": %2")
                    .arg(QFileInfo(FBatch[FBatchIndex]).fileName(), QString::fromStdString(ozr::ErrorText(Error))),
                true);
  else if (!ShowError(Error))
    ++FSentCount;
  ++FBatchIndex;
  if (FBatchIndex < FBatch.size() && !(fmCopy && fmCopy->Cancelled()))
    UploadNext();
  else
    FinishUpload();
}

void TfmMain::ozrFTPClientOBEXProgress(uint64_t Position, uint64_t Size) {
  // Bytes arrive: the phone is not silent.
  if (fmProgress) fmProgress->Answered();
  if (!fmCopy) return;
  fmCopy->Answered();
  fmCopy->ShowProgress(Position, Size);
  if (fmCopy->Cancelled()) ozrFTPClient.Abort();
}
