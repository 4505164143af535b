// The OBEX folder-listing object (type "x-obex/folder-listing") that the phone server
// sends: well-formed XML in UTF-8, names and values escaped. Pure functions; callable
// from any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "ozrPhoneFileSystem.h"

namespace ozr {

// Text escaped for a double-quoted XML attribute value: & < > " ' become entities; tab,
// line feed and carriage return become character references so that they survive
// attribute-value normalisation.
std::string EscapePhoneXML(std::string_view Text);

// True when Name can appear in a listing: valid UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF) holding only characters XML 1.0 allows. Other names cannot be
// written as XML, nor sent back in a Name header, and are left out of listings.
bool IsListablePhoneName(std::string_view Name);

// A time as the folder-listing format writes it: YYYYMMDDTHHMMSSZ, in UTC.
std::string FormatPhoneTime(time_t Time);

// The whole listing document: declaration, DOCTYPE, "folder-listing" with a
// "parent-folder" element first when WithParent (any folder below the root), then one
// "folder" or "file" element per listable entry in the given order, ending in a line feed.
std::string BuildPhoneFolderListing(const std::vector<TozrPhoneEntry>& Entries, bool WithParent);

}  // namespace ozr
