// The streams that OBEX operations read from and hand out: a small seekable byte-stream
// interface, a stream in memory and a stream over a file.
//
// A Put reads its object from any TozrStream (a file stream packet by packet, any other
// copied first); a Get hands its object over in a TozrMemoryStream or writes it into a
// destination stream as it arrives. A stream belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace ozr {

// A seekable sequence of bytes with a position.
class TozrStream {
 public:
  virtual ~TozrStream() = default;

  // Bytes in the stream.
  virtual uint64_t Size() const = 0;
  // Where the next Read or Write happens, from 0 to Size().
  virtual uint64_t Position() const = 0;
  // Moves the position; false (position unchanged) beyond Size() or on failure.
  virtual bool Seek(uint64_t Position) = 0;
  // Copies up to Count bytes from the position into Buffer and advances past them.
  // Returns how many were read: fewer than Count only at the end or on a failure.
  virtual size_t Read(void* Buffer, size_t Count) = 0;
  // Writes Count bytes at the position, growing the stream as needed, and advances.
  // Returns how many were written: fewer than Count only on a failure (out of memory,
  // disk full).
  virtual size_t Write(const void* Buffer, size_t Count) = 0;
};

// A stream held in one contiguous block of memory. The block grows geometrically and is
// reallocated in place where the allocator can (large blocks are remapped, not copied), so
// a stream that grows to N bytes needs little more than N bytes at its peak.
class TozrMemoryStream : public TozrStream {
 public:
  TozrMemoryStream() = default;
  ~TozrMemoryStream() override;
  TozrMemoryStream(const TozrMemoryStream&) = delete;
  TozrMemoryStream& operator=(const TozrMemoryStream&) = delete;
  TozrMemoryStream(TozrMemoryStream&& Other) noexcept;
  TozrMemoryStream& operator=(TozrMemoryStream&& Other) noexcept;

  uint64_t Size() const override { return FSize; }
  uint64_t Position() const override { return FPosition; }
  bool Seek(uint64_t Position) override;
  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;

  // The bytes (nullptr when empty); valid until the stream next grows or is cleared.
  const uint8_t* Memory() const { return FMemory; }
  std::span<const uint8_t> Bytes() const { return {FMemory, static_cast<size_t>(FSize)}; }
  // Makes room for Capacity bytes without changing Size(); false when memory runs out
  // (the stream is unchanged).
  bool Reserve(size_t Capacity);
  // Reads up to Count bytes from Source's position straight into this stream at its
  // position (no intermediate buffer) and advances both. Returns how many were copied:
  // fewer than Count when Source ends or fails, or memory runs out.
  size_t WriteFrom(TozrStream& Source, size_t Count);
  // Frees the block: Size() and Position() become 0.
  void Clear();
  // Exchanges the contents of two streams (no bytes are copied).
  void Swap(TozrMemoryStream& Other) noexcept;

 private:
  uint8_t* FMemory = nullptr;
  size_t FCapacity = 0;
  size_t FSize = 0;
  size_t FPosition = 0;
};

// A stream over a file. Opening failures leave the stream closed with ErrorNumber() set;
// every call on a closed stream fails. Reads and writes happen at the stream's own
// position (pread, pwrite), so streams that share a descriptor do not disturb each other.
class TozrFileStream : public TozrStream {
 public:
  enum TMode { fmRead, fmCreate };
  TozrFileStream() = default;
  // Opens Path for reading (fmRead), or creates or truncates it for reading and writing
  // with permissions 0666 less the umask (fmCreate).
  TozrFileStream(const std::string& Path, TMode Mode);
  // Takes over an open descriptor (closed by the stream).
  explicit TozrFileStream(int Fd);
  ~TozrFileStream() override;
  TozrFileStream(const TozrFileStream&) = delete;
  TozrFileStream& operator=(const TozrFileStream&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  // The errno of the last failure (0: none).
  int ErrorNumber() const { return FErrno; }
  // Flushes written data to the device; false on failure.
  bool Sync();
  // Closes the file; false when the close reported a failure (data may be lost).
  bool Close();
  // A second stream over the same open file, at position 0, with its own descriptor:
  // it stays valid when this one is closed (a Put reads the file after its caller closed
  // it). nullptr when this stream is closed or no descriptor is left (ErrorNumber()).
  std::unique_ptr<TozrFileStream> Duplicate();
  // The file's size now, as the file system reports it (another program may have changed
  // it since the stream opened). False on failure.
  bool CurrentSize(uint64_t& Size);

  uint64_t Size() const override { return FSize; }
  uint64_t Position() const override { return FPosition; }
  bool Seek(uint64_t Position) override;
  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;

 private:
  void Adopt(int Fd);
  int FFd = -1;
  int FErrno = 0;
  uint64_t FSize = 0;
  uint64_t FPosition = 0;
};

}  // namespace ozr
