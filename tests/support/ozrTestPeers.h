// The independent peers (shared/peers beside the checkout, or OZR_PEERS_DIR)
// and what starting one needs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace ozr::test {

// The peers' folder: $OZR_PEERS_DIR, else the one the build was configured
// with (OZR_DEFAULT_PEERS_DIR).
inline std::string PeersDir() {
  const char* Env = std::getenv("OZR_PEERS_DIR");
  return Env && *Env ? Env : OZR_DEFAULT_PEERS_DIR;
}

// A loopback TCP port that was free a moment ago, for a peer to listen on.
inline uint16_t FreeTcpPort() {
  int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A);
  ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L);
  ::close(Fd);
  return ntohs(A.sin_port);
}

}  // namespace ozr::test
