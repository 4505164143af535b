// The IrDA transport: an AF_IRDA stream socket of the infrared provider
// (IrDAWinsock, ozrIrDA.h) to a device's named service, run by the socket
// worker (ozrSocketLink.h). What is its own is a request: the 32-byte socket
// address, the options and the connect-error map, made here as plain data.
//
// Any thread (pure functions).
#pragma once

#include <cstdint>
#include <string>

#include "ozrErrors.h"
#include "ozrSocketLink.h"

namespace ozr {

struct TozrIrDASettings {
  std::string Address = "(00:00:00:00)";  // a valid IrDA address text
  std::string Service = "IrDA:IrCOMM";
  bool NineWire = true;
  uint32_t ReadBuffer = 4096;
  uint32_t WriteBuffer = 4096;
  uint32_t ConnectTimeout = 20000;
};

// The service name as the socket address holds it: the bytes before its
// first zero, at most 24 of them, so that the terminating zero stays inside
// the field. A longer name is cut before the first character (UTF-8, the ANSI
// code page here) that does not end within the 24 bytes; bytes that are not
// UTF-8 are cut after the 24th.
std::string IrDAServiceField(const std::string& Service);

// The worker's request: family AF_IRDA, protocol 0; SO_RCVBUF and SO_SNDBUF
// required, SO_REUSEADDR tried, the nine-wire option (required) only when
// NineWire; the zero-filled SOCKADDR_IRDA; the connect-error map below.
TozrSocketRequest IrDASocketRequest(const TozrIrDASettings& Settings);

// The connect error of FD_CONNECT as an error code (the IrDA map).
TozrError IrDAConnectResult(int WinsockError);

}  // namespace ozr
