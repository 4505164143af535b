/*
 * Feeds folder-listing XML to ParseFolderListing and compares the resulting entries with tables of
 * expected values. Short cases wrap their elements with Listing and pick the sole entry with
 * Single, while whole documents go through ExpectEntries, which checks count, order and fields.
 * One phone listing and its entry table serve the full, the altered and the truncated document
 * tests, so the two must change together. The remaining tests call the date parser and the entry
 * list directly. The tests share constants but no changing state, so they can run in any order.
 */
#include "ozrFileSystemObjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozrErrors.h"
#include "ozrUTF8.h"

using namespace ozr;

namespace {

// Shaped as phones send it: declaration, a DOCTYPE with an internal subset,
// a parent folder, extra attributes, dates with and without "Z", a name=""
// entry, an unescaped ampersand, a comment, non-ASCII names.
const std::string kPhoneListing =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\"\r\n"
    "  [ <!ATTLIST folder mem-type CDATA #IMPLIED>\r\n"
    "    <!ATTLIST folder label CDATA #IMPLIED> ]>\r\n"
    "<folder-listing version=\"1.0\">\r\n"
    "   <parent-folder />\r\n"
    "   <folder name=\"Phone memory\" mem-type=\"DEV\" label=\"Phone\" user-perm=\"RW\" "
    "modified=\"20050301T120000Z\"/>\r\n"
    "   <folder name=\"M\xC3\xBCsik\" size=\"4096\" created=\"19800101T000000\"/>\r\n"
    "   <!-- memory card -->\r\n"
    "   <file name=\"Tom &amp; Jerry.mp3\" size=\"5368709120\" user-perm=\"RWD\" "
    "modified=\"20070615T083005\" created=\"20070614T235959Z\"/>\r\n"
    "   <file name=\"\" size=\"1\"/>\r\n"
    "   <file name=\"Fish & Chips.jpg\" size=\"12345\" type=\"image/jpeg\"/>\r\n"
    "   <file name=\"\xE6\x97\xA5\xE6\x9C\xAC.txt\" size=\"0\" user-perm=\"R\"></file>\r\n"
    "</folder-listing>\r\n";

// One wanted entry, in document order. Permissions holds read as 1, write as 2 and delete as 4, so
// "RW" is 0b011. Dates are days with the time as a fraction, and 0 stands for a missing or
// unreadable one. A folder's Size is 0 even if the listing gives one.
struct Expected {
  std::string Name;
  bool IsFolder;
  uint64_t Size;
  uint8_t Permissions;
  TDateTime Modified;
  TDateTime Created;
};

// 2005-03-01 is day 38412 of the date-time type, 1980-01-01 day 29221.
const std::vector<Expected> kPhoneEntries = {
    {"Phone memory", true, 0, 0b011, 38412.5, 0},
    {"M\xC3\xBCsik", true, 0, 0, 0, 29221},
    {"Tom & Jerry.mp3", false, 5368709120ull, 0b111, 39248 + (8 * 3600 + 30 * 60 + 5) / 86400.0,
     39247 + 86399 / 86400.0},
    {"Fish & Chips.jpg", false, 12345, 0, 0, 0},
    {"\xE6\x97\xA5\xE6\x9C\xAC.txt", false, 0, 0b001, 0, 0},
};

void ExpectEntries(const TozrFileSystemObjects& List, const std::vector<Expected>& Entries,
                   const std::string& Context) {
  // Fatal, because the loop indexes Entries by the list's count and would run past its end if the
  // list were longer. It returns from this helper only, so a caller's loop goes on to its next
  // case.
  ASSERT_EQ(List.Count(), static_cast<int>(Entries.size())) << Context;
  for (int I = 0; I < List.Count(); ++I) {
    const TozrFileSystemObject* E = List.Items(I);
    const Expected& X = Entries[static_cast<size_t>(I)];
    EXPECT_EQ(E->Name(), X.Name) << Context;
    EXPECT_EQ(E->IsFolder(), X.IsFolder) << X.Name;
    EXPECT_EQ(E->Size(), X.Size) << X.Name;
    EXPECT_EQ(E->Permissions().Bits(), X.Permissions) << X.Name;
    // Times such as 08:30:05, which is 30605/86400 of a day, have no exact binary form, so the
    // comparison allows the last few bits to differ.
    EXPECT_DOUBLE_EQ(E->Modified(), X.Modified) << X.Name;
    EXPECT_DOUBLE_EQ(E->Created(), X.Created) << X.Name;
  }
}

// Entries go in as they are, without escaping, so a case can hold malformed or odd markup on
// purpose.
std::string Listing(const std::string& Entries) {
  return "<folder-listing version=\"1.0\">" + Entries + "</folder-listing>";
}

// Gives null unless there is exactly one entry, so callers assert on it before using it. The entry
// still belongs to List and is valid only while List lives.
const TozrFileSystemObject* Single(const std::unique_ptr<TozrFileSystemObjects>& List) {
  return List->Count() == 1 ? List->Items(0) : nullptr;
}

}  // namespace

