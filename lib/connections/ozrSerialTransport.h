// Internal: tunables of the serial transport.
#pragma once

namespace ozr {

// A serial Write fails (2) when the port accepts no byte for this long.
// Default 30000 ms. Tests shorten it; call only while no write runs.
void SetSerialWriteTimeout(int Ms);
int SerialWriteTimeout();

}  // namespace ozr
