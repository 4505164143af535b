// The texts of a file row's columns. Pure functions; any thread.
#pragma once

#include <QtCore/QLocale>
#include <QtCore/QString>

#include <cstdint>

#include "ozrTypes.h"

// "Modify Date": the short date of Locale, then a space and its long time
// (without a time zone: the phone gives none) unless the time is midnight.
// Empty for 0, the value of an entry without a modification time.
QString ModifyDateText(ozr::TDateTime Value, const QLocale& Locale = QLocale::system());

// "Type": the text after the name's last dot, unless a backslash or colon
// follows that dot; empty without such a dot and for a name ending in one.
QString TypeText(const QString& Name);

// "Size": bytes as an unsigned decimal number without grouping.
QString SizeText(uint64_t Size);
