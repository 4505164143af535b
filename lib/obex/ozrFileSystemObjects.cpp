#include "ozrFileSystemObjects.h"

#include <utility>

#include "ozrErrors.h"
#include "ozrUTF8.h"
#include "ozrXML.h"

namespace ozr {

void TozrFileSystemObjects::Add(std::unique_ptr<TozrFileSystemObject> Entry) {
  if (!Entry) throw ozrEInvalidArgument("FileSystemObject parameter is not valid.");
  FItems.push_back(std::move(*Entry));
}

TozrFileSystemObject* TozrFileSystemObjects::Items(int Index) {
  return const_cast<TozrFileSystemObject*>(std::as_const(*this).Items(Index));
}

const TozrFileSystemObject* TozrFileSystemObjects::Items(int Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FItems.size()) throw ozrEIndexOutOfBounds(Index);
  return &FItems[static_cast<size_t>(Index)];
}

namespace {

// A name without its namespace prefix ("fl:folder" is "folder").
std::string_view LocalName(std::string_view Name) {
  const size_t Colon = Name.find(':');
  return Colon == std::string_view::npos ? Name : Name.substr(Colon + 1);
}

bool EqualsNoCase(std::string_view A, std::string_view LowerB) {
  if (A.size() != LowerB.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char C = A[I];
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    if (C != LowerB[I]) return false;
  }
  return true;
}

// A decimal integer, optionally surrounded by spaces; false for anything
// else (a sign, other characters, a value past 64 bits).
bool ParseDecimal(std::string_view S, uint64_t& Value) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] == ' ') ++B;
  while (E > B && S[E - 1] == ' ') --E;
  if (B == E) return false;
  uint64_t V = 0;
  for (size_t I = B; I < E; ++I) {
    unsigned Digit = static_cast<unsigned char>(S[I]) - '0';
    if (Digit > 9) return false;
    // Up to 19 digits cannot overflow; only longer values need the check.
    if (I - B >= 19 && V > (UINT64_MAX - Digit) / 10) return false;
    V = V * 10 + Digit;
  }
  Value = V;
  return true;
}

// The value of the two digits at Text[At], or -1 when either is no digit.
inline int TwoDigits(const char* Text, size_t At) {
  unsigned Tens = static_cast<unsigned char>(Text[At]) - '0';
  unsigned Ones = static_cast<unsigned char>(Text[At + 1]) - '0';
  return Tens <= 9 && Ones <= 9 ? static_cast<int>(Tens * 10 + Ones) : -1;
}

bool IsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
  Y -= M <= 2;
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned YearOfEra = static_cast<unsigned>(Y - Era * 400);
  const unsigned DayOfYear = (153 * (M > 2 ? M - 3 : M + 9) + 2) / 5 + D - 1;
  const unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + static_cast<int64_t>(DayOfEra) - 719468;
}

// Days from 1899-12-30 (the date-time epoch) to 1970-01-01.
constexpr int64_t kUnixEpochDays = 25569;

}  // namespace

TDateTime ParseListingDateTime(std::string_view Value) {
  // YYYYMMDD, one character not looked at (the "T"), HHMMSS; the rest is
  // ignored. Every part must be there and be all digits.
  if (Value.size() < 15) return 0;
  const char* T = Value.data();
  int Century = TwoDigits(T, 0), YearOfCentury = TwoDigits(T, 2), Month = TwoDigits(T, 4),
      Day = TwoDigits(T, 6), Hour = TwoDigits(T, 9), Minute = TwoDigits(T, 11), Second = TwoDigits(T, 13);
  if ((Century | YearOfCentury | Month | Day | Hour | Minute | Second) < 0) return 0;
  int Year = Century * 100 + YearOfCentury;
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Year < 1 || Month < 1 || Month > 12 || Day < 1) return 0;
  int MonthDays = kDaysInMonth[Month - 1] + (Month == 2 && IsLeapYear(Year) ? 1 : 0);
  if (Day > MonthDays || Hour > 23 || Minute > 59 || Second > 59) return 0;
  double Date = static_cast<double>(DaysFromCivil(Year, static_cast<unsigned>(Month),
                                                  static_cast<unsigned>(Day)) +
                                    kUnixEpochDays);
  double Time = (Hour * 3600 + Minute * 60 + Second) / 86400.0;
  // Before the epoch the fraction counts away from zero, as the date-time
  // type defines it.
  return Date >= 0 ? Date + Time : Date - Time;
}

