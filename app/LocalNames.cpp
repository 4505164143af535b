/*
 * Judges and rewrites file names as plain text, without looking at the disk, so finding a free
 * number is left to the caller.
 */
#include "LocalNames.h"

QString LocalNameProblem(const QString& Name) {
  if (Name.isEmpty()) return QStringLiteral("the name is empty");
  if (Name == QStringLiteral(".") || Name == QStringLiteral(".."))
    return QStringLiteral("the name refers to a folder");
  for (const QChar C : Name) {
    if (C == QLatin1Char('/') || C == QLatin1Char('\\')) return QStringLiteral("the name contains a folder separator");
    if (C == QChar(0)) return QStringLiteral("the name contains a NUL character");
    const char16_t U = C.unicode();
    if (U < 0x20 || (U >= 0x7F && U <= 0x9F)) return QStringLiteral("the name contains a control character");
  }
  return QString();
}

QString NumberedName(const QString& Name, int N) {
  if (N <= 1) return Name;
  const QString Suffix = QStringLiteral(" (%1)").arg(N);
  const qsizetype Dot = Name.lastIndexOf(QLatin1Char('.'));
  // Covers no dot (-1) and a leading one (0). Otherwise the last dot splits the name: "a.tar.gz"
  // with 2 gives "a.tar (2).gz".
  if (Dot <= 0) return Name + Suffix;
  return Name.left(Dot) + Suffix + Name.mid(Dot);
}
