// Parameter objects: defaults, the guarded-setter rule, each setter's check
// and message, couplings, and copying in both directions.
#include "ozrConnectionParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

#include "ozrConnectionTestSupport.h"

using namespace ozr;
using ozr::test::FakeConnection;

namespace {

// One connection with one object of every parameter class.
struct Params {
  // Conn must stay the first member: members are constructed in declaration order and destroyed in
  // reverse, so each parameter object gets the address of a live connection and is gone before it.
  FakeConnection Conn;
  TozrBuffers Buffers{&Conn};
  TozrCustomBuetoothParams CustomBluetooth{&Conn};
  TozrClientBluetoothParams Bluetooth{&Conn};
  TozrCustomIrDAParams CustomIrDA{&Conn};
  TozrClientIrDAParams IrDA{&Conn};
  TozrClientSerialParams Serial{&Conn};
};

// Runs F and turns its outcome into text, so one comparison checks both the exception's type and
// its message. Just E and classes derived from it are caught; an exception of another type leaves
// this function and fails the calling test. The fallback text matches no expected message, so a
// call that raises nothing fails as well.
template <typename E>
std::string MessageOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const E& Error) {
    // The text is copied into the returned string before the handler ends and the exception object
    // is destroyed.
    return Error.what();
  }
  return "<nothing raised>";
}

// Other tests lean on these values: the SetSame entries in AllChanges repeat them, and the
// coupling tests start from them. A changed default has to be changed there too.
TEST(ConnectionParams, Defaults) {
  Params P;
  EXPECT_EQ(P.Buffers.ReadBuffer(), 4096u);
  EXPECT_EQ(P.Buffers.WriteBuffer(), 4096u);
  EXPECT_TRUE(P.Bluetooth.Authentication());
  EXPECT_FALSE(P.Bluetooth.Encryption());
  EXPECT_EQ(P.Bluetooth.Channel(), 0);
  EXPECT_EQ(P.Bluetooth.Radio(), nullptr);
  EXPECT_TRUE(P.Bluetooth.UUID() == BluetoothBaseUUID);
  EXPECT_EQ(P.Bluetooth.Address(), "(00:00:00:00:00:00)");
  EXPECT_TRUE(P.IrDA.NineWire());
  EXPECT_EQ(P.IrDA.Service(), "IrDA:IrCOMM");
  EXPECT_EQ(P.IrDA.Address(), "(00:00:00:00)");
  EXPECT_EQ(P.Serial.BaudRate(), br115200);
  EXPECT_EQ(P.Serial.BaudRateValue(), 115200u);
  EXPECT_EQ(P.Serial.ByteSize(), bs8);
  EXPECT_EQ(P.Serial.Parity(), paNone);
  EXPECT_EQ(P.Serial.Port(), 1u);
  EXPECT_EQ(P.Serial.StopBits(), sb1);
}

TEST(ConnectionParams, ConstructionWithoutConnectionRaises) {
  EXPECT_EQ(MessageOf<ozrEInvalidArgument>([] { TozrBuffers B(nullptr); }), "Connection is required.");
  EXPECT_EQ(MessageOf<ozrEInvalidArgument>([] { TozrClientSerialParams S(nullptr); }), "Connection is required.");
}

// One rejected call: Set is run on an otherwise untouched Params, and AddressError selects the
// exception class that MessageOf is asked to catch.
struct RejectCase {
  const char* Name;
  std::function<void(Params&)> Set;
  bool AddressError;  // ozrEInvalidAddress, else ozrEInvalidArgument
  const char* Message;
};

