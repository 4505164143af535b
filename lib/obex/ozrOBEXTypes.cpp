#include "ozrOBEXTypes.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace ozr {

namespace {

struct TTypeRow {
  std::string_view Extension;  // lower case, without the dot
  std::string_view Type;
};

// The kinds of object phones accept by push, with the types they expect (vCard and
// vCalendar in their OBEX spellings).
constexpr TTypeRow kTypes[] = {
    {"3gp", "video/3gpp"},      {"aac", "audio/aac"},         {"amr", "audio/amr"},
    {"avi", "video/x-msvideo"}, {"bmp", "image/bmp"},         {"gif", "image/gif"},
    {"heic", "image/heic"},     {"htm", "text/html"},         {"html", "text/html"},
    {"ics", "text/calendar"},   {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},
    {"m4a", "audio/mp4"},       {"mid", "audio/midi"},        {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},      {"mp4", "video/mp4"},         {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"}, {"png", "image/png"},         {"txt", "text/plain"},
    {"vcf", "text/x-vcard"},    {"vcs", "text/x-vcalendar"},  {"wav", "audio/x-wav"},
    {"webp", "image/webp"},     {"zip", "application/zip"},
};

}  // namespace

std::string OBEXTypeForName(std::string_view Name) {
  const size_t Dot = Name.find_last_of('.');
  if (Dot == std::string_view::npos || Dot == 0) return {};
  std::string Extension(Name.substr(Dot + 1));
  for (char& C : Extension) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  const auto* Row = std::find_if(std::begin(kTypes), std::end(kTypes),
                                 [&](const TTypeRow& R) { return R.Extension == Extension; });
  return Row == std::end(kTypes) ? std::string() : std::string(Row->Type);
}

}  // namespace ozr
