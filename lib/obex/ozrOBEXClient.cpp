#include "ozrOBEXClient.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace ozr {

namespace {

// Timer ids 1 and 2 belong to the client connection.
constexpr uintptr_t kOperationTimerId = 3;

std::atomic<uint32_t> gAbortTimeoutMs{5000};

// A listing, a CONNECT answer or a body that cannot be read: the peer is broken, and the
// table has no better code for it.
constexpr TozrError kDamagedResponse = OZR_ERROR_OBEX_UNKNOWN;
// A Get that ended with success before the announced Length arrived, or a Put that the
// peer ended with success before its last packet: the object is only partly there.
constexpr TozrError kPartialContent = OZR_ERROR_OBEX_PARTIAL_CONTENT;

}  // namespace

void SetOBEXAbortTimeout(uint32_t Ms) { gAbortTimeoutMs = Ms; }
uint32_t OBEXAbortTimeout() { return gAbortTimeoutMs; }

TozrError OBEXResponseToError(uint8_t ResponseCode) {
  switch (ResponseCode) {
    case OBEX_RSP_CONTINUE:
    case OBEX_RSP_SUCCESS:
    case OBEX_RSP_CREATED:
    case OBEX_RSP_ACCEPTED:
      return OZR_ERROR_NONE;
    default: return OBEXResponseError(ResponseCode);  // the error list's entry, or OZR_ERROR_OBEX_UNKNOWN
  }
}

// ---- Construction ----

TozrCustomOBEXClient::TozrCustomOBEXClient()
    : FOBEXParams(std::make_unique<TozrClientOBEXParams>(this)) {
  IrDAParams()->SetNineWire(false);
}

TozrCustomOBEXClient::~TozrCustomOBEXClient() {
  // The base destructor can reach only its own Disconnect.
  Disconnect();
}

void TozrCustomOBEXClient::SetOBEXParams(const TozrClientOBEXParams* Value) {
  if (Value == FOBEXParams.get()) return;
  if (!IsIdle()) throw ozrEConnectionActive();
  if (!Value) throw ozrEInvalidArgument("OBEXParams object is not valid.");
  FOBEXParams->Assign(Value);
}

// ---- Session ----

TozrError TozrCustomOBEXClient::OBEXConnect() {
  if (State() != csConnected) return OZR_ERROR_NOT_CONNECTED;
  if (FOBEXState != osIdle) return OZR_ERROR_OBEX_SESSION_ACTIVE;
  if (FOperation != opNone) return OZR_ERROR_OBEX_OPERATION_IN_PROGRESS;
  TozrBytes Packet;
  const TozrClientOBEXParams& P = *FOBEXParams;
  if (TozrError Error = BuildOBEXConnectRequest(P.PacketSize(), P.Target(), P.TargetAsString(), P.Who(),
                                                P.WhoAsString(), Packet))
    return Error;
  FOBEXState = osConnecting;
  FOperation = opConnect;
  TozrError Error = StartTimer(P.Timeout());
  if (!Error) {
    Error = Send(Packet);
    if (Error) StopTimer();
  }
  if (Error) {
    FOBEXState = osIdle;
    FOperation = opNone;
  }
  return Error;
}

void TozrCustomOBEXClient::Disconnect() { CloseSession(OZR_ERROR_CONNECTION_TERMINATED); }

void TozrCustomOBEXClient::CloseSession(TozrError RunningError) {
  // Called again from one of the events below: the running call finishes the job.
  if (FOBEXState == osDisconnecting) return;
  const TozrOBEXState Old = FOBEXState;
  FOBEXState = osDisconnecting;
  StopTimer();
  if (Old == osConnected) {
    const TozrOBEXOperation Running = FOperation;
    // An ABORT exchange ends without a completion: the transfer was being cancelled.
    if (Running != opNone && Running != opAbort && Running != opConnect) CompleteOperation(Running, RunningError);
  }
  EndSession(Old == osConnected);
  // A handler of OnOBEXDisconnect may have sent CONNECT over the transport that closes
  // now: that session could never open, and must not outlive the transport.
  if (FOBEXState != osIdle) {
    FOBEXState = osDisconnecting;
    EndSession(false);
  }
  ++FTransportCloses;
  TozrCustomClientConnection::Disconnect();
}

