// Process-wide signal settings the library needs.
#pragma once

namespace ozr {

// A write to a socket or pipe whose peer has gone must fail with EPIPE, not
// end the process: stack libraries write to their sockets without
// MSG_NOSIGNAL. Sets SIGPIPE to ignored unless the program installed its own
// handler (or already ignores it). Any thread; done once per process.
void IgnoreBrokenPipe();

}  // namespace ozr
