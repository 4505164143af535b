// One OBEX File Transfer server session over a byte stream, independent of any transport:
// request bytes in, response bytes out.
//
// It answers as a phone does: CONNECT with the folder-browsing target gives a File
// Transfer session (Who, Connection Id, SETPATH, folder listings, GET, PUT, DELETE,
// ABORT); CONNECT without a target gives an object push session in the root, where
// SETPATH, listings and DELETE are refused with 0xC3. Response codes: 0xC0 for a
// malformed request or an unsafe name, 0xC3 for a forbidden object, 0xC4 for a missing
// one, 0xD1 for an opcode it does not implement, 0xD3 for a wrong Connection Id.
//
// Files are streamed: a GET reads one packet's worth from disk per request, a PUT writes
// each packet's body to a temporary file that replaces the target only when the final
// packet arrives; an ABORT, a malformed packet, a new operation, DISCONNECT or Close
// discards an unfinished upload. A new operation is a request of another kind, or a GET
// or PUT that names an object (Name or Type) or deletes one (a final PUT without body)
// while a transfer is open: the open one ends first, so its data never run into the
// new one.
//
// A session belongs to one thread at a time; distinct sessions are independent, also on
// the same root.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ozrOBEXPackets.h"
#include "ozrPhoneFileSystem.h"

namespace ozr {

// How a phone server behaves. Copied into every session.
struct TozrPhoneOptions {
  std::string Root;           // the folder served; must exist
  std::string Inbox;          // where object push sessions store objects; empty: Root
  uint64_t MaxObject = 0;     // the largest object a PUT may store, in bytes; 0: no limit
  bool PushOnly = false;      // an Object Push service: no folder-browsing sessions
  uint16_t MaxPacket = 65535;  // announced in the CONNECT response; at least 255
  uint32_t Rate = 0;          // link emulation: bytes per second each way; 0 = unlimited
  uint32_t DelayMs = 0;       // link emulation: one-way delay of each direction
  // A TCP server serves at most this many sessions at once; a connection beyond them is
  // closed at once. At least 1.
  size_t MaxSessions = 16;
  // A session of a TCP server ends after this long without a byte moving either way;
  // 0: never. (Sessions on a pseudo-terminal, on standard input and output or on a
  // given socket stand for one phone's link and have no idle time-out.)
  uint32_t IdleTimeoutMs = 5 * 60 * 1000;
  // One line per request ("GET "a.txt" -> 0xA0 Success"); empty = quiet. Called on the
  // session's thread.
  std::function<void(const std::string&)> Log;
};

// The folder-browsing target F9EC7BC4-953C-11D2-984E-525400DC9E09 as bytes.
extern const uint8_t PhoneFolderBrowsingTarget[16];

class TozrPhoneSession {
 public:
  // Opens Options.Root (and Options.Inbox). Throws std::system_error when it is not a
  // readable folder and std::invalid_argument when MaxPacket is below 255.
  explicit TozrPhoneSession(const TozrPhoneOptions& Options);
  // The same on Options.Root already opened as RootFd, which the session takes over.
  TozrPhoneSession(const TozrPhoneOptions& Options, int RootFd);
  ~TozrPhoneSession();
  TozrPhoneSession(const TozrPhoneSession&) = delete;
  TozrPhoneSession& operator=(const TozrPhoneSession&) = delete;

  // Takes received bytes (any split of the stream) and appends the responses to every
  // complete request to Output. Stops at a DISCONNECT or a lost framing (Ended()); bytes
  // after it stay buffered until Restart.
  void Receive(TozrByteSpan Data, TozrBytes& Output);

  // True once DISCONNECT was answered, or a packet length below 3 made the rest of the
  // stream unreadable (Broken()). A stream server ends the connection here.
  bool Ended() const { return FEnded; }
  bool Broken() const { return FBroken; }

  // Starts the next session on the same stream (a pseudo-terminal serves one client
  // after another): unconnected, at the root. After a broken stream the buffered bytes
  // are dropped; otherwise they are kept and processed by the next Receive.
  void Restart();

  // The link is gone: an unfinished transfer is discarded, the session returns to the
  // unconnected state and buffered bytes are dropped.
  void Close();

  // True while a GET or PUT is between its first and its last packet.
  bool Transferring() const;

  // Bytes of unfinished requests held; at most one packet (MaxPacket).
  size_t Buffered() const { return FIn.size() - FInPos; }

 private:
  struct TGet;
  void Handle(TozrByteSpan Packet, TozrBytes& Output);
  // True when a GET or PUT, arriving while a transfer is open, starts an operation of
  // its own (a Name or Type, or a final PUT without body) instead of continuing it.
  bool OpensNewOperation(const TozrOBEXPacketView& View) const;
  uint8_t HandleConnect(const TozrOBEXPacketView& View, TozrBytes& Output);
  uint8_t HandleSetPath(const TozrOBEXPacketView& View, std::string& Note);
  uint8_t HandlePut(const TozrOBEXPacketView& View, std::string& Note);
  // Starts the upload that a PUT opens: the current folder's Name, or an object push
  // into the inbox.
  uint8_t BeginPut(bool HasName, const std::string& Name, bool HasLength, uint64_t Length, std::string& Note);
  uint8_t HandleGet(const TozrOBEXPacketView& View, TozrBytes& Output, std::string& Note);
  uint8_t StartGet(TozrBytes& Output, std::string& Note);
  uint8_t SendGetPacket(TozrBytes& Output);
  uint8_t Delete(const std::string& Name, std::string& Note);
  void EndTransfer();
  void Reset();
  void Respond(uint8_t Code, TozrBytes& Output);
  void Log(const std::string& Line) const;

  TozrPhoneOptions FOptions;
  TozrPhoneFolder FFolder;
  std::unique_ptr<TozrPhoneFolder> FInbox;  // none: pushes go to the root
  TozrBytes FIn;
  size_t FInPos = 0;
  size_t FSkip = 0;  // bytes of an oversized packet still to be dropped
  bool FEnded = false;
  bool FBroken = false;

  bool FConnected = false;
  bool FFileTransfer = false;  // connected to the folder-browsing target
  uint32_t FConnectionId = 0;  // 0: none given
  uint16_t FPeerMaxPacket = 255;

  std::unique_ptr<TGet> FGet;
  TozrPhoneUpload FUpload;
  bool FUploadHasLength = false;
  uint64_t FUploadLength = 0;
};

}  // namespace ozr
