/*
 * Carries a client connection over an infrared socket. Start copies the connection's parameters
 * into plain settings, IrDASocketRequest turns those into a complete socket request, and the base
 * class runs a TozrSocketLink with it on the connection's worker. Request building touches no
 * connection state, so it can be exercised without a device.
 */
#include "ozrIrDATransport.h"

#include <cstring>
#include <memory>

#include "ozrConnectionParams.h"
#include "ozrConnections.h"
#include "ozrIrDA.h"
#include "ozrIrDAABI.h"
#include "ozrLinkTransport.h"
#include "ozrTransport.h"

namespace ozr {

namespace {

// The field's last byte is held back for the terminating zero.
constexpr size_t kServiceBytes = sizeof(win::SOCKADDR_IRDA::irdaServiceName) - 1;

// Unlike the Bluetooth map, an invalid argument is just a failed connect.
constexpr TozrConnectErrorRow kIrDAConnectErrors[] = {
    {win::WSAEACCES, OZR_ERROR_ACCESS_DENIED},
    {win::WSAEADDRINUSE, OZR_ERROR_CONNECTION_EXISTS},
    {win::WSAEISCONN, OZR_ERROR_CONNECTION_EXISTS},
    {win::WSAEADDRNOTAVAIL, OZR_ERROR_SERVICE_NOT_FOUND},
    {win::WSAECONNABORTED, OZR_ERROR_CANCELLED},
    {win::WSAETIMEDOUT, OZR_ERROR_TIMEOUT},
    {win::WSAECONNREFUSED, OZR_ERROR_CONNECTION_REJECTED},
    {win::WSAEHOSTDOWN, OZR_ERROR_CONNECTION_REJECTED},
};
// A code without a row, such as the invalid argument, becomes OZR_ERROR_UNABLE_CONNECT.
constexpr TozrConnectErrorMap kIrDAConnectErrorMap{kIrDAConnectErrors, OZR_ERROR_UNABLE_CONNECT};

class TozrIrDATransport : public TozrLinkTransportBase<TozrSocketLink> {
 public:
  explicit TozrIrDATransport(TozrCustomClientConnection& Connection)
      : TozrLinkTransportBase(Connection, OZR_ERROR_NOT_CONNECTED) {}

  // Runs on the owning thread and reads every parameter before the worker exists, so the worker
  // never touches the parameter objects. IrDAParams() and Buffers() are dereferenced unchecked and
  // must not be null.
  TozrError Start() override {
    const TozrClientIrDAParams& Params = *Connection().IrDAParams();
    TozrIrDASettings Settings;
    Settings.Address = Params.Address();
    Settings.Service = Params.Service();
    Settings.NineWire = Params.NineWire();
    Settings.ReadBuffer = Connection().Buffers()->ReadBuffer();
    Settings.WriteBuffer = Connection().Buffers()->WriteBuffer();
    Settings.ConnectTimeout = Connection().ConnectTimeout();
    return StartLink(IrDASocketRequest(Settings));
  }
};

}  // namespace

std::string IrDAServiceField(const std::string& Service) {
  // A C string: whatever follows a zero byte would never be read.
  std::string Name = Service.substr(0, Service.find('\0'));
  if (Name.size() <= kServiceBytes) return Name;
  // Back off continuation bytes (10xxxxxx) so no character is split; a
  // character has at most three of them, so a name that is not UTF-8 is cut
  // at the field's end instead.
  auto Continues = [&Name](size_t At) { return (static_cast<unsigned char>(Name[At]) & 0xC0) == 0x80; };
  // Name[Cut] is the first byte dropped, and it exists because the name is longer than the field.
  // With 23 ASCII bytes and then a three-byte character, Cut goes from 24 to 23, the lead byte,
  // and 23 bytes are kept.
  size_t Cut = kServiceBytes;
  while (Cut > kServiceBytes - 3 && Continues(Cut)) --Cut;
  return Name.substr(0, Continues(Cut) ? kServiceBytes : Cut);
}

TozrSocketRequest IrDASocketRequest(const TozrIrDASettings& Settings) {
  TozrSocketRequest Request;
  Request.Winsock = &IrDAWinsock();
  Request.Family = win::WS_AF_IRDA;
  Request.Protocol = 0;
  Request.Options = {
      {win::WS_SOL_SOCKET, win::WS_SO_RCVBUF, static_cast<int32_t>(Settings.ReadBuffer)},
      {win::WS_SOL_SOCKET, win::WS_SO_SNDBUF, static_cast<int32_t>(Settings.WriteBuffer)},
      {win::WS_SOL_SOCKET, win::WS_SO_REUSEADDR, 1, false},  // its failure does not matter
  };
  if (Settings.NineWire) Request.Options.push_back({win::SOL_IRLMP, win::IRLMP_9WIRE_MODE, 1});

  win::SOCKADDR_IRDA Address{};
  Address.irdaAddressFamily = win::WS_AF_IRDA;
  uint32_t Id = IrDAAddressToDeviceId(Settings.Address);
  // Lowest byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
  for (int I = 0; I < 4; ++I) Address.irdaDeviceID[I] = static_cast<uint8_t>(Id >> (8 * I));
  std::string Name = IrDAServiceField(Settings.Service);
  // No terminator is copied: the structure was zero-filled and IrDAServiceField leaves at least
  // the last byte untouched.
  std::memcpy(Address.irdaServiceName, Name.data(), Name.size());
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Address);
  Request.Address.assign(Bytes, Bytes + sizeof Address);

  Request.Errors = kIrDAConnectErrorMap;
  Request.ReadBuffer = Settings.ReadBuffer;
  Request.ConnectTimeout = Settings.ConnectTimeout;
  return Request;
}

TozrError IrDAConnectResult(int WinsockError) { return MapConnectError(kIrDAConnectErrorMap, WinsockError); }

std::unique_ptr<TozrTransport> NewIrDATransport(TozrCustomClientConnection& Connection) {
  return std::make_unique<TozrIrDATransport>(Connection);
}

}  // namespace ozr
