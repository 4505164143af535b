// The WidComm bridge's records as the library reads and writes them: the
// service search's buffer, an inquiry's address list, the PIN request's block,
// with what the bridge may get wrong (a count beyond the buffer, a name
// without its zero, a PIN too long for the block).
#include "ozrWidCommRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ozrBluetoothAddress.h"

using namespace ozr;

namespace {

std::vector<uint8_t> Entry(uint8_t Channel, uint32_t Short, const std::string& Name, uint32_t Handle) {
  std::vector<uint8_t> E(wd::WD_SERVICE_ENTRY_SIZE, 0);
  E[0] = Channel;
  const TGUID UUID = ShortUUID(Short);
  std::memcpy(&E[1], &UUID, 16);
  std::memcpy(&E[17], Name.data(), std::min(Name.size(), wd::WD_SERVICE_NAME_SIZE));
  std::memcpy(&E[118], &Handle, 4);
  return E;
}

std::vector<uint8_t> Buffer(uint32_t Count, const std::vector<std::vector<uint8_t>>& Entries, size_t Size) {
  std::vector<uint8_t> B(Size, 0);
  std::memcpy(B.data(), &Count, 4);
  size_t At = 4;
  for (const auto& E : Entries) {
    std::memcpy(&B[At], E.data(), E.size());
    At += E.size();
  }
  return B;
}

TEST(WidCommRecords, ServiceEntries) {
  auto B = Buffer(2, {Entry(10, 0x1106, "OBEX File Transfer", 0x10001), Entry(0, 0x1105, "Push", 7)},
                  wd::WD_SERVICES_BUFFER_SIZE);
  auto S = ReadWidCommServices(B.data(), B.size());
  ASSERT_EQ(S.size(), 2u);
  EXPECT_EQ(S[0].Channel, 10);
  EXPECT_EQ(S[0].UUID, ShortUUID(0x1106));
  EXPECT_EQ(S[0].Name, "OBEX File Transfer");
  EXPECT_EQ(S[0].Handle, 0x10001u);
  EXPECT_EQ(S[1].Channel, 0);
  EXPECT_EQ(S[1].Name, "Push");
}

TEST(WidCommRecords, WhatTheBridgeMayGetWrong) {
  const std::string Full(wd::WD_SERVICE_NAME_SIZE, 'N');
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    size_t Services;
  };
  const Case Cases[] = {
      {"no entries", Buffer(0, {}, wd::WD_SERVICES_BUFFER_SIZE), 0},
      {"a count beyond the buffer's room", Buffer(0xFFFFFFFF, {}, wd::WD_SERVICES_BUFFER_SIZE), wd::WD_MAX_SERVICES},
      {"a count beyond a short buffer", Buffer(3, {Entry(1, 0x1101, "a", 1)}, 4 + wd::WD_SERVICE_ENTRY_SIZE + 5), 1},
      {"shorter than the count", std::vector<uint8_t>{1, 0, 0}, 0},
      {"a name without its zero", Buffer(1, {Entry(1, 0x1101, Full, 1)}, wd::WD_SERVICES_BUFFER_SIZE), 1},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    auto S = ReadWidCommServices(K.Bytes.data(), K.Bytes.size());
    EXPECT_EQ(S.size(), K.Services);
  }
  auto B = Buffer(1, {Entry(1, 0x1101, Full, 1)}, wd::WD_SERVICES_BUFFER_SIZE);
  B[4 + 118] = 'X';  // the handle's first byte right after the name's field
  EXPECT_EQ(ReadWidCommServices(B.data(), B.size())[0].Name, Full);
  EXPECT_TRUE(ReadWidCommServices(nullptr, 100).empty());
}

TEST(WidCommRecords, NameBuffers) {
  const uint8_t Bad[] = {'P', 0xFF, 'x', 0, 'y'};
  EXPECT_EQ(ReadWidCommText(Bad, sizeof Bad), "P\xEF\xBF\xBDx");  // bad UTF-8 becomes U+FFFD
  const uint8_t Whole[] = {'a', 'b', 'c'};
  EXPECT_EQ(ReadWidCommText(Whole, sizeof Whole), "abc");
}

TEST(WidCommRecords, InquiryAddresses) {
  const uint8_t List[] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03};
  EXPECT_EQ(ReadWidCommAddresses(List, 3), (std::vector<std::string>{"(00:1A:7D:DA:71:13)", "(AB:CD:EF:01:02:03)"}));
  EXPECT_TRUE(ReadWidCommAddresses(List, -1).empty());
  EXPECT_TRUE(ReadWidCommAddresses(nullptr, 2).empty());
}

TEST(WidCommRecords, PinBlock) {
  wd::WD_PIN_REQUEST Block{};
  ASSERT_TRUE(WriteWidCommPin("4711", Block));
  EXPECT_EQ(uint32_t{Block.PINLength}, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Block.PIN), 4), "4711");
  const auto* Raw = reinterpret_cast<const uint8_t*>(&Block);
  EXPECT_EQ(Raw[6], '4');
  EXPECT_EQ(Raw[262], 4);

  wd::WD_PIN_REQUEST Long{};
  EXPECT_TRUE(WriteWidCommPin(std::string(wd::WD_PIN_SIZE, '1'), Long));
  wd::WD_PIN_REQUEST TooLong{};
  EXPECT_FALSE(WriteWidCommPin(std::string(wd::WD_PIN_SIZE + 1, '1'), TooLong));
  EXPECT_EQ(uint32_t{TooLong.PINLength}, 0u);  // refused, not cut into another PIN
}

}  // namespace
