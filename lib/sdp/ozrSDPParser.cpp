#include "ozrSDPParser.h"

#include "ozrErrors.h"

namespace ozr {

namespace {

// Descriptors the scanner treats specially.
constexpr uint8_t DE_ATTRIBUTE_ID = 0x09;  // unsigned integer, 2 bytes
constexpr uint8_t DE_SEQUENCE_8 = 0x35;    // sequence, 1-byte length
constexpr uint8_t DE_SEQUENCE_16 = 0x36;   // sequence, 2-byte length
constexpr uint8_t DE_SEQUENCE_32 = 0x37;   // sequence, 4-byte length

constexpr uint8_t TYPE_NIL = 0;

uint32_t ReadBE(const uint8_t* B, size_t Bytes) {
  uint32_t V = 0;
  for (size_t I = 0; I < Bytes; ++I) V = (V << 8) | B[I];
  return V;
}

// Number of length bytes that follow a descriptor of this size index.
size_t LengthBytes(uint8_t SizeIndex) {
  switch (SizeIndex) {
    case 5: return 1;
    case 6: return 2;
    case 7: return 4;
    default: return 0;
  }
}

// Data size fixed by the size index alone (indexes 0 to 4).
size_t FixedSize(uint8_t Descriptor) {
  uint8_t SizeIndex = Descriptor & 7;
  if (SizeIndex == 0) return (Descriptor >> 3) == TYPE_NIL ? 0 : 1;
  return size_t{1} << SizeIndex;  // 2, 4, 8, 16
}

}  // namespace

TozrSDPElement::TozrSDPElement(uint8_t ElementType, std::span<const uint8_t> Data)
    : FElementType(ElementType), FData(Data.begin(), Data.end()) {}

uint8_t TozrSDPElement::AsByte() const {
  return static_cast<uint8_t>(AsCardinal() >> 24);
}

uint16_t TozrSDPElement::AsWord() const {
  return static_cast<uint16_t>(AsCardinal() >> 16);
}

uint32_t TozrSDPElement::AsCardinal() const {
  uint32_t V = 0;
  for (size_t I = 0; I < 4; ++I) V = (V << 8) | (I < FData.size() ? FData[I] : 0);
  return V;
}

const TozrSDPElement& TozrSDPAttributeElements::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw ozrEIndexOutOfBounds(Index);
  return FItems[Index];
}

const TozrSDPAttribute& TozrSDPAttributes::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw ozrEIndexOutOfBounds(Index);
  return FItems[Index];
}

const TozrSDPServiceRecord& TozrSDPServiceRecords::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw ozrEIndexOutOfBounds(Index);
  return FItems[Index];
}

const TozrSDPAttribute* TozrSDPServiceRecord::AttributeByID(uint16_t ID) const {
  for (const auto& A : FAttributes)
    if (A.ID() == ID) return &A;
  return nullptr;
}

TozrSDPParser::TozrSDPParser(const void* Data, size_t Size) {
  if (Data == nullptr && Size != 0) throw ozrEInvalidArgument("Data parameter is not valid.");
  Parse(static_cast<const uint8_t*>(Data), Size);
}

TozrSDPParser::TozrSDPParser(std::span<const uint8_t> Bytes) {
  Parse(Bytes.data(), Bytes.size());
}

void TozrSDPParser::Note(TozrSDPParseStatus Status, size_t Offset, bool Stops) {
  // The problem that stopped the parse says more than any that was stepped
  // over before it; among those, the first one stands.
  if (FStatus == psOK || Stops) {
    FStatus = Status;
    FErrorOffset = Offset;
  }
}

