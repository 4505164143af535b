// The authenticator: answers PIN requests of one radio's stack while open.
//
// Every PIN request for the stack, whether the stack asks (a device wants to
// pair) or the library asks before a connect or a service search, becomes
// one OnPINRequest on the owning thread while the asker waits; the PIN the
// handler leaves is the answer, and an empty PIN refuses.
//
// Threads: the component belongs to the thread that creates it, whose
// message loop must run. At most one authenticator per stack is open in the
// process; Open and Close of all authenticators are serialized.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ozrBluetoothDevice.h"
#include "ozrNotifyWindow.h"

namespace ozr {

class TozrAuthenticator;

// Device names the asker (valid during the call); PIN (UTF-8) is empty on entry.
using TozrPINRequestEvent =
    std::function<void(TozrAuthenticator* Sender, const TozrBluetoothDevice* Device, std::string& PIN)>;

// Secure Simple Pairing: Passkey (0..999999, shown as six digits) is what
// the phone shows for the user to compare, or to type on the phone. Accept is
// false on entry; the handler sets it to accept. Without a handler the
// request is refused.
using TozrPasskeyRequestEvent = std::function<void(TozrAuthenticator* Sender, const TozrBluetoothDevice* Device,
                                                   uint32_t Passkey, bool& Accept)>;

// The device withdrew the question it asked (a PIN, a passkey to confirm or
// to show): whatever shows it closes. Raised by a posted message, so it also
// comes while the question's own handler still runs a dialog's loop; that
// handler's answer is then not used.
using TozrPairingCancelEvent = std::function<void(TozrAuthenticator* Sender, const TozrBluetoothDevice* Device)>;

class TozrAuthenticator : private TozrWindowOwner {
 public:
  TozrAuthenticator();
  ~TozrAuthenticator() override;  // closes first
  TozrAuthenticator(const TozrAuthenticator&) = delete;
  TozrAuthenticator& operator=(const TozrAuthenticator&) = delete;

  // A copy of the radio (nullptr: none). The object already held does
  // nothing; while Active raises ozrEAuthenticatorActive "Authenticator is active.".
  const TozrBluetoothRadio* Radio() const { return FRadio.get(); }
  void SetRadio(const TozrBluetoothRadio* Value);

  bool Active() const { return FWindow != NullWindow; }
  // 0; OZR_ERROR_INVALID_ARGUMENT without a radio; OZR_ERROR_AUTHENTICATOR_ACTIVE
  // when open or another is open on the stack; OZR_ERROR_RESOURCES;
  // OZR_ERROR_AUTHENTICATOR_CALLBACK when the stack refuses (or is not
  // implemented: OZR_ERROR_BLUETOOTH_API_NOT_AVAILABLE). Closed on any error.
  TozrError Open();
  void Close();

  TozrPINRequestEvent OnPINRequest;
  // Stacks with Secure Simple Pairing (BlueZ) only.
  TozrPasskeyRequestEvent OnPasskeyRequest;
  // The phone's user types Passkey on the phone: raised once per pairing,
  // show the number until the pairing ends. The stack does not wait for an
  // answer; Accept (false on entry, and without a handler) false cancels the
  // pairing.
  TozrPasskeyRequestEvent OnPasskeyDisplay;
  TozrPairingCancelEvent OnPairingCancel;

 private:
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override;

  std::unique_ptr<TozrBluetoothRadio> FRadio;
  HWND FWindow = NullWindow;
};

}  // namespace ozr
