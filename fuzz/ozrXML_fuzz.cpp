// Any bytes a phone may send as a folder listing: the XML tree must build
// within bounds, and the listing reader must finish with sound entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ozrFileSystemObjects.h"
#include "ozrXML.h"

using namespace ozr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);

  TozrXMLTree Tree;
  Tree.LoadFromBytes(Bytes);
  if (Tree.Name() != "root") std::abort();
  size_t Walked = 0;
  for (size_t I = 0; I < Tree.TokenCount(); ++I) Walked += Tree.TokenText(I).size();
  if (const TozrXMLNode* Listing = Tree.FindNode("folder-listing"))
    for (const TozrXMLNode* C = Listing->FirstChild(); C; C = C->NextSibling())
      for (size_t A = 0; A < C->AttributeCount(); ++A) Walked += C->Attribute(A).Value().size();
  (void)Walked;

  auto List = ParseFolderListing(Bytes);
  for (int I = 0; I < List->Count(); ++I) {
    const TozrFileSystemObject* E = List->Items(I);
    if (E->Name().empty()) std::abort();
    // Names come out as UTF-8, which converting again leaves alone.
    if (ListingTextToUTF8(E->Name()) != E->Name()) std::abort();
    if (E->IsFolder() && E->Size() != 0) std::abort();
    if (E->Permissions().Bits() > 7) std::abort();
    // 0 or a date between the years 1 and 9999.
    for (TDateTime T : {E->Modified(), E->Created()})
      if (T != 0 && (T < -693594 || T >= 2958466)) std::abort();
  }
  return 0;
}