namespace {

// Phones name their elements and attributes in any letter case, some with a
// namespace prefix: compared here without either.
bool IsListingName(std::string_view Name, std::string_view Lower) {
  return EqualsNoCase(LocalName(Name), Lower);
}

// The first "folder-listing" element in document order, or nullptr.
const TozrXMLNode* FindListing(const TozrXMLNode& Root) {
  const TozrXMLNode* Node = Root.FirstChild();
  while (Node) {
    if (IsListingName(Node->Name(), "folder-listing")) return Node;
    if (Node->FirstChild()) {
      Node = Node->FirstChild();
      continue;
    }
    while (Node != &Root && !Node->NextSibling()) Node = Node->Parent();
    if (Node == &Root) return nullptr;
    Node = Node->NextSibling();
  }
  return nullptr;
}

}  // namespace

std::string ListingTextToUTF8(std::string_view Text) {
  if (IsValidUTF8(Text)) return std::string(Text);
  // Java phones write characters above U+FFFF as two encoded surrogates.
  std::string Out;
  if (CESU8ToUTF8(Text, Out)) return Out;
  Out.reserve(Text.size() * 2);
  for (unsigned char C : Text) AppendUTF8(Out, C);
  return Out;
}

std::unique_ptr<TozrFileSystemObjects> ParseFolderListing(std::string_view Data) {
  auto List = std::make_unique<TozrFileSystemObjects>();
  if (Data.empty()) return List;
  TozrXMLTree Tree;
  Tree.LoadFromBytes(Data);
  const TozrXMLNode* Listing = FindListing(Tree);
  if (!Listing) return List;
  List->Reserve(Listing->ChildCount());
  for (const TozrXMLNode* Child = Listing->FirstChild(); Child; Child = Child->NextSibling()) {
    // One pass over the attributes; the first of a repeated name counts.
    const TozrXMLAttribute *Name = nullptr, *Perm = nullptr, *Size = nullptr, *Modified = nullptr,
                           *Created = nullptr;
    for (size_t I = 0; I < Child->AttributeCount(); ++I) {
      const TozrXMLAttribute& A = Child->Attribute(I);
      // Picked by length first: listings run to many thousands of entries.
      const std::string_view N = LocalName(A.Name());
      const TozrXMLAttribute** Slot = nullptr;
      switch (N.size()) {
        case 4:
          Slot = EqualsNoCase(N, "name") ? &Name : EqualsNoCase(N, "size") ? &Size : nullptr;
          break;
        case 7: Slot = EqualsNoCase(N, "created") ? &Created : nullptr; break;
        case 8: Slot = EqualsNoCase(N, "modified") ? &Modified : nullptr; break;
        case 9: Slot = EqualsNoCase(N, "user-perm") ? &Perm : nullptr; break;
      }
      if (Slot && !*Slot) *Slot = &A;
    }
    if (!Name || Name->Value().empty()) continue;
    TozrFileSystemObject Entry;
    Entry.SetIsFolder(IsListingName(Child->Name(), "folder"));
    Entry.SetName(ListingTextToUTF8(Name->Value()));
    if (Perm) {
      TozrFileSystemPermissions Permissions;
      for (char C : Perm->Value()) {
        if (C == 'R' || C == 'r') Permissions.Include(fpRead);
        else if (C == 'W' || C == 'w') Permissions.Include(fpWrite);
        else if (C == 'D' || C == 'd') Permissions.Include(fpDelete);
      }
      Entry.SetPermissions(Permissions);
    }
    uint64_t Bytes;
    if (!Entry.IsFolder() && Size && ParseDecimal(Size->Value(), Bytes)) Entry.SetSize(Bytes);
    if (Modified) Entry.SetModified(ParseListingDateTime(Modified->Value()));
    if (Created) Entry.SetCreated(ParseListingDateTime(Created->Value()));
    List->Add(std::move(Entry));
  }
  return List;
}

std::unique_ptr<TozrFileSystemObjects> ParseFolderListing(const void* Data, size_t Size) {
  return ParseFolderListing(std::string_view(static_cast<const char*>(Data), Data ? Size : 0));
}

}  // namespace ozr
