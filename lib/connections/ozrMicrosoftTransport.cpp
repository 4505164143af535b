// The Bluetooth transport of the Microsoft stack: its RFCOMM link (pairing
// step, socket connect phase, read loop) run as the connection's worker.
#include <memory>

#include "ozrLinkTransport.h"
#include "ozrMicrosoftLink.h"

namespace ozr {

std::unique_ptr<TozrTransport> NewMicrosoftTransport(TozrCustomClientConnection& Connection) {
  return std::make_unique<TozrLinkTransport<TozrMicrosoftLink>>(Connection);
}

}  // namespace ozr
