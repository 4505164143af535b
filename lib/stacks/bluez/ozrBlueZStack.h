// Internal: the BlueZ stack's device operations, discovery and agent
// (TozrBluetoothStack), over the bus of the loaded BlueZ adapter.
#pragma once

#include <string>

#include "ozrBluetoothStack.h"
#include "ozrErrors.h"
#include "ozrEvent.h"

namespace ozr {

TozrBluetoothStack* BlueZBluetoothStack();

// The library's code for a D-Bus error name that Device1.Pair answered.
TozrError BlueZPairError(const std::string& ErrorName);
// The device name as the library shows it: Name, else Alias unless Alias is
// only the address in BlueZ's form ("11-22-33-44-55-66" or with colons);
// false when neither gives one.
bool BlueZDeviceName(const std::string& Name, bool HasName, const std::string& Alias, const std::string& Address,
                     std::string& Result);
// "(11:22:33:44:55:66)" from an object path ending in "dev_11_22_33_44_55_66";
// empty for any other path.
std::string BlueZPathToAddress(const std::string& Path);
// A pairing waits for people on both sides; bluetoothd itself gives up after 30 s.
constexpr int BlueZPairTimeoutMs = 60000;

// Pairs Address with the agent answering PIN requests of this pairing with
// PIN (empty: the open authenticator's PIN), waiting for the outcome while
// messages sent to the calling thread's windows are handled (the
// authenticator may have to answer). Same codes as Pair. When Stop is set
// first, or TimeoutMs passes, bluetoothd is told to cancel the pairing and
// the answer is OZR_ERROR_CANCELLED or OZR_ERROR_TIMEOUT.
TozrError BlueZPair(const std::string& Address, const std::string& PIN, const TozrEvent* Stop = nullptr,
                    int TimeoutMs = BlueZPairTimeoutMs);

}  // namespace ozr
