// Bluetooth SDP service records, as a stack's service search returns them,
// turned into records, attributes and flat lists of data elements.
//
// The parser is a flat scanner: it expects the usual shape of a record (a
// sequence of attribute ID / value pairs, the record handle first), and
// flattens every attribute value into the list of its leaf elements, so the
// protocol descriptor list of an RFCOMM service reads as L2CAP UUID, RFCOMM
// UUID, channel. Sequences with a four-byte length and alternatives are not
// entered: each becomes one element holding its raw content.
//
// The bytes come from a remote device and are never trusted: the parser reads
// only inside the buffer it is given, attaches attributes only to a record
// that exists, and reports in Status() what it had to stop at or skip.
//
// Threading: a parser and everything it built is plain data. Build it on any
// thread; once built, any number of threads may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ozr {

class TozrSDPParser;

// One leaf data element of an attribute value.
class TozrSDPElement {
 public:
  TozrSDPElement(uint8_t ElementType, std::span<const uint8_t> Data);

  // The descriptor's upper five bits: 0 nil, 1 unsigned integer, 2 signed
  // integer, 3 UUID, 4 text, 5 Boolean, 6 sequence, 7 alternative, 8 URL
  // (9 to 31 are reserved values, kept as they came).
  uint8_t ElementType() const { return FElementType; }
  // Number of data bytes.
  uint32_t Size() const { return static_cast<uint32_t>(FData.size()); }
  // The data bytes in wire order; empty when Size() is 0.
  std::span<const uint8_t> Data() const { return FData; }

  // The first one, two or four data bytes, big-endian. Bytes the element does
  // not have read as 0 (a nil element's AsByte is 0), so a caller that picked
  // the wrong accessor gets a wrong number, never bytes from elsewhere.
  uint8_t AsByte() const;
  uint16_t AsWord() const;
  uint32_t AsCardinal() const;

 private:
  uint8_t FElementType;
  std::vector<uint8_t> FData;
};

// Owning, ordered list of the leaf elements of one attribute value.
class TozrSDPAttributeElements {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises ozrEIndexOutOfBounds outside 0 .. Count() - 1.
  const TozrSDPElement& Items(int Index) const;

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  friend class TozrSDPParser;
  std::vector<TozrSDPElement> FItems;
};

// One attribute of a record: its ID and its flattened value.
class TozrSDPAttribute {
 public:
  explicit TozrSDPAttribute(uint16_t ID) : FID(ID) {}

  uint16_t ID() const { return FID; }
  const TozrSDPAttributeElements& Elements() const { return FElements; }

 private:
  friend class TozrSDPParser;
  uint16_t FID;
  TozrSDPAttributeElements FElements;
};

// Owning, ordered list of the attributes of one record.
class TozrSDPAttributes {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises ozrEIndexOutOfBounds outside 0 .. Count() - 1.
  const TozrSDPAttribute& Items(int Index) const;

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  friend class TozrSDPParser;
  std::vector<TozrSDPAttribute> FItems;
};

// One service record: its handle (attribute 0x0000) and its other attributes
// in the order they came.
class TozrSDPServiceRecord {
 public:
  explicit TozrSDPServiceRecord(uint32_t Handle) : FHandle(Handle) {}

  uint32_t Handle() const { return FHandle; }
  const TozrSDPAttributes& Attributes() const { return FAttributes; }

  // The first attribute with this ID, or nullptr when the record has none.
  // The pointer lives as long as the parser that built the record.
  const TozrSDPAttribute* AttributeByID(uint16_t ID) const;

 private:
  friend class TozrSDPParser;
  uint32_t FHandle;
  TozrSDPAttributes FAttributes;
};

// Owning, ordered list of the records found in the bytes.
class TozrSDPServiceRecords {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises ozrEIndexOutOfBounds outside 0 .. Count() - 1.
  const TozrSDPServiceRecord& Items(int Index) const;

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  friend class TozrSDPParser;
  std::vector<TozrSDPServiceRecord> FItems;
};

// What the parse ran into. Whatever was whole before a stop stays in
// Records(); nothing partial is ever kept.
enum TozrSDPParseStatus : uint8_t {
  // Nothing was cut short, inconsistent or out of place. (Stray bytes between
  // records are passed over, as the record layout allows.)
  psOK = 0,
  // An attribute came before any record handle. Its value was stepped over
  // and the parse went on.
  psAttributeBeforeRecord = 1,
  // A length or field runs past the end of the bytes. When it was a record
  // sequence header that said so, the parse went on with what is there;
  // anywhere else the parse stopped at it and the attribute it was in was
  // dropped.
  psTruncated = 2,
  // An element or sequence inside an attribute value is longer than the
  // value says it is. For a leaf element the parse stopped there and the
  // attribute was dropped; a nested sequence's length is not needed by the
  // flat walk, so the value's own length bounds it and the parse went on.
  psBadLength = 3,
};

// Parses the bytes at once when constructed; destroying it destroys
// everything it built.
class TozrSDPParser {
 public:
  // Copies what it keeps; the caller's buffer may go afterwards. Data may be
  // nullptr only when Size is 0; otherwise raises ozrEInvalidArgument.
  TozrSDPParser(const void* Data, size_t Size);
  explicit TozrSDPParser(std::span<const uint8_t> Bytes);

  const TozrSDPServiceRecords& Records() const { return FRecords; }

  // The most serious problem met (a stop outranks a skip), and the offset of
  // the byte where it was found (0 with psOK).
  TozrSDPParseStatus Status() const { return FStatus; }
  size_t ErrorOffset() const { return FErrorOffset; }

 private:
  void Parse(const uint8_t* B, size_t N);
  // Walks the attribute value whose descriptor is at P; appends its leaves to
  // Into (when given) and moves P past it. False on a problem, which is noted.
  bool WalkValue(const uint8_t* B, size_t N, size_t& P, TozrSDPAttributeElements* Into);
  void Note(TozrSDPParseStatus Status, size_t Offset, bool Stops);

  TozrSDPServiceRecords FRecords;
  TozrSDPParseStatus FStatus = psOK;
  size_t FErrorOffset = 0;
};

}  // namespace ozr