TEST(ConnectionParams, SetterChecksRaiseAndKeepTheValue) {
  // Several address rows have the full length and fail at a single position, so a length check
  // alone would not reject them. A Bluetooth address has 19 characters and an IrDA address 13:
  // "(00::0:00:00)" has 13, but a colon stands where a digit belongs. Address messages begin with
  // the rejected text itself, which is why the empty address gives a message starting with a
  // space.
  const std::vector<RejectCase> Cases = {
      {"ReadBuffer 0", [](Params& P) { P.Buffers.SetReadBuffer(0); }, false, "Invalid buffer size."},
      {"WriteBuffer 0", [](Params& P) { P.Buffers.SetWriteBuffer(0); }, false, "Invalid buffer size."},
      {"Service empty", [](Params& P) { P.IrDA.SetService(""); }, false, "Invalid service."},
      {"BaudRateValue 0", [](Params& P) { P.Serial.SetBaudRateValue(0); }, false, "Invalid BaudRate value."},
      {"Port 0", [](Params& P) { P.Serial.SetPort(0); }, false, "Invalid port number"},
      {"BT address without brackets", [](Params& P) { P.Bluetooth.SetAddress("00:1A:7D:DA:71:13"); }, true,
       "00:1A:7D:DA:71:13 is not valid bluetooth address."},
      {"BT address with hyphens", [](Params& P) { P.Bluetooth.SetAddress("(00-1A-7D-DA-71-13)"); }, true,
       "(00-1A-7D-DA-71-13) is not valid bluetooth address."},
      {"BT address with G", [](Params& P) { P.Bluetooth.SetAddress("(0G:1A:7D:DA:71:13)"); }, true,
       "(0G:1A:7D:DA:71:13) is not valid bluetooth address."},
      {"BT address with bracket digit", [](Params& P) { P.Bluetooth.SetAddress("(0(:1A:7D:DA:71:13)"); }, true,
       "(0(:1A:7D:DA:71:13) is not valid bluetooth address."},
      {"BT address empty", [](Params& P) { P.Bluetooth.SetAddress(""); }, true, " is not valid bluetooth address."},
      {"IrDA address 12 chars", [](Params& P) { P.IrDA.SetAddress("(00:00:00:0)"); }, true,
       "(00:00:00:0) is not valid IrDA address."},
      {"IrDA address with G", [](Params& P) { P.IrDA.SetAddress("(00:0G:00:00)"); }, true,
       "(00:0G:00:00) is not valid IrDA address."},
      {"IrDA address colon in digit", [](Params& P) { P.IrDA.SetAddress("(00::0:00:00)"); }, true,
       "(00::0:00:00) is not valid IrDA address."},
      {"IrDA address paren in digit", [](Params& P) { P.IrDA.SetAddress("(00:00:(0:00)"); }, true,
       "(00:00:(0:00) is not valid IrDA address."},
      {"IrDA address no closing paren", [](Params& P) { P.IrDA.SetAddress("(00:00:00:00 "); }, true,
       "(00:00:00:00  is not valid IrDA address."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Params P;
    // The exception class is a template argument and so fixed at compile time; the flag therefore
    // chooses between two complete calls.
    std::string Got = C.AddressError ? MessageOf<ozrEInvalidAddress>([&] { C.Set(P); })
                                     : MessageOf<ozrEInvalidArgument>([&] { C.Set(P); });
    EXPECT_EQ(Got, C.Message);
    // Nothing changed.
    Params Fresh;
    // These seven getters cover the values targeted by the rows above. A new row for another
    // setter needs its getter added here, or a value stored before the raise would go unnoticed.
    EXPECT_EQ(P.Buffers.ReadBuffer(), Fresh.Buffers.ReadBuffer());
    EXPECT_EQ(P.Buffers.WriteBuffer(), Fresh.Buffers.WriteBuffer());
    EXPECT_EQ(P.IrDA.Service(), Fresh.IrDA.Service());
    EXPECT_EQ(P.IrDA.Address(), Fresh.IrDA.Address());
    EXPECT_EQ(P.Bluetooth.Address(), Fresh.Bluetooth.Address());
    EXPECT_EQ(P.Serial.BaudRateValue(), Fresh.Serial.BaudRateValue());
    EXPECT_EQ(P.Serial.Port(), Fresh.Serial.Port());
  }
}

// Validation accepts hex digits of either case and does not normalise them: "1a" stays lower case
// next to "DA". Code comparing stored addresses as text has to allow for that.
TEST(ConnectionParams, AddressesAreStoredAsGiven) {
  Params P;
  P.Bluetooth.SetAddress("(00:1a:7d:DA:71:13)");
  EXPECT_EQ(P.Bluetooth.Address(), "(00:1a:7d:DA:71:13)");
  P.IrDA.SetAddress("(ab:CD:0f:9e)");
  EXPECT_EQ(P.IrDA.Address(), "(ab:CD:0f:9e)");
  // The text shows the identifier most significant byte first.
  EXPECT_EQ(IrDAAddressToDeviceId("(ab:CD:0f:9e)"), 0xABCD0F9Eu);
  EXPECT_EQ(IrDAAddressToDeviceId("(00:00:00:00)"), 0u);
}

// Every setter of every class, each given a real change while not idle.
struct Change {
  // Shown by SCOPED_TRACE, so a failure inside the shared loop can be tied to its row.
  const char* Name;
  std::function<void(Params&)> Set;
  std::function<void(Params&)> SetSame;  // the current value again
};

// Each SetSame has to pass the default of a fresh Params. With another value it would be a real
// change and raise in the not-idle test.
std::vector<Change> AllChanges() {
  // The Radio row captures this local by value. The closure, and with it the radio whose address
  // SetRadio receives, then lives in the returned vector; a capture by reference would dangle once
  // this function returns.
  TozrBluetoothRadio Microsoft(baMicrosoft);
  return {
      {"ReadBuffer", [](Params& P) { P.Buffers.SetReadBuffer(1); }, [](Params& P) { P.Buffers.SetReadBuffer(4096); }},
      {"WriteBuffer", [](Params& P) { P.Buffers.SetWriteBuffer(1); },
       [](Params& P) { P.Buffers.SetWriteBuffer(4096); }},
      {"Authentication", [](Params& P) { P.Bluetooth.SetAuthentication(false); },
       [](Params& P) { P.Bluetooth.SetAuthentication(true); }},
      {"Channel", [](Params& P) { P.Bluetooth.SetChannel(5); }, [](Params& P) { P.Bluetooth.SetChannel(0); }},
      {"Encryption", [](Params& P) { P.Bluetooth.SetEncryption(true); },
       [](Params& P) { P.Bluetooth.SetEncryption(false); }},
      {"Radio", [Microsoft](Params& P) { P.Bluetooth.SetRadio(&Microsoft); },
       [](Params& P) { P.Bluetooth.SetRadio(nullptr); }},
      {"UUID", [](Params& P) { P.Bluetooth.SetUUID(TGUID{0x1106}); },
       [](Params& P) { P.Bluetooth.SetUUID(BluetoothBaseUUID); }},
      {"BT Address", [](Params& P) { P.Bluetooth.SetAddress("(00:1A:7D:DA:71:13)"); },
       [](Params& P) { P.Bluetooth.SetAddress("(00:00:00:00:00:00)"); }},
      {"NineWire", [](Params& P) { P.IrDA.SetNineWire(false); }, [](Params& P) { P.IrDA.SetNineWire(true); }},
      {"Service", [](Params& P) { P.IrDA.SetService("OBEX"); }, [](Params& P) { P.IrDA.SetService("IrDA:IrCOMM"); }},
      {"IrDA Address", [](Params& P) { P.IrDA.SetAddress("(01:02:03:04)"); },
       [](Params& P) { P.IrDA.SetAddress("(00:00:00:00)"); }},
      {"BaudRate", [](Params& P) { P.Serial.SetBaudRate(br9600); }, [](Params& P) { P.Serial.SetBaudRate(br115200); }},
      {"BaudRateValue", [](Params& P) { P.Serial.SetBaudRateValue(9600); },
       [](Params& P) { P.Serial.SetBaudRateValue(115200); }},
      {"ByteSize", [](Params& P) { P.Serial.SetByteSize(bs7); }, [](Params& P) { P.Serial.SetByteSize(bs8); }},
      {"Parity", [](Params& P) { P.Serial.SetParity(paEven); }, [](Params& P) { P.Serial.SetParity(paNone); }},
      {"Port", [](Params& P) { P.Serial.SetPort(3); }, [](Params& P) { P.Serial.SetPort(1); }},
      {"StopBits", [](Params& P) { P.Serial.SetStopBits(sb2); }, [](Params& P) { P.Serial.SetStopBits(sb1); }},
  };
}

// A setter compares first and consults the connection only when the value differs, so writing back
// the current value works even while connected.
TEST(ConnectionParams, NotIdleRejectsEveryChangeButAcceptsTheSameValue) {
  for (const auto& C : AllChanges()) {
    SCOPED_TRACE(C.Name);
    // A new Params per row keeps the defaults in place that SetSame relies on, since the last step
    // of each pass does change a value.
    Params P;
    P.Conn.Idle = false;
    EXPECT_NO_THROW(C.SetSame(P));
    EXPECT_EQ(MessageOf<ozrEConnectionActive>([&] { C.Set(P); }), "Connection is active.");
    P.Conn.Idle = true;
    // The same call succeeds once idle, which shows that the refusal came from the connection's
    // state and not from the value.
    EXPECT_NO_THROW(C.Set(P));
  }
}

// Both values would also fail their own check: port 0 is invalid, and "bad" has 3 characters
// instead of 13. MessageOf catches ozrEConnectionActive here, so swapping guard and check in a
// setter fails this test.
TEST(ConnectionParams, CheckComesAfterTheGuard) {
  Params P;
  P.Conn.Idle = false;
  // A bad value while connected reports the connection, not the value.
  EXPECT_EQ(MessageOf<ozrEConnectionActive>([&] { P.Serial.SetPort(0); }), "Connection is active.");
  EXPECT_EQ(MessageOf<ozrEConnectionActive>([&] { P.IrDA.SetAddress("bad"); }), "Connection is active.");
}

// The rule is that encryption never stands without authentication. Turning encryption on pulls
// authentication up, and turning authentication off pulls encryption down.
TEST(ConnectionParams, AuthenticationAndEncryptionAreCoupled) {
  Params P;
  // Authentication is true by default, so it is cleared first; otherwise the check after
  // SetEncryption(true) would pass without any coupling.
  P.Bluetooth.SetAuthentication(false);
  P.Bluetooth.SetEncryption(true);
  EXPECT_TRUE(P.Bluetooth.Authentication());
  EXPECT_TRUE(P.Bluetooth.Encryption());
  P.Bluetooth.SetAuthentication(false);
  EXPECT_FALSE(P.Bluetooth.Authentication());
  EXPECT_FALSE(P.Bluetooth.Encryption());
  // The coupling does not work in this direction: authentication alone is a valid state, and the
  // encryption dropped earlier is not restored.
  P.Bluetooth.SetAuthentication(true);
  EXPECT_FALSE(P.Bluetooth.Encryption());
}

// Rate and number are two views of one setting. A named rate sets its number, and a number found
// in the table selects its named rate; other numbers give brCustom.
TEST(ConnectionParams, BaudRateTableAndCoupling) {
  const std::vector<std::pair<TozrBaudRate, uint32_t>> Table = {
      {br110, 110},       {br300, 300},       {br600, 600},       {br1200, 1200},     {br2400, 2400},
      {br4800, 4800},     {br9600, 9600},     {br14400, 14400},   {br19200, 19200},   {br38400, 38400},
      {br56000, 56000},   {br57600, 57600},   {br115200, 115200}, {br128000, 128000}, {br256000, 256000},
  };
  for (auto [Rate, Value] : Table) {
    SCOPED_TRACE(Value);
    Params P;
    P.Serial.SetBaudRate(Rate);
    EXPECT_EQ(P.Serial.BaudRateValue(), Value);
    // Moves off the table first, so that setting Value next is a real change and the named rate
    // has to be looked up. Without this step the rate set above would simply still be there.
    P.Serial.SetBaudRateValue(1);
    EXPECT_EQ(P.Serial.BaudRate(), brCustom);
    P.Serial.SetBaudRateValue(Value);
    EXPECT_EQ(P.Serial.BaudRate(), Rate);
  }
  Params P;
  // 250000 lies between the entries 128000 and 256000 and becomes brCustom, so the lookup wants an
  // exact match and does not round to a neighbour.
  P.Serial.SetBaudRateValue(250000);
  EXPECT_EQ(P.Serial.BaudRate(), brCustom);
  P.Serial.SetBaudRate(brCustom);
  EXPECT_EQ(P.Serial.BaudRateValue(), 250000u);
  // The named rate overwrites 250000 with 9600. The earlier custom number is not remembered, so
  // going back to brCustom finds 9600.
  P.Serial.SetBaudRate(br9600);
  P.Serial.SetBaudRate(brCustom);  // keeps the table value
  EXPECT_EQ(P.Serial.BaudRateValue(), 9600u);
  // A cast can put a number into the enum that names no rate, so the setter has to check the range
  // itself. It raises the same message as a BaudRateValue of 0.
  EXPECT_EQ(MessageOf<ozrEInvalidArgument>([&] { P.Serial.SetBaudRate(static_cast<TozrBaudRate>(16)); }),
            "Invalid BaudRate value.");
}

// The radio of an open connection cannot be changed behind its guarded setter.
static_assert(std::is_const_v<std::remove_pointer_t<decltype(std::declval<TozrClientBluetoothParams&>().Radio())>>,
              "Radio() hands out a read-only radio");

TEST(ConnectionParams, RadioIsCopiedNotShared) {
  Params P;
  TozrBluetoothRadio Radio(baWidComm);
  P.Bluetooth.SetRadio(&Radio);
  ASSERT_NE(P.Bluetooth.Radio(), nullptr);
  // The getter returns the address of the object's own copy, so the caller's radio may change or
  // go away afterwards.
  EXPECT_NE(P.Bluetooth.Radio(), &Radio);
  Radio.SetAPI(baToshiba);
  EXPECT_EQ(P.Bluetooth.Radio()->API(), baWidComm);
  // The argument is the very object the setter would replace. Freeing the old copy before looking
  // at the argument would read freed memory, so the comparison has to come first.
  P.Bluetooth.SetRadio(P.Bluetooth.Radio());  // its own copy: nothing
  EXPECT_EQ(P.Bluetooth.Radio()->API(), baWidComm);
  P.Bluetooth.SetRadio(nullptr);
  EXPECT_EQ(P.Bluetooth.Radio(), nullptr);
  // A radio of the stack already held is no change, even while connected.
  P.Bluetooth.SetRadio(&Radio);
  P.Conn.Idle = false;
  // Radio was switched to baToshiba above, so the held copy is baToshiba too. Same is a different
  // object with an equal API, which shows that radios are not compared by address.
  TozrBluetoothRadio Same(baToshiba);
  EXPECT_NO_THROW(P.Bluetooth.SetRadio(&Same));
}

// Fills every value of the four copyable classes with non-defaults.
void FillNonDefaults(Params& P, const TozrBluetoothRadio& Radio) {
  // These setters are guarded, so P's connection must be idle when this helper is called.
  P.Buffers.SetReadBuffer(100);
  P.Buffers.SetWriteBuffer(200);
  P.Bluetooth.SetAddress("(00:1A:7D:DA:71:13)");
  P.Bluetooth.SetChannel(7);
  // Authentication stays true, its default, because encryption requires it. Copying a false
  // authentication is covered by AssignRunsTheTargetsCoupling.
  P.Bluetooth.SetEncryption(true);
  P.Bluetooth.SetRadio(&Radio);
  P.Bluetooth.SetUUID(TGUID{0x1106, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}});
  P.IrDA.SetAddress("(01:02:03:04)");
  P.IrDA.SetNineWire(false);
  P.IrDA.SetService("OBEX");
  // A number outside the table leaves the rate at brCustom, so a copy has to carry the number as
  // well. Copying just the rate would leave the target at 115200.
  P.Serial.SetBaudRateValue(250000);
  P.Serial.SetByteSize(bs7);
  P.Serial.SetParity(paEven);
  P.Serial.SetPort(12);
  P.Serial.SetStopBits(sb2);
}

