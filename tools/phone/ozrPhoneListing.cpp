/*
 * Turns the entries of a folder into the XML text of a listing. The builder first drops names that
 * fail the UTF-8 and XML character check, then escapes the rest, so the escaping can work on
 * single bytes without decoding them. No state is kept between calls.
 */
#include "ozrPhoneListing.h"

#include <cstdint>

#include "ozrUTF8.h"

namespace ozr {

std::string EscapePhoneXML(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size() + 8);
  // Bytes of multi-byte UTF-8 characters are 0x80 or above and match no case here, so they pass
  // through whole: "a&b" becomes "a&amp;b", while an accented letter is unchanged.
  for (char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\'': Out += "&apos;"; break;
      case '\t': Out += "&#9;"; break;
      case '\n': Out += "&#10;"; break;
      case '\r': Out += "&#13;"; break;
      default: Out += C;
    }
  }
  return Out;
}

bool IsListablePhoneName(std::string_view Name) {
  if (Name.empty()) return false;
  for (size_t I = 0; I < Name.size();) {
    char32_t Code;
    const size_t Length = DecodeUTF8(Name, I, Code);
    if (Length == 0) return false;
    // XML 1.0 Char: #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF]
    if (Code < 0x20 && Code != 0x9 && Code != 0xA && Code != 0xD) return false;
    if (Code == 0xFFFE || Code == 0xFFFF) return false;
    I += Length;
  }
  return true;
}

std::string FormatPhoneTime(time_t Time) {
  struct tm Tm;
  // gmtime_r fails when the year does not fit in an int; the zeroed structure keeps strftime from
  // reading uninitialised fields.
  if (gmtime_r(&Time, &Tm) == nullptr) Tm = {};
  // A four-digit year needs 17 bytes with the NUL (time 0 gives 19700101T000000Z), and even a
  // ten-digit year fits.
  char Text[32];
  strftime(Text, sizeof Text, "%Y%m%dT%H%M%SZ", &Tm);
  return Text;
}

std::string BuildPhoneFolderListing(const std::vector<TozrPhoneEntry>& Entries, bool WithParent) {
  std::string X =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
      "<folder-listing version=\"1.0\">\n";
  if (WithParent) X += "<parent-folder/>\n";
  for (const auto& E : Entries) {
    if (!IsListablePhoneName(E.Name)) continue;
    X += E.IsFolder ? "<folder name=\"" : "<file name=\"";
    X += EscapePhoneXML(E.Name);
    X += '"';
    if (!E.IsFolder) X += " size=\"" + std::to_string(E.Size) + '"';
    X += " user-perm=\"";
    if (E.Readable) X += 'R';
    if (E.Writable) X += 'W';
    if (E.Deletable) X += 'D';
    X += "\" modified=\"" + FormatPhoneTime(E.Modified) + "\" created=\"" +
         FormatPhoneTime(E.Created) + "\" accessed=\"" + FormatPhoneTime(E.Accessed) + "\"/>\n";
  }
  X += "</folder-listing>\n";
  return X;
}

}  // namespace ozr
