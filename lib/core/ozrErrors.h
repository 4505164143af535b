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

// Codes used by the library. Every one has exactly one message in ErrorText.
enum : TozrError {
  OZR_ERROR_NONE = 0,
  OZR_ERROR_RESOURCES = 1,
  OZR_ERROR_DRIVER = 2,
  OZR_ERROR_NOT_IMPLEMENTED = 3,
  OZR_ERROR_NOT_SUPPORTED = 4,
  OZR_ERROR_INVALID_ARGUMENT = 5,
  OZR_ERROR_API_LOADED = 10,
  OZR_ERROR_API_OTHER_LOADED = 11,
  OZR_ERROR_API_NOT_LOADED = 12,
  OZR_ERROR_TRANSPORT_NOT_AVAILABLE = 13,
  OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE = 14,
  OZR_ERROR_DISCOVERY_NOT_STARTED = 20,
  OZR_ERROR_DISCOVERY_ACTIVE = 21,
  OZR_ERROR_ALREADY_PAIRED = 30,
  OZR_ERROR_AUTHENTICATION_FAILED = 31,
  OZR_ERROR_CANCELLED = 32,
  OZR_ERROR_ACCESS_DENIED = 33,
  OZR_ERROR_NOT_CONNECTED = 40,
  OZR_ERROR_CONNECTION_ACTIVE = 41,
  OZR_ERROR_CONNECTION_EXISTS = 42,
  OZR_ERROR_TIMEOUT = 43,
  OZR_ERROR_SERVICE_NOT_FOUND = 44,
  OZR_ERROR_UNABLE_CONNECT = 45,
  OZR_ERROR_CONNECTION_REJECTED = 46,
  OZR_ERROR_CONNECTION_TERMINATED = 47,
  OZR_ERROR_OBEX_SESSION_ACTIVE = 100,
  OZR_ERROR_OBEX_OPERATION_IN_PROGRESS = 101,
  OZR_ERROR_OBEX_SESSION_NOT_ACTIVE = 102,
  OZR_ERROR_OBEX_NO_CONTENT = 103,
  OZR_ERROR_OBEX_OPERATION_NOT_ACTIVE = 104,
  OZR_ERROR_OBEX_UNKNOWN = 199,
  OZR_ERROR_AUTHENTICATOR_ACTIVE = 200,
  OZR_ERROR_AUTHENTICATOR_CALLBACK = 201,
};

// The message of Code: empty for 0, "Unknown error" for a code not in the table.
// Callable from any thread.
std::string ErrorText(TozrError Code);
void ErrorText(TozrError Code, std::string& Text);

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
