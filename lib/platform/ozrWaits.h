// Waits of a thread that owns windows, each of which keeps handling the
// messages other threads send to those windows. A thread that waits plainly
// (joins a worker, waits on an event) while another thread is inside a send
// to one of its windows would wait for ever: that thread waits for it.
//
// Every function here runs on the calling thread and serves sends to the
// calling thread's windows only.
#pragma once

#include "ozrEvent.h"
#include "ozrWindows.h"

namespace ozr {

// Waits until Event is set or TimeoutMs passes (negative: no limit), handling
// messages sent to this thread's windows meanwhile. Posted messages and
// timers wait for the thread's loop. True when the event is set. To wait for
// a thread, wait for an event it sets as it ends (TozrCustomConnection::StopWorker).
bool WaitServingSends(const TozrEvent& Event, int TimeoutMs = -1);
// The same for two events (Other may be nullptr): true when either is set.
bool WaitServingSends(const TozrEvent& Event, const TozrEvent* Other, int TimeoutMs = -1);

enum TozrWaitResult { wrEvent, wrMessage, wrTimeout };

// Waits until Event is set (wrEvent, checked first), a message is posted to
// this thread, a message is sent to it or one of its timers is due
// (wrMessage: call ProcessMessages or GetMessageFiltered), or TimeoutMs passes
// (wrTimeout; negative: no limit). Handles nothing itself.
TozrWaitResult WaitForMessagesOrEvent(const TozrEvent& Event, int TimeoutMs = -1);

// Takes the first posted message (or due timer) of Window (NullWindow: any of
// this thread's windows) whose number lies in First..Last, waiting up to
// TimeoutMs (negative: no limit) and handling sends meanwhile. Other posted
// messages stay queued in their order. True with Message filled (the caller
// dispatches it); false on time-out.
bool GetMessageFiltered(TozrMessage& Message, HWND Window, UINT First, UINT Last, int TimeoutMs = -1);

}  // namespace ozr
