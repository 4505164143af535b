// Internal to the Microsoft stand-in: what its Bluetooth entry points and its
// Winsock calls share. The stand-in answers from the simulated world
// (ozrWorld.h) through the radios of the stack "microsoft".
#pragma once

#include <optional>
#include <string>

#include "ozrWinsockABI.h"
#include "ozrWorld.h"

// The library's exports: extern "C", visible; everything else stays hidden.
#define OZR_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace ozr::standin {

inline constexpr const char* Stack = "microsoft";

inline TozrWorld& World() { return TozrWorld::Instance(); }

// The stack's address forms: the 48-bit value (btAddr, ullLong) and the
// world's six bytes, most significant first.
TozrWorldAddress FromBth(uint64_t Value);
uint64_t ToBth(const TozrWorldAddress& Address);

// A GUID in Windows' memory layout as the 16 big-endian bytes of the UUID.
TozrWorldUUID FromGuid(const win::GUID& Guid);

// How an authentication ended.
enum class TAuthOutcome { aoPaired, aoRejected, aoNoAnswer };

// Asks the registered authentication callbacks for the device's PIN, on a
// thread of the stack (a new one unless the caller is one already), and
// waits until they answered. aoPaired when one of them gave a PIN the device
// accepted; aoRejected when PINs came and none was accepted; aoNoAnswer when
// no callback is registered or all of them refused.
TAuthOutcome AskForPin(const TozrWorldAddress& Address, bool OnStackThread);

}  // namespace ozr::standin