void TozrCustomOBEXClient::EndSession(bool Notify) {
  StopTimer();
  FReceiveBuffer.clear();
  FReceivePos = 0;
  FOperation = opNone;
  FSavedOperation = opNone;
  FAbortRequested = false;
  FData.Clear();
  FGetDestination = nullptr;
  FPutFile.reset();
  FPutSource = nullptr;
  FOBEXState = osIdle;
  FConnectionID = 0;
  FPeerPacketSize = 0;
  if (Notify) {
    TNotifyEvent Handler = OnOBEXDisconnect;
    if (Handler) Handler(static_cast<TozrCustomClientConnection*>(this));
  }
}

void TozrCustomOBEXClient::FinishOperation() {
  FOperation = opNone;
  FSavedOperation = opNone;
  FAbortRequested = false;
  FReceiveBuffer.clear();
  FReceivePos = 0;
}

// ---- Timer ----

TozrError TozrCustomOBEXClient::StartTimer(uint32_t IntervalMs) {
  if (!SetTimer(Window(), kOperationTimerId, IntervalMs)) return OZR_ERROR_RESOURCES;
  FTimerID = true;
  return OZR_ERROR_NONE;
}

void TozrCustomOBEXClient::StopTimer() {
  if (FTimerID) KillTimer(Window(), kOperationTimerId);
  FTimerID = false;
}

void TozrCustomOBEXClient::WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg != WM_TIMER || WParam != kOperationTimerId) {
    TozrCustomClientConnection::WndProc(Msg, WParam, LParam);
    return;
  }
  // Never passed on: the connection's handler takes any timer id for its own.
  if (!FTimerID) return;
  StopTimer();
  // The completion's handler may have closed the transport itself, and even opened it
  // again: that new connection is not the one that timed out.
  const uint32_t Closes = FTransportCloses;
  switch (FOperation) {
    case opConnect:
      CompleteConnect(OZR_ERROR_TIMEOUT);
      if (FTransportCloses == Closes) Disconnect();
      break;
    case opPut:
      CompletePut(OZR_ERROR_TIMEOUT);
      if (FTransportCloses == Closes) Disconnect();
      break;
    case opAbort:
      // The peer never answered the ABORT (BlueZ obexd 5.66 never does, though it leaves
      // the transfer). Another peer may still be in it, and its late answers would be
      // taken for those of the next requests: the transfer ends cancelled, and so does the
      // session.
      FAbortRequested = false;
      FOperation = FSavedOperation;
      CloseSession(OZR_ERROR_CANCELLED);
      break;
    default:
      break;
  }
}

// ---- Receiving ----

bool TozrCustomOBEXClient::ProcessData(const uint8_t* Buffer, uint32_t Size) {
  if (Buffer && Size > 0) {
    try {
      if (FReceivePos > 0) {
        FReceiveBuffer.erase(FReceiveBuffer.begin(), FReceiveBuffer.begin() + static_cast<ptrdiff_t>(FReceivePos));
        FReceivePos = 0;
      }
      FReceiveBuffer.insert(FReceiveBuffer.end(), Buffer, Buffer + Size);
    } catch (const std::bad_alloc&) {
      return true;  // the block is lost; the operation's own limits take over
    }
  }
  // Every complete packet is handled now, in order. An event handler may run a nested
  // message loop that comes back here: packets are taken off the buffer before they are
  // handled, so each is handled once and in order, whichever call gets to it.
  for (;;) {
    const size_t Available = FReceiveBuffer.size() - FReceivePos;
    uint16_t Length = 0;
    if (!PeekOBEXPacketLength({FReceiveBuffer.data() + FReceivePos, Available}, Length)) break;
    if (Length < OBEX_FRAME_SIZE) {
      LoseFraming();
      break;
    }
    if (Available < Length) break;
    TozrBytes Packet;
    try {
      if (FReceivePos == 0 && Available == Length) {
        Packet.swap(FReceiveBuffer);
      } else {
        Packet.assign(FReceiveBuffer.begin() + static_cast<ptrdiff_t>(FReceivePos),
                      FReceiveBuffer.begin() + static_cast<ptrdiff_t>(FReceivePos + Length));
        FReceivePos += Length;
      }
    } catch (const std::bad_alloc&) {
      FReceiveBuffer.clear();
      FReceivePos = 0;
      FailOperation(OZR_ERROR_RESOURCES);
      break;
    }
    HandlePacket(Packet);
  }
  return true;
}

