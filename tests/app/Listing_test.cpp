// The texts of the listing's file columns, and which phone names may become
// local files.
#include <gtest/gtest.h>

#include <QtCore/QDate>

#include <tuple>

#include "ListingColumns.h"
#include "LocalNames.h"

namespace {

// Days since 30 December 1899 of Date, plus the time of day.
double DateTime(const QDate& Date, int Hour, int Minute, int Second) {
  // The whole part counts days and the fraction is the time of day, so noon on 1 March 2005 gives
  // 38412.5. The divisor must stay a double: the seconds are an int, and integer division would
  // turn every time into midnight.
  return double(QDate(1899, 12, 30).daysTo(Date)) + (Hour * 3600 + Minute * 60 + Second) / 86400.0;
}

TEST(ListingColumns, ModifyDate) {
  const QLocale Us(QLocale::English, QLocale::UnitedStates);
  const QLocale German(QLocale::German, QLocale::Germany);
  struct Case {
    const char* Name;
    double Value;
    // A reference, so the locales must be declared before the table and outlive it.
    const QLocale& Locale;
    const char* Text;
  };
  const Case Cases[] = {
      {"noon", DateTime(QDate(2005, 3, 1), 12, 0, 0), Us, "3/1/05 12:00:00\u202fPM"},
      {"midnight shows the date alone", DateTime(QDate(2005, 3, 1), 0, 0, 0), Us, "3/1/05"},
      {"German", DateTime(QDate(2005, 3, 1), 18, 4, 5), German, "01.03.05 18:04:05"},
      {"one second before midnight", DateTime(QDate(2005, 3, 1), 23, 59, 59), German, "01.03.05 23:59:59"},
      {"not given", 0.0, Us, ""},
  };
  for (const Case& C : Cases) {
    // Decoded as UTF-8 because the narrow no-break space U+202F takes three bytes in the literal.
    QString Expected = QString::fromUtf8(C.Text);
    // Older locale data writes an ordinary space before AM/PM.
    if (C.Locale.timeFormat(QLocale::LongFormat).contains(QStringLiteral(" AP")))
      Expected.replace(QChar(0x202F), QLatin1Char(' '));
    EXPECT_EQ(ModifyDateText(C.Value, C.Locale), Expected) << C.Name;
  }
}

TEST(ListingColumns, TypeIsTheExtension) {
  // Only the text after the last dot counts, and a backslash or colon after that dot leaves no
  // type. A leading dot does start one here, whereas NumberedName treats .profile as having no
  // extension.
  const std::pair<const char*, const char*> Cases[] = {
      {"report.final.txt", "txt"}, {"README", ""},   {"notes.", ""},  {"photo.JPG", "JPG"},
      {"a.b\\c", ""},               {"a.b:c", ""},   {".profile", "profile"},
  };
  for (const auto& [Name, Type] : Cases) EXPECT_EQ(TypeText(QString::fromUtf8(Name)), QString::fromUtf8(Type)) << Name;
}

TEST(ListingColumns, SizeIsUnsignedWithoutGrouping) {
  EXPECT_EQ(SizeText(0), QStringLiteral("0"));
  // 3000000000 exceeds the signed 32-bit maximum of 2147483647, and the next value would print as
  // -1 if it passed through a signed 64-bit type.
  EXPECT_EQ(SizeText(3000000000u), QStringLiteral("3000000000"));
  EXPECT_EQ(SizeText(UINT64_MAX), QStringLiteral("18446744073709551615"));
}

TEST(LocalNames, PlainNamesOnly) {
  struct Case {
    // A QString rather than a C string, since one case holds a NUL character in the middle, where
    // a C string would end.
    QString Name;
    bool Plain;
  };
  const Case Cases[] = {
      {QStringLiteral("photo.jpg"), true},
      {QString::fromUtf8("Fête & Co.mp3"), true},
      {QStringLiteral("..."), true},
      {QStringLiteral(".hidden"), true},
      {QString(), false},
      {QStringLiteral("."), false},
      {QStringLiteral(".."), false},
      {QStringLiteral("../escape.txt"), false},
      {QStringLiteral("a/b"), false},
      {QStringLiteral("a\\b"), false},
      {QStringLiteral("/etc/passwd"), false},
      {QString(QStringLiteral("nul")) + QChar(0) + QStringLiteral(".txt"), false},
      {QStringLiteral("bell\a.txt"), false},
      {QStringLiteral("line\nbreak"), false},
      {QStringLiteral("del\x7f"), false},
      {QString(QStringLiteral("c1")) + QChar(0x9B) + QStringLiteral("2J"), false},
  };
  // An empty problem text means that the name is accepted.
  for (const Case& C : Cases) EXPECT_EQ(LocalNameProblem(C.Name).isEmpty(), C.Plain) << C.Name.toStdString();
}

TEST(LocalNames, NumberedNameGoesBeforeTheExtension) {
  // Number 1 leaves the name unchanged; from 2 on the number goes before the last dot, even when
  // nothing follows that dot.
  const std::tuple<const char*, int, const char*> Cases[] = {
      {"Harbour.png", 1, "Harbour.png"},          {"Harbour.png", 2, "Harbour (2).png"},
      {"report.final.txt", 3, "report.final (3).txt"}, {"README", 2, "README (2)"},
      {".profile", 2, ".profile (2)"},            {"notes.", 12, "notes (12)."},
  };
  for (const auto& [Name, N, Numbered] : Cases)
    EXPECT_EQ(NumberedName(QString::fromUtf8(Name), N), QString::fromUtf8(Numbered)) << Name << " " << N;
}

}  // namespace
