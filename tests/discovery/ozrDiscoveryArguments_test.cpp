// The discovery component and the authenticator before any stack is asked:
// argument errors, and the answers without a loaded API manager.
#include <gtest/gtest.h>

#include "ozrAuthenticator.h"
#include "ozrBluetoothDiscovery.h"

namespace ozr {
namespace {

TEST(DiscoveryArguments, IdleComponent) {
  TozrBluetoothDiscovery Discovery;
  int Completions = 0;
  Discovery.OnDiscoveryComplete = [&](auto*, auto*, auto*) { ++Completions; };
  EXPECT_EQ(Discovery.Terminate(), OZR_ERROR_DISCOVERY_NOT_STARTED);
  try {
    Discovery.Discover(nullptr, 15);
    FAIL();
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "Radio parameter is not valid.");
  }
  TozrBluetoothRadio Radio(baMicrosoft);
  EXPECT_EQ(Discovery.Discover(&Radio, 15), OZR_ERROR_TRANSPORT_NOT_AVAILABLE);
  EXPECT_FALSE(Discovery.Discovering());
  try {
    Discovery.EnumRadios(nullptr);
    FAIL();
  } catch (const ozrEInvalidArgument& E) {
    EXPECT_STREQ(E.what(), "Radios parameter is not valid.");
  }
  TozrBluetoothRadios Radios;
  Radios.Add(new TozrBluetoothRadio(baWidComm));
  EXPECT_EQ(Discovery.EnumRadios(&Radios), OZR_ERROR_TRANSPORT_NOT_AVAILABLE);
  EXPECT_EQ(Radios.Count(), 1);  // untouched
  EXPECT_EQ(Completions, 0);
}

TEST(DiscoveryArguments, ClosedAuthenticator) {
  TozrAuthenticator Authenticator;
  EXPECT_EQ(Authenticator.Open(), OZR_ERROR_INVALID_ARGUMENT);  // no radio
  TozrBluetoothRadio Radio(baMicrosoft);
  Authenticator.SetRadio(&Radio);
  ASSERT_NE(Authenticator.Radio(), nullptr);
  const TozrBluetoothRadio* Held = Authenticator.Radio();
  Authenticator.SetRadio(Held);  // the object it holds: nothing happens
  EXPECT_EQ(Authenticator.Radio(), Held);
  EXPECT_EQ(Authenticator.Radio()->API(), baMicrosoft);
  Authenticator.SetRadio(nullptr);
  EXPECT_EQ(Authenticator.Radio(), nullptr);
  Authenticator.Close();  // closed: nothing to do
  EXPECT_FALSE(Authenticator.Active());
}

}  // namespace
}  // namespace ozr
