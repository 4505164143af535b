// The Type an object goes with when it is pushed: phones store and show a pushed object
// by its MIME type (a picture in the gallery, a card in the contacts). Pure functions, any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace ozr {

// The MIME type for a file name's extension (letter case ignored): "image/jpeg" for
// "photo.JPG", "text/x-vcard" for "card.vcf". Empty for an extension it does not know,
// so the object goes without a Type and the phone judges by its name.
std::string OBEXTypeForName(std::string_view Name);

}  // namespace ozr
