// Internal: UTF-16 text of stack records to and from the library's UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ozr {

// Up to the first zero character; unpaired surrogates become U+FFFD.
std::string StackUtf16ToUtf8(std::u16string_view Text);
// Invalid UTF-8 bytes become U+FFFD.
std::u16string StackUtf8ToUtf16(std::string_view Text);

}  // namespace ozr
