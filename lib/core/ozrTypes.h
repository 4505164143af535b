// Types and messages shared by every subsystem of the library.
#pragma once

#include <cstdint>
#include <string>

#include "ozrWindows.h"

namespace ozr {

// API kinds; the value is the bit number in the API manager's kind set.
enum TozrAPIKind : uint8_t {
  akRAPI = 0,
  akBluetooth = 1,
  akIrDA = 2,
  akSerial = 3,
  akSpare = 4,
  akWiFi = 5,
};

// Supported Bluetooth stacks; the value is the bit number in the stack set
// and what every radio carries. Values above 7 are never present.
enum TozrBluetoothAPI : uint8_t {
  baBlueSoleil = 0,
  baMicrosoft = 1,
  baToshiba = 2,
  baWidComm = 3,
  // Linux's own stack (bluetoothd on the system D-Bus), after the four Windows stacks.
  baBlueZ = 4,
};

// The library's version text, as the API manager reports it and the WidComm
// bridge is started with.
inline constexpr const char* kLibraryVersionText = "6.7.7.0";

// A GUID in its usual memory layout; compared as 16 bytes.
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  friend bool operator==(const TGUID&, const TGUID&) = default;
};

// Days since 30 December 1899, time of day as the fraction; 0 = not given.
using TDateTime = double;

// Sent by pointer with WM_OZR_PIN_REQUEST; PIN is filled by the answer.
struct TozrAuthenticationRequest {
  std::u16string Address;  // "(XX:XX:XX:XX:XX:XX)"
  std::u16string PIN;
};

// Sent by pointer with WM_OZR_PASSKEY_REQUEST: Secure Simple Pairing asks
// the user to confirm the six-digit Passkey that the phone shows, or (Display)
// shows one for the phone's user to type; Accept is filled by the answer.
struct TozrPasskeyRequest {
  std::u16string Address;  // "(XX:XX:XX:XX:XX:XX)"
  uint32_t Passkey = 0;
  bool Display = false;
  bool Accept = false;
};

// Library messages, posted unless marked "sent".
constexpr UINT WM_OZR_KIND_CHANGED = WM_USER + 1;
constexpr UINT WM_OZR_STACK_CHANGED = WM_USER + 2;
constexpr UINT WM_OZR_DISCONNECTED = WM_USER + 3;
constexpr UINT WM_OZR_API_UNLOADING = WM_USER + 4;  // sent
constexpr UINT WM_OZR_API_CHANGED = WM_USER + 5;
constexpr UINT WM_OZR_DISCOVERY_STARTED = WM_USER + 6;   // usually sent
constexpr UINT WM_OZR_DISCOVERY_COMPLETE = WM_USER + 7;  // sent
constexpr UINT WM_OZR_TOSHIBA_DISCOVERY = WM_USER + 8;
constexpr UINT WM_OZR_WIDCOMM_DEVICES = WM_USER + 11;
constexpr UINT WM_OZR_CONNECT_RESULT = WM_USER + 12;
constexpr UINT WM_OZR_DATA = WM_USER + 13;
constexpr UINT WM_OZR_WIDCOMM_DATA = WM_USER + 15;
constexpr UINT WM_OZR_WIDCOMM_CLOSED = WM_USER + 16;
constexpr UINT WM_OZR_TOSHIBA_EVENT = WM_USER + 17;
constexpr UINT WM_OZR_TOSHIBA_CONNECT = WM_USER + 18;
constexpr UINT WM_OZR_TOSHIBA_COMM = WM_USER + 19;
constexpr UINT WM_OZR_TOSHIBA_CHANNEL = WM_USER + 20;
constexpr UINT WM_OZR_PIN_REQUEST = WM_USER + 21;         // sent
constexpr UINT WM_OZR_BLUESOLEIL_STATUS = WM_USER + 23;   // sent
constexpr UINT WM_OZR_WIDCOMM_PIN_REQUEST = WM_USER + 28; // sent
constexpr UINT WM_OZR_DISCOVERY_DONE = WM_USER + 29;
constexpr UINT WM_OZR_WIDCOMM_IDLE = WM_USER + 30;
constexpr UINT WM_OZR_PASSKEY_REQUEST = WM_USER + 31;     // sent
// The device withdrew the question it asked; wParam is its address as a number.
constexpr UINT WM_OZR_PAIRING_CANCEL = WM_USER + 32;

}  // namespace ozr
