#include "ozrCliOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ozrUTF8.h"

namespace ozr::cli {

namespace {

// The result holds pointers obtained from Objects, not copies of the entries, so it must not be
// used after Objects is gone. The stable sort leaves two entries of the same kind and name in
// their incoming order.
std::vector<const TozrFileSystemObject*> Sorted(const TozrFileSystemObjects& Objects) {
  std::vector<const TozrFileSystemObject*> Items;
  for (int I = 0; I < Objects.Count(); ++I) Items.push_back(Objects.Items(I));
  std::stable_sort(Items.begin(), Items.end(), [](const TozrFileSystemObject* A, const TozrFileSystemObject* B) {
    if (A->IsFolder() != B->IsFolder()) return A->IsFolder();
    return A->Name() < B->Name();
  });
  return Items;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t Z, int64_t& Y, unsigned& M, unsigned& D) {
  // Moves day 0 to 0000-03-01. With years starting in March, the leap day comes last and needs no
  // special case in the month arithmetic. For 1970-01-01, Z goes from 0 to 719468.
  Z += 719468;
  // Division truncates toward zero, so negative days are shifted first to get the floor: Z = -1
  // gives -146097 / 146097 = -1, not 0. Doe then stays within 0 to 146096.
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = static_cast<unsigned>(Z - Era * 146097);
  // Takes out the leap days before dividing by 365. Doe 1460, a 29 February, gives 1459 / 365 = 3
  // and stays in year 3 instead of opening year 4.
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  Y = static_cast<int64_t>(Yoe) + Era * 400;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  // Five months from March span 153 days, so Mp counts months from March = 0. For 1970-01-01, Doy
  // is 306, Mp is 10, D is 1 and M is 1.
  const unsigned Mp = (5 * Doy + 2) / 153;
  D = Doy - (153 * Mp + 2) / 5 + 1;
  M = Mp < 10 ? Mp + 3 : Mp - 9;
  // January and February belong to the March-based year before, so 1969 becomes 1970 here.
  if (M <= 2) ++Y;
}

std::string Permissions(TozrFileSystemPermissions P) {
  std::string S;
  if (P.Contains(fpRead)) S += 'R';
  if (P.Contains(fpWrite)) S += 'W';
  if (P.Contains(fpDelete)) S += 'D';
  return S;
}

}  // namespace

std::string FormatDateTime(TDateTime Value, char Separator) {
  if (Value == 0 || !std::isfinite(Value)) return "";
  // 1899-12-30 is 25569 days before 1970-01-01.
  const double Seconds = std::round(Value * 86400.0);
  // The end of year 9999 lies near 2.56e11 seconds, so this drops no printable date. It keeps the
  // cast below in range, as converting a double too large for int64_t is undefined.
  if (std::fabs(Seconds) > 4e11) return "";
  const int64_t Total = static_cast<int64_t>(Seconds);
  int64_t Days = Total / 86400;
  int64_t Rest = Total % 86400;
  // For times before day 0 the remainder is negative; borrowing a day makes it a time of day. A
  // Value of -0.25 gives Days 0 and Rest -21600, which become -1 and 64800, or 18:00 on
  // 1899-12-29.
  if (Rest < 0) {
    Rest += 86400;
    --Days;
  }
  int64_t Y;
  unsigned M, D;
  CivilFromDays(Days - 25569, Y, M, D);
  if (Y < 1 || Y > 9999) return "";
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%04d-%02u-%02u%c%02d:%02d:%02d", static_cast<int>(Y), M, D, Separator,
                static_cast<int>(Rest / 3600), static_cast<int>(Rest / 60 % 60), static_cast<int>(Rest % 60));
  return Buf;
}