void TozrCustomOBEXClient::HandlePacket(const TozrBytes& Packet) {
  switch (FOperation) {
    case opNone: break;  // nobody asked: dropped
    case opConnect: HandleConnectResponse(Packet); break;
    case opPut: HandlePutResponse(Packet); break;
    case opGet: HandleGetResponse(Packet); break;
    case opDir: HandleDirResponse(Packet); break;
    case opDelete:
    case opSetPath:
    case opMakeDir: CompleteSimple(FOperation, OBEXResponseToError(Packet[0])); break;
    case opAbort: HandleAbortResponse(); break;
  }
}

void TozrCustomOBEXClient::LoseFraming() {
  // Such a packet can never be cut: the stream is out of step for good, and a later Get
  // or Dir would wait for ever (they run no timer). The session ends.
  FReceiveBuffer.clear();
  FReceivePos = 0;
  StopTimer();
  if (FOperation == opConnect) {
    // As a CONNECT that times out: its own event, then the transport closes.
    const uint32_t Closes = FTransportCloses;
    CompleteConnect(kDamagedResponse);
    if (FTransportCloses == Closes) Disconnect();
    return;
  }
  if (FOBEXState != osConnected) return;  // no session: nothing waits on this stream
  if (FOperation == opAbort) {
    FAbortRequested = false;
    FOperation = FSavedOperation;
  }
  CloseSession(kDamagedResponse);
}

void TozrCustomOBEXClient::FailOperation(TozrError Error) {
  StopTimer();
  switch (FOperation) {
    case opNone: break;
    case opConnect: CompleteConnect(Error); break;
    case opAbort: {
      const TozrOBEXOperation Interrupted = FSavedOperation;
      FOperation = Interrupted;
      CompleteOperation(Interrupted, Error);
      break;
    }
    default: CompleteOperation(FOperation, Error); break;
  }
}

// ---- CONNECT ----

void TozrCustomOBEXClient::HandleConnectResponse(const TozrBytes& Packet) {
  StopTimer();
  const uint8_t Code = Packet[0];
  const TozrError Error = OBEXResponseToError(Code);
  if (Error) {
    CompleteConnect(Error);
    return;
  }
  // Every success code must carry the fields: without the peer's packet size no Put
  // could be sized.
  TozrOBEXConnectResponse Response;
  if (ReadOBEXConnectResponse(Packet, Response) != TozrOBEXParseStatus::psOK) {
    CompleteConnect(kDamagedResponse);
    return;
  }
  const TozrClientOBEXParams& P = *FOBEXParams;
  if (Response.HasWho && !P.Target().empty()) {
    // A peer names the service that answers: another than the one asked for (a phone that
    // routes the session to its inbox) cannot browse folders.
    TozrBytes Target;
    const TozrError E = P.TargetAsString() ? EncodeOBEXLowBytes(P.Target(), false, Target)
                                           : EncodeOBEXHex(P.Target(), Target);
    if (E || !std::equal(Target.begin(), Target.end(), Response.Who.begin(), Response.Who.end())) {
      CompleteConnect(OZR_ERROR_OBEX_WRONG_SERVICE);
      return;
    }
  }
  FPeerPacketSize = Response.PeerPacketSize;
  FConnectionID = Response.ConnectionID;
  CompleteConnect(OZR_ERROR_NONE);
}

void TozrCustomOBEXClient::CompleteConnect(TozrError Error) {
  FOperation = opNone;
  FReceiveBuffer.clear();
  FReceivePos = 0;
  if (FOBEXState != osConnecting) return;
  if (Error) {
    FOBEXState = osDisconnecting;
    EndSession(false);
  } else {
    FOBEXState = osConnected;
  }
  TozrOBEXClientConnectedEvent Handler = OnOBEXConnect;
  if (Handler) Handler(this, Error);
}

// ---- Operations ----

TozrError TozrCustomOBEXClient::CheckOperation() const {
  if (State() != csConnected) return OZR_ERROR_NOT_CONNECTED;
  if (FOBEXState != osConnected) return OZR_ERROR_OBEX_SESSION_NOT_ACTIVE;
  if (FOperation != opNone) return OZR_ERROR_OBEX_OPERATION_IN_PROGRESS;
  return OZR_ERROR_NONE;
}