TEST(FolderListing, ReadsAPhoneListing) {
  auto List = ParseFolderListing(kPhoneListing);
  // The document has two folders and four files but yields five entries: the file with name="" is
  // dropped, and the parent folder is not an entry. The second folder's size of 4096 reads as 0.
  ExpectEntries(*List, kPhoneEntries, "phone listing");
}

TEST(FolderListing, SameEntriesWithLFOnlyBOMAndTrailingNULs) {
  std::string Document = "\xEF\xBB\xBF";
  for (char C : kPhoneListing)
    if (C != '\r') Document += C;
  // The NULs count in size(), which is passed along with the pointer below; as a C string the
  // document would end before them.
  Document.append(5, '\0');
  ExpectEntries(*ParseFolderListing(Document.data(), Document.size()), kPhoneEntries, "variant");
}

TEST(FolderListing, EveryTruncatedPrefixGivesAPrefixOfTheEntries) {
  // A listing cut anywhere (a short read, a dropped connection) finishes and
  // never invents entries: whatever it lists is the start of the full list,
  // each entry complete.
  for (size_t Length = 0; Length <= kPhoneListing.size(); ++Length) {
    // Length runs from 0 to the full size, so the empty and the complete document are both
    // covered. Some cuts fall inside a tag, an entity or a multi-byte character, such as between
    // the two bytes of the u-umlaut.
    auto List = ParseFolderListing(std::string_view(kPhoneListing).substr(0, Length));
    // Must hold before the next line, where begin() + Count() would otherwise pass the end of the
    // table.
    ASSERT_LE(List->Count(), static_cast<int>(kPhoneEntries.size())) << Length;
    std::vector<Expected> Start(kPhoneEntries.begin(), kPhoneEntries.begin() + List->Count());
    ExpectEntries(*List, Start, "prefix " + std::to_string(Length));
  }
}

TEST(FolderListing, EmptyOrForeignDocumentsGiveEmptyLists) {
  // "folder-listings" differs from the real root by one letter, so it shows that the root's whole
  // name is compared and not just its start.
  const std::string Documents[] = {
      "", " \r\n", "<other><file name=\"x\"/></other>", "<folder-listings><file name=\"x\"/></folder-listings>",
      "<folder-listing/>", "not xml at all", std::string(16, '\0'),
  };
  for (const std::string& D : Documents) {
    auto List = ParseFolderListing(D);
    // Even a document with nothing usable gives a list object, so callers can read Count() without
    // a null check.
    ASSERT_NE(List, nullptr);
    EXPECT_EQ(List->Count(), 0) << D;
  }
  // A null pointer gives an empty list even though the length claims 10 bytes.
  EXPECT_EQ(ParseFolderListing(nullptr, 10)->Count(), 0);
}

