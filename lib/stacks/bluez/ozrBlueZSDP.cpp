/*
 * Builds the SDP request for one service class, gathers the response parts and picks an RFCOMM
 * channel from the joined lists. A query alternates BlueZSDPRequest and Add: the answer object
 * supplies the transaction id and continuation state of the next request, until a part arrives
 * without continuation. BlueZSDPChannel then reads the lists as a whole, since a record may be
 * split between parts. Numbers on the wire are big-endian.
 */
#include "ozrBlueZSDP.h"

#include "ozrBluetoothAddress.h"
#include "ozrBluetoothDevice.h"
#include "ozrMicrosoftStack.h"
#include "ozrSDPParser.h"

namespace ozr {

namespace {

void PutWord(std::vector<uint8_t>& Out, uint16_t Value) {
  Out.push_back(static_cast<uint8_t>(Value >> 8));
  Out.push_back(static_cast<uint8_t>(Value));
}

// The element at Data[Offset]: its header size and data size; false when it
// is not a sequence or runs past Size.
bool SequenceAt(const uint8_t* Data, size_t Size, size_t Offset, size_t& Header, size_t& Length) {
  // The upper five bits of the first byte give the type (6 is a sequence), the lower three the
  // width of the length field: 0x35 has one length byte, 0x36 two, 0x37 four.
  if (Offset >= Size || (Data[Offset] >> 3) != 6) return false;
  switch (Data[Offset] & 7) {
    case 5:
      if (Offset + 2 > Size) return false;
      Header = 2, Length = Data[Offset + 1];
      break;
    case 6:
      if (Offset + 3 > Size) return false;
      Header = 3, Length = static_cast<size_t>(Data[Offset + 1] << 8 | Data[Offset + 2]);
      break;
    case 7:
      if (Offset + 5 > Size) return false;
      Header = 5, Length = static_cast<size_t>(Data[Offset + 1]) << 24 | static_cast<size_t>(Data[Offset + 2]) << 16 |
                           static_cast<size_t>(Data[Offset + 3]) << 8 | Data[Offset + 4];
      break;
    default:
      return false;
  }
  // Cannot wrap: the cases above proved that Offset + Header is at most Size.
  return Length <= Size - Offset - Header;
}

}  // namespace

std::vector<uint8_t> BlueZSDPRequest(const TGUID& UUID, uint16_t Transaction, const std::vector<uint8_t>& Continuation) {
  std::vector<uint8_t> Parameters = {0x35, 0x11, 0x1C};  // a sequence of one 128-bit UUID
  uint8_t Bytes[16];
  GUIDToBytes(UUID, Bytes);
  Parameters.insert(Parameters.end(), Bytes, Bytes + 16);
  PutWord(Parameters, 0xFFFF);  // the largest answer per response
  const uint8_t AllAttributes[] = {0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF};
  Parameters.insert(Parameters.end(), AllAttributes, AllAttributes + sizeof AllAttributes);
  if (Continuation.empty()) Parameters.push_back(0);
  else Parameters.insert(Parameters.end(), Continuation.begin(), Continuation.end());
  std::vector<uint8_t> Request = {0x06};  // ServiceSearchAttributeRequest
  PutWord(Request, Transaction);
  // Without continuation the parameters are 3 + 16 + 2 + 7 + 1 = 29 bytes, so the whole request is
  // 34.
  PutWord(Request, static_cast<uint16_t>(Parameters.size()));
  Request.insert(Request.end(), Parameters.begin(), Parameters.end());
  return Request;
}

TozrError TozrBlueZSDPAnswer::Add(const uint8_t* R, size_t Size) {
  if (FFailed || FComplete) return OZR_ERROR_DRIVER;
  FFailed = true;  // until this part proves whole
  // Header: ServiceSearchAttributeResponse, transaction, parameter length;
  // then the byte count, that many bytes of lists, the continuation state.
  if (Size < 5 || R[0] != 0x07 || (R[1] << 8 | R[2]) != Transaction()) return OZR_ERROR_DRIVER;
  const size_t ParameterLength = static_cast<size_t>(R[3] << 8 | R[4]);
  // Three bytes are the least: two of byte count and one of continuation length. Bytes after the
  // stated length are ignored.
  if (ParameterLength + 5 > Size || ParameterLength < 3) return OZR_ERROR_DRIVER;
  const size_t ByteCount = static_cast<size_t>(R[5] << 8 | R[6]);
  if (7 + ByteCount + 1 > 5 + ParameterLength) return OZR_ERROR_DRIVER;
  if (FLists.size() + ByteCount > kMaxLists) return OZR_ERROR_DRIVER;
  const size_t ContinuationLength = R[7 + ByteCount];
  if (ContinuationLength > 16 || 8 + ByteCount + ContinuationLength > 5 + ParameterLength) return OZR_ERROR_DRIVER;
  // The 64th part is taken only when it is the last.
  if (ContinuationLength != 0 && FParts + 1 >= kMaxParts) return OZR_ERROR_DRIVER;
  FLists.insert(FLists.end(), R + 7, R + 7 + ByteCount);
  ++FParts;
  FComplete = ContinuationLength == 0;
  // Kept with its length byte, as the request sends it back: ByteCount 3 and length 2 keep R[10]
  // to R[12].
  if (FComplete) FContinuation.clear();
  else FContinuation.assign(R + 7 + ByteCount, R + 8 + ByteCount + ContinuationLength);
  FFailed = false;
  return OZR_ERROR_NONE;
}

TozrError BlueZSDPChannel(const uint8_t* Lists, size_t Size, uint8_t& Channel) {
  size_t Header = 0, Length = 0;
  if (!SequenceAt(Lists, Size, 0, Header, Length)) return OZR_ERROR_DRIVER;
  for (size_t Offset = Header; Offset < Header + Length;) {
    size_t RecordHeader = 0, RecordLength = 0;
    // Bounded by the outer sequence, not by Size, so a record cannot reach into bytes after it.
    if (!SequenceAt(Lists, Header + Length, Offset, RecordHeader, RecordLength)) return OZR_ERROR_DRIVER;
    TozrSDPParser Parser(Lists + Offset, RecordHeader + RecordLength);
    TozrBluetoothService Service;
    if (Parser.Records().Count() > 0 && MicrosoftRecordToService(Parser.Records().Items(0), Service) &&
        Service.FChannel >= 1 && Service.FChannel <= 30) {
      Channel = Service.FChannel;
      return OZR_ERROR_NONE;
    }
    // At least 2, the smallest header, so the loop ends even on empty records.
    Offset += RecordHeader + RecordLength;
  }
  return OZR_ERROR_SERVICE_NOT_FOUND;
}

}  // namespace ozr