void TozrSDPParser::Parse(const uint8_t* B, size_t N) {
  size_t P = 0;
  while (P < N) {
    const size_t Start = P;
    const uint8_t D = B[P];

    if (D != DE_ATTRIBUTE_ID) {
      // A header of an enclosing sequence (the record, or the list of
      // records): its content is scanned as it stands. Any other byte here is
      // stepped over as if it were a two-byte-length header.
      const bool Sequence = D == DE_SEQUENCE_8 || D == DE_SEQUENCE_16 || D == DE_SEQUENCE_32;
      const size_t Length = D == DE_SEQUENCE_8 ? 1 : D == DE_SEQUENCE_32 ? 4 : 2;
      if (Length + 1 > N - P) {
        if (Sequence) Note(psTruncated, Start, true);
        break;
      }
      // The scan does not need the length, but one that promises more than
      // there is tells that the records were cut short.
      if (Sequence && ReadBE(B + P + 1, Length) > N - P - 1 - Length)
        Note(psTruncated, Start, false);
      P += Length + 1;
      continue;
    }

    // Attribute ID, then at least the value's descriptor.
    if (N - P < 4) {
      Note(psTruncated, Start, true);
      break;
    }
    const uint16_t ID = static_cast<uint16_t>(ReadBE(B + P + 1, 2));
    P += 3;

    if (ID == 0x0000) {
      // The record handle opens a new record: a 32-bit value after the
      // value's descriptor.
      if (N - P < 5) {
        Note(psTruncated, Start, true);
        break;
      }
      FRecords.FItems.emplace_back(ReadBE(B + P + 1, 4));
      P += 5;
      continue;
    }

    if (FRecords.FItems.empty()) {
      // No record to attach it to: walk the value only to step over it.
      if (!WalkValue(B, N, P, nullptr)) break;
      Note(psAttributeBeforeRecord, Start, false);
      continue;
    }

    // Built aside and kept only once its whole value has been walked.
    TozrSDPAttribute Attribute(ID);
    if (!WalkValue(B, N, P, &Attribute.FElements)) break;
    FRecords.FItems.back().FAttributes.FItems.push_back(std::move(Attribute));
  }
}

bool TozrSDPParser::WalkValue(const uint8_t* B, size_t N, size_t& P,
                              TozrSDPAttributeElements* Into) {
  // The value's total size, from its own descriptor and length field. Sizes
  // are kept in size_t so that a 32-bit length cannot wrap.
  const size_t ValueStart = P;
  const uint8_t D = B[P];
  const size_t LengthOfValue = LengthBytes(D & 7);
  if (LengthOfValue + 1 > N - P) {
    Note(psTruncated, ValueStart, true);
    return false;
  }
  size_t Remaining = 1 + LengthOfValue +
                     (LengthOfValue ? ReadBE(B + P + 1, LengthOfValue) : FixedSize(D));
  if (Remaining > N - P) {
    Note(psTruncated, ValueStart, true);
    return false;
  }

  // Every read below stays within Remaining, which lies within the buffer.
  while (Remaining > 0) {
    const size_t ElementStart = P;
    const uint8_t E = B[P];
    P += 1;
    Remaining -= 1;

    const size_t Length = LengthBytes(E & 7);
    if (Length > Remaining) {
      Note(psBadLength, ElementStart, true);
      return false;
    }
    const size_t Size = Length ? ReadBE(B + P, Length) : FixedSize(E);
    P += Length;
    Remaining -= Length;

    if (E == DE_SEQUENCE_8 || E == DE_SEQUENCE_16) {
      // Nested structure is dropped: its content is walked as part of this
      // value, which alone bounds the walk. A nested length that overstates
      // its content is noted, not trusted: the elements it holds are still
      // read, and so is the rest of the record.
      if (Size > Remaining) Note(psBadLength, ElementStart, false);
      continue;
    }
    if (Size > Remaining) {
      Note(psBadLength, ElementStart, true);
      return false;
    }

    if (Into) Into->FItems.emplace_back(static_cast<uint8_t>(E >> 3), std::span(B + P, Size));
    P += Size;
    Remaining -= Size;
  }
  return true;
}

}  // namespace ozr
