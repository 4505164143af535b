// What every stack's RFCOMM link is given: the client connection's
// parameters, copied before the link's worker starts. Each stack's link (a
// class with the Run and Write of TozrLinkTransport) uses what its stack
// offers of them.
#pragma once

#include <cstdint>
#include <string>

#include "ozrTypes.h"

namespace ozr {

// A write on a link fails when the link accepts nothing for this long, as a
// dropped link does (OZR_ERROR_CONNECTION_TERMINATED): the wait for room in
// a full send buffer runs on the owning thread, so it stays short. One limit
// for every stack's link.
constexpr int LinkSendStallMs = 5000;

struct TozrRfcommSettings {
  std::string Address;
  uint8_t Channel = 0;  // 0: the link finds the channel of UUID's service
  TGUID UUID{};
  bool Authentication = true;
  bool Encryption = false;
  uint32_t ReadBuffer = 4096;
  uint32_t WriteBuffer = 4096;
  uint32_t ConnectTimeout = 20000;
};

}  // namespace ozr