std::string TerminalSafe(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    // Testing single bytes is enough here, since UTF-8 never uses values below 0x80 inside a
    // longer sequence.
    if (C < 0x20 || C == 0x7F) {
      Out += '?';
    } else if (C == 0xC2 && I + 1 < Text.size() && static_cast<unsigned char>(Text[I + 1]) >= 0x80 &&
               static_cast<unsigned char>(Text[I + 1]) <= 0x9F) {
      Out += '?';  // a C1 control such as U+009B, which some terminals take as CSI
      ++I;
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

std::string FormatListingText(const TozrFileSystemObjects& Objects) {
  std::string Out;
  char Line[96];
  for (const TozrFileSystemObject* E : Sorted(Objects)) {
    const std::string Modified = FormatDateTime(E->Modified(), ' ');
    const std::string Size = E->IsFolder() ? "-" : std::to_string(E->Size());
    // The widths are minimums, so a longer size shifts the columns but is not cut. The name is
    // appended separately because its length has no bound that Line could hold.
    std::snprintf(Line, sizeof Line, "%-6s %12s  %-19s  ", E->IsFolder() ? "folder" : "file", Size.c_str(),
                  Modified.empty() ? "-" : Modified.c_str());
    Out += Line;
    Out += TerminalSafe(E->Name());
    Out += '\n';
  }
  return Out;
}

std::string JsonString(std::string_view Text) {
  std::string Out = "\"";
  for (size_t I = 0; I < Text.size();) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    char32_t Code;
    // N is the byte length of the sequence at I, with 0 taken as invalid.
    const size_t N = DecodeUTF8(Text, I, Code);
    // Skips a single byte, so decoding resumes at the next one and valid text after a bad byte is
    // kept.
    if (N == 0) {
      Out += "\\ufffd";
      ++I;
      continue;
    }
    if (N > 1) {
      Out.append(Text.substr(I, N));
      I += N;
      continue;
    }
    switch (C) {
      case '"': Out += "\\\""; break;
      case '\\': Out += "\\\\"; break;
      case '\b': Out += "\\b"; break;
      case '\f': Out += "\\f"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\t': Out += "\\t"; break;
      default:
        if (C < 0x20 || C == 0x7F) {
          char Buf[8];
          std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
          Out += Buf;
        } else {
          Out += static_cast<char>(C);
        }
    }
    ++I;
  }
  return Out + "\"";
}

std::string FormatListingJson(const TozrFileSystemObjects& Objects) {
  std::string Out = "[";
  bool First = true;
  for (const TozrFileSystemObject* E : Sorted(Objects)) {
    if (!First) Out += ',';
    First = false;
    const std::string Modified = FormatDateTime(E->Modified(), 'T');
    const std::string Created = FormatDateTime(E->Created(), 'T');
    Out += "{\"name\":" + JsonString(E->Name());
    Out += std::string(",\"folder\":") + (E->IsFolder() ? "true" : "false");
    Out += ",\"size\":" + std::to_string(E->Size());
    Out += ",\"modified\":" + (Modified.empty() ? std::string("null") : JsonString(Modified));
    Out += ",\"created\":" + (Created.empty() ? std::string("null") : JsonString(Created));
    Out += ",\"permissions\":" + JsonString(Permissions(E->Permissions())) + "}";
  }
  return Out + "]\n";
}

bool IsPlainFileName(std::string_view Name, std::string& Why) {
  if (Name.empty()) {
    Why = "The name is empty.";
  } else if (Name == "." || Name == "..") {
    Why = "The name \"" + std::string(Name) + "\" is not a file name.";
  } else if (Name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    Why = "The name holds a path separator or NUL; only plain names are taken.";
  } else {
    Why.clear();
    return true;
  }
  return false;
}

std::string FormatDevicesText(const std::vector<TCliDevice>& Devices) {
  std::string Out;
  // "paired" is padded to the eight characters of "unpaired" so that the names line up.
  for (const TCliDevice& D : Devices)
    Out += TerminalSafe(D.Address) + "  " + (D.Paired ? "paired  " : "unpaired") + "  " + TerminalSafe(D.Name) + "\n";
  return Out;
}

std::string FormatDevicesJson(const std::vector<TCliDevice>& Devices) {
  std::string Out = "[";
  for (size_t I = 0; I < Devices.size(); ++I) {
    if (I) Out += ",";
    Out += "{\"address\":" + JsonString(Devices[I].Address) + ",\"name\":" + JsonString(Devices[I].Name) +
           ",\"paired\":" + (Devices[I].Paired ? "true" : "false") + "}";
  }
  return Out + "]\n";
}

std::string FormatPushJson(const std::vector<TCliPushed>& Objects) {
  std::string Out = "[";
  for (size_t I = 0; I < Objects.size(); ++I) {
    const TCliPushed& O = Objects[I];
    if (I) Out += ",";
    Out += "{\"file\":" + JsonString(O.File) + ",\"name\":" + JsonString(O.Name) +
           ",\"type\":" + (O.Type.empty() ? "null" : JsonString(O.Type)) + ",\"size\":" + std::to_string(O.Size) +
           ",\"sent\":" + (O.Error == 0 ? "true" : "false") + ",\"error\":" + std::to_string(O.Error) +
           ",\"message\":" + JsonString(O.Message) + "}";
  }
  return Out + "]\n";
}

std::string FormatServicesText(const std::vector<TCliService>& Services) {
  std::string Out;
  for (const TCliService& S : Services) {
    std::string Channel = S.Channel ? std::to_string(S.Channel) : "-";
    // Right-aligns the channel to two characters: 7 becomes " 7" and 10 stays "10". The size test
    // guards the unsigned subtraction, which would wrap to a huge count for a three-digit channel.
    Out += S.UUID + "  " + std::string(Channel.size() < 2 ? 2 - Channel.size() : 0, ' ') + Channel + "  " +
           TerminalSafe(S.Name) + "\n";
  }
  return Out;
}

std::string FormatServicesJson(const std::vector<TCliService>& Services) {
  std::string Out = "[";
  for (size_t I = 0; I < Services.size(); ++I) {
    if (I) Out += ",";
    const TCliService& S = Services[I];
    Out += "{\"uuid\":" + JsonString(S.UUID) +
           ",\"channel\":" + (S.Channel ? std::to_string(S.Channel) : std::string("null")) +
           ",\"name\":" + JsonString(S.Name) + "}";
  }
  return Out + "]\n";
}

std::string FormatStatusText(const TCliStatus& Status) {
  std::string Out;
  auto Section = [&Out](const char* Title, const std::vector<TCliPresence>& Entries) {
    Out += std::string(Title) + "\n";
    for (const TCliPresence& E : Entries) {
      std::string Name = TerminalSafe(E.Name);
      if (Name.size() < 12) Name.resize(12, ' ');
      Out += "  " + Name + (E.Present ? "present" : "absent") + "\n";
    }
  };
  Section("kinds", Status.Kinds);
  Section("stacks", Status.Stacks);
  return Out;
}

std::string FormatStatusJson(const TCliStatus& Status) {
  auto Object = [](const std::vector<TCliPresence>& Entries) {
    std::string Out = "{";
    for (size_t I = 0; I < Entries.size(); ++I)
      Out += (I ? "," : "") + JsonString(Entries[I].Name) + ":" + (Entries[I].Present ? "true" : "false");
    return Out + "}";
  };
  return "{\"kinds\":" + Object(Status.Kinds) + ",\"stacks\":" + Object(Status.Stacks) + "}\n";
}

}  // namespace ozr::cli
