// The events of the loop a thread's message queue is embedded in (the
// application's own, such as Qt's), for the library's waits that must let
// the application go on meanwhile: repaint, run its timers, take input. The
// Toshiba stack's pairing and its COM port's settle are such waits (on
// Windows they process the whole application's queue).
//
// Threading: each thread has its own; set and used on that thread only.
#pragma once

#include <functional>

namespace ozr {

// Handle handles what waits in the embedding loop now and returns without
// blocking; an empty one (the default) means no embedding loop.
void SetApplicationEvents(std::function<void()> Handle);

// ProcessMessages, then the embedding loop's waiting events.
void ProcessApplicationMessages();

// RunMessagesUntil, handing the embedding loop its events at least every
// 10 ms meanwhile.
bool RunApplicationMessagesUntil(const std::function<bool()>& Done, int TimeoutMs = -1);

}  // namespace ozr
