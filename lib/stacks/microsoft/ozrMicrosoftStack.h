// Internal: the Microsoft stack's device operations, discovery and
// authenticator hooks (TozrBluetoothStack), and what its adapter and
// transport share with them.
#pragma once

#include "ozrBluetoothStack.h"
#include "ozrMicrosoftThreads.h"

namespace ozr {

class TozrBluetoothService;
class TozrSDPServiceRecord;

TozrBluetoothStack* MicrosoftBluetoothStack();

// Turns one SDP record of a Microsoft service search into Service: class
// UUID from the profile descriptor list (else the class ID list, skipping
// Serial Port), channel, name and description in the record's encoding,
// handle. False when the record names no class. Pure; any thread.
bool MicrosoftRecordToService(const TozrSDPServiceRecord& Record, TozrBluetoothService& Service);

}  // namespace ozr
