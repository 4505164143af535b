// The OBEX client session engine: a client connection that runs one OBEX session over its
// own transport, one operation at a time.
//
// Life of a session: Connect opens the transport (OnConnect); OBEXConnect sends CONNECT
// and OnOBEXConnect reports the answer. Then Delete, Dir, Get, MakeDir, Put and SetPath
// each return at once with 0 (the request went out, exactly one completion event follows)
// or an error code (nothing was sent, nothing follows). Abort asks a running Put or Get to
// stop. Disconnect, a lost link or a Put that times out end the session: the running
// operation completes with OZR_ERROR_CONNECTION_TERMINATED (OZR_ERROR_TIMEOUT for the
// time-out), then OnOBEXDisconnect, then OnDisconnect. The session also ends when the
// peer's byte stream loses its framing (a packet length below 3: the running operation
// completes with OZR_ERROR_OBEX_UNKNOWN) and when an ABORT stays unanswered (the transfer
// completes with OZR_ERROR_CANCELLED): in both cases nothing later from the peer could be
// matched to its request.
//
// Every completion returns the engine to opNone before its event is raised, so a handler
// may start the next operation at once; a handler may also call Abort or Disconnect.
// Objects handed to an event (the stream of a Get, the listing of a Dir) belong to the
// client and are freed when the handler returns; a Get's destination stays the caller's.
//
// Threads: everything here, events included, runs on the thread that created the client;
// its message loop must run for answers to arrive. No lock is needed.
//
// TozrCustomOBEXClient keeps the operations protected; TozrOPPClient and TozrFTPClient
// (ozrOBEX.h) make them public.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ozrConnections.h"
#include "ozrFileSystemObjects.h"
#include "ozrOBEXPackets.h"
#include "ozrOBEXParams.h"
#include "ozrOBEXStreams.h"

namespace ozr {

class TozrCustomOBEXClient;

// Sender is always the client.
using TozrOBEXClientConnectedEvent = std::function<void(TozrCustomOBEXClient* Sender, TozrError Error)>;
// Position and Size in bytes (64 bits: a Get without a Length header may exceed 4 GiB).
using TozrOBEXProgressEvent =
    std::function<void(TozrCustomOBEXClient* Sender, uint64_t Position, uint64_t Size)>;
using TozrOBEXCompleteEvent = std::function<void(TozrCustomOBEXClient* Sender, TozrError Error)>;
// Stream: nullptr when Error is not 0. Otherwise, for the Get that keeps the object in
// memory, a TozrMemoryStream holding it, positioned at its start, which may be read or its
// bytes taken over with Swap during the call only; for the Get into a destination, that
// destination, positioned after the last byte written.
using TozrOBEXGetCompleteEvent =
    std::function<void(TozrCustomOBEXClient* Sender, TozrError Error, TozrStream* Stream)>;
// Objects: the parsed listing, or nullptr when Error is not 0. Valid during the call only.
using TozrOBEXDirCompleteEvent =
    std::function<void(TozrCustomOBEXClient* Sender, TozrFileSystemObjects* Objects, TozrError Error)>;

enum TozrOBEXState : uint8_t { osIdle, osConnecting, osConnected, osDisconnecting };
enum TozrOBEXOperation : uint8_t {
  opNone,
  opConnect,
  opPut,
  opGet,
  opDelete,
  opSetPath,
  opMakeDir,
  opDir,
  opAbort,
};

// The error code of an OBEX response code that ends an operation: 0 for 0x90, 0xA0, 0xA1
// and 0xA2; 103 to 137 for the codes of the table; 199 for any other. Any thread.
TozrError OBEXResponseToError(uint8_t ResponseCode);

// How long an ABORT waits for its answer before the interrupted Put or Get completes with
// OZR_ERROR_CANCELLED and the session ends (default 5000 ms). Tests shorten it; set it only while no client
// runs.
void SetOBEXAbortTimeout(uint32_t Ms);
uint32_t OBEXAbortTimeout();

class TozrCustomOBEXClient : public TozrCustomClientConnection {
 public:
  TozrCustomOBEXClient();
  // Ends the session and closes the transport as Disconnect does (events included).
  ~TozrCustomOBEXClient() override;

  // The owned OBEX parameters. Setting copies Value's PacketSize (the caller keeps
  // Value): the own object does nothing; a client that is not idle raises
  // ozrEConnectionActive; nil raises ozrEInvalidArgument "OBEXParams object is not valid.".
  TozrClientOBEXParams* OBEXParams() const { return FOBEXParams.get(); }
  void SetOBEXParams(const TozrClientOBEXParams* Value);

  // Sends CONNECT with OBEXParams' packet size, Target and Who. 0: sent, OnOBEXConnect
  // follows (unless Disconnect comes first). Otherwise nothing was sent:
  // OZR_ERROR_NOT_CONNECTED when the transport is not connected, OZR_ERROR_OBEX_SESSION_ACTIVE
  // when a session exists or is being opened, OZR_ERROR_OBEX_OPERATION_IN_PROGRESS while an
  // operation runs, OZR_ERROR_RESOURCES when the timer cannot start,
  // OZR_ERROR_INVALID_ARGUMENT for a Target or Who that has no encoding, or the
  // transport's write error.
  TozrError OBEXConnect();

