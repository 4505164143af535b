/*
 * Builds one constant table from ozrErrors.def and answers from it in both directions: error code
 * to message by binary search, and OBEX response to error code by a scan.
 */
#include "ozrErrors.h"

#include <algorithm>
#include <iterator>

namespace ozr {

namespace {

struct ErrorEntry {
  TozrError Code;
  const char* Text;
  int OBEXResponse;  // -1: none
};

constexpr ErrorEntry kErrors[] = {
#define OZR_ERROR(Name, Code, Text, OBEXResponse) {Code, Text, OBEXResponse},
#include "ozrErrors.def"
#undef OZR_ERROR
};

// The binary search in ErrorText depends on this order; comparing with >= also rejects equal
// neighbours.
constexpr bool SortedByCode() {
  for (size_t I = 1; I < std::size(kErrors); ++I)
    if (kErrors[I - 1].Code >= kErrors[I].Code) return false;
  return true;
}
static_assert(SortedByCode(), "ozrErrors.def must stay sorted by code, each code once");

}  // namespace

std::string ErrorText(TozrError Code) {
  if (Code == OZR_ERROR_NONE) return std::string();
  auto It = std::lower_bound(std::begin(kErrors), std::end(kErrors), Code,
                             [](const ErrorEntry& E, TozrError C) { return E.Code < C; });
  // lower_bound stops at the first code not below Code: in a table with 3 and 7, 5 would land on
  // 7, hence the equality test.
  if (It != std::end(kErrors) && It->Code == Code) return It->Text;
  return "Unknown error";
}

void ErrorText(TozrError Code, std::string& Text) { Text = ErrorText(Code); }

// Response is 0 to 255, so it cannot match the -1 of entries without one. If entries share a
// response, the lowest code wins.
TozrError OBEXResponseError(uint8_t Response) {
  for (const ErrorEntry& E : kErrors)
    if (E.OBEXResponse == Response) return E.Code;
  return OZR_ERROR_OBEX_UNKNOWN;
}

bool IsOBEXResponseError(TozrError Code) {
  // OZR_ERROR_OBEX_UNKNOWN counts even without a response of its own, since OBEXResponseError
  // returns it for unlisted answers.
  for (const ErrorEntry& E : kErrors)
    if (E.Code == Code) return E.OBEXResponse >= 0 || Code == OZR_ERROR_OBEX_UNKNOWN;
  return false;
}

ozrEIndexOutOfBounds::ozrEIndexOutOfBounds(int Index)
    : ozrException("Index out of bounds (" + std::to_string(Index) + ").") {}

ozrEConnectionActive::ozrEConnectionActive() : ozrException("Connection is active.") {}

ozrEAuthenticatorActive::ozrEAuthenticatorActive() : ozrException("Authenticator is active.") {}

}  // namespace ozr