TozrError TozrCustomOBEXClient::Send(const TozrBytes& Packet) {
  return Write(Packet.data(), static_cast<uint32_t>(Packet.size()));
}

namespace {

bool IsUnusableName(const std::string& Name) { return Name.empty() || Name == ".." || Name == "\\"; }
bool IsUnusableGetName(const std::string& Name) { return Name == ".." || Name == "\\"; }

}  // namespace

TozrError TozrCustomOBEXClient::StartSimple(TozrOBEXOperation Operation, TozrError Build) {
  if (Build) return Build;
  FOperation = Operation;
  FAbortRequested = false;
  if (TozrError Error = Send(FSendPacket)) {
    FOperation = opNone;
    return Error;
  }
  return OZR_ERROR_NONE;
}

TozrError TozrCustomOBEXClient::Delete(const std::string& Name) {
  if (TozrError Error = CheckOperation()) return Error;
  if (IsUnusableName(Name)) return OZR_ERROR_INVALID_ARGUMENT;
  return StartSimple(opDelete, BuildOBEXDeleteRequest(Name, FConnectionID, FSendPacket));
}

TozrError TozrCustomOBEXClient::MakeDir(const std::string& Name) {
  if (TozrError Error = CheckOperation()) return Error;
  if (IsUnusableName(Name)) return OZR_ERROR_INVALID_ARGUMENT;
  return StartSimple(opMakeDir, BuildOBEXMakeDirRequest(Name, FConnectionID, FSendPacket));
}

TozrError TozrCustomOBEXClient::SetPath(const std::string& Name) {
  if (TozrError Error = CheckOperation()) return Error;
  if (Name.empty()) return OZR_ERROR_INVALID_ARGUMENT;
  return StartSimple(opSetPath, BuildOBEXSetPathRequest(Name, FConnectionID, FSendPacket));
}

TozrError TozrCustomOBEXClient::Dir() {
  if (TozrError Error = CheckOperation()) return Error;
  FData.Clear();
  return StartSimple(opDir, BuildOBEXDirRequest(FConnectionID, FSendPacket));
}

TozrError TozrCustomOBEXClient::Get(const std::string& Name, const std::string& Type) {
  return StartGet(Name, Type, nullptr);
}

TozrError TozrCustomOBEXClient::Get(const std::string& Name, const std::string& Type, TozrStream* Destination) {
  if (TozrError Error = CheckOperation()) return Error;
  if (!Destination) return OZR_ERROR_INVALID_ARGUMENT;
  return StartGet(Name, Type, Destination);
}

TozrError TozrCustomOBEXClient::StartGet(const std::string& Name, const std::string& Type, TozrStream* Destination) {
  if (TozrError Error = CheckOperation()) return Error;
  if ((Name.empty() && Type.empty()) || IsUnusableGetName(Name)) return OZR_ERROR_INVALID_ARGUMENT;
  FData.Clear();
  FGetDestination = Destination;
  FGetReceived = 0;
  FGetHasLength = false;
  FGetLength = 0;
  const TozrError Error = StartSimple(
      opGet, BuildOBEXGetRequest(Name, Type, FOBEXParams->Who(), FOBEXParams->WhoAsString(), FConnectionID, FSendPacket));
  if (Error) FGetDestination = nullptr;
  return Error;
}

