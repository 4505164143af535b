// Internal: the Microsoft stack's device operations, discovery and
// authenticator hooks (TozrBluetoothStack), and what its adapter and
// transport share with them.
#pragma once

#include <functional>

#include "ozrBluetoothStack.h"

namespace ozr {

class TozrBluetoothService;
class TozrSDPServiceRecord;

TozrBluetoothStack* MicrosoftBluetoothStack();

// Turns one SDP record of a Microsoft service search into Service: class
// UUID from the profile descriptor list (else the class ID list, skipping
// Serial Port), channel, name and description in the record's encoding,
// handle. False when the record names no class. Pure; any thread.
bool MicrosoftRecordToService(const TozrSDPServiceRecord& Record, TozrBluetoothService& Service);

// Threads of this unit that may still call into the stack's library after
// their requester went away (discovery workers, pairing threads). The
// adapter waits for them before it frees the library.
class TozrMicrosoftThreads {
 public:
  // Runs Body on a new detached thread counted until it ends; false when the
  // thread cannot be started. Any thread.
  static bool Start(std::function<void()> Body);
  // Blocks until every counted thread has ended. While it waits, messages
  // sent to the calling thread's windows are handled (the threads may be
  // inside a send to them).
  static void WaitAll();
};

}  // namespace ozr