void ExpectSame(const Params& A, const Params& B) {
  EXPECT_EQ(A.Buffers.ReadBuffer(), B.Buffers.ReadBuffer());
  EXPECT_EQ(A.Buffers.WriteBuffer(), B.Buffers.WriteBuffer());
  EXPECT_EQ(A.Bluetooth.Address(), B.Bluetooth.Address());
  EXPECT_EQ(A.Bluetooth.Authentication(), B.Bluetooth.Authentication());
  EXPECT_EQ(A.Bluetooth.Channel(), B.Bluetooth.Channel());
  EXPECT_EQ(A.Bluetooth.Encryption(), B.Bluetooth.Encryption());
  // ASSERT rather than EXPECT, because the next step dereferences both pointers after testing just
  // A's. It leaves this helper at once, though the calling test goes on.
  ASSERT_EQ(A.Bluetooth.Radio() == nullptr, B.Bluetooth.Radio() == nullptr);
  if (A.Bluetooth.Radio()) {
    EXPECT_EQ(A.Bluetooth.Radio()->API(), B.Bluetooth.Radio()->API());
  }
  EXPECT_TRUE(A.Bluetooth.UUID() == B.Bluetooth.UUID());
  EXPECT_EQ(A.IrDA.Address(), B.IrDA.Address());
  EXPECT_EQ(A.IrDA.NineWire(), B.IrDA.NineWire());
  EXPECT_EQ(A.IrDA.Service(), B.IrDA.Service());
  EXPECT_EQ(A.Serial.BaudRate(), B.Serial.BaudRate());
  EXPECT_EQ(A.Serial.BaudRateValue(), B.Serial.BaudRateValue());
  EXPECT_EQ(A.Serial.ByteSize(), B.Serial.ByteSize());
  EXPECT_EQ(A.Serial.Parity(), B.Serial.Parity());
  EXPECT_EQ(A.Serial.Port(), B.Serial.Port());
  EXPECT_EQ(A.Serial.StopBits(), B.Serial.StopBits());
}

