// The Toshiba stack's lists and analysed records as the library reads them:
// the fields it takes, and each kind of malformed list (a count beyond the
// block, a pointer out of it, a name without its terminator).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ozrBluetoothAddress.h"
#include "ozrToshibaRecords.h"

using namespace ozr;
using namespace ozr::tb;

namespace {

const uint8_t kPocket[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
const uint8_t kFixed[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x14};

std::vector<uint8_t> DeviceEntries(std::initializer_list<const uint8_t*> Addresses, bool Counted) {
  std::vector<uint8_t> B(Counted ? 4 : 0);
  if (Counted) B[0] = static_cast<uint8_t>(Addresses.size());
  for (const uint8_t* A : Addresses) {
    BTDEVINFO E{};
    std::memcpy(E.Address, A, 6);
    const auto* P = reinterpret_cast<const uint8_t*>(&E);
    B.insert(B.end(), P, P + sizeof E);
  }
  return B;
}

TEST(ToshibaRecords, PairedListFindsTheAddressWithinItsBlock) {
  const uint8_t Zero[6] = {};
  auto B = DeviceEntries({kFixed, kPocket}, false);
  bool Paired = false;
  ASSERT_TRUE(ReadToshibaPairedList(B.data(), B.size(), 2, kPocket, Paired));
  EXPECT_TRUE(Paired);
  ASSERT_TRUE(ReadToshibaPairedList(B.data(), B.size(), 1, kPocket, Paired));
  EXPECT_FALSE(Paired);  // only the first entry counts
  ASSERT_TRUE(ReadToshibaPairedList(nullptr, 0, 0, kPocket, Paired));
  EXPECT_FALSE(Paired);
  Paired = true;
  EXPECT_FALSE(ReadToshibaPairedList(B.data(), B.size(), 3, kPocket, Paired));  // beyond the block
  EXPECT_FALSE(ReadToshibaPairedList(B.data(), B.size() - 1, 2, Zero, Paired));
}

TEST(ToshibaRecords, DiscoveryListLeavesOutTheZeroAddress) {
  const uint8_t Zero[6] = {};
  auto B = DeviceEntries({kPocket, Zero, kFixed}, true);
  std::vector<std::string> Found;
  ASSERT_TRUE(ReadToshibaDiscoveryList(B.data(), B.size(), Found));
  EXPECT_EQ(Found, (std::vector<std::string>{"(00:1A:7D:DA:71:13)", "(00:1A:7D:DA:71:14)"}));
  B[0] = 4;  // a count beyond the block
  EXPECT_FALSE(ReadToshibaDiscoveryList(B.data(), B.size(), Found));
  EXPECT_TRUE(Found.empty());
  EXPECT_FALSE(ReadToshibaDiscoveryList(B.data(), 3, Found));
  uint8_t Empty[4] = {};
  ASSERT_TRUE(ReadToshibaDiscoveryList(Empty, sizeof Empty, Found));
  EXPECT_TRUE(Found.empty());
}

// An analysed list built as the stack builds it: one block holding the
// records and everything they point to.
class TAnalysed {
 public:
  TAnalysed() { B.reserve(8192); }  // pointers into B stay valid
  uint8_t* Put(const void* Data, size_t Size) {
    const size_t At = B.size();
    const auto* P = static_cast<const uint8_t*>(Data);
    B.insert(B.end(), P, P + Size);
    return B.data() + At;
  }
  const uint8_t* ClassList(uint16_t Bits, const TGUID& UUID) {
    uint32_t One = 1;
    uint8_t* At = Put(&One, 4);
    BTUUIDINFO I{Bits, {}};
    GUIDToBytes(UUID, I.UUID);
    Put(&I, sizeof I);
    return At;
  }
  const uint8_t* Protocols(const std::vector<const void*>& Entries) {
    uint32_t Count = static_cast<uint32_t>(Entries.size());
    uint8_t* At = Put(&Count, 4);
    for (const void* E : Entries) Put(&E, sizeof E);
    return At;
  }
  const uint8_t* Entry(uint16_t Protocol, uint16_t Channel) {
    BTPROTOCOLENTRY E{Protocol, static_cast<uint8_t>(Channel ? 1 : 0), {Channel, 0}};
    return Put(&E, sizeof E);
  }
  // The records go first: reserve room, fill them in at the end.
  void Begin(uint32_t Count) {
    Put(&Count, 4);
    Records = B.size();
    B.resize(B.size() + Count * sizeof(BTANALYZEDATTR2));
  }
  void Set(size_t Index, const BTANALYZEDATTR2& R) {
    std::memcpy(B.data() + Records + Index * sizeof R, &R, sizeof R);
  }
  std::vector<uint8_t> B;
  size_t Records = 0;
};

// What the stack's protocol analysis answers: the RFCOMM entry's parameter.
bool ChannelOf(const void* Entry, uint8_t& Channel) {
  BTPROTOCOLENTRY E;
  std::memcpy(&E, Entry, sizeof E);
  if (E.Protocol != 0x0003) return false;
  Channel = static_cast<uint8_t>(E.Parameters[0]);
  return true;
}

TEST(ToshibaRecords, ServicesTakeClassChannelNameAndHandle) {
  const TGUID Vendor{0x00005005, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x01}};
  TAnalysed A;
  A.Begin(4);
  const uint8_t Name[] = {'F', 'T', 'P', 0, 'x'};
  const uint8_t Unterminated[] = {'P', 'u', 's', 'h'};
  BTANALYZEDATTR2 R{};
  R.Flags0 = BT_HAS_HANDLE | BT_HAS_CLASSES | BT_HAS_PROTOCOLS;
  R.Flags1 = BT_HAS_NAME;
  R.Handle = 0x10000;
  R.ClassIDList = A.ClassList(16, ShortUUID(0x1106));
  R.ProtocolLists = A.Protocols({A.Entry(0x0100, 0), nullptr, A.Entry(0x0003, 10), A.Entry(0x0008, 0)});
  R.Name = A.Put(Name, sizeof Name);
  R.NameLength = sizeof Name;
  A.Set(0, R);
  // 128 bits; the name without its zero ends at its length; no handle flag.
  R.Flags0 = BT_HAS_CLASSES;
  R.ClassIDList = A.ClassList(128, Vendor);
  R.Name = A.Put(Unterminated, sizeof Unterminated);
  R.NameLength = sizeof Unterminated;
  A.Set(1, R);
  // 32 bits read as bytes 2 and 3; the channel only on the second pass's flag.
  BTANALYZEDATTR2 S{};
  S.Flags0 = BT_HAS_CLASSES;
  S.Flags2 = BT_MORE_PROTOCOLS;
  S.ClassIDList = A.ClassList(32, ShortUUID(0x1105));
  S.ProtocolLists = A.Protocols({A.Entry(0x0003, 12)});
  A.Set(2, S);
  // A size that is no UUID's leaves the base UUID; nothing else flagged.
  BTANALYZEDATTR2 T{};
  T.Flags0 = BT_HAS_CLASSES;
  T.ClassIDList = A.ClassList(24, ShortUUID(0x1101));
  T.Name = A.Put(Name, sizeof Name);  // not flagged: not read
  T.NameLength = sizeof Name;
  A.Set(3, T);

  std::vector<TozrToshibaService> Found;
  ASSERT_TRUE(ReadToshibaServices(A.B.data(), A.B.size(), ChannelOf, Found));
  ASSERT_EQ(Found.size(), 4u);
  EXPECT_EQ(Found[0].UUID, ShortUUID(0x1106));
  EXPECT_EQ(Found[0].Channel, 10);
  EXPECT_EQ(Found[0].Name, "FTP");
  EXPECT_EQ(Found[0].Handle, 0x10000u);
  EXPECT_EQ(Found[1].UUID, Vendor);
  EXPECT_EQ(Found[1].Name, "Push");
  EXPECT_EQ(Found[1].Handle, 0u);
  EXPECT_EQ(Found[1].Channel, 0);  // no protocol flag
  EXPECT_EQ(Found[2].UUID, ShortUUID(0x1105));
  EXPECT_EQ(Found[2].Channel, 12);
  EXPECT_EQ(Found[3].UUID, ShortUUID(0));
  EXPECT_EQ(Found[3].Name, "");
}

TEST(ToshibaRecords, MalformedListsAreRejected) {
  const uint8_t Name[] = {'F', 'T', 'P'};
  uint8_t Outside[64] = {};
  struct TCase {
    const char* What;
    void (*Spoil)(TAnalysed&, BTANALYZEDATTR2&, uint8_t* Outside);
  };
  const TCase Cases[] = {
      {"count beyond the block", [](TAnalysed& A, BTANALYZEDATTR2&, uint8_t*) { A.B[0] = 9; }},
      {"name longer than the block",
       [](TAnalysed& A, BTANALYZEDATTR2& R, uint8_t*) { R.NameLength = static_cast<uint32_t>(A.B.size()); }},
      {"name outside the block", [](TAnalysed&, BTANALYZEDATTR2& R, uint8_t* O) { R.Name = O; }},
      {"class list outside the block", [](TAnalysed&, BTANALYZEDATTR2& R, uint8_t* O) { R.ClassIDList = O; }},
      {"protocol list outside the block", [](TAnalysed&, BTANALYZEDATTR2& R, uint8_t* O) { R.ProtocolLists = O; }},
      {"protocol count beyond the block",
       [](TAnalysed& A, BTANALYZEDATTR2& R, uint8_t*) {
         uint32_t Many = 1000;
         std::memcpy(const_cast<uint8_t*>(R.ProtocolLists), &Many, 4);
       }},
      {"protocol entry outside the block",
       [](TAnalysed& A, BTANALYZEDATTR2& R, uint8_t* O) {
         std::memcpy(const_cast<uint8_t*>(R.ProtocolLists) + 4, &O, sizeof O);
       }},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.What);
    TAnalysed A;
    A.Begin(1);
    BTANALYZEDATTR2 R{};
    R.Flags0 = BT_HAS_CLASSES | BT_HAS_PROTOCOLS;
    R.Flags1 = BT_HAS_NAME;
    R.ClassIDList = A.ClassList(16, ShortUUID(0x1106));
    R.ProtocolLists = A.Protocols({A.Entry(0x0003, 10)});
    R.Name = A.Put(Name, sizeof Name);
    R.NameLength = sizeof Name;
    K.Spoil(A, R, Outside);
    A.Set(0, R);
    std::vector<TozrToshibaService> Found;
    EXPECT_FALSE(ReadToshibaServices(A.B.data(), A.B.size(), ChannelOf, Found));
    EXPECT_TRUE(Found.empty());
  }
  std::vector<TozrToshibaService> Found;
  EXPECT_FALSE(ReadToshibaServices(Outside, 3, ChannelOf, Found));
}

// Found by the fuzz target: a good record before a bad one was kept.
TEST(ToshibaRecords, AFaultAfterAGoodRecordYieldsNothing) {
  uint8_t Outside[8] = {};
  TAnalysed A;
  A.Begin(2);
  BTANALYZEDATTR2 R{};
  R.Flags0 = BT_HAS_HANDLE;
  R.Handle = 7;
  A.Set(0, R);
  R.Flags0 = BT_HAS_CLASSES;
  R.ClassIDList = Outside;
  A.Set(1, R);
  std::vector<TozrToshibaService> Found;
  EXPECT_FALSE(ReadToshibaServices(A.B.data(), A.B.size(), ChannelOf, Found));
  EXPECT_TRUE(Found.empty());
}

TEST(ToshibaRecords, SearchListCarriesTheUUIDBigEndian) {
  const BTUUIDLIST1 List = ToshibaUUIDList(ShortUUID(0));
  EXPECT_EQ(List.Count, 1u);
  EXPECT_EQ(List.Entries[0].SizeInBits, 128);
  const uint8_t Base[16] = {0, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  EXPECT_EQ(std::memcmp(List.Entries[0].UUID, Base, 16), 0);
}

}  // namespace
