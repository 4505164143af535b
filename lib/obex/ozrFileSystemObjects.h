// The entries of a phone's folder listing, and the reader that builds them
// from a received OBEX folder-listing object ("x-obex/folder-listing").
//
// Nothing here is shared between threads: a list and its entries may be used
// from any one thread at a time (the OBEX client uses them on its owning
// thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ozrTypes.h"

namespace ozr {

enum TozrFileSystemPermission : uint8_t {
  fpRead = 0,
  fpWrite = 1,
  fpDelete = 2,
};

// A set of TozrFileSystemPermission, held in one byte (bit n = value n).
class TozrFileSystemPermissions {
 public:
  constexpr TozrFileSystemPermissions() = default;
  constexpr TozrFileSystemPermissions(std::initializer_list<TozrFileSystemPermission> Items) {
    for (TozrFileSystemPermission P : Items) Include(P);
  }
  constexpr bool Contains(TozrFileSystemPermission P) const { return (FBits >> P) & 1u; }
  constexpr void Include(TozrFileSystemPermission P) { FBits = static_cast<uint8_t>(FBits | (1u << P)); }
  constexpr void Exclude(TozrFileSystemPermission P) { FBits = static_cast<uint8_t>(FBits & ~(1u << P)); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint8_t Bits() const { return FBits; }
  friend constexpr bool operator==(TozrFileSystemPermissions, TozrFileSystemPermissions) = default;

 private:
  uint8_t FBits = 0;
};

// One entry of a listing. Times are the library's date-time (days since 30
// December 1899, no time zone); 0 means not given.
class TozrFileSystemObject {
 public:
  TDateTime Created() const { return FCreated; }
  void SetCreated(TDateTime Value) { FCreated = Value; }
  TDateTime Modified() const { return FModified; }
  void SetModified(TDateTime Value) { FModified = Value; }
  // UTF-8, as the phone named it. It is outside input: whoever turns it into
  // a local path must keep it inside the target folder.
  const std::string& Name() const { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  bool IsFolder() const { return FIsFolder; }
  void SetIsFolder(bool Value) { FIsFolder = Value; }
  TozrFileSystemPermissions Permissions() const { return FPermissions; }
  void SetPermissions(TozrFileSystemPermissions Value) { FPermissions = Value; }
  // Bytes; 64 bits wide, since phones hold files of 4 GiB and more.
  uint64_t Size() const { return FSize; }
  void SetSize(uint64_t Value) { FSize = Value; }

 private:
  TDateTime FCreated = 0;
  TDateTime FModified = 0;
  std::string FName;
  bool FIsFolder = true;
  TozrFileSystemPermissions FPermissions;
  uint64_t FSize = 0;
};

// An ordered list that owns its entries (held in one block, since listings
// run to many thousands of entries).
class TozrFileSystemObjects {
 public:
  TozrFileSystemObjects() = default;
  TozrFileSystemObjects(const TozrFileSystemObjects&) = delete;
  TozrFileSystemObjects& operator=(const TozrFileSystemObjects&) = delete;

  // Appends the entry, taking over its content. A nullptr raises
  // ozrEInvalidArgument "FileSystemObject parameter is not valid.". Pointers
  // from Items stay valid until the next Add.
  void Add(std::unique_ptr<TozrFileSystemObject> Entry);
  void Add(TozrFileSystemObject&& Entry) { FItems.push_back(std::move(Entry)); }
  int Count() const { return static_cast<int>(FItems.size()); }
  // The entry at Index (from 0); outside 0..Count()-1 raises
  // ozrEIndexOutOfBounds "Index out of bounds (Index).".
  TozrFileSystemObject* Items(int Index);
  const TozrFileSystemObject* Items(int Index) const;
  void Reserve(size_t Count) { FItems.reserve(Count); }

 private:
  std::vector<TozrFileSystemObject> FItems;
};

// Builds a new list from the bytes of a received folder listing. Never fails:
// empty or unreadable data give an empty list, and an entry with an
// unreadable size or date keeps that member at 0 and is still listed.
// Entries keep the document's order. Element and attribute names are read in
// any letter case and without their namespace prefix ("FOLDER-LISTING",
// "fl:folder", "NAME"). Any thread.
std::unique_ptr<TozrFileSystemObjects> ParseFolderListing(std::string_view Data);
std::unique_ptr<TozrFileSystemObjects> ParseFolderListing(const void* Data, size_t Size);

// Reads a listing date-time "YYYYMMDDTHHMMSS" (anything after the 15th
// character, such as "Z", is ignored; no time-zone conversion). 0 when a part
// is missing or not a number, or the parts form no valid date and time.
TDateTime ParseListingDateTime(std::string_view Value);

// Text that is valid UTF-8 comes back unchanged; text in CESU-8 (Java phones'
// "modified UTF-8", a character above U+FFFF written as two encoded
// surrogates) comes back as that character in UTF-8; anything else is taken
// as Latin-1 (as older phones send), one character per byte.
std::string ListingTextToUTF8(std::string_view Text);

}  // namespace ozr
