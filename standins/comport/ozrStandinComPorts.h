// The COM-port core shared by the stand-ins whose stacks hand out COM ports
// (BlueSoleil's serial-port profile connect, Toshiba's COM connect): each
// port is a pseudo-terminal whose master end the core relays both ways to a
// link of the simulated world, and whose slave end is named in the process's
// table of virtual COM ports (ozrVirtualPorts.h), where the serial
// transport's port lookup finds it. The slave is kept in raw mode and held
// open by the core, so the serial transport may open and close it freely.
//
// A port ends in one of two ways:
// - the link ends by itself (the device dropped it, walked out of range, the
//   radio went away or was switched off): the relay thread withdraws the
//   port from the table and then calls the port's Lost callback, once. The
//   pseudo-terminal stays up until Close, as a stack's COM port outlives its
//   link: bytes written to it are dropped, nothing more arrives, so the loss
//   reaches the connection through the stack's report, not as a hang-up;
// - the stack closes it (Close, or the core's destruction): the relay thread
//   is joined, every descriptor is closed (a reader of the slave sees the
//   hang-up), the port is withdrawn, and Lost is not called.
// Either way the port's handle stays valid for Close, which the stack still
// calls after a loss; handles are never reused, COM numbers are.
//
// Threading: every member may be called from any thread, and concurrently.
// Lost runs on the port's relay thread, with no lock of the core held; it
// may call any member (Close of its own port included), but must not wait
// for a thread that may be closing that port.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "ozrWorld.h"

namespace ozr::standin {

// Opens the world's link on FarEnd (one end of a connected stream socket
// pair), e.g. TozrWorld::OpenLink; the world takes FarEnd in every case.
using TozrComLinkOpener = std::function<TozrWorldLinkResult(int FarEnd)>;
// The link of the port Handle ended by itself (see above).
using TozrComPortLost = std::function<void(uint32_t Handle)>;

class TozrStandinComPorts {
 public:
  struct TPort;

  TozrStandinComPorts() = default;
  // Closes every port still open (without calling Lost).
  ~TozrStandinComPorts();
  TozrStandinComPorts(const TozrStandinComPorts&) = delete;
  TozrStandinComPorts& operator=(const TozrStandinComPorts&) = delete;

  // Makes the pseudo-terminal, opens the link through OpenLink (blocking for
  // as long as it does: a slow device) and, when it opened, starts the relay
  // and names the port. lrOpen with Handle (never 0) and ComPort (the COMn
  // number, from kFirstVirtualComPort on); otherwise OpenLink's result (or
  // lrFailed when no pseudo-terminal or socket pair could be made) with both 0
  // and nothing left open.
  TozrWorldLinkResult Open(const TozrComLinkOpener& OpenLink, TozrComPortLost Lost, uint32_t& Handle,
                           uint32_t& ComPort);
  // The same in two steps, for a stack that numbers its ports itself and
  // links them later (Toshiba): Create makes the port COM<ComPort>, unlinked
  // (its slave may be opened at once; bytes written wait for the link); false
  // when that number is 0 or taken, or no pseudo-terminal can be made. Attach
  // links it as Open does; on anything but lrOpen the port stays, unlinked
  // (lrFailed too for a handle not open or linked before).
  bool Create(uint32_t ComPort, uint32_t& Handle);
  TozrWorldLinkResult Attach(uint32_t Handle, const TozrComLinkOpener& OpenLink, TozrComPortLost Lost);
  // Ends the port Handle (see above); false for a handle not open (never
  // opened, or closed already).
  bool Close(uint32_t Handle);
  // The COM number of an open port whose link still runs; 0 otherwise.
  uint32_t ComPort(uint32_t Handle) const;
  // The device path of the port's slave end (as the table names it); empty
  // for a handle not open.
  std::string SlavePath(uint32_t Handle) const;
  // Ports open (linked or lost but not yet closed).
  size_t Count() const;

 private:
  // Opens the link of P and starts its relay: lrOpen, or the link's result.
  TozrWorldLinkResult Link(const std::shared_ptr<TPort>& P, uint32_t Handle, const TozrComLinkOpener& OpenLink);
  mutable std::mutex FLock;  // guards FPorts and FNext; never held while a relay is joined or Lost runs
  std::map<uint32_t, std::shared_ptr<TPort>> FPorts;
  uint32_t FNext = 1;
};

}  // namespace ozr::standin
