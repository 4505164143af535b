// The SDP exchange of the BlueZ link's channel query: our
// ServiceSearchAttributeRequest and the reader of the phone's answers.
//
// No I/O: the link sends the requests and hands each received PDU to the
// reader. Any thread; one reader belongs to one query. Received bytes are
// never trusted: every length is checked against the bytes given, and the
// answer is bounded (transaction id checked, continuation state at most 16
// bytes, at most kMaxParts responses and kMaxLists bytes of attribute lists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ozrErrors.h"
#include "ozrTypes.h"

namespace ozr {

// The ServiceSearchAttributeRequest for UUID with the continuation state
// Continuation (its length byte first; empty for none), transaction
// Transaction, asking every attribute.
std::vector<uint8_t> BlueZSDPRequest(const TGUID& UUID, uint16_t Transaction, const std::vector<uint8_t>& Continuation);

// The answer to one query, gathered from its ServiceSearchAttributeResponses.
class TozrBlueZSDPAnswer {
 public:
  static constexpr size_t kMaxLists = 1 << 20;  // a phone's records are a few kilobytes
  static constexpr uint16_t kMaxParts = 64;     // a server that never finishes

  // Takes the next response PDU, whole (Size bytes at Data): 0 when it was
  // the answer to the request of Transaction() and well formed, else
  // OZR_ERROR_DRIVER, after which every Add fails. Nothing is taken once
  // Complete().
  TozrError Add(const uint8_t* Data, size_t Size);
  // True once a response came without continuation state.
  bool Complete() const { return FComplete; }
  // The transaction id and continuation state of the next request.
  uint16_t Transaction() const { return static_cast<uint16_t>(FParts + 1); }
  const std::vector<uint8_t>& Continuation() const { return FContinuation; }
  // The attribute lists gathered so far: their parts joined.
  const std::vector<uint8_t>& Lists() const { return FLists; }

 private:
  std::vector<uint8_t> FLists;
  std::vector<uint8_t> FContinuation;  // length byte first; empty before the first part
  uint16_t FParts = 0;
  bool FComplete = false;
  bool FFailed = false;
};

// The RFCOMM channel of the first record in Lists (a whole answer's
// attribute lists: a sequence of records, each a sequence of attribute
// pairs) that names one from 1 to 30: 0 and Channel set; 44 when no record
// does; 2 when Lists is not such a sequence (Channel untouched then).
TozrError BlueZSDPChannel(const uint8_t* Lists, size_t Size, uint8_t& Channel);

}  // namespace ozr
