/*
 * Formats a file's date, type and size as the texts of a listing.
 */
#include "ListingColumns.h"

#include <QtCore/QDateTime>

#include <cmath>

namespace {

// The long time format without its time-zone field.
QString TimeFormat(const QLocale& Locale) {
  QString Format = Locale.timeFormat(QLocale::LongFormat);
  // Trimming removes the space the zone leaves behind: "HH:mm:ss t" becomes "HH:mm:ss".
  Format.remove(QLatin1Char('t'));
  return Format.trimmed();
}

}  // namespace

QString ModifyDateText(ozr::TDateTime Value, const QLocale& Locale) {
  if (Value == 0 || !std::isfinite(Value)) return QString();
  // The whole part counts days from 30 December 1899 and the fraction is the time of day: 45000.5
  // is noon on 15 March 2023.
  const double Days = std::floor(Value);
  // Rounded to the second, as the listing gives no finer times.
  qint64 Seconds = std::llround((Value - Days) * 86400.0);
  qint64 WholeDays = qint64(Days);
  // Rounding can reach a full day: 45000.999999 gives 86400 seconds, which become midnight of day
  // 45001, shown without a time.
  if (Seconds >= 86400) {
    Seconds -= 86400;
    ++WholeDays;
  }
  const QDate Date = QDate(1899, 12, 30).addDays(WholeDays);
  if (!Date.isValid()) return QString();
  QString Text = Locale.toString(Date, QLocale::ShortFormat);
  if (Seconds != 0) Text += QLatin1Char(' ') + Locale.toString(QTime(0, 0).addSecs(int(Seconds)), TimeFormat(Locale));
  return Text;
}

QString TypeText(const QString& Name) {
  const qsizetype Dot = Name.lastIndexOf(QLatin1Char('.'));
  if (Dot < 0) return QString();
  // "a.tar.gz" gives "gz".
  const QString After = Name.mid(Dot + 1);
  if (After.contains(QLatin1Char('\\')) || After.contains(QLatin1Char(':'))) return QString();
  return After;
}

QString SizeText(uint64_t Size) { return QString::number(qulonglong(Size)); }
