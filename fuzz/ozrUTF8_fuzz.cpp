// Any bytes as UTF-8 and as UTF-16: the coders stay inside their input, agree with each
// other, and what they accept survives a round trip.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ozrUTF8.h"

using namespace ozr;

namespace {

void Check(bool Ok) {
  if (!Ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);

  const bool Valid = IsValidUTF8(Text);
  std::u16string Units;
  Check(UTF8ToUTF16(Text, Units) == Valid);
  if (Valid) {
    std::string Back;
    Check(UTF16ToUTF8(Units, Back) && Back == Text);
  }
  std::string Joined;
  if (CESU8ToUTF8(Text, Joined)) {
    Check(IsValidUTF8(Joined));
    if (Valid) Check(Joined == Text);
  }

  // The same bytes as UTF-16 code units (host order; any order will do).
  std::u16string Raw(Size / 2, u'\0');
  for (size_t I = 0; I < Raw.size(); ++I) Raw[I] = static_cast<char16_t>(Data[2 * I] << 8 | Data[2 * I + 1]);
  std::string Decoded;
  if (UTF16ToUTF8(Raw, Decoded)) {
    Check(IsValidUTF8(Decoded));
    std::u16string Again;
    Check(UTF8ToUTF16(Decoded, Again) && Again == Raw);
  }
  Check(UTF16ToUTF8(Raw, Decoded, true) && IsValidUTF8(Decoded));
  return 0;
}
