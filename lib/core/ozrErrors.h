// Error codes, their messages, and the exception classes for misuse.
//
// Operations that can fail at run time return an error code (0 = success);
// misuse raises one of the ozrException classes with a fixed message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ozr {

using TozrError = int32_t;

// The codes, generated from the one list in ozrErrors.def (names, texts and
// OBEX responses live there).
enum : TozrError {
  OZR_ERROR_NONE = 0,
#define OZR_ERROR(Name, Code, Text, OBEXResponse) OZR_ERROR_##Name = Code,
#include "ozrErrors.def"
#undef OZR_ERROR
};

// The message of Code: empty for 0, "Unknown error" for a code not in the table.
// Callable from any thread.
std::string ErrorText(TozrError Code);
void ErrorText(TozrError Code, std::string& Text);

// The code a refused OBEX response stands for (its entry in the list), or
// OZR_ERROR_OBEX_UNKNOWN when the list has none. Success responses are the
// OBEX client's to recognise first. Any thread.
TozrError OBEXResponseError(uint8_t Response);
// True for a code that stands for a peer's OBEX answer (the phone refused), as
// opposed to a failure on this side. Any thread.
bool IsOBEXResponseError(TozrError Code);

// Base of every exception the library raises for misuse.
class ozrException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ozrEInvalidArgument : public ozrException {
 public:
  using ozrException::ozrException;
};

class ozrEIndexOutOfBounds : public ozrException {
 public:
  explicit ozrEIndexOutOfBounds(int Index);
};

class ozrEInvalidAddress : public ozrException {
 public:
  using ozrException::ozrException;
};

class ozrEConnectionActive : public ozrException {
 public:
  ozrEConnectionActive();
};

class ozrEAuthenticatorActive : public ozrException {
 public:
  ozrEAuthenticatorActive();
};

}  // namespace ozr