// Here the target pulls the values from the source; the next test pushes them with AssignTo. Both
// must give the same result.
TEST(ConnectionParams, AssignCopiesEveryValue) {
  TozrBluetoothRadio Radio(baMicrosoft);
  Params Source, Dest;
  FillNonDefaults(Source, Radio);
  Dest.Buffers.Assign(&Source.Buffers);
  Dest.Bluetooth.Assign(&Source.Bluetooth);
  Dest.IrDA.Assign(&Source.IrDA);
  Dest.Serial.Assign(&Source.Serial);
  ExpectSame(Source, Dest);
  // Equal APIs are not enough: each object must hold its own radio, since a shared one would be
  // freed by one owner while the other still pointed to it.
  EXPECT_NE(Dest.Bluetooth.Radio(), Source.Bluetooth.Radio());
}

TEST(ConnectionParams, AssignToCopiesEveryValue) {
  TozrBluetoothRadio Radio(baToshiba);
  Params Source, Dest;
  FillNonDefaults(Source, Radio);
  Source.Buffers.AssignTo(&Dest.Buffers);
  Source.Bluetooth.AssignTo(&Dest.Bluetooth);
  Source.IrDA.AssignTo(&Dest.IrDA);
  Source.Serial.AssignTo(&Dest.Serial);
  ExpectSame(Source, Dest);
  // And back to the defaults, radio freed.
  Params Defaults;
  // Dest holds a radio at this point, so a source without one must clear it and not be skipped as
  // having nothing to copy.
  Defaults.Bluetooth.AssignTo(&Dest.Bluetooth);
  Dest.Serial.Assign(&Defaults.Serial);
  EXPECT_EQ(Dest.Bluetooth.Radio(), nullptr);
  EXPECT_EQ(Dest.Bluetooth.Address(), "(00:00:00:00:00:00)");
  EXPECT_EQ(Dest.Serial.BaudRate(), br115200);
  EXPECT_EQ(Dest.Serial.BaudRateValue(), 115200u);
}

