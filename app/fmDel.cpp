/*
 * Supplies the delete dialog's texts and height; TBatchDialog does the rest.
 */
#include "fmDel.h"

QPointer<TfmDel> fmDel;

TfmDel::TfmDel(QWidget* Owner)
    : TBatchDialog(Owner, "fmDel", QStringLiteral("Deleting objects"), 143,
                   QStringLiteral("Please wait... Deleting objects..."), QStringLiteral("Deleting:")) {}
