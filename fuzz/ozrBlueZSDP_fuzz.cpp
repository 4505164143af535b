// A phone's SDP server answers our channel query in parts joined by a
// continuation state; any bytes must be read within their bounds, and what
// the reader keeps must hold together.
//
// Input: one flags byte, then the response PDUs, each preceded by its length
// (two bytes, big-endian). Flag bit 0 clear: each PDU's transaction id is set
// to the one awaited, so that the fuzzer reaches past that check.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ozrBlueZSDP.h"

using namespace ozr;

namespace {

// Names the broken invariant's line before stopping.
#define Check(Ok) \
  do {                                                             \
    if (!(Ok)) {                                                   \
      std::fprintf(stderr, "invariant broken at line %d\n", __LINE__); \
      __builtin_trap();                                            \
    }                                                              \
  } while (0)

// The channel of Lists, checked against the 1-30 rule; 0xFF stays on failure.
TozrError ChannelOf(const std::vector<uint8_t>& Lists, uint8_t& Channel) {
  Channel = 0xFF;
  const TozrError E = BlueZSDPChannel(Lists.data(), Lists.size(), Channel);
  Check(E == OZR_ERROR_NONE || E == OZR_ERROR_SERVICE_NOT_FOUND || E == OZR_ERROR_DRIVER);
  Check(E == OZR_ERROR_NONE ? Channel >= 1 && Channel <= 30 : Channel == 0xFF);
  return E;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const bool KeepTransaction = Data[0] & 1;
  TozrBlueZSDPAnswer Answer;
  size_t Offset = 1;
  bool Failed = false;
  while (Offset + 2 <= Size && !Answer.Complete()) {
    size_t Length = static_cast<size_t>(Data[Offset] << 8 | Data[Offset + 1]);
    Offset += 2;
    if (Length > Size - Offset) Length = Size - Offset;
    std::vector<uint8_t> PDU(Data + Offset, Data + Offset + Length);
    Offset += Length;
    const uint16_t Transaction = Answer.Transaction();
    if (!KeepTransaction && PDU.size() >= 3) {
      PDU[1] = static_cast<uint8_t>(Transaction >> 8);
      PDU[2] = static_cast<uint8_t>(Transaction);
    }
    const std::vector<uint8_t> ListsBefore = Answer.Lists();
    const TozrError E = Answer.Add(PDU.data(), PDU.size());
    if (E) {
      Check(E == OZR_ERROR_DRIVER);
      // A failed reader stays failed and keeps what it had.
      Check(Answer.Lists() == ListsBefore && Answer.Transaction() == Transaction);
      Check(Answer.Add(PDU.data(), PDU.size()) == OZR_ERROR_DRIVER);
      Failed = true;
      break;
    }
    // The part's lists are the byte count's bytes after it, appended whole.
    Check(PDU.size() >= 8 && PDU[0] == 0x07 && (PDU[1] << 8 | PDU[2]) == Transaction);
    const size_t ByteCount = static_cast<size_t>(PDU[5] << 8 | PDU[6]);
    Check(Answer.Lists().size() == ListsBefore.size() + ByteCount);
    Check(Answer.Lists().size() <= TozrBlueZSDPAnswer::kMaxLists);
    Check(std::equal(PDU.begin() + 7, PDU.begin() + 7 + ByteCount, Answer.Lists().begin() + ListsBefore.size()));
    // At most kMaxParts parts, one transaction each.
    Check(Answer.Transaction() == Transaction + 1 && Transaction <= TozrBlueZSDPAnswer::kMaxParts);
    // The continuation state: its length byte (1-16) first, copied from the part.
    const std::vector<uint8_t>& State = Answer.Continuation();
    if (Answer.Complete()) {
      Check(State.empty() && PDU[7 + ByteCount] == 0);
    } else {
      Check(State.size() >= 2 && State.size() <= 17 && State[0] == State.size() - 1);
      Check(7 + ByteCount + State.size() <= PDU.size());
      Check(std::memcmp(State.data(), PDU.data() + 7 + ByteCount, State.size()) == 0);
    }
  }
  Check(!(Failed && Answer.Complete()));
  if (!Answer.Complete()) return 0;
  Check(Answer.Add(Data, Size) == OZR_ERROR_DRIVER);  // nothing after the last part

  uint8_t Channel = 0;
  const TozrError E = ChannelOf(Answer.Lists(), Channel);

  // The same lists in one part give the same answer: the parts' borders do not matter.
  if (Answer.Lists().size() <= 0xFFFF - 3) {
    const size_t N = Answer.Lists().size();
    std::vector<uint8_t> Whole = {0x07, 0x00, 0x01, uint8_t((N + 3) >> 8), uint8_t(N + 3), uint8_t(N >> 8), uint8_t(N)};
    Whole.insert(Whole.end(), Answer.Lists().begin(), Answer.Lists().end());
    Whole.push_back(0);
    TozrBlueZSDPAnswer One;
    Check(One.Add(Whole.data(), Whole.size()) == OZR_ERROR_NONE && One.Complete());
    Check(One.Lists() == Answer.Lists());
    uint8_t Again = 0;
    Check(ChannelOf(One.Lists(), Again) == E && Again == Channel);
  }
  return 0;
}
