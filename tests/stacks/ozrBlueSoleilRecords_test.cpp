// The BlueSoleil stack's records as the library reads and writes them: sizes
// and counts the stack reports are cut to the buffer, texts end at their
// field, the COM port comes from the connection information or the service
// record, a PIN fits the stack's buffer or is refused.
#include "ozrBlueSoleilRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ozrBluetoothAddress.h"

using namespace ozr;

// Builds each record with the library's own helpers or by hand, plays the stack by overwriting
// fields or reporting sizes, then checks what the readers return. Memory is often filled
// beforehand with 0xEE or a letter, so a byte that was not written, or a text read too far, shows
// up in a comparison. The tests share no state and can run in any order.
TEST(BlueSoleilRecords, DeviceRecordsHoldTheirSizeAndTheAddressLeastSignificantFirst) {
  bs::BLUETOOTH_DEVICE_INFO Short;
  bs::BLUETOOTH_DEVICE_INFO_EX Long;
  std::memset(&Short, 0xEE, sizeof Short);
  BlueSoleilDeviceRecord("(00:1A:7D:DA:71:13)", Short);
  BlueSoleilDeviceRecord("(00:1A:7D:DA:71:13)", Long);
  EXPECT_EQ(Short.dwSize, 84u);
  EXPECT_EQ(Long.dwSize, 132u);
  const uint8_t Expected[6] = {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
  // The address starts at offset 4, straight after the 32-bit dwSize; comparing raw bytes pins the
  // layout as well as the byte order.
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(&Short) + 4, Expected, 6), 0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(&Long) + 4, Expected, 6), 0);
  EXPECT_EQ(Short.bPaired, 0u) << "the rest is zeroed";
  EXPECT_EQ(BlueSoleilAddressText(Expected), "(00:1A:7D:DA:71:13)");
}

TEST(BlueSoleilRecords, CountsAreRoundedAndNeverPassTheBuffer) {
  // A half rounds to the even count: 42/84 = 0.5 gives 0, 126/84 = 1.5 gives 2, 210/84 = 2.5 gives
  // 2. The last row is capped at 8400/84 = 100.
  const struct {
    uint64_t Size;
    size_t Count;
  } Rows[] = {{0, 0}, {42, 0}, {84, 1}, {126, 2}, {130, 2}, {210, 2}, {8400, 100}, {8442, 100}, {0xFFFFFFFFull, 100}};
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Size);
    EXPECT_EQ(BlueSoleilRecordCount(Row.Size, 84, 8400), Row.Count);
  }
  EXPECT_EQ(BlueSoleilRecordCount(1000, 140, 139), 0u) << "no whole record fits";
}

TEST(BlueSoleilRecords, InquiryAndBrowseBuffersAreReadWithinTheirRoom) {
  std::vector<bs::BLUETOOTH_DEVICE_INFO> Devices(3);
  std::memset(Devices.data(), 0, Devices.size() * sizeof Devices[0]);
  BlueSoleilDeviceRecord("(00:1A:7D:DA:71:13)", Devices[0]);
  BlueSoleilDeviceRecord("(00:1A:7D:DA:71:14)", Devices[2]);  // record 1 empty
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Devices.data());
  // The second argument is the room, the third the size reported: 1 << 30 is cut to three records,
  // and the all-zero one is skipped, leaving two addresses.
  EXPECT_EQ(ReadBlueSoleilInquiry(Bytes, 3 * 84, 1u << 30),
            (std::vector<std::string>{"(00:1A:7D:DA:71:13)", "(00:1A:7D:DA:71:14)"}));
  EXPECT_EQ(ReadBlueSoleilInquiry(Bytes, 3 * 84, 84).size(), 1u);

  std::vector<bs::GENERAL_SERVICE_INFO> Entries(2);
  std::memset(Entries.data(), 'A', Entries.size() * sizeof Entries[0]);  // names without a zero
  // The classes are set after the fill, which would otherwise overwrite them with 0x4141.
  Entries[0].wServiceClassUuid16 = 0x1106;
  Entries[1].wServiceClassUuid16 = 0x1105;
  auto Read = ReadBlueSoleilBrowse(reinterpret_cast<const uint8_t*>(Entries.data()), 2 * 140, 99999);
  ASSERT_EQ(Read.size(), 2u);
  EXPECT_EQ(Read[0].Class, 0x1106);
  EXPECT_EQ(Read[1].Name, std::string(128, 'A'));
  // A null buffer gives an empty list even though both sizes promise two records.
  EXPECT_TRUE(ReadBlueSoleilBrowse(nullptr, 280, 280).empty());
}

TEST(BlueSoleilRecords, TheComPortComesFromTheAnswerOrTheServiceRecord) {
  bs::SPP_CONNECT_INFO Info{};
  bs::SPPEX_SERVICE_INFO Service{};
  // The connection's port wins only if that information was read and the port is nonzero;
  // otherwise the service's index is used, and 0 means neither gave a port.
  const struct {
    bool Read;
    uint8_t Port, Index;
    uint32_t Expected;
  } Rows[] = {{true, 41, 7, 41}, {true, 0, 7, 7}, {false, 41, 7, 7}, {true, 0, 0, 0}, {false, 0, 0, 0}};
  for (const auto& Row : Rows) {
    Info.ucComPort = Row.Port;
    Service.ucComIndex = Row.Index;
    EXPECT_EQ(BlueSoleilComPort(Row.Read, Info, Service), Row.Expected);
  }
}

TEST(BlueSoleilRecords, APinFitsTheStacksBufferOrIsRefused) {
  // 9 is a marker: it must survive both refusals, the empty PIN and the one of 17 characters.
  uint8_t Length = 9;
  uint8_t Buffer[bs::BT_PIN_BUFFER_SIZE + 4];
  std::memset(Buffer, 0xEE, sizeof Buffer);
  EXPECT_FALSE(WriteBlueSoleilPin("", &Length, Buffer));
  EXPECT_FALSE(WriteBlueSoleilPin(std::string(17, '1'), &Length, Buffer));
  EXPECT_EQ(Length, 9);
  EXPECT_EQ(Buffer[0], 0xEE) << "a refused PIN writes nothing";
  // The longest PIN accepted: 16 characters at 0 to 15, then a zero at index 16 that Length does
  // not count.
  ASSERT_TRUE(WriteBlueSoleilPin(std::string(16, '7'), &Length, Buffer));
  EXPECT_EQ(Length, 16);
  EXPECT_EQ(Buffer[16], 0);
  EXPECT_EQ(Buffer[17], 0xEE) << "nothing past the stack's buffer";
}

TEST(BlueSoleilRecords, ServiceRecordsReadTheirFieldsOnly) {
  bs::SPPEX_SERVICE_INFO Record;
  BlueSoleilServiceRecord(ShortUUID(0x1106), Record);
  EXPECT_EQ(Record.dwSize, 156u);
  // Filling the name after the record is built leaves it no terminating zero, so the reader must
  // stop at 128 characters.
  std::memset(Record.szServiceName, 'n', sizeof Record.szServiceName);
  Record.ucServiceChannel = 10;
  Record.dwSDAPRecordHanlde = 0x10000;
  TozrBlueSoleilService S = ReadBlueSoleilService(Record);
  EXPECT_EQ(S.Channel, 10);
  EXPECT_EQ(S.Handle, 0x10000u);
  EXPECT_EQ(S.UUID, ShortUUID(0x1106));
  EXPECT_EQ(S.Name, std::string(128, 'n'));
}
