// The RFCOMM link of a client connection on BlueZ: pairing through
// bluetoothd when the phone is not paired (so the PIN reaches our agent, not
// the desktop's), the channel from an SDP query of the phone unless one is
// given, then a kernel RFCOMM socket, read by the connection's worker.
//
// bluetoothd's own profile path (RegisterProfile + ConnectProfile) is not
// used: while the desktop's OBEX daemon runs it holds the File Transfer and
// Object Push profiles, RegisterProfile of them is refused and ConnectProfile
// hands the link to that daemon. The SDP query asks for the client's own
// service class, so either service is reached the same way.
//
// Threads: Run is the worker's body and posts WM_OZR_CONNECT_RESULT,
// WM_OZR_DATA and WM_OZR_DISCONNECTED to the connection's window; Write runs
// on the owning thread on the same socket meanwhile. The worker closes the
// socket only between two of Write's sends (FSendLock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ozrBlueZSDP.h"
#include "ozrErrors.h"
#include "ozrEvent.h"
#include "ozrRfcommLink.h"
#include "ozrTypes.h"

namespace ozr {

// BT_SECURITY levels of the kernel's sockets. Every level above low
// authenticates and encrypts the link; high also demands a key made with
// protection against a man in the middle, which a phone paired by "just
// works" does not have, so the link never asks for it.
constexpr int BlueZSecurityLow = 1;
constexpr int BlueZSecurityMedium = 2;

// What a socket is set to before it connects.
struct TozrBlueZSocketOptions {
  int Security = BlueZSecurityLow;
  uint32_t ReceiveBuffer = 0;  // bytes; 0: the kernel's size
  uint32_t SendBuffer = 0;
};

// The level of a link with these settings: encryption whenever either is asked.
int BlueZSecurityLevel(bool Authentication, bool Encryption);

// The kernel's Bluetooth sockets: the one seam between the link and the
// kernel (tests put a stand-in here). Connect returns a non-blocking socket,
// set to Options, whose connect to Address is under way (or done): with
// L2CAP false an RFCOMM stream to channel Port, with L2CAP true a
// sequenced-packet L2CAP socket to PSM Port. -1 with errno when there is
// none (an option the kernel refuses included).
struct TozrBlueZSockets {
  int (*Connect)(bool L2CAP, const std::string& Address, uint16_t Port, const TozrBlueZSocketOptions& Options) =
      nullptr;
};

// The code of a failed connect's errno, as the Microsoft stack reports the
// same failure: out of range (the page timed out) 43, refused 46, its
// security refused 33.
TozrError BlueZConnectError(int Error);
// The kernel's sockets.
const TozrBlueZSockets& KernelBlueZSockets();
// The sockets the links use; tests replace them while no link runs.
const TozrBlueZSockets& BlueZSockets();
void SetBlueZSockets(const TozrBlueZSockets& Sockets);

// The channel of the phone's service of class UUID, asked from its SDP
// server over Socket (a connected L2CAP socket to PSM 1): 0 found none, 44
// no such service, 2 a broken answer, 43 no whole answer within TimeoutMs
// or Stop. Worker thread.
TozrError BlueZQueryChannel(int Socket, const TGUID& UUID, int TimeoutMs, const TozrEvent& Stop, uint8_t& Channel);

// The attribute lists of the records of the phone at Address that name UUID
// (L2CAP's names them all), from its SDP server over a connection of its own
// through the seam; SDP needs no pairing. 0 with Lists; 43 no whole answer
// within TimeoutMs; another code when the phone cannot be reached or answers
// badly. Blocks; any thread.
TozrError BlueZQueryRecords(const std::string& Address, const TGUID& UUID, int TimeoutMs, std::vector<uint8_t>& Lists);

class TozrBlueZLink {
 public:
  // The worker's body: pairing, channel (from the phone's SDP server when
  // Settings.Channel is 0), connect phase, then reads until the stop event or
  // the end of the link. Received hands bytes to the connection. Worker
  // thread.
  void Run(HWND Window, const TozrEvent& Stop, const TozrRfcommSettings& Settings,
           const std::function<void(const void*, uint32_t)>& Received);
  // Sends every byte: 0; 47 when the link is gone (or accepts nothing for
  // LinkSendStallMs); 2 when a send fails otherwise. Owning thread.
  TozrError Write(const void* Buffer, uint32_t Size);

 private:
  void CloseSocket(int Socket);

  std::mutex FSendLock;  // held by each send call and by the close
  std::atomic<int> FSocket{-1};
};

}  // namespace ozr