TozrError TozrCustomOBEXClient::Put(const std::string& Name, TozrStream* Stream, const std::string& Type) {
  if (TozrError Error = CheckOperation()) return Error;
  if ((Name.empty() && Type.empty()) || IsUnusableGetName(Name) || !Stream) return OZR_ERROR_INVALID_ARGUMENT;
  // A peer whose packets leave no room for body data would take the opening packet and
  // then strand the Put: refuse before anything is sent.
  if (FPeerPacketSize < OBEX_MIN_PEER_PACKET) return OZR_ERROR_NOT_SUPPORTED;

  // The caller may close or change Stream once Put returns: a file is read later through
  // a descriptor of our own, any other stream is copied now.
  uint64_t Size = 0;
  FData.Clear();
  FPutFile.reset();
  if (auto* File = dynamic_cast<TozrFileStream*>(Stream)) {
    if (!File->IsOpen()) return OZR_ERROR_INVALID_ARGUMENT;
    FPutFile = File->Duplicate();
    if (!FPutFile) return OZR_ERROR_RESOURCES;
    Size = FPutFile->Size();
    FPutSource = FPutFile.get();
  } else {
    Size = Stream->Size();
    if (Size > SIZE_MAX || !FData.Reserve(static_cast<size_t>(Size))) return OZR_ERROR_RESOURCES;
    if (!Stream->Seek(0) || FData.WriteFrom(*Stream, static_cast<size_t>(Size)) != Size) {
      FData.Clear();
      return OZR_ERROR_INVALID_ARGUMENT;
    }
    FData.Seek(0);
    FPutSource = &FData;
  }
  FPutSize = Size;
  FPutSent = 0;
  FPutFinalSent = false;

  TozrError Error = BuildOBEXPutOpenRequest(Name, Type, FOBEXParams->Who(), FOBEXParams->WhoAsString(), Size,
                                            FConnectionID, FSendPacket);
  if (!Error && Size > UINT32_MAX) {
    // No Length header: the first data go along, or the peer would take a delete.
    const size_t Count = std::min<uint64_t>(OBEXPutOpenBodyRoom(FSendPacket.size(), FPeerPacketSize), Size);
    if (Count == 0) Error = OZR_ERROR_NOT_SUPPORTED;
    if (!Error) Error = ReadPutChunk(Count);
    if (!Error) Error = AddOBEXPutOpenBody(FSendPacket, TozrByteSpan(FPutChunk.data(), Count), FPeerPacketSize);
    if (!Error) FPutSent = Count;
  }
  if (!Error) {
    FOperation = opPut;
    FAbortRequested = false;
    FBodyTimerArmed = false;
    Error = StartTimer(FOBEXParams->Timeout());
    if (!Error) {
      Error = Send(FSendPacket);
      if (Error) StopTimer();
    }
    if (Error) FOperation = opNone;
  }
  if (Error) {
    FData.Clear();
    FPutFile.reset();
    FPutSource = nullptr;
  }
  return Error;
}

TozrError TozrCustomOBEXClient::Abort() {
  if (State() != csConnected) return OZR_ERROR_NOT_CONNECTED;
  if (FOBEXState != osConnected) return OZR_ERROR_OBEX_SESSION_NOT_ACTIVE;
  if (FOperation == opAbort) return OZR_ERROR_OBEX_OPERATION_IN_PROGRESS;
  if (FOperation != opPut && FOperation != opGet) return OZR_ERROR_OBEX_OPERATION_NOT_ACTIVE;
  // Sent in place of the transfer's next packet, when its next Continue arrives.
  FAbortRequested = true;
  return OZR_ERROR_NONE;
}

// ---- Responses ----

// True while Operation still runs in a connected session: an event handler may have
// ended it (Disconnect) or the session.
#define OZR_STILL_RUNNING(Operation) (FOperation == (Operation) && FOBEXState == osConnected)

void TozrCustomOBEXClient::HandlePutResponse(const TozrBytes& Packet) {
  StopTimer();
  const uint8_t Code = Packet[0];
  if (Code != OBEX_RSP_CONTINUE) {
    TozrError Error = OBEXResponseToError(Code);
    // Success before the last packet went out: the peer holds only part of the object.
    if (!Error && !FPutFinalSent) Error = kPartialContent;
    CompletePut(Error);
    return;
  }
  if (FAbortRequested) {
    StartAbortExchange();
    return;
  }
  TozrOBEXProgressEvent Progress = OnOBEXProgress;
  if (Progress) {
    Progress(this, FPutSent, FPutSize);
    if (!OZR_STILL_RUNNING(opPut)) return;
  }
  SendPutPacket();
}