// Since a source already obeys the coupling, the target ends up equal to it whichever of the two
// flags is copied first. From false/false to true/true, setting encryption alone already raises
// both.
TEST(ConnectionParams, AssignRunsTheTargetsCoupling) {
  // Encryption true copied onto Authentication false: both end true.
  Params Source, Dest;
  Source.Bluetooth.SetEncryption(true);
  Dest.Bluetooth.SetAuthentication(false);
  Dest.Bluetooth.Assign(&Source.Bluetooth);
  EXPECT_TRUE(Dest.Bluetooth.Authentication());
  EXPECT_TRUE(Dest.Bluetooth.Encryption());
  // Authentication false copied onto Encryption true: both end false.
  Params Source2, Dest2;
  Source2.Bluetooth.SetAuthentication(false);
  // Authentication is true by default, so Dest2 starts with both flags on.
  Dest2.Bluetooth.SetEncryption(true);
  Source2.Bluetooth.AssignTo(&Dest2.Bluetooth);
  EXPECT_FALSE(Dest2.Bluetooth.Authentication());
  EXPECT_FALSE(Dest2.Bluetooth.Encryption());
}

// A custom class and its client class accept each other in both directions, without the conversion
// error that unrelated classes raise.
TEST(ConnectionParams, AssignBetweenCustomAndClientClasses) {
  Params A, B;
  A.Bluetooth.SetAddress("(00:1A:7D:DA:71:13)");
  A.Bluetooth.SetChannel(3);
  // Client into custom: the common part only.
  B.CustomBluetooth.Assign(&A.Bluetooth);
  EXPECT_EQ(B.CustomBluetooth.Channel(), 3);
  // Custom into client: the address stays.
  B.CustomBluetooth.SetChannel(9);
  A.Bluetooth.Assign(&B.CustomBluetooth);
  EXPECT_EQ(A.Bluetooth.Channel(), 9);
  EXPECT_EQ(A.Bluetooth.Address(), "(00:1A:7D:DA:71:13)");
  A.IrDA.SetService("X");
  B.CustomIrDA.Assign(&A.IrDA);
  EXPECT_EQ(B.CustomIrDA.Service(), "X");
}