TEST(FolderListing, ElementKindsAndNames) {
  // Element and attribute names match in either case, an unknown element such as "entry" counts as
  // a file, and the first of two name attributes wins. References decode to UTF-8, so &#25991;
  // (U+6587) becomes E6 96 87, but unknown or empty ones stay as written. The bytes C0 AF are not
  // valid UTF-8, so they are read as U+00C0 and U+00AF.
  struct Case {
    std::string Entry;
    int Count;
    bool IsFolder;
    std::string Name;
  } Cases[] = {
      {R"(<folder name="a"/>)", 1, true, "a"},
      {R"(<FOLDER name="a"/>)", 1, true, "a"},
      {R"(<Folder name="a"></Folder>)", 1, true, "a"},
      {R"(<file name="a"/>)", 1, false, "a"},
      {R"(<FiLe name="a"/>)", 1, false, "a"},
      {R"(<entry name="a"/>)", 1, false, "a"},
      {R"(<parent-folder/>)", 0, false, ""},
      {R"(<parent-folder name=""/>)", 0, false, ""},
      {R"(<file size="3"/>)", 0, false, ""},
      {R"(<file NAME="a"/>)", 1, false, "a"},
      {R"(<file name="a" name="b"/>)", 1, false, "a"},
      {R"(<file name="&lt;&#x4E2D;&#25991;&gt;"/>)", 1, false, "<\xE4\xB8\xAD\xE6\x96\x87>"},
      {R"(<file name="R&D &co; &#;"/>)", 1, false, "R&D &co; &#;"},
      {"<file name=\"\xF0\x9F\x98\x80.png\"/>", 1, false, "\xF0\x9F\x98\x80.png"},
      // Not UTF-8 (an older phone's Latin-1): each byte is one character.
      {"<file name=\"caf\xE9.jpg\"/>", 1, false, "caf\xC3\xA9.jpg"},
      {"<file name=\"\xC0\xAF\"/>", 1, false, "\xC3\x80\xC2\xAF"},
  };
  for (const Case& C : Cases) {
    auto List = ParseFolderListing(Listing(C.Entry));
    ASSERT_EQ(List->Count(), C.Count) << C.Entry;
    // With no entry there is nothing more to compare, and Items(0) would raise.
    if (C.Count == 0) continue;
    EXPECT_EQ(List->Items(0)->IsFolder(), C.IsFolder) << C.Entry;
    EXPECT_EQ(List->Items(0)->Name(), C.Name) << C.Entry;
  }
}

TEST(FolderListing, EntriesKeepDocumentOrderAcrossComments) {
  auto List = ParseFolderListing(Listing(
      R"(<file name="z"/><!-- c1 --><folder name="b"/><!-- <file name="hidden"/> --><file name="a"/>)"));
  // Three and not four, since the file inside the comment is not an entry. The names z, b, a also
  // show that the list is neither sorted nor grouped by kind.
  ASSERT_EQ(List->Count(), 3);
  EXPECT_EQ(List->Items(0)->Name(), "z");
  EXPECT_EQ(List->Items(1)->Name(), "b");
  EXPECT_EQ(List->Items(2)->Name(), "a");
}

TEST(FolderListing, Permissions) {
  // Letters count in either case and any order, and other characters are skipped: "R-W-D" gives 1
  // + 2 + 4 = 7, "xyz" gives 0. The attribute is pasted in whole, so the "" row tests a missing
  // user-perm, which differs from the empty value in the row after it.
  struct Case {
    const char* Attribute;
    uint8_t Bits;
  } Cases[] = {
      {R"(user-perm="rwd")", 0b111}, {R"(user-perm="RW")", 0b011}, {R"(user-perm="D")", 0b100},
      {R"(user-perm="wr")", 0b011},  {"", 0},                      {R"(user-perm="")", 0},
      {R"(user-perm="xyz")", 0},     {R"(user-perm="R-W-D")", 0b111},
  };
  for (const Case& C : Cases) {
    auto List = ParseFolderListing(Listing(std::string("<file name=\"f\" ") + C.Attribute + "/>"));
    ASSERT_NE(Single(List), nullptr) << C.Attribute;
    EXPECT_EQ(Single(List)->Permissions().Bits(), C.Bits) << C.Attribute;
  }
  // The set type by itself: read and delete are 0b101, and excluding read leaves 0b100.
  TozrFileSystemPermissions P{fpRead, fpDelete};
  EXPECT_TRUE(P.Contains(fpRead));
  EXPECT_FALSE(P.Contains(fpWrite));
  P.Exclude(fpRead);
  EXPECT_EQ(P, TozrFileSystemPermissions{fpDelete});
}

TEST(FolderListing, Sizes) {
  // The largest 64-bit value is accepted, and one more gives 0 instead of wrapping round or
  // stopping at the maximum. Blanks around the digits and leading zeros are allowed; a sign, a
  // fraction or a hex prefix makes the whole value 0.
  struct Case {
    const char* Element;
    const char* Size;
    uint64_t Expected;
  } Cases[] = {
      {"file", "123", 123},
      {"file", "5368709120", 5368709120ull},  // 5 GiB, past 32 bits
      {"file", "18446744073709551615", UINT64_MAX},
      {"file", " 42 ", 42},
      {"file", "007", 7},
      // Not a decimal integer: 0, and the entry is still listed.
      {"file", "", 0},
      {"file", "12a", 0},
      {"file", "-1", 0},
      {"file", "+5", 0},
      {"file", "1.5", 0},
      {"file", "0x10", 0},
      {"file", "18446744073709551616", 0},
      {"folder", "4096", 0},  // folders' sizes are not read
  };
  for (const Case& C : Cases) {
    auto List = ParseFolderListing(
        Listing(std::string("<") + C.Element + " name=\"f\" size=\"" + C.Size + "\" user-perm=\"R\"/>"));
    ASSERT_NE(Single(List), nullptr) << C.Size;
    EXPECT_EQ(Single(List)->Size(), C.Expected) << C.Size;
    // user-perm follows size in the element, so a bit value of 1 shows that a bad size does not
    // stop the reading of later attributes.
    EXPECT_EQ(Single(List)->Permissions().Bits(), 1) << C.Size;
  }
}

TEST(FolderListing, DateTimes) {
  // Day 0 is 1899-12-30 and the time is a fraction, so noon adds 0.5 and 06:00 adds 0.25. Before
  // day 0 the fraction is subtracted: noon on 1899-12-29 is -1 - 0.5 = -1.5. What follows the
  // seconds is ignored, so "+0200" shifts nothing. 29 February is valid in 2004 but not in 2005.
  struct Case {
    const char* Text;
    TDateTime Expected;
  } Cases[] = {
      {"20050301T120000Z", 38412.5},
      {"20050301T120000", 38412.5},
      {"20050301T120000+0200", 38412.5},
      {"20050301X120000", 38412.5},  // the ninth character is not looked at
      {"19800101T000000", 29221},
      {"20000101T000000", 36526},
      {"20040229T060000", 38046.25},
      {"99991231T235959", 2958465 + 86399 / 86400.0},
      {"18991229T120000", -1.5},  // before the epoch the fraction counts away from zero
      {"20050301T235959", 38412 + 86399 / 86400.0},
      // Unreadable or invalid: 0.
      {"2005-03-01", 0},
      {"20051301T000000", 0},
      {"20050431T000000", 0},
      {"20050229T000000", 0},
      {"20050001T000000", 0},
      {"20050300T000000", 0},
      {"00000101T000000", 0},
      {"20050301T240000", 0},
      {"20050301T126000", 0},
      {"20050301T120060", 0},
      {"20050301T1200", 0},
      {"20050301", 0},
      {"2005030lT120000", 0},
      {" 2005301T120000", 0},
      {"", 0},
  };
  for (const Case& C : Cases) EXPECT_DOUBLE_EQ(ParseListingDateTime(C.Text), C.Expected) << C.Text;

  // An unreadable date keeps 0 and the rest of the entry is read.
  auto List = ParseFolderListing(
      Listing(R"(<file name="f" size="9" modified="2005-03-01" created="20050301T120000Z"/>)"));
  ASSERT_NE(Single(List), nullptr);
  EXPECT_EQ(Single(List)->Modified(), 0);
  EXPECT_DOUBLE_EQ(Single(List)->Created(), 38412.5);
  EXPECT_EQ(Single(List)->Size(), 9u);
}

TEST(FileSystemObjects, ListOwnsEntriesAndChecksArguments) {
  TozrFileSystemObjects List;
  EXPECT_EQ(List.Count(), 0);
  auto Entry = std::make_unique<TozrFileSystemObject>();
  // The defaults are checked before the move below, which leaves Entry null. A new entry is a
  // folder until told otherwise.
  EXPECT_TRUE(Entry->IsFolder());
  EXPECT_EQ(Entry->Size(), 0u);
  EXPECT_EQ(Entry->Modified(), 0);
  EXPECT_TRUE(Entry->Permissions().Empty());
  Entry->SetName("x");
  List.Add(std::move(Entry));
  EXPECT_EQ(List.Count(), 1);
  EXPECT_EQ(List.Items(0)->Name(), "x");

  try {
    List.Add(nullptr);
    // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
    FAIL() << "Add(nullptr) must raise";
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "FileSystemObject parameter is not valid.");
  }
  // With one entry in the list, 1 is the first index past the end; -1 checks the lower bound.
  for (int Index : {1, -1, 1000}) {
    try {
      List.Items(Index);
      FAIL() << "Items(" << Index << ") must raise";
    } catch (const ozrEIndexOutOfBounds& E) {
      EXPECT_EQ(std::string(E.what()), "Index out of bounds (" + std::to_string(Index) + ").");
    }
  }
  // The refused Add and the failed lookups have left the list as it was.
  EXPECT_EQ(List.Count(), 1);
}

namespace {

// A listing as UTF-16 with its byte-order mark, in the given byte order.
std::string AsUTF16(const std::string& UTF8, bool BigEndian) {
  std::u16string Units;
  // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
  EXPECT_TRUE(UTF8ToUTF16(UTF8, Units));
  std::string Out = BigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t U : Units) {
    // Each 16-bit unit is written as two bytes: U+65E5 becomes 65 E5 in big-endian order and E5 65
    // in little-endian. A character above U+FFFF is already two units here, so the emoji in the
    // listing takes four bytes.
    const char High = static_cast<char>(U >> 8), Low = static_cast<char>(U & 0xFF);
    Out += BigEndian ? High : Low;
    Out += BigEndian ? Low : High;
  }
  return Out;
}

// 2024-01-02 is day 45293 of the date-time type, 2009-07-15 day 40009.
const TDateTime kJan2 = 45293 + (3 * 3600 + 4 * 60 + 5) / 86400.0;
const TDateTime kJul15 = 40009 + 12 / 24.0;

// Kept as UTF-8 although it declares UTF-16; the declaration becomes true once AsUTF16 has
// converted it. The file name mixes a one-unit and a two-unit character.
const std::string kUTF16Listing =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<folder-listing version=\"1.0\">\r\n"
    "<folder name=\"Bilder\" modified=\"20240102T030405Z\"/>\r\n"
    "<file name=\"\xE6\x97\xA5 \xF0\x9F\x98\x80.txt\" size=\"42\" modified=\"20090715T120000\"/>\r\n"
    "</folder-listing>\r\n";

}  // namespace

