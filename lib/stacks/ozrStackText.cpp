/*
 * Converts stack texts both ways through the UTF-8 helpers; a UTF-16 field without a terminator is
 * taken whole.
 */
#include "ozrStackText.h"

#include "ozrUTF8.h"

namespace ozr {

std::string StackUtf16ToUtf8(std::u16string_view Text) {
  std::string Out;
  UTF16ToUTF8(Text.substr(0, Text.find(u'\0')), Out, true);
  return Out;
}

std::u16string StackUtf8ToUtf16(std::string_view Text) {
  std::u16string Out;
  UTF8ToUTF16(Text, Out, true);
  return Out;
}

}  // namespace ozr