TozrError TozrCustomOBEXClient::ReadPutChunk(size_t Count) {
  try {
    FPutChunk.resize(Count);
  } catch (const std::bad_alloc&) {
    return OZR_ERROR_RESOURCES;
  }
  const bool Read = Count == 0 || FPutSource->Read(FPutChunk.data(), Count) == Count;
  if (!FPutFile) return Read ? OZR_ERROR_NONE : OZR_ERROR_OBEX_READ_FAILED;
  // A file that grows or shrinks under the Put would reach the peer as neither its old
  // nor its new self: checked before every packet, the closing one included.
  uint64_t Now = 0;
  if (!FPutFile->CurrentSize(Now)) return OZR_ERROR_OBEX_READ_FAILED;
  if (Now != FPutSize) return OZR_ERROR_OBEX_SOURCE_CHANGED;
  return Read ? OZR_ERROR_NONE : OZR_ERROR_OBEX_READ_FAILED;
}

void TozrCustomOBEXClient::SendPutPacket() {
  const size_t Count = OBEXPutChunkSize(FPeerPacketSize, FPutSize - FPutSent);
  TozrError Error = ReadPutChunk(Count);
  size_t Taken = 0;
  if (!Error)
    Error = BuildOBEXPutBodyRequest(TozrByteSpan(FPutChunk.data(), Count), FPeerPacketSize, FConnectionID,
                                    FSendPacket, Taken);
  if (Error) {
    CompletePut(Error);
    return;
  }
  if (!FBodyTimerArmed) {
    // Guards the answer to the first body packet too; later answers wait without limit.
    if (StartTimer(FOBEXParams->Timeout())) {
      CompletePut(OZR_ERROR_RESOURCES);
      return;
    }
    FBodyTimerArmed = true;
  }
  if ((Error = Send(FSendPacket))) {
    StopTimer();
    CompletePut(Error);
    return;
  }
  FPutSent += Taken;
  if (Taken == 0) FPutFinalSent = true;
}

void TozrCustomOBEXClient::HandleGetResponse(const TozrBytes& Packet) {
  TozrOBEXBodyResponse& Response = FBodyResponse;
  if (ReadOBEXBodyResponse(Packet, Response) != TozrOBEXParseStatus::psOK) {
    CompleteGet(kDamagedResponse);
    return;
  }
  if (FGetReceived == 0 && Response.HasLength) {
    FGetHasLength = true;
    FGetLength = Response.Length;
    // Room for the announced object up front, so that it is never moved while it grows.
    // Only address space: a Length that lies costs nothing until bytes come.
    if (!FGetDestination) FData.Reserve(static_cast<size_t>(FGetLength));
  }
  if (Response.HasBody) {
    TozrStream& Target = FGetDestination ? *FGetDestination : FData;
    for (const TozrByteSpan& Body : Response.Bodies) {
      if (Body.empty()) continue;
      const size_t Written = Target.Write(Body.data(), Body.size());
      FGetReceived += Written;
      if (Written != Body.size()) {
        CompleteGet(FGetDestination ? OZR_ERROR_OBEX_WRITE_FAILED : OZR_ERROR_RESOURCES);
        return;
      }
    }
    TozrOBEXProgressEvent Progress = OnOBEXProgress;
    if (Progress) {
      // A Length that the object outgrows (one of 4 GiB or more, whose size the 32-bit
      // header cannot tell) no longer bounds it.
      Progress(this, FGetReceived, FGetHasLength ? std::max<uint64_t>(FGetLength, FGetReceived) : FGetReceived);
      if (!OZR_STILL_RUNNING(opGet)) return;
    }
  }
  if (Response.Code != OBEX_RSP_CONTINUE) {
    TozrError Error = OBEXResponseToError(Response.Code);
    // A success before the announced length arrived is a truncated object, not a file.
    if (!Error && FGetHasLength && FGetReceived < FGetLength) Error = kPartialContent;
    CompleteGet(Error);
    return;
  }
  if (FAbortRequested) {
    StartAbortExchange();
    return;
  }
  SendContinue();
}

void TozrCustomOBEXClient::HandleDirResponse(const TozrBytes& Packet) {
  TozrOBEXBodyResponse& Response = FBodyResponse;
  if (ReadOBEXBodyResponse(Packet, Response) != TozrOBEXParseStatus::psOK) {
    CompleteDir(kDamagedResponse);
    return;
  }
  for (const TozrByteSpan& Body : Response.Bodies) {
    if (!Body.empty() && FData.Write(Body.data(), Body.size()) != Body.size()) {
      CompleteDir(OZR_ERROR_RESOURCES);
      return;
    }
  }
  if (Response.Code != OBEX_RSP_CONTINUE) {
    CompleteDir(OBEXResponseToError(Response.Code));
    return;
  }
  SendContinue();
}

