#include "ozrIrDATransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozrIrDAABI.h"
#include "ozrTestBytes.h"

using namespace ozr;
using ozr::test::ToHex;

// The 32-byte socket address: family 26, the identifier with the text's last
// pair first, the name zero-terminated, zeros to the end.
TEST(IrDATransport, SocketAddressBytes) {
  struct {
    const char* Address;
    std::string Service;
    const char* Bytes;
  } Cases[] = {
      // The defaults are sent as they are; the all-zero identifier is not refused here.
      {"(00:00:00:00)", "IrDA:IrCOMM",
       "1A 00 00 00 00 00 49 72 44 41 3A 49 72 43 4F 4D 4D 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"(AA:BB:CC:DD)", "OBEX",
       "1A 00 DD CC BB AA 4F 42 45 58 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      // 26 bytes of name: 24 kept, the field's zero and the last byte stay.
      {"(01:02:03:04)", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       "1A 00 04 03 02 01 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 00 00"},
  };
  for (const auto& C : Cases) {
    TozrIrDASettings S;
    S.Address = C.Address;
    S.Service = C.Service;
    TozrSocketRequest R = IrDASocketRequest(S);
    EXPECT_EQ(R.Address.size(), 32u);
    EXPECT_EQ(ToHex(R.Address), C.Bytes) << C.Service;
    EXPECT_EQ(R.Family, win::WS_AF_IRDA);
    EXPECT_EQ(R.Type, win::WS_SOCK_STREAM);
    EXPECT_EQ(R.Protocol, 0);
  }
}

TEST(IrDATransport, ServiceNameIsCutAtACharacterBoundaryWithinTheField) {
  const std::string A22(22, 'a'), A23(23, 'a'), A24(24, 'a');
  struct {
    std::string Service, Field;
  } Cases[] = {
      {"OBEX", "OBEX"},
      {A24, A24},
      {A24 + "b", A24},
      {A22 + "\xC3\xA9", A22 + "\xC3\xA9"},              // 24 bytes: whole
      {A23 + "\xC3\xA9", A23},                           // the two-byte letter would end past the field
      {A22 + "\xE2\x82\xAC", A22},                       // so would the three-byte euro sign
      {A22 + "\xC3\xA9" + "z", A22 + "\xC3\xA9"},
      {std::string(21, 'a') + "\xF0\x9F\x93\xB1", std::string(21, 'a')},  // a four-byte letter: three bytes back
      {"\xF0\x9F\x93\xB1\xF0\x9F\x93\xB1\xF0\x9F\x93\xB1\xF0\x9F\x93\xB1\xF0\x9F\x93\xB1\xF0\x9F\x93\xB1\xF0\x9F\x93\xB1",
       "\xF0\x9F\x93\xB1\xF0\x9F\x93\xB1\xF0\x9F\x93\xB1\xF0\x9F\x93\xB1\xF0\x9F\x93\xB1\xF0\x9F\x93\xB1"},
      {std::string("OB\0EX", 5), "OB"},
      {std::string(30, '\x80'), std::string(24, '\x80')},  // nothing but continuation bytes
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(IrDAServiceField(C.Service), C.Field) << C.Service;
    EXPECT_LE(IrDAServiceField(C.Service).size(), 24u);
  }
}

TEST(IrDATransport, NineWireOptionOnlyWhenAsked) {
  for (bool NineWire : {true, false}) {
    TozrIrDASettings S;
    S.NineWire = NineWire;
    S.ReadBuffer = 1000;
    S.WriteBuffer = 2000;
    S.ConnectTimeout = 1234;
    TozrSocketRequest R = IrDASocketRequest(S);
    std::vector<std::string> Options;
    for (const TozrSocketOption& O : R.Options)
      Options.push_back(std::to_string(O.Level) + "/" + std::to_string(O.Name) + "=" + std::to_string(O.Value) +
                        (O.Required ? "" : "?"));
    std::vector<std::string> Expected = {"65535/4098=1000", "65535/4097=2000", "65535/4=1?"};
    if (NineWire) Expected.push_back("255/22=1");
    EXPECT_EQ(Options, Expected) << NineWire;
    EXPECT_EQ(R.ReadBuffer, 1000u);
    EXPECT_EQ(R.ConnectTimeout, 1234u);
  }
}

TEST(IrDATransport, ConnectErrorMap) {
  const std::pair<int, TozrError> Cases[] = {
      {0, OZR_ERROR_NONE},
      {10013, OZR_ERROR_ACCESS_DENIED},
      {10048, OZR_ERROR_CONNECTION_EXISTS},
      {10056, OZR_ERROR_CONNECTION_EXISTS},
      {10049, OZR_ERROR_SERVICE_NOT_FOUND},
      {10053, OZR_ERROR_CANCELLED},
      {10060, OZR_ERROR_TIMEOUT},
      {10061, OZR_ERROR_CONNECTION_REJECTED},
      {10064, OZR_ERROR_CONNECTION_REJECTED},
      {10022, OZR_ERROR_UNABLE_CONNECT},  // the Bluetooth map gives access denied
      {10050, OZR_ERROR_UNABLE_CONNECT},
      {-1, OZR_ERROR_UNABLE_CONNECT},
  };
  for (const auto& [Winsock, Error] : Cases) EXPECT_EQ(IrDAConnectResult(Winsock), Error) << Winsock;
}
