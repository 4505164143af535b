// The main window's folder browsing: into a folder, up, to the root, and the
// listing of the current folder.
#include <QtWidgets/QTreeWidget>

#include "ListingColumns.h"
#include "ShowError.h"
#include "fmMain.h"
#include "fmProgress.h"

void TfmMain::OpenSelected() {
  QTreeWidgetItem* Item = SelectedItem();
  if (!Item) return;
  ShowNote(QString());
  switch (ItemKind(Item)) {
    case ikRoot:
      ChangeFolder(QStringLiteral("."));
      break;
    case ikUp:
      ChangeFolder(QStringLiteral(".."));
      break;
    case ikFolder:
      ChangeFolder(Item->text(0));
      break;
    case ikFile:
      StartDownload(true);
      break;
    default:
      break;
  }
}

void TfmMain::ChangeFolder(const QString& Target) {
  ShowNote(QString());
  FPendingName = Target;
  QString Name = Target;
  if (Target == QStringLiteral(".")) Name = QStringLiteral("\\");
  if (!ShowError(ozrFTPClient.SetPath(Name.toStdString()))) ShowBusy();
}

void TfmMain::ozrFTPClientOBEXSetPathComplete(ozr::TozrError Error) {
  // The listing that follows runs under the same busy dialog.
  if (fmProgress) fmProgress->Answered();
  if (ShowError(Error)) {
    CloseBusy();
  } else {
    if (FPendingName == QStringLiteral("."))
      FPath.clear();
    else if (FPendingName == QStringLiteral(".."))
      FPath.resize(std::max<qsizetype>(FPath.size() - 1, 0));
    else
      FPath.append(FPendingName);
    if (!ListFolder(false)) CloseBusy();
  }
  UpdateStatus(QString());
}

void TfmMain::ozrFTPClientOBEXDirComplete(ozr::TozrFileSystemObjects* Objects, ozr::TozrError Error) {
  CloseBusy();
  auto Row = [](const QString& Caption, int Kind) {
    auto* Item = new QTreeWidgetItem(QStringList{Caption});
    Item->setData(0, ItemKindRole, Kind);
    for (int Column = 1; Column < 4; ++Column) Item->setTextAlignment(Column, Qt::AlignRight | Qt::AlignVCenter);
    return Item;
  };
  QList<QTreeWidgetItem*> Rows;
  if (FPath.size() >= 2) {
    Rows.append(Row(QStringLiteral("."), ikRoot));
    Rows.last()->setText(2, QStringLiteral("<ROOT>"));
  }
  if (!FPath.isEmpty()) {
    Rows.append(Row(QStringLiteral(".."), ikUp));
    Rows.last()->setText(2, QStringLiteral("<UP>"));
  }
  ListView->clear();
  ListView->addTopLevelItems(Rows);
  Rows.clear();
  if (!ShowError(Error) && Objects) {
    const QLocale Locale = QLocale::system();
    Rows.reserve(Objects->Count());
    for (bool Folders : {true, false}) {
      for (int i = 0; i < Objects->Count(); ++i) {
        const ozr::TozrFileSystemObject* Entry = Objects->Items(i);
        if (Entry->IsFolder() != Folders) continue;
        const QString Name = QString::fromStdString(Entry->Name());
        QTreeWidgetItem* Item = Row(Name, Folders ? ikFolder : ikFile);
        if (Folders) {
          Item->setText(2, QStringLiteral("<Folder>"));
        } else {
          Item->setText(1, ModifyDateText(Entry->Modified(), Locale));
          Item->setText(2, TypeText(Name));
          Item->setText(3, SizeText(Entry->Size()));
        }
        Rows.append(Item);
      }
    }
    ListView->setUpdatesEnabled(false);
    ListView->addTopLevelItems(Rows);
    FitDateColumn();
    ListView->setUpdatesEnabled(true);
  }
  if (!Busy()) FocusList();
}

void TfmMain::SelectAllFiles() {
  QItemSelection Files;
  for (int i = 0; i < ListView->topLevelItemCount(); ++i) {
    if (ItemKind(ListView->topLevelItem(i)) != ikFile) continue;
    const QModelIndex Index = ListView->model()->index(i, 0);
    Files.select(Index, Index);
  }
  // One call replaces the whole selection, dropping selected folders, and Rows widens each column
  // 0 index to its full row.
  ListView->selectionModel()->select(Files, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
