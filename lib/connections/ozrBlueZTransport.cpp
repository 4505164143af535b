// The Bluetooth transport of BlueZ: its RFCOMM link (pairing, SDP query,
// kernel socket, read loop) run as the connection's worker.
#include <memory>

#include "ozrBlueZLink.h"
#include "ozrLinkTransport.h"

namespace ozr {

std::unique_ptr<TozrTransport> NewBlueZTransport(TozrCustomClientConnection& Connection) {
  return std::make_unique<TozrLinkTransport<TozrBlueZLink>>(Connection);
}

}  // namespace ozr
