// Transports of the phone server: a session over any pair of descriptors (with optional
// emulation of a Bluetooth link's rate and delay), and TozrPhoneServer, which runs
// sessions in background threads on a pseudo-terminal, a local TCP port or given sockets.
//
// In-process use (tests, simulated phones):
//   TozrPhoneServer Phone({.Root = Dir});
//   Phone.StartPty(Dir + "/tty");         // a client opens Dir/tty as a serial port
//   ...
//   Phone.Stop();                          // or the destructor
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ozrPhoneSession.h"

namespace ozr {

enum class TozrPhoneStreamEnd {
  seDisconnected,  // DISCONNECT answered and its response written
  seBroken,        // a packet length below 3: the rest of the stream cannot be read
  seClosed,        // the peer closed the stream or it failed
  seStopped,       // StopFd became readable
  seIdle,          // nothing moved either way for IdleTimeoutMs
};

// Runs Session over InFd/OutFd (the same descriptor for a socket or a terminal) until
// one of TozrPhoneStreamEnd happens. Bytes are read while the session can take them and
// written as responses become due; with Options.Rate or Options.DelayMs each direction
// behaves as a link of that rate and one-way delay. After seClosed, seStopped and seIdle
// the session has been closed (an unfinished upload is gone). StopFd: -1 for none.
// IdleTimeoutMs: 0 for none. Blocks the calling thread; the descriptors stay open.
TozrPhoneStreamEnd ServePhoneStream(TozrPhoneSession& Session, int InFd, int OutFd,
                                    const TozrPhoneOptions& Options, int StopFd,
                                    uint32_t IdleTimeoutMs = 0);

// A phone server that runs in background threads. Start* may be called once each, from
// the owning thread; Stop and the destructor end every session (unfinished uploads are
// discarded) and join all threads. EndedSessions and WaitEndedSessions may be called
// from any thread.
class TozrPhoneServer {
 public:
  // Checks that Options.Root is a folder (std::system_error otherwise), that
  // Options.MaxPacket is at least 255 and Options.MaxSessions at least 1
  // (std::invalid_argument), and removes the upload temporaries that a killed server
  // left there (RemoveStaleUploads).
  explicit TozrPhoneServer(TozrPhoneOptions Options);
  ~TozrPhoneServer();
  TozrPhoneServer(const TozrPhoneServer&) = delete;
  TozrPhoneServer& operator=(const TozrPhoneServer&) = delete;

  // Creates a pseudo-terminal in raw mode, makes LinkPath a symbolic link to its slave
  // side (replacing an earlier link there, never another kind of file) and serves one
  // session after another on it: a session ends with DISCONNECT or when the client
  // closes the terminal. Returns the slave's device path. Throws std::system_error.
  std::string StartPty(const std::string& LinkPath);

  // Listens on 127.0.0.1:Port (0: a free port) and serves every connection in its own
  // session and thread, up to Options.MaxSessions at once; a connection beyond them, or
  // one whose thread cannot be created, is refused (closed at once). When accept fails
  // for lack of descriptors or memory the server waits a little (up to a second) before
  // it tries again, and keeps serving its open sessions. Sessions end after
  // Options.IdleTimeoutMs without traffic. Returns the port. Throws std::system_error.
  uint16_t StartTcp(uint16_t Port);

  // Serves one session on the connected socket Fd (the server closes it at the end; also
  // at once when no thread can be created for it).
  void StartStream(int Fd);

  void Stop();

  // How many sessions have ended (each stream end on the pseudo-terminal counts).
  size_t EndedSessions() const;
  // Waits until at least Count sessions have ended; false on timeout.
  bool WaitEndedSessions(size_t Count, std::chrono::milliseconds Timeout) const;
  // How many connections were refused (over the cap, or no thread for them).
  size_t RefusedSessions() const;

 private:
  struct TWorker {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  // Starts Body in a new thread; joins the threads that have finished. False when no
  // thread could be created (Body is not run). Spawn takes FLock.
  bool Spawn(std::function<void()> Body);
  bool SpawnLocked(std::function<void()> Body);
  void Refuse(int Fd, const std::string& Why);
  // RootFd: the served folder, opened by the TCP listener (whose sessions are counted in
  // FOpenTcp), or -1: the session opens it.
  void StartStreamBody(int Fd, int RootFd);
  void SessionEnded();
  TozrPhoneOptions SessionOptions(size_t Number) const;
  void ServePty(int Master);
  void ServeTcp(int Listener);

  TozrPhoneOptions FOptions;
  int FStopPipe[2] = {-1, -1};
  std::string FLinkPath;
  mutable std::mutex FLock;  // guards FThreads, FEnded, FRefused, FSessionNumber, FOpenTcp
  mutable std::condition_variable FChanged;
  std::list<TWorker> FThreads;
  size_t FEnded = 0;
  size_t FRefused = 0;
  size_t FOpenTcp = 0;  // sessions of the TCP listener now running
  size_t FSessionNumber = 0;
  bool FStopped = false;
};

}  // namespace ozr
