// termios2 (TCGETS2/TCSETS2) reaches any baud rate through BOTHER; it lives
// in <asm/termbits.h>, which cannot be mixed with <termios.h>.
#include "ozrSerialLine.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdlib>

namespace ozr {

namespace {

// ApplySerialLine clears these bits before setting new ones and compares them after the read-back;
// a flag that SerialLineFlags sets but that is absent here would keep stale values and escape that
// check.
constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

struct SpeedCode {
  tcflag_t Code;
  uint32_t Rate;
};

constexpr SpeedCode kSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},         {B150, 150},
    {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},       {B1800, 1800},
    {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

// A BOTHER code means the rate is the plain number in c_ospeed; other codes are looked up in
// kSpeeds. A code not listed, such as B0, gives 0, which both callers treat as failure.
uint32_t OutputRate(const termios2& T) {
  const tcflag_t Code = T.c_cflag & CBAUD;
  if (Code == BOTHER) return T.c_ospeed;
  for (const auto& S : kSpeeds)
    if (S.Code == Code) return S.Rate;
  return 0;
}

// Multiplying by 50 tests for 2% without a division: for 115200 the difference may be at most
// 2304, so 117504 passes and 117505 fails. The 64-bit operands keep the subtraction from wrapping.
bool RateClose(uint32_t Actual, uint32_t Wanted) {
  return std::llabs(static_cast<long long>(Actual) - static_cast<long long>(Wanted)) * 50 <= Wanted;
}

}  // namespace

bool SerialLineFlags(const TozrSerialLine& Line, uint32_t& Flags) {
  tcflag_t F = 0;
  switch (Line.ByteSize) {
    case bs5: F |= CS5; break;
    case bs6: F |= CS6; break;
    case bs7: F |= CS7; break;
    case bs8: F |= CS8; break;
    default: return false;
  }
  switch (Line.Parity) {
    case paNone: break;
    case paOdd: F |= PARENB | PARODD; break;
    case paEven: F |= PARENB; break;
    // CMSPAR makes the parity bit constant, and PARODD then picks its value: set for mark, clear
    // for space.
    case paMark: F |= PARENB | CMSPAR | PARODD; break;
    case paSpace: F |= PARENB | CMSPAR; break;
    default: return false;
  }
  switch (Line.StopBits) {
    case sb1: break;
    case sb2: F |= CSTOPB; break;
    default: return false;
  }
  Flags = F;
  return true;
}

bool ApplySerialLine(int Fd, const TozrSerialLine& Line) {
  uint32_t LineFlags = 0;
  if (Line.BaudRate == 0 || !SerialLineFlags(Line, LineFlags)) return false;

  termios2 T{};
  if (ioctl(Fd, TCGETS2, &T) != 0) return false;
  T.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY |
                 INPCK | IMAXBEL);
  T.c_oflag &= ~OPOST;
  T.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The old size and speed codes must go first, since OR-ing new ones into them would give a
  // mixture; the input speed code sits IBSHIFT bits higher.
  T.c_cflag &= ~(kLineBits | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  T.c_cflag |= CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT) | LineFlags;
  T.c_ispeed = T.c_ospeed = Line.BaudRate;
  // With VMIN 1 a non-blocking read of an idle port fails with EAGAIN; with 0 it would return 0,
  // which the serial transport's Reader takes for a hang-up.
  T.c_cc[VMIN] = 1;
  T.c_cc[VTIME] = 0;
  if (ioctl(Fd, TCSETS2, &T) != 0) return false;

  // The driver may quietly keep what it cannot do; only a read-back tells.
  termios2 Got{};
  if (ioctl(Fd, TCGETS2, &Got) != 0) return false;
  return (Got.c_cflag & kLineBits) == (T.c_cflag & kLineBits) && RateClose(OutputRate(Got), Line.BaudRate);
}

bool ReadSerialLine(int Fd, TozrSerialLine& Line) {
  termios2 T{};
  if (ioctl(Fd, TCGETS2, &T) != 0) return false;
  TozrSerialLine L;
  L.BaudRate = OutputRate(T);
  switch (T.c_cflag & CSIZE) {
    case CS5: L.ByteSize = bs5; break;
    case CS6: L.ByteSize = bs6; break;
    case CS7: L.ByteSize = bs7; break;
    default: L.ByteSize = bs8; break;
  }
  if (!(T.c_cflag & PARENB))
    L.Parity = paNone;
  else if (T.c_cflag & CMSPAR)
    L.Parity = (T.c_cflag & PARODD) ? paMark : paSpace;
  else
    L.Parity = (T.c_cflag & PARODD) ? paOdd : paEven;
  L.StopBits = (T.c_cflag & CSTOPB) ? sb2 : sb1;
  if (L.BaudRate == 0) return false;
  // Copied only now, so a failed read leaves the caller's Line as it was.
  Line = L;
  return true;
}

}  // namespace ozr