// Legal XML as real phones send it, one row per shape; every row must list what a
// careful reader sees. The name is the phone's own, so sending it back in GET or DELETE
// names the same object.
TEST(FolderListing, RealWorldShapes) {
  // Document is a std::string because the UTF-16 rows contain zero bytes, which would cut a C
  // string short. In the surrogate rows D83D and DE00 combine to 0x10000 + 0x3D * 0x400 + 0x200 =
  // U+1F600, whether written as references or as two three-byte sequences. The ordinary UTF-8
  // folder name beside the latter must still be read as UTF-8 and not as Latin-1.
  struct Row {
    const char* Shape;
    std::string Document;
    std::vector<Expected> Entries;
  } Rows[] = {
      {"double quotes, as most phones", Listing(R"(<file name="a.txt" size="12" modified="20240102T030405Z"/>)"),
       {{"a.txt", false, 12, 0, kJan2, 0}}},
      {"single quotes",
       "<folder-listing version='1.0'><folder name='Music' user-perm='RW'/>"
       "<file name='a.txt' size='12' modified='20240102T030405Z'/></folder-listing>",
       {{"Music", true, 0, 0b011, 0, 0}, {"a.txt", false, 12, 0, kJan2, 0}}},
      {"mixed quotes", Listing(R"(<file name='say "hi".txt' size="3"/><file name="it's.txt" size='4'/>)"),
       {{"say \"hi\".txt", false, 3, 0, 0, 0}, {"it's.txt", false, 4, 0, 0, 0}}},
      {"unescaped > in a value",
       Listing(R"(<file name="a>b.txt" size="5"/><folder name="x > y"/><file name="c.txt" size="6"/>)"),
       {{"a>b.txt", false, 5, 0, 0, 0}, {"x > y", true, 0, 0, 0, 0}, {"c.txt", false, 6, 0, 0, 0}}},
      {"namespace prefix",
       "<fl:folder-listing xmlns:fl=\"x-obex:folder-listing\" version=\"1.0\"><fl:parent-folder/>"
       "<fl:folder name=\"Music\"/><fl:file name=\"x.mp3\" size=\"7\" fl:modified=\"20090715T120000\"/>"
       "</fl:folder-listing>",
       {{"Music", true, 0, 0, 0, 0}, {"x.mp3", false, 7, 0, kJul15, 0}}},
      {"upper case",
       "<FOLDER-LISTING VERSION=\"1.0\"><FOLDER NAME=\"DCIM\" USER-PERM=\"RWD\"/>"
       "<FILE NAME=\"IMG_0001.JPG\" SIZE=\"2048\" MODIFIED=\"20240102T030405Z\" CREATED=\"20090715T120000\"/>"
       "</FOLDER-LISTING>",
       {{"DCIM", true, 0, 0b111, 0, 0}, {"IMG_0001.JPG", false, 2048, 0, kJan2, kJul15}}},
      {"UTF-16, little-endian with BOM", AsUTF16(kUTF16Listing, false),
       {{"Bilder", true, 0, 0, kJan2, 0}, {"\xE6\x97\xA5 \xF0\x9F\x98\x80.txt", false, 42, 0, kJul15, 0}}},
      {"UTF-16, big-endian with BOM", AsUTF16(kUTF16Listing, true),
       {{"Bilder", true, 0, 0, kJan2, 0}, {"\xE6\x97\xA5 \xF0\x9F\x98\x80.txt", false, 42, 0, kJul15, 0}}},
      {"surrogate pair as two character references",
       Listing(R"(<file name="&#xD83D;&#xDE00;.png" size="1"/><file name="&#55356;&#57217;" size="2"/>)"),
       {{"\xF0\x9F\x98\x80.png", false, 1, 0, 0, 0}, {"\xF0\x9F\x8E\x81", false, 2, 0, 0, 0}}},
      {"modified UTF-8 (CESU-8) from a Java phone",
       Listing("<file name=\"\xED\xA0\xBD\xED\xB8\x80.png\" size=\"1\"/><folder name=\"Caf\xC3\xA9\"/>"),
       {{"\xF0\x9F\x98\x80.png", false, 1, 0, 0, 0}, {"Caf\xC3\xA9", true, 0, 0, 0, 0}}},
  };
  // Shape names the row in a count or name mismatch, and a row that fails does not keep the later
  // ones from running.
  for (const Row& R : Rows) ExpectEntries(*ParseFolderListing(R.Document), R.Entries, R.Shape);
}
