// The Type a pushed object goes with.
#include "ozrOBEXTypes.h"

#include <gtest/gtest.h>

namespace ozr {
namespace {

TEST(OBEXTypes, ByExtensionIgnoringCaseAndNothingForTheUnknown) {
  const struct {
    const char* Name;
    const char* Type;
  } Cases[] = {
      {"photo.jpg", "image/jpeg"},   {"PHOTO.JPEG", "image/jpeg"},     {"card.vcf", "text/x-vcard"},
      {"event.vcs", "text/x-vcalendar"}, {"a.b.png", "image/png"},    {"notes.txt", "text/plain"},
      {"song.Mp3", "audio/mpeg"},    {"archive.tar.gz", ""},           {"README", ""},
      {".jpg", ""},                  {"photo.", ""},                   {"", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(OBEXTypeForName(C.Name), C.Type) << C.Name;
}

}  // namespace
}  // namespace ozr
