// Internal: line settings of an open terminal device (Linux termios2).
#pragma once

#include <cstdint>

#include "ozrConnectionParams.h"

namespace ozr {

struct TozrSerialLine {
  uint32_t BaudRate = 115200;  // any rate, bits per second
  TozrByteSize ByteSize = bs8;
  TozrParity Parity = paNone;
  TozrStopBits StopBits = sb1;
};

// The termios c_cflag bits (CSIZE, PARENB, PARODD, CMSPAR, CSTOPB) that
// express Line's byte size, parity and stop bits. False for bs4, sb15 and
// values outside the enumerations, which have no equivalent here.
bool SerialLineFlags(const TozrSerialLine& Line, uint32_t& Flags);

// Puts the device in raw binary mode (no echo, no line editing, no character
// translation, no flow control, modem lines ignored for reading) and applies
// Line. False when the device refuses or silently alters a setting (a rate it
// cannot reach within 2%, a byte size, parity or stop bits it lacks: a
// pseudo-terminal, for one, only carries 8 bits without parity); bs4 and
// sb15 are always refused.
bool ApplySerialLine(int Fd, const TozrSerialLine& Line);
// Reads the device's current line settings. False when it is no terminal or
// uses a setting TozrSerialLine cannot express.
bool ReadSerialLine(int Fd, TozrSerialLine& Line);

}  // namespace ozr