  // Ends the session (completing a running operation with OZR_ERROR_CONNECTION_TERMINATED,
  // then OnOBEXDisconnect when
  // it was connected), then closes the transport (OnDisconnect when it was connected).
  // A session still being opened ends silently. Called from inside one of its own events
  // it does nothing more: the running Disconnect finishes the job.
  void Disconnect() override;

  // The session and operation states, for callers that decide what is possible now.
  TozrOBEXState OBEXState() const { return FOBEXState; }
  TozrOBEXOperation Operation() const { return FOperation; }
  // From the CONNECT answer: the Connection Id (0: none) and the peer's largest packet
  // (0 before the answer).
  uint32_t ConnectionID() const { return FConnectionID; }
  uint16_t PeerPacketSize() const { return FPeerPacketSize; }

  TozrOBEXClientConnectedEvent OnOBEXConnect;
  TNotifyEvent OnOBEXDisconnect;

 protected:
  // The operations. Every one but Abort checks, in order: the transport is connected
  // (else OZR_ERROR_NOT_CONNECTED), the session is connected (else
  // OZR_ERROR_OBEX_SESSION_NOT_ACTIVE), no operation runs (else
  // OZR_ERROR_OBEX_OPERATION_IN_PROGRESS), then its arguments (else
  // OZR_ERROR_INVALID_ARGUMENT); then it sends its first request and returns 0, or
  // returns OZR_ERROR_RESOURCES (out of memory) or the transport's write error with
  // nothing started. Names are UTF-8
  // plain names in the peer's current folder.

  // Deletes Name. OZR_ERROR_INVALID_ARGUMENT for an empty name, ".." or "\".
  virtual TozrError Delete(const std::string& Name);
  // Lists the current folder; OnOBEXDirComplete brings the parsed listing.
  virtual TozrError Dir();
  // Downloads Name (and/or Type); OnOBEXProgress after every response carrying data,
  // OnOBEXGetComplete with the object in memory. OZR_ERROR_INVALID_ARGUMENT when Name and
  // Type are both empty, or Name is ".." or "\".
  virtual TozrError Get(const std::string& Name, const std::string& Type);
  // The same, writing every packet's data into Destination at its position as it arrives,
  // so that memory use does not depend on the object's size. OnOBEXGetComplete hands
  // Destination back on success. On failure (the errors as above, or
  // OZR_ERROR_OBEX_WRITE_FAILED when Destination refuses data) it holds exactly the bytes
  // that arrived; what becomes of them is the caller's choice. Destination must outlive
  // the Get; OZR_ERROR_INVALID_ARGUMENT when it is nil.
  TozrError Get(const std::string& Name, const std::string& Type, TozrStream* Destination);
  // Creates the folder Name and makes it current. OZR_ERROR_INVALID_ARGUMENT for an
  // empty name, ".." or "\".
  virtual TozrError MakeDir(const std::string& Name);
  // Uploads the whole of Stream, read from its start, as Name; the caller may change or
  // free Stream as soon as Put returns. A TozrFileStream is read packet by packet through
  // a descriptor of the client's own (memory use does not depend on the file's size);
  // any other stream is copied first. An object of 4 GiB or more goes without a Length
  // header, its first data in the opening packet; an empty one as an empty End of Body
  // (a Put without any body would delete). OnOBEXProgress before every packet after the
  // opening one, then OnOBEXPutComplete: OZR_ERROR_OBEX_SOURCE_CHANGED when the file
  // changed size during the Put, OZR_ERROR_OBEX_READ_FAILED when it could not be read,
  // OZR_ERROR_OBEX_PARTIAL_CONTENT when the peer answered success before the last packet
  // (it kept only part). Refused with OZR_ERROR_INVALID_ARGUMENT when Name and Type are
  // both empty, Name is ".." or "\", Stream is nil or cannot be read to its end;
  // OZR_ERROR_NOT_SUPPORTED when the peer's packets are too small to carry body data
  // (below 12 bytes); OZR_ERROR_RESOURCES when no descriptor or memory is left.
  virtual TozrError Put(const std::string& Name, TozrStream* Stream, const std::string& Type);
  // "\" goes to the root, ".." to the parent, any other name into that folder (which is
  // not created). OZR_ERROR_INVALID_ARGUMENT for an empty name.
  virtual TozrError SetPath(const std::string& Name);
  // Asks the running Put or Get to stop: instead of its next packet an ABORT goes out,
  // and the transfer completes with OZR_ERROR_CANCELLED once the peer answers; the
  // session goes on. Without an answer within OBEXAbortTimeout() the peer's state is
  // unknown (it may still be in the transfer, and a late answer would pass for the next
  // request's): the transfer completes with OZR_ERROR_CANCELLED and the session ends. A
  // failed ABORT completes it with that failure.
  // A final answer that comes first ends the transfer normally. 0 when asked (also again);
  // OZR_ERROR_NOT_CONNECTED, OZR_ERROR_OBEX_SESSION_NOT_ACTIVE,
  // OZR_ERROR_OBEX_OPERATION_IN_PROGRESS during the ABORT exchange,
  // OZR_ERROR_OBEX_OPERATION_NOT_ACTIVE when no Put or Get runs.
  virtual TozrError Abort();