void TozrCustomOBEXClient::SendContinue() {
  TozrError Error = BuildOBEXContinueRequest(FConnectionID, FSendPacket);
  if (!Error) Error = Send(FSendPacket);
  if (Error) CompleteOperation(FOperation, Error);
}

#undef OZR_STILL_RUNNING

// ---- ABORT ----

void TozrCustomOBEXClient::StartAbortExchange() {
  FSavedOperation = FOperation;
  FOperation = opAbort;
  TozrError Error = BuildOBEXAbortRequest(FConnectionID, FSendPacket);
  if (!Error) Error = StartTimer(OBEXAbortTimeout());
  if (!Error) {
    Error = Send(FSendPacket);
    if (Error) StopTimer();
  }
  if (Error) {
    // The ABORT did not go out: nothing is in flight, so the transfer ends here.
    const TozrOBEXOperation Interrupted = FSavedOperation;
    FOperation = Interrupted;
    CompleteOperation(Interrupted, Error);
  }
}

void TozrCustomOBEXClient::HandleAbortResponse() { EndAbortExchange(); }

void TozrCustomOBEXClient::EndAbortExchange() {
  StopTimer();
  FAbortRequested = false;
  const TozrOBEXOperation Interrupted = FSavedOperation;
  FOperation = Interrupted;
  CompleteOperation(Interrupted, OZR_ERROR_CANCELLED);
}

// ---- Completions ----

void TozrCustomOBEXClient::CompleteOperation(TozrOBEXOperation Operation, TozrError Error) {
  switch (Operation) {
    case opPut: CompletePut(Error); break;
    case opGet: CompleteGet(Error); break;
    case opDir: CompleteDir(Error); break;
    case opDelete:
    case opSetPath:
    case opMakeDir: CompleteSimple(Operation, Error); break;
    default: FinishOperation(); break;
  }
}

void TozrCustomOBEXClient::CompletePut(TozrError Error) {
  StopTimer();
  FinishOperation();
  FData.Clear();
  FPutFile.reset();
  FPutSource = nullptr;
  TozrOBEXCompleteEvent Handler = OnOBEXPutComplete;
  if (Handler) Handler(this, Error);
}

void TozrCustomOBEXClient::CompleteGet(TozrError Error) {
  StopTimer();
  FinishOperation();
  // The received block is handed over, not copied: a Get of N bytes never holds 2N.
  TozrMemoryStream Stream;
  TozrStream* Handed = nullptr;
  if (!Error) {
    if (FGetDestination) {
      Handed = FGetDestination;
    } else {
      Stream.Swap(FData);
      Stream.Seek(0);
      Handed = &Stream;
    }
  }
  FData.Clear();
  FGetDestination = nullptr;
  FGetHasLength = false;
  FGetLength = 0;
  TozrOBEXGetCompleteEvent Handler = OnOBEXGetComplete;
  if (Handler) Handler(this, Error, Handed);
}

void TozrCustomOBEXClient::CompleteDir(TozrError Error) {
  StopTimer();
  FinishOperation();
  std::unique_ptr<TozrFileSystemObjects> Objects;
  if (!Error) {
    try {
      Objects = ParseFolderListing(FData.Memory(), static_cast<size_t>(FData.Size()));
    } catch (const std::bad_alloc&) {
      Error = OZR_ERROR_RESOURCES;
    }
  }
  FData.Clear();
  TozrOBEXDirCompleteEvent Handler = OnOBEXDirComplete;
  if (Handler) Handler(this, Error ? nullptr : Objects.get(), Error);
}

void TozrCustomOBEXClient::CompleteSimple(TozrOBEXOperation Operation, TozrError Error) {
  StopTimer();
  FinishOperation();
  TozrOBEXCompleteEvent Handler;
  switch (Operation) {
    case opDelete: Handler = OnOBEXDeleteComplete; break;
    case opSetPath: Handler = OnOBEXSetPathComplete; break;
    case opMakeDir: Handler = OnOBEXMakeDirComplete; break;
    default: break;
  }
  if (Handler) Handler(this, Error);
}

}  // namespace ozr