TEST(ConnectionParams, AssignCopiesOnlyWhatIsChangedWhileNotIdle) {
  Params Source, Dest;
  // Source's connection stays idle, so the raise below comes from the target's guard: copying into
  // an object is what counts as a change.
  Dest.Conn.Idle = false;
  EXPECT_NO_THROW(Dest.Serial.Assign(&Source.Serial));  // equal values: nothing to change
  // Port is the one difference between the two, 4 against 1. The test therefore says nothing about
  // values that might be copied before a raise.
  Source.Serial.SetPort(4);
  EXPECT_THROW(Dest.Serial.Assign(&Source.Serial), ozrEConnectionActive);
  EXPECT_EQ(Dest.Serial.Port(), 1u);
}

// The message names the source class first and the target second, whichever side starts the copy:
// for AssignTo the object called is the source. A null source is reported as nil.
TEST(ConnectionParams, UnrelatedClassesRaiseConversionError) {
  Params P;
  struct Case {
    const char* Name;
    std::function<void()> Run;
    const char* Message;
  };
  // The lambdas hold P by reference, and all rows can share it because each call is expected to
  // fail.
  const std::vector<Case> Cases = {
      {"buffers from serial", [&] { P.Buffers.Assign(&P.Serial); },
       "Cannot assign a TozrClientSerialParams to a TozrBuffers"},
      {"serial from nil", [&] { P.Serial.Assign(nullptr); }, "Cannot assign a nil to a TozrClientSerialParams"},
      {"IrDA from Bluetooth", [&] { P.IrDA.Assign(&P.Bluetooth); },
       "Cannot assign a TozrClientBluetoothParams to a TozrClientIrDAParams"},
      {"Bluetooth to buffers", [&] { P.Bluetooth.AssignTo(&P.Buffers); },
       "Cannot assign a TozrClientBluetoothParams to a TozrBuffers"},
      {"custom IrDA to serial", [&] { P.CustomIrDA.AssignTo(&P.Serial); },
       "Cannot assign a TozrCustomIrDAParams to a TozrClientSerialParams"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(MessageOf<EConvertError>(C.Run), C.Message);
  }
}

// The validators return a bool where the address setters raise. The false rows mix wrong lengths,
// such as 20 characters with a trailing space, with right lengths holding a wrong character, such
// as "[" for "(" or "." for ":".
TEST(ConnectionParams, ValidatorsByTable) {
  const std::vector<std::pair<std::string, bool>> Bluetooth = {
      {"(00:1A:7D:DA:71:13)", true}, {"(ff:ff:ff:ff:ff:ff)", true}, {"(00:1A:7D:DA:71:13", false},
      {"(00:1A:7D:DA:71:1)", false}, {"[00:1A:7D:DA:71:13]", false}, {"(00:1A:7D:DA:71:13) ", false},
  };
  for (auto& [Text, Valid] : Bluetooth) EXPECT_EQ(ValidClientBluetoothAddress(Text), Valid) << Text;
  const std::vector<std::pair<std::string, bool>> IrDA = {
      {"(00:00:00:00)", true}, {"(aB:cD:eF:09)", true},  {"(00:00:00:0g)", false},
      {"(00.00:00:00)", false}, {"00:00:00:00", false},  {"(00:00:00:00:00)", false},
  };
  for (auto& [Text, Valid] : IrDA) EXPECT_EQ(ValidIrDAAddress(Text), Valid) << Text;
}

}  // namespace