  // Declared here, published by the descendants.
  TozrOBEXProgressEvent OnOBEXProgress;
  TozrOBEXCompleteEvent OnOBEXPutComplete;
  TozrOBEXGetCompleteEvent OnOBEXGetComplete;
  TozrOBEXCompleteEvent OnOBEXDeleteComplete;
  TozrOBEXDirCompleteEvent OnOBEXDirComplete;
  TozrOBEXCompleteEvent OnOBEXMakeDirComplete;
  TozrOBEXCompleteEvent OnOBEXSetPathComplete;

  // Takes every received block for the engine; always consumed.
  bool ProcessData(const uint8_t* Buffer, uint32_t Size) override;
  // Handles the operation timer (WM_TIMER id 3); everything else goes to the inherited
  // handler.
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override;

 private:
  TozrError CheckOperation() const;
  TozrError StartGet(const std::string& Name, const std::string& Type, TozrStream* Destination);
  // Ends the session as Disconnect does, completing the running operation with
  // RunningError, then closes the transport.
  void CloseSession(TozrError RunningError);
  // The stream lost its framing: nothing later can be cut into packets.
  void LoseFraming();
  // Sets the operation, builds the first request with Build and writes it.
  TozrError StartSimple(TozrOBEXOperation Operation, TozrError Build);
  TozrError StartTimer(uint32_t IntervalMs);
  void StopTimer();
  // Writes a whole packet through the transport.
  TozrError Send(const TozrBytes& Packet);
  // Back to opNone with an empty receive buffer, before a completion event.
  void FinishOperation();
  // The session is over: back to osIdle without Connection Id or peer size.
  void EndSession(bool Notify);

  void HandlePacket(const TozrBytes& Packet);
  void HandleConnectResponse(const TozrBytes& Packet);
  void HandlePutResponse(const TozrBytes& Packet);
  void HandleGetResponse(const TozrBytes& Packet);
  void HandleDirResponse(const TozrBytes& Packet);
  void HandleAbortResponse();
  // A response that cannot be read ends the running exchange with Error.
  void FailOperation(TozrError Error);

  void CompleteConnect(TozrError Error);
  void CompletePut(TozrError Error);
  void CompleteGet(TozrError Error);
  void CompleteDir(TozrError Error);
  void CompleteSimple(TozrOBEXOperation Operation, TozrError Error);
  // Completes Operation (the running one, or the transfer an ABORT interrupts) with Error.
  void CompleteOperation(TozrOBEXOperation Operation, TozrError Error);
  void StartAbortExchange();
  void EndAbortExchange();
  void SendPutPacket();
  // Reads the next Count bytes of the Put's source into FPutChunk and checks that a file
  // source still has its size.
  TozrError ReadPutChunk(size_t Count);
  void SendContinue();

  std::unique_ptr<TozrClientOBEXParams> FOBEXParams;
  TozrOBEXState FOBEXState = osIdle;
  TozrOBEXOperation FOperation = opNone;
  TozrOBEXOperation FSavedOperation = opNone;
  bool FAbortRequested = false;
  // Received bytes not yet cut into packets start at FReceivePos.
  TozrBytes FReceiveBuffer;
  size_t FReceivePos = 0;
  uint32_t FConnectionID = 0;
  uint16_t FPeerPacketSize = 0;
  // A Dir's listing, a Get's object in memory, a copied Put source.
  TozrMemoryStream FData;
  // A Get's destination: the caller's stream, or nullptr for FData.
  TozrStream* FGetDestination = nullptr;
  uint64_t FGetReceived = 0;
  // A Get's Length header, when one came.
  bool FGetHasLength = false;
  uint64_t FGetLength = 0;
  // Reused for every response, to keep its memory.
  TozrOBEXBodyResponse FBodyResponse;
  // A Put's source: FPutFile (the caller's file through our own descriptor) or FData.
  std::unique_ptr<TozrFileStream> FPutFile;
  TozrStream* FPutSource = nullptr;
  uint64_t FPutSize = 0;
  uint64_t FPutSent = 0;
  bool FPutFinalSent = false;
  TozrBytes FPutChunk;
  // The request being sent; kept to reuse its memory from packet to packet.
  TozrBytes FSendPacket;
  bool FTimerID = false;
  bool FBodyTimerArmed = false;
  // Counts Disconnect's closes of the transport, so that a time-out can tell whether the
  // handler of its completion already closed it.
  uint32_t FTransportCloses = 0;
};

}  // namespace ozr
