#include "ozrPhoneSession.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "ozrPhoneListing.h"

namespace ozr {

// Serves both as the value a CONNECT Target is compared with and as the Who value sent back. A
// const array at namespace scope would have internal linkage; the extern declaration in the header
// is what makes it visible to other sources.
const uint8_t PhoneFolderBrowsingTarget[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                               0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

namespace {

// Also the packet size assumed for a peer that has not connected. SendGetPacket subtracts its
// header overhead from the peer's size without a check, so that size must not fall below this.
constexpr uint16_t MinPacket = 255;  // the least every OBEX peer must accept
constexpr std::string_view ListingType = "x-obex/folder-listing";
// Receive stops answering queued requests once this much output waits, so a client
// that sends without reading cannot make the server buffer without bound.
constexpr size_t OutputBudget = 256 * 1024;

// Connection Ids are unique per process, as a phone hands them out per connection.
std::atomic<uint32_t> NextConnectionId{1};

// Doubles as the list of implemented opcodes: Handle answers 0x51-style "Not Implemented" codes
// for a nullptr. An opcode added here also needs its own branch in Handle, since a connected
// client's request that matches no other branch ends up in HandleGet.
const char* OpName(uint8_t Op) {
  switch (Op) {
    case OBEX_OP_CONNECT: return "CONNECT";
    case OBEX_OP_DISCONNECT: return "DISCONNECT";
    case OBEX_OP_PUT: return "PUT";
    case OBEX_OP_PUT_FINAL: return "PUT(final)";
    case OBEX_OP_GET: return "GET";
    case OBEX_OP_GET_FINAL: return "GET(final)";
    case OBEX_OP_SETPATH: return "SETPATH";
    case OBEX_OP_ABORT: return "ABORT";
    default: return nullptr;
  }
}

const char* CodeText(uint8_t Code) {
  switch (Code) {
    case OBEX_RSP_CONTINUE: return "Continue";
    case OBEX_RSP_SUCCESS: return "Success";
    case OBEX_RSP_BAD_REQUEST: return "Bad Request";
    case OBEX_RSP_FORBIDDEN: return "Forbidden";
    case OBEX_RSP_NOT_FOUND: return "Not Found";
    case OBEX_RSP_ENTITY_TOO_LARGE: return "Request Entity Too Large";
    case OBEX_RSP_INTERNAL_SERVER_ERROR: return "Internal Server Error";
    case OBEX_RSP_NOT_IMPLEMENTED: return "Not Implemented";
    case OBEX_RSP_SERVICE_UNAVAILABLE: return "Service Unavailable";
    case OBEX_RSP_DATABASE_FULL: return "Database Full";
    default: return "";
  }
}

// The response a phone gives for a failed file-system operation.
uint8_t CodeForErrno(int Error) {
  // Zero maps to Success, so callers can pass the result of an operation straight through. Errors
  // not listed, such as EIO, become Internal Server Error.
  switch (Error) {
    case 0: return OBEX_RSP_SUCCESS;
    case EINVAL: return OBEX_RSP_BAD_REQUEST;
    case ENOENT:
    case ENOTDIR: return OBEX_RSP_NOT_FOUND;
    case EPERM:
    case EACCES:
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
    case ELOOP:
    case ENAMETOOLONG:
    case EROFS:
    case EBUSY: return OBEX_RSP_FORBIDDEN;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return OBEX_RSP_DATABASE_FULL;
    default: return OBEX_RSP_INTERNAL_SERVER_ERROR;
  }
}

std::string Quoted(const std::string& Name) { return "\"" + Name + "\""; }

// The Type header's text: ASCII, its terminating NUL(s) dropped.
std::string TypeText(TozrByteSpan Value) {
  // A value of "x-obex/folder-listing" plus a NUL must equal ListingType, which is compared
  // exactly. A value made of NULs alone becomes empty and then counts as no Type at all.
  std::string T(Value.begin(), Value.end());
  while (!T.empty() && T.back() == '\0') T.pop_back();
  return T;
}

}  // namespace

// State of one download, from its first request packet until EndTransfer destroys it. The data
// come from either Fd or Listing, with IsListing telling which; Size is fixed when the response
// starts, and Sent is the offset of the next byte to go out.
struct TozrPhoneSession::TGet {
  bool Responding = false;  // the final request packet arrived; data are going out
  bool HasName = false;
  std::string Name;
  std::string Type;
  int Fd = -1;          // a file, or
  std::string Listing;  // a folder listing
  bool IsListing = false;
  uint64_t Size = 0;
  uint64_t Sent = 0;
  bool First = true;
  TozrBytes Chunk;  // reused for every packet of the transfer
  ~TGet() {
    if (Fd >= 0) ::close(Fd);
  }
};

TozrPhoneSession::TozrPhoneSession(const TozrPhoneOptions& Options)
    : FOptions(Options), FFolder(Options.Root) {
  if (FOptions.MaxPacket < MinPacket) {
    throw std::invalid_argument("maximum packet size below 255");
  }
  if (!FOptions.Inbox.empty()) FInbox = std::make_unique<TozrPhoneFolder>(FOptions.Inbox);
}

TozrPhoneSession::TozrPhoneSession(const TozrPhoneOptions& Options, int RootFd)
    : FOptions(Options), FFolder(RootFd) {
  if (FOptions.MaxPacket < MinPacket) {
    throw std::invalid_argument("maximum packet size below 255");
  }
  if (!FOptions.Inbox.empty()) FInbox = std::make_unique<TozrPhoneFolder>(FOptions.Inbox);
}

// Defined here rather than in the header because the unique_ptr to TGet needs the complete type to
// destroy it.
TozrPhoneSession::~TozrPhoneSession() = default;

// A GET counts from its first request packet, even while its headers are still being collected and
// no data have gone out.
bool TozrPhoneSession::Transferring() const { return FGet != nullptr || FUpload.Active(); }

void TozrPhoneSession::Log(const std::string& Line) const {
  if (FOptions.Log) FOptions.Log(Line);
}

// May be called with nothing open, and most error paths rely on that. It destroys the TGet, which
// closes its file, so a reference to *FGet must not be used afterwards.
void TozrPhoneSession::EndTransfer() {
  FGet.reset();
  FUpload.Discard();
  FUploadHasLength = false;
  FUploadLength = 0;
}

// Leaves FIn, FInPos, FSkip and the ended flags alone. Handle calls this while its packet still
// points into FIn, so clearing the buffer here would pull the packet away beneath it and lose
// requests queued behind it.
void TozrPhoneSession::Reset() {
  EndTransfer();
  FFolder.GoRoot();
  FConnected = false;
  FFileTransfer = false;
  FConnectionId = 0;
  FPeerMaxPacket = MinPacket;
}

void TozrPhoneSession::Restart() {
  Reset();
  // FBroken has to be tested before it is cleared below. After a plain DISCONNECT the buffered
  // bytes may be the next client's CONNECT, so they stay.
  if (FBroken) {
    FIn.clear();
    FInPos = 0;
    FSkip = 0;
  }
  FEnded = false;
  FBroken = false;
}

void TozrPhoneSession::Close() {
  Reset();
  FIn.clear();
  FInPos = 0;
  FSkip = 0;
  FEnded = false;
  FBroken = false;
}

// The bare three-byte response: the code, then the packet's own length as a big-endian 16-bit
// number.
void TozrPhoneSession::Respond(uint8_t Code, TozrBytes& Output) {
  const uint8_t Frame[3] = {Code, 0x00, 0x03};
  Output.insert(Output.end(), Frame, Frame + 3);
}

// The budget is tested before each packet, so the last response may pass it, and bytes already in
// Output count towards it. Requests left in FIn are taken up by a later call, which may bring
// empty Data, once the caller has drained Output.
void TozrPhoneSession::Receive(TozrByteSpan Data, TozrBytes& Output) {
  FIn.insert(FIn.end(), Data.begin(), Data.end());
  while (!FEnded && Output.size() < OutputBudget) {
    TozrByteSpan Rest(FIn.data() + FInPos, FIn.size() - FInPos);
    if (FSkip > 0) {
      // An oversized packet is dropped as it arrives, never held.
      size_t N = std::min(FSkip, Rest.size());
      // With a limit of 1000, a packet of 1500 bytes of which 600 have arrived sets FSkip to 1500,
      // drops 600 and waits with 900 to go. The answer is sent when the last of them is gone,
      // which keeps responses in request order.
      FInPos += N;
      FSkip -= N;
      if (FSkip > 0) break;
      Log("request above the maximum packet size -> 0xC0 Bad Request");
      Respond(OBEX_RSP_BAD_REQUEST, Output);
      continue;
    }
    uint16_t Length;
    if (!PeekOBEXPacketLength(Rest, Length)) break;
    if (Length < OBEX_FRAME_SIZE) {
      // No way to find the next packet: answer and give up on this stream.
      Log("packet length below 3 -> 0xC0 Bad Request, stream dropped");
      Respond(OBEX_RSP_BAD_REQUEST, Output);
      EndTransfer();
      FEnded = FBroken = true;
      break;
    }
    if (Length > FOptions.MaxPacket) {
      // FInPos has not moved yet, so FSkip counts the whole packet including its header. The next
      // turn of the loop does the dropping.
      EndTransfer();
      FSkip = Length;
      continue;
    }
    if (Rest.size() < Length) break;
    FInPos += Length;
    Handle(Rest.first(Length), Output);
  }
  // Compaction waits until the loop is done because Rest and the packets passed to Handle point
  // into FIn. Erasing moves the bytes that remain, so it is done when none remain or at least
  // 65536 have been consumed, not after each packet.
  if (FInPos > 0 && (FInPos == FIn.size() || FInPos >= 65536)) {
    FIn.erase(FIn.begin(), FIn.begin() + static_cast<std::ptrdiff_t>(FInPos));
    FInPos = 0;
  }
}

void TozrPhoneSession::Handle(TozrByteSpan Packet, TozrBytes& Output) {
  const uint8_t Op = Packet[0];
  const char* Name = OpName(Op);
  const size_t Before = Output.size();
  std::string Note;
  const char* Ended = "";  // an open transfer that this request ended
  uint8_t Code = 0;  // 0: the handler wrote its own response

  TozrOBEXPacketView View;
  if (Name == nullptr) {
    // An unknown opcode leaves an open transfer as it is, whereas a malformed packet of a known
    // one ends it.
    Code = OBEX_RSP_NOT_IMPLEMENTED;
  } else if (auto Status = ParseOBEXPacket(Packet, OBEXRequestFieldsSize(Op), View);
             Status != TozrOBEXParseStatus::psOK) {
    EndTransfer();
    Note = std::string("malformed (") + OBEXParseStatusText(Status) + ")";
    Code = OBEX_RSP_BAD_REQUEST;
  } else if (Op == OBEX_OP_CONNECT) {
    // CONNECT, DISCONNECT and ABORT are settled before the connected test and the Connection Id
    // test, so they need neither.
    Code = HandleConnect(View, Output);
  } else if (Op == OBEX_OP_DISCONNECT) {
    Reset();
    FEnded = true;
    Code = OBEX_RSP_SUCCESS;
  } else if (Op == OBEX_OP_ABORT) {
    if (Transferring()) Note = "transfer discarded";
    EndTransfer();
    Code = OBEX_RSP_SUCCESS;
  } else if (!FConnected) {
    EndTransfer();
    Note = "before CONNECT";
    Code = OBEX_RSP_FORBIDDEN;
  } else {
    bool Found;
    TozrOBEXHeader Id;
    FindOBEXHeader(View.Headers, OBEX_HDR_CONNECTION_ID, Found, Id);
    const bool IsGet = Op == OBEX_OP_GET || Op == OBEX_OP_GET_FINAL;
    const bool IsPut = Op == OBEX_OP_PUT || Op == OBEX_OP_PUT_FINAL;
    // A request of another kind ends the operation in progress, and so does one that
    // opens an operation of its own: the client gave up on the open one, whose data
    // must not run into the new one.
    if ((FGet && !IsGet) || (FUpload.Active() && !IsPut)) EndTransfer();
    if ((IsGet || IsPut) && OpensNewOperation(View)) {
      // The kind of transfer must be read before EndTransfer, which clears it.
      Ended = FUpload.Active() ? "unfinished upload discarded; " : "unfinished download ended; ";
      EndTransfer();
    }
    // A request without a Connection Id is accepted. One that carries an Id must match, and in an
    // object push session, where FConnectionId is 0, every Id is refused.
    if (Found && (FConnectionId == 0 || Id.Quantity() != FConnectionId)) {
      EndTransfer();
      Note = "wrong Connection Id";
      Code = OBEX_RSP_SERVICE_UNAVAILABLE;
    } else if (Op == OBEX_OP_SETPATH) {
      Code = HandleSetPath(View, Note);
    } else if (IsPut) {
      Code = HandlePut(View, Note);
    } else {
      Code = HandleGet(View, Output, Note);
    }
  }
  if (Code != 0 && Op == OBEX_OP_CONNECT) {
    // A CONNECT response carries its fields whatever its code.
    TozrOBEXConnectFields Mine;
    Mine.MaxPacketSize = FOptions.MaxPacket;
    TozrOBEXPacketWriter W(Code, EncodeOBEXConnectFields(Mine));
    TozrBytes Packet;
    W.Finish(Packet);
    Output.insert(Output.end(), Packet.begin(), Packet.end());
  } else if (Code != 0) {
    Respond(Code, Output);
  }
  if (FOptions.Log) {
    char Head[8];
    std::snprintf(Head, sizeof Head, "0x%02X", Op);
    char Tail[48];
    // A handler that returned 0 has appended its own packet, so the code for the log is read from
    // the first byte added since Before.
    const uint8_t Sent = Output.size() > Before ? Output[Before] : Code;
    std::snprintf(Tail, sizeof Tail, " -> 0x%02X %s", Sent, CodeText(Sent));
    Note = Ended + Note;
    Log(std::string(Name ? Name : Head) + (Note.empty() ? "" : " " + Note) + Tail);
  }
}

// Names are not compared: repeating the open upload's own Name also starts a new operation. While
// upload "a.txt" is open, a final PUT with End of Body gives false and finishes it; a final PUT
// with no body gives true.
bool TozrPhoneSession::OpensNewOperation(const TozrOBEXPacketView& View) const {
  if (!Transferring()) return false;
  bool HasName = false, HasType = false, HasBody = false;
  TozrOBEXHeaderReader Reader(View.Headers);
  TozrOBEXHeader H;
  while (Reader.Next(H)) {
    HasName = HasName || H.Id == OBEX_HDR_NAME;
    HasType = HasType || H.Id == OBEX_HDR_TYPE;
    HasBody = HasBody || H.Id == OBEX_HDR_BODY || H.Id == OBEX_HDR_END_OF_BODY;
  }
  if (FUpload.Active()) {
    // Continuation packets carry body data only; a final one without any is a delete.
    return HasName || HasType || (View.Code == OBEX_OP_PUT_FINAL && !HasBody);
  }
  // A GET's request headers may take several packets; a second Name or Type, or any
  // once data are going out, belongs to another object.
  if (FGet->Responding) return HasName || HasType;
  // A first packet with a Type and a second with a Name belong together, since neither repeats
  // what is known; a third with another Name starts over. Type is tested by its text, so an empty
  // Type header does not count as given.
  return (HasName && FGet->HasName) || (HasType && !FGet->Type.empty());
}

uint8_t TozrPhoneSession::HandleConnect(const TozrOBEXPacketView& View, TozrBytes& Output) {
  EndTransfer();
  TozrOBEXConnectFields Fields;
  DecodeOBEXConnectFields(View.FixedFields, Fields);
  if (Fields.MaxPacketSize < MinPacket) return OBEX_RSP_BAD_REQUEST;
  bool Found;
  TozrOBEXHeader Target;
  FindOBEXHeader(View.Headers, OBEX_HDR_TARGET, Found, Target);
  bool FileTransfer = false;
  if (Found) {
    FileTransfer = Target.Value.size() == sizeof PhoneFolderBrowsingTarget &&
                   std::equal(Target.Value.begin(), Target.Value.end(), PhoneFolderBrowsingTarget);
    // A phone's Object Push service has only its inbox to offer.
    if (!FileTransfer || FOptions.PushOnly) return OBEX_RSP_SERVICE_UNAVAILABLE;
  }
  Reset();
  FConnected = true;
  FFileTransfer = FileTransfer;
  FPeerMaxPacket = Fields.MaxPacketSize;

  TozrOBEXConnectFields Mine;
  Mine.MaxPacketSize = FOptions.MaxPacket;
  auto Encoded = EncodeOBEXConnectFields(Mine);
  TozrOBEXPacketWriter W(OBEX_RSP_SUCCESS, Encoded);
  if (FileTransfer) {
    FConnectionId = NextConnectionId.fetch_add(1);
    if (FConnectionId == 0) FConnectionId = NextConnectionId.fetch_add(1);
    W.FourBytes(OBEX_HDR_CONNECTION_ID, FConnectionId)
        .Bytes(OBEX_HDR_WHO, TozrByteSpan(PhoneFolderBrowsingTarget));
  }
  TozrBytes Packet;
  if (W.Finish(Packet) != OZR_ERROR_NONE) return OBEX_RSP_INTERNAL_SERVER_ERROR;
  Output.insert(Output.end(), Packet.begin(), Packet.end());
  return 0;
}

// A request can go up one level, enter a folder, do both in that order, or go to the root. An
// empty Name header without the backup flag means the root, while no Name header at all without
// that flag asks for nothing and is refused.
uint8_t TozrPhoneSession::HandleSetPath(const TozrOBEXPacketView& View, std::string& Note) {
  EndTransfer();
  if (!FFileTransfer) {
    Note = "in an object push session";
    return OBEX_RSP_FORBIDDEN;
  }
  const uint8_t Flags = View.FixedFields.empty() ? 0 : View.FixedFields[0];
  bool HasName;
  TozrOBEXHeader NameHeader;
  FindOBEXHeader(View.Headers, OBEX_HDR_NAME, HasName, NameHeader);
  std::string Name;
  if (HasName && DecodeOBEXUnicode(NameHeader.Value, Name) != OZR_ERROR_NONE) {
    Note = "undecodable name";
    return OBEX_RSP_BAD_REQUEST;
  }
  Note = "flags " + std::to_string(Flags) + (HasName ? " " + Quoted(Name) : "");
  const bool Backup = (Flags & OBEX_SETPATH_BACKUP) != 0;
  const bool Create = (Flags & OBEX_SETPATH_DONT_CREATE) == 0;
  if (!Backup && !HasName) return OBEX_RSP_BAD_REQUEST;
  if (!Name.empty() && !IsSafePhoneName(Name)) return OBEX_RSP_BAD_REQUEST;
  if (!Backup && Name.empty()) {
    FFolder.GoRoot();
    Note += " (root)";
    return OBEX_RSP_SUCCESS;
  }
  // A copy taken before Parent changes the path, needed to undo the step up if Enter fails.
  const std::vector<std::string> Was = FFolder.Path();
  if (Backup) {
    if (FFolder.AtRoot()) return OBEX_RSP_NOT_FOUND;
    int Error = FFolder.Parent();
    if (Error != 0) return CodeForErrno(Error);
    if (Name.empty()) return OBEX_RSP_SUCCESS;
  }
  // Name is not empty here: both cases with an empty name have returned above.
  int Error = FFolder.Enter(Name, Create);
  if (Error != 0) {
    // Back to where the client was: a failed SETPATH moves nothing.
    if (Backup) {
      // From a/b, backup with a missing "c" moves to a, fails, and then walks root, a, b again.
      // The walk passes false so that it creates nothing; if a folder has vanished meanwhile, it
      // stops at the deepest one it can still enter.
      FFolder.GoRoot();
      for (const auto& Part : Was) {
        if (FFolder.Enter(Part, false) != 0) break;
      }
    }
    // Creating where a file has the name is refused, not "missing".
    if (Create && Error == ENOTDIR) return OBEX_RSP_FORBIDDEN;
    return CodeForErrno(Error);
  }
  return OBEX_RSP_SUCCESS;
}

// Reached from HandlePut, which has already made sure the name is decoded and not empty.
uint8_t TozrPhoneSession::Delete(const std::string& Name, std::string& Note) {
  Note = "delete " + Quoted(Name);
  if (!FFileTransfer) {
    Note += " in an object push session";
    return OBEX_RSP_FORBIDDEN;
  }
  if (!IsSafePhoneName(Name)) return OBEX_RSP_BAD_REQUEST;
  return CodeForErrno(FFolder.Delete(Name));
}

uint8_t TozrPhoneSession::HandlePut(const TozrOBEXPacketView& View, std::string& Note) {
  const bool Final = View.Code == OBEX_OP_PUT_FINAL;
  bool HasName = false, HasLength = false, HasBody = false;
  std::string Name, Type;
  uint64_t Length = 0;
  std::vector<TozrByteSpan> Data;
  TozrOBEXHeaderReader Reader(View.Headers);
  TozrOBEXHeader H;
  while (Reader.Next(H)) {
    switch (H.Id) {
      case OBEX_HDR_NAME:
        if (!HasName) {
          HasName = true;
          if (DecodeOBEXUnicode(H.Value, Name) != OZR_ERROR_NONE) {
            EndTransfer();
            Note = "undecodable name";
            return OBEX_RSP_BAD_REQUEST;
          }
        }
        break;
      case OBEX_HDR_TYPE:
        if (Type.empty()) Type = TypeText(H.Value);
        break;
      case OBEX_HDR_LENGTH:
        HasLength = true;
        Length = H.Quantity();
        break;
      case OBEX_HDR_BODY:
      case OBEX_HDR_END_OF_BODY:
        HasBody = true;
        Data.push_back(H.Value);
        break;
      default: break;
    }
  }

  if (!FUpload.Active()) {
    // IrOBEX: a PUT that is final at once and carries no body deletes the object.
    if (Final && !HasBody) {
      if (!HasName || Name.empty()) {
        Note = "delete without a name";
        return OBEX_RSP_BAD_REQUEST;
      }
      return Delete(Name, Note);
    }
    if (uint8_t Code = BeginPut(HasName, Name, HasLength, Length, Note); Code != OBEX_RSP_CONTINUE) return Code;
    if (!Type.empty()) Note += " type " + Type;
  } else {
    Note = "continued";
  }

  for (const auto& Span : Data) {
    if (int Error = FUpload.Write(Span.data(), Span.size()); Error != 0) {
      EndTransfer();
      return CodeForErrno(Error);
    }
  }
  if (FUploadHasLength && FUpload.Written() > FUploadLength) {
    Note += " more data than its Length";
    EndTransfer();
    return OBEX_RSP_BAD_REQUEST;
  }
  if (FOptions.MaxObject != 0 && FUpload.Written() > FOptions.MaxObject) {
    Note += " above the largest object";
    EndTransfer();
    return OBEX_RSP_ENTITY_TOO_LARGE;
  }
  if (!Final) return OBEX_RSP_CONTINUE;

  if (FUploadHasLength && FUpload.Written() != FUploadLength) {
    // A short object would pass for the whole one: refuse it and keep nothing.
    Note += " ended after " + std::to_string(FUpload.Written()) + " of " +
            std::to_string(FUploadLength) + " bytes";
    EndTransfer();
    return OBEX_RSP_BAD_REQUEST;
  }
  Note += " stored " + std::to_string(FUpload.Written()) + " bytes";
  const std::string Wanted = FUpload.Name();
  int Error = FUpload.Commit();
  if (Error == 0 && FUpload.Stored() != Wanted) Note += " as " + Quoted(FUpload.Stored());
  EndTransfer();
  return CodeForErrno(Error);
}

uint8_t TozrPhoneSession::BeginPut(bool HasName, const std::string& Name, bool HasLength, uint64_t Length,
                                   std::string& Note) {
  Note = HasName ? Quoted(Name) : "without a name";
  if (HasLength) Note += " length " + std::to_string(Length);
  std::string Stored = Name;
  if (!FFileTransfer) {
    // A push names an object, not a place: only its last part counts, made harmless.
    Stored = SafeInboxName(Name);
    if (HasName && !Stored.empty() && Stored != Name) Note += " as " + Quoted(Stored);
  }
  if (!HasName || !IsSafePhoneName(Stored)) return OBEX_RSP_BAD_REQUEST;
  if (HasLength && FOptions.MaxObject != 0 && Length > FOptions.MaxObject) {
    Note += " above the largest object";
    return OBEX_RSP_ENTITY_TOO_LARGE;
  }
  TozrPhoneFolder& Folder = !FFileTransfer && FInbox ? *FInbox : FFolder;
  if (int Error = Folder.BeginUpload(Stored, FUpload, !FFileTransfer); Error != 0) return CodeForErrno(Error);
  FUploadHasLength = HasLength;
  FUploadLength = Length;
  return OBEX_RSP_CONTINUE;
}

uint8_t TozrPhoneSession::HandleGet(const TozrOBEXPacketView& View, TozrBytes& Output,
                                    std::string& Note) {
  // Once data are going out, each GET, final or not, fetches the next packet and its headers are
  // not read here.
  if (FGet && FGet->Responding) {
    Note = "continued";
    return SendGetPacket(Output);
  }
  if (!FGet) FGet = std::make_unique<TGet>();
  TozrOBEXHeaderReader Reader(View.Headers);
  TozrOBEXHeader H;
  while (Reader.Next(H)) {
    // Name and Type build up in FGet over several packets. Within one packet the first Name wins,
    // and so does the first Type that is not empty.
    if (H.Id == OBEX_HDR_NAME && !FGet->HasName) {
      FGet->HasName = true;
      if (DecodeOBEXUnicode(H.Value, FGet->Name) != OZR_ERROR_NONE) {
        EndTransfer();
        Note = "undecodable name";
        return OBEX_RSP_BAD_REQUEST;
      }
    } else if (H.Id == OBEX_HDR_TYPE && FGet->Type.empty()) {
      FGet->Type = TypeText(H.Value);
    }
  }
  // Request headers may take several packets; data go out after the final one.
  if (View.Code != OBEX_OP_GET_FINAL) return OBEX_RSP_CONTINUE;
  return StartGet(Output, Note);
}

uint8_t TozrPhoneSession::StartGet(TozrBytes& Output, std::string& Note) {
  // G refers to the object EndTransfer destroys, so the error paths below touch it no more after
  // that call.
  TGet& G = *FGet;
  if (G.Type == ListingType) {
    Note = "listing" + (G.Name.empty() ? std::string() : " " + Quoted(G.Name));
    if (!FFileTransfer) {
      EndTransfer();
      Note += " in an object push session";
      return OBEX_RSP_FORBIDDEN;
    }
    std::vector<TozrPhoneEntry> Entries;
    int Error = FFolder.List(G.Name, Entries);
    if (Error != 0) {
      EndTransfer();
      return CodeForErrno(Error);
    }
    // The flag is false just when the client is at the root and named no folder, that is, when the
    // root itself is listed.
    G.Listing = BuildPhoneFolderListing(Entries, !FFolder.AtRoot() || !G.Name.empty());
    G.IsListing = true;
    G.Size = G.Listing.size();
  } else {
    Note = (G.HasName ? Quoted(G.Name) : std::string("without a name")) +
           (G.Type.empty() ? "" : " type " + G.Type);
    if (G.Name.empty()) {
      // A typed GET without a name asks for a default object (a business card); this
      // phone has none.
      const bool Typed = !G.Type.empty();
      // Typed is computed before this call because it depends on G.
      EndTransfer();
      return Typed ? OBEX_RSP_NOT_FOUND : OBEX_RSP_BAD_REQUEST;
    }
    TozrPhoneReadFile File;
    int Error = FFolder.OpenRead(G.Name, File);
    if (Error != 0) {
      EndTransfer();
      return CodeForErrno(Error);
    }
    // From here on the TGet closes the descriptor, whichever way the transfer ends.
    G.Fd = File.Fd;
    G.Size = File.Size;
  }
  G.Responding = true;
  return SendGetPacket(Output);
}

// Sends one packet and returns 0, or ends the transfer and returns an error code. Output is
// touched only after the data are read and the packet is built, so an error response never follows
// half a packet.
uint8_t TozrPhoneSession::SendGetPacket(TozrBytes& Output) {
  TGet& G = *FGet;
  // A file's size goes with the first packet, as phones send it.
  const bool WithLength = G.First && !G.IsListing && G.Size <= 0xFFFFFFFFull;
  // The body header takes 3 bytes and the Length header 5. For a 500-byte file and a peer limit of
  // 255, the first packet has room for 244 bytes and later ones for 249, so the parts are 244, 249
  // and 7.
  const size_t Overhead = OBEX_FRAME_SIZE + 3 + (WithLength ? 5 : 0);
  const uint64_t Remaining = G.Size - G.Sent;
  const size_t Count =
      static_cast<size_t>(std::min<uint64_t>(Remaining, FPeerMaxPacket - Overhead));
  // Equality also covers an empty object, which goes out at once as Success with an empty End of
  // Body, and a remainder that fills the packet exactly, which needs no extra empty one.
  const bool Last = Count == Remaining;

  TozrBytes& Chunk = G.Chunk;
  Chunk.resize(Count);
  if (G.IsListing) {
    std::copy_n(G.Listing.data() + G.Sent, Count, Chunk.data());
  } else {
    size_t Done = 0;
    while (Done < Count) {
      // A read may return fewer bytes than asked for, so the loop goes on until the packet is
      // full; the offset is given explicitly each time and does not depend on the file position.
      ssize_t N = ::pread(G.Fd, Chunk.data() + Done, Count - Done,
                          static_cast<off_t>(G.Sent + Done));
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) {
        // The file shrank (or failed) under the transfer: fail it rather than send a
        // short object as if whole.
        EndTransfer();
        return OBEX_RSP_INTERNAL_SERVER_ERROR;
      }
      Done += static_cast<size_t>(N);
    }
  }
  TozrOBEXPacketWriter W(Last ? OBEX_RSP_SUCCESS : OBEX_RSP_CONTINUE);
  if (WithLength) W.FourBytes(OBEX_HDR_LENGTH, static_cast<uint32_t>(G.Size));
  W.Bytes(Last ? OBEX_HDR_END_OF_BODY : OBEX_HDR_BODY, Chunk);
  TozrBytes Packet;
  if (W.Finish(Packet) != OZR_ERROR_NONE) {
    EndTransfer();
    return OBEX_RSP_INTERNAL_SERVER_ERROR;
  }
  Output.insert(Output.end(), Packet.begin(), Packet.end());
  // Progress is recorded before EndTransfer, after which G no longer exists.
  G.Sent += Count;
  G.First = false;
  if (Last) EndTransfer();
  return 0;
}

}  // namespace ozr
