/*
 * Runs phone sessions over byte streams: a pseudo-terminal, loopback TCP connections or a
 * descriptor handed in by the caller. StartPty, StartTcp and StartStream each spawn a thread, and
 * their serving loops end in ServePhoneStream, which reads bytes, hands them to the session and
 * writes its responses, with both directions passing through an emulated link. FLock guards the
 * thread list, the counters and the stop flag. One byte in the stop pipe, polled by the serving
 * loops and never read, wakes them all. Stop then joins the threads before the destructor closes
 * that pipe.
 */
#include "ozrPhoneServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ozr {

namespace {

using Clock = std::chrono::steady_clock;

// Input is taken only while the session holds less than this (a little over one packet
// of the largest size), so a flood is left in the peer's socket, not in our memory.
constexpr size_t InputLimit = 2 * 65536;
constexpr size_t ReadSize = 65536;

// One direction of the emulated link: bytes are serialised at Rate and arrive Delay
// after their last byte left.
class TLinkDirection {
 public:
  // A run of bytes that becomes available at Due as a whole; Pos counts how many of them have been
  // taken so far, so a partly written chunk stays at the front of the queue.
  struct TChunk {
    Clock::time_point Due;
    TozrBytes Bytes;
    size_t Pos = 0;
  };

  TLinkDirection(uint32_t Rate, uint32_t DelayMs) : FRate(Rate), FDelay(std::chrono::milliseconds(DelayMs)) {}

  // Queues Bytes with their arrival time. At Rate 10000 and DelayMs 20, 1000 bytes pushed at 0 ms
  // occupy the link until 100 ms and are due at 120 ms; 500 more pushed right after start at 100
  // ms, leave by 150 ms and are due at 170 ms.
  void Push(TozrBytes&& Bytes) {
    const auto Now = Clock::now();
    Clock::time_point Due = Clock::time_point::min();  // no emulation: at once
    if (FRate > 0 || FDelay.count() > 0) {
      // A chunk starts when the link is free, but not before now: time in which the link stood
      // unused is not credited to later bytes.
      auto Start = std::max(Now, FFree);
      auto Transmit = std::chrono::nanoseconds(
          FRate > 0 ? static_cast<int64_t>(Bytes.size() * 1000000000.0 / FRate) : 0);
      FFree = Start + Transmit;
      Due = FFree + FDelay;
    }
    FSize += Bytes.size();
    FQueue.push_back({Due, std::move(Bytes), 0});
  }
  bool Empty() const { return FQueue.empty(); }
  size_t Size() const { return FSize; }
  TChunk& Front() { return FQueue.front(); }
  // Takes N bytes off the front chunk. The queue must not be empty and N must not exceed what the
  // front chunk has left, or FSize wraps around and the chunk is never popped.
  void Consumed(size_t N) {
    FSize -= N;
    FQueue.front().Pos += N;
    if (FQueue.front().Pos == FQueue.front().Bytes.size()) FQueue.pop_front();
  }

 private:
  uint32_t FRate;
  std::chrono::nanoseconds FDelay;
  // The moment the last queued byte has left, without the delay; its initial value lies at the
  // clock's epoch, so the first chunk starts at once.
  Clock::time_point FFree{};
  std::deque<TChunk> FQueue;
  size_t FSize = 0;
};

ssize_t WriteSome(int Fd, const uint8_t* Data, size_t Size) {
  // A peer that went away must not kill the process with SIGPIPE.
  ssize_t N = ::send(Fd, Data, Size, MSG_NOSIGNAL | MSG_DONTWAIT);
  // A pseudo-terminal is no socket, so send fails with ENOTSOCK and write takes over. MSG_DONTWAIT
  // does not apply there; StartPty makes the master non-blocking instead.
  if (N < 0 && errno == ENOTSOCK) N = ::write(Fd, Data, Size);
  return N;
}

void MakeRaw(int Fd) {
  struct termios T;
  // Does nothing for a descriptor that is not a terminal, since tcgetattr then fails.
  if (::tcgetattr(Fd, &T) == 0) {
    ::cfmakeraw(&T);
    ::tcsetattr(Fd, TCSANOW, &T);
  }
}

}  // namespace

// Single-threaded loop: deliver input that is due, queue the response, then sleep in ppoll until a
// descriptor is ready or the next timed event comes. It closes neither InFd nor OutFd; they remain
// the caller's.
TozrPhoneStreamEnd ServePhoneStream(TozrPhoneSession& Session, int InFd, int OutFd,
                                    const TozrPhoneOptions& Options, int StopFd,
                                    uint32_t IdleTimeoutMs) {
  const auto Idle = std::chrono::milliseconds(IdleTimeoutMs);
  auto LastActivity = Clock::now();
  TLinkDirection Inbound(Options.Rate, Options.DelayMs);
  TLinkDirection Outbound(Options.Rate, Options.DelayMs);
  TozrBytes Response;
  TozrBytes Scratch(ReadSize);
  bool InputOpen = true;
  // For ends the session did not bring about itself (stop, idle, lost peer): the session is told
  // through Close. The return for an ended session goes without it.
  auto Closed = [&](TozrPhoneStreamEnd End) {
    Session.Close();
    return End;
  };
  for (;;) {
    auto Now = Clock::now();
    // Chunks reach the session whole and in arrival order. Later ones wait until their own Due,
    // even if the session could already use them.
    while (!Inbound.Empty() && Inbound.Front().Due <= Now) {
      Session.Receive(Inbound.Front().Bytes, Response);
      Inbound.Consumed(Inbound.Front().Bytes.size());
    }
    // Requests held back while output was pending.
    if (Outbound.Empty() && Response.empty()) Session.Receive({}, Response);
    if (!Response.empty()) {
      Outbound.Push(std::move(Response));
      // A moved-from buffer has no guaranteed content, so it is replaced by an empty one before
      // the emptiness tests look at it again.
      Response = TozrBytes();
    }
    // An ended session is left only once its last response has been written out completely;
    // returning earlier would cut off the reply to the final request.
    if (Session.Ended() && Outbound.Empty()) {
      return Session.Broken() ? TozrPhoneStreamEnd::seBroken : TozrPhoneStreamEnd::seDisconnected;
    }
    // End of input alone does not finish the stream: bytes still on the emulated link are handled
    // first and their responses written.
    if (!InputOpen && Inbound.Empty() && Outbound.Empty()) return Closed(TozrPhoneStreamEnd::seClosed);
    Now = Clock::now();  // handling the requests took time

    pollfd Fds[3];
    nfds_t Count = 0;
    // An index of -1 means the descriptor is not polled in this round, so its revents must not be
    // looked at below.
    int StopIndex = -1, InIndex = -1, OutIndex = -1;
    if (StopFd >= 0) {
      StopIndex = static_cast<int>(Count);
      Fds[Count++] = {StopFd, POLLIN, 0};
    }
    // Back-pressure in both directions: a client that sends without reading its responses is not
    // read from either. The test comes before the read, so input may overshoot: with 131071 bytes
    // held, one more read of 65536 gives 196607.
    if (InputOpen && !Session.Ended() && Session.Buffered() + Inbound.Size() < InputLimit &&
        Outbound.Size() < InputLimit) {
      InIndex = static_cast<int>(Count);
      Fds[Count++] = {InFd, POLLIN, 0};
    }
    std::optional<Clock::time_point> Wake;
    if (!Outbound.Empty()) {
      // The output is polled only when its front chunk is due. A writable descriptor polled
      // earlier would make ppoll return at once, over and over, until the delay had passed.
      if (Outbound.Front().Due <= Now) {
        OutIndex = static_cast<int>(Count);
        Fds[Count++] = {OutFd, POLLOUT, 0};
      } else {
        Wake = Outbound.Front().Due;
      }
    }
    // The wait ends at the earliest event, whichever direction it belongs to; without this,
    // delayed input would sit in the queue until some descriptor became ready.
    if (!Inbound.Empty() && (!Wake || Inbound.Front().Due < *Wake)) Wake = Inbound.Front().Due;
    // Idle: nothing arrived and nothing could be written for the whole time-out, and no
    // emulated byte is still on its way.
    if (IdleTimeoutMs > 0 && Inbound.Empty() && (Outbound.Empty() || Outbound.Front().Due <= Now)) {
      if (Now - LastActivity >= Idle) return Closed(TozrPhoneStreamEnd::seIdle);
      // With a time-out of 5000 ms and the last activity 3000 ms ago, this wakes the loop in 2000
      // ms, unless something is due sooner. Only bytes really read or written renew LastActivity,
      // so a peer that stops reading counts as idle too.
      if (!Wake || LastActivity + Idle < *Wake) Wake = LastActivity + Idle;
    }
    timespec Timeout{};
    timespec* TimeoutPtr = nullptr;
    if (Wake) {
      auto Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*Wake - Now).count();
      // The time may have passed already, and ppoll rejects a negative time-out with EINVAL, which
      // would close the stream. Otherwise 1500 ms, for example, becomes 1 s and 500000000 ns.
      if (Ns < 0) Ns = 0;
      Timeout.tv_sec = static_cast<time_t>(Ns / 1000000000);
      Timeout.tv_nsec = static_cast<long>(Ns % 1000000000);
      TimeoutPtr = &Timeout;
    }
    // A null time-out waits without limit, for when neither a due time nor an idle limit applies.
    int Ready = ::ppoll(Fds, Count, TimeoutPtr, nullptr);
    if (Ready < 0) {
      if (errno == EINTR) continue;
      return Closed(TozrPhoneStreamEnd::seClosed);
    }
    // Checked before any input or output, so a busy stream cannot put off a stop. The byte stays
    // in the pipe for the other threads.
    if (StopIndex >= 0 && Fds[StopIndex].revents != 0) return Closed(TozrPhoneStreamEnd::seStopped);
    if (OutIndex >= 0 && Fds[OutIndex].revents != 0) {
      auto& Chunk = Outbound.Front();
      // May write just a part; Consumed then advances Pos and the rest follows in a later round.
      ssize_t N = WriteSome(OutFd, Chunk.Bytes.data() + Chunk.Pos, Chunk.Bytes.size() - Chunk.Pos);
      if (N > 0) {
        LastActivity = Clock::now();
        Outbound.Consumed(static_cast<size_t>(N));
      } else if (N < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return Closed(TozrPhoneStreamEnd::seClosed);
      }
    }
    if (InIndex >= 0 && Fds[InIndex].revents != 0) {
      ssize_t N = ::read(InFd, Scratch.data(), Scratch.size());
      if (N > 0) {
        LastActivity = Clock::now();
        Inbound.Push(TozrBytes(Scratch.begin(), Scratch.begin() + N));
      } else if (N == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // End of input (a pseudo-terminal reports EIO once its client closed it).
        InputOpen = false;
      }
    }
  }
}

// --- TozrPhoneServer -------------------------------------------------------------------

TozrPhoneServer::TozrPhoneServer(TozrPhoneOptions Options) : FOptions(std::move(Options)) {
  if (FOptions.MaxPacket < 255) throw std::invalid_argument("maximum packet size below 255");
  if (FOptions.MaxSessions < 1) throw std::invalid_argument("no sessions allowed");
  std::vector<std::string> Folders{FOptions.Root};
  if (!FOptions.Inbox.empty()) Folders.push_back(FOptions.Inbox);
  // The folders are checked before the pipe is opened: a constructor that throws runs no
  // destructor, so nothing would close the pipe again.
  for (const std::string& Folder : Folders) {
    struct stat St;
    if (::stat(Folder.c_str(), &St) != 0) throw std::system_error(errno, std::generic_category(), Folder);
    if (!S_ISDIR(St.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), Folder);
  }
  if (::pipe2(FStopPipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  for (const std::string& Folder : Folders) {
    if (size_t Removed = RemoveStaleUploads(Folder); Removed > 0 && FOptions.Log) {
      FOptions.Log("removed " + std::to_string(Removed) + " unfinished upload(s) of an earlier run");
    }
  }
}

TozrPhoneServer::~TozrPhoneServer() {
  // Must come before the closes: the threads poll the pipe until they are joined, and a closed
  // descriptor number could be reused for something else.
  Stop();
  ::close(FStopPipe[0]);
  ::close(FStopPipe[1]);
}

// Wakes and joins all threads, then removes the terminal's link. A second call, such as the
// destructor's after an explicit one, writes no further byte and finds nothing left to join or
// remove.
void TozrPhoneServer::Stop() {
  std::list<TWorker> Threads;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FStopped) {
      FStopped = true;
      const char Byte = 1;
      (void)!::write(FStopPipe[1], &Byte, 1);
    }
  }
  // Session threads of a TCP server are added by its accept thread until that ends.
  for (;;) {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (FThreads.empty()) break;
      Threads.splice(Threads.end(), FThreads);
    }
    // Joined without FLock, because ending sessions need it to update their counts; holding it
    // here would deadlock.
    for (auto& W : Threads) W.Thread.join();
    Threads.clear();
  }
  if (!FLinkPath.empty()) {
    struct stat St;
    // Removed only while it is still a symbolic link, so a file that someone put in its place
    // stays.
    if (::lstat(FLinkPath.c_str(), &St) == 0 && S_ISLNK(St.st_mode)) ::unlink(FLinkPath.c_str());
    FLinkPath.clear();
  }
}

bool TozrPhoneServer::Spawn(std::function<void()> Body) {
  std::lock_guard<std::mutex> Guard(FLock);
  return SpawnLocked(std::move(Body));
}

// The caller must hold FLock. Finished threads are joined first, which keeps the list from growing
// with every connection. Joining under the lock is no deadlock: Done is set after Body has
// returned, and so after its last use of FLock.
bool TozrPhoneServer::SpawnLocked(std::function<void()> Body) {
  for (auto It = FThreads.begin(); It != FThreads.end();) {
    if (It->Done->load()) {
      It->Thread.join();
      It = FThreads.erase(It);
    } else {
      ++It;
    }
  }
  try {
    // Shared by the thread and its list entry, so the flag lives as long as either needs it.
    auto Done = std::make_shared<std::atomic<bool>>(false);
    std::thread Thread([Body = std::move(Body), Done] {
      Body();
      Done->store(true);
    });
    FThreads.push_back({std::move(Thread), Done});
  } catch (const std::system_error&) {
    return false;  // no thread (EAGAIN): the caller refuses what Body would have served
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Takes over Fd and closes it. The caller must not hold FLock, which is locked here and is not
// recursive.
void TozrPhoneServer::Refuse(int Fd, const std::string& Why) {
  {
    // Counted before the client can see its connection closed.
    std::lock_guard<std::mutex> Guard(FLock);
    ++FRefused;
  }
  ::close(Fd);
  if (FOptions.Log) FOptions.Log("connection refused: " + Why);
}

size_t TozrPhoneServer::RefusedSessions() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FRefused;
}

void TozrPhoneServer::SessionEnded() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    ++FEnded;
  }
  FChanged.notify_all();
}

size_t TozrPhoneServer::EndedSessions() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEnded;
}

// Count is a total since the server was made, not a number of further sessions: with three ended
// already, waiting for 3 returns true at once. False means the time ran out.
bool TozrPhoneServer::WaitEndedSessions(size_t Count, std::chrono::milliseconds Timeout) const {
  std::unique_lock<std::mutex> Guard(FLock);
  return FChanged.wait_for(Guard, Timeout, [&] { return FEnded >= Count; });
}

TozrPhoneOptions TozrPhoneServer::SessionOptions(size_t Number) const {
  TozrPhoneOptions O = FOptions;
  if (O.Log) {
    // The wrapper captures a copy of the original function and gives lines a prefix such as
    // "session 3: ".
    auto Log = O.Log;
    std::string Prefix = "session " + std::to_string(Number) + ": ";
    O.Log = [Log, Prefix](const std::string& Line) { Log(Prefix + Line); };
  }
  return O;
}

std::string TozrPhoneServer::StartPty(const std::string& LinkPath) {
  int Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Master < 0) throw std::system_error(errno, std::generic_category(), "posix_openpt");
  char Slave[128];
  if (::grantpt(Master) != 0 || ::unlockpt(Master) != 0 || ::ptsname_r(Master, Slave, sizeof Slave) != 0) {
    // Saved first, as close may overwrite errno.
    int Error = errno;
    ::close(Master);
    throw std::system_error(Error, std::generic_category(), "pseudo-terminal");
  }
  // Raw: no echo of what we send back to us, no line editing, all 8 bits.
  MakeRaw(Master);
  ::fcntl(Master, F_SETFL, ::fcntl(Master, F_GETFL) | O_NONBLOCK);
  struct stat St;
  // lstat looks at the link itself, so a leftover link whose terminal is gone is found and
  // replaced; anything else under that name is kept and reported as EEXIST.
  if (::lstat(LinkPath.c_str(), &St) == 0) {
    if (!S_ISLNK(St.st_mode)) {
      ::close(Master);
      throw std::system_error(EEXIST, std::generic_category(), LinkPath);
    }
    ::unlink(LinkPath.c_str());
  }
  if (::symlink(Slave, LinkPath.c_str()) != 0) {
    int Error = errno;
    ::close(Master);
    throw std::system_error(Error, std::generic_category(), LinkPath);
  }
  FLinkPath = LinkPath;
  // From here the thread owns Master and closes it. If Spawn fails the body never ran, so Master
  // and the link are cleaned up here.
  if (!Spawn([this, Master] {
        ServePty(Master);
        ::close(Master);
      })) {
    ::close(Master);
    ::unlink(LinkPath.c_str());
    FLinkPath.clear();
    throw std::system_error(EAGAIN, std::generic_category(), "thread");
  }
  return Slave;
}

// Serves one client after another on the same terminal, with one session object and one session
// number for all of them.
void TozrPhoneServer::ServePty(int Master) {
  size_t Number;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    Number = ++FSessionNumber;
  }
  std::unique_ptr<TozrPhoneSession> Session;
  TozrPhoneOptions Options = SessionOptions(Number);
  try {
    Session = std::make_unique<TozrPhoneSession>(Options);
  } catch (const std::exception& E) {
    if (FOptions.Log) FOptions.Log(std::string("cannot serve: ") + E.what());
    return;
  }
  for (;;) {
    // Without an open slave the master reports a hang-up; look again shortly.
    pollfd Fds[2] = {{FStopPipe[0], POLLIN, 0}, {Master, POLLIN, 0}};
    if (::poll(Fds, 2, -1) < 0 && errno != EINTR) return;
    if (Fds[0].revents != 0) return;
    if ((Fds[1].revents & POLLIN) == 0) {
      // A hang-up makes the poll above return immediately each time, so this pause of up to 20 ms
      // keeps the loop from spinning while still noticing a stop.
      pollfd Stop = {FStopPipe[0], POLLIN, 0};
      if (::poll(&Stop, 1, 20) > 0) return;
      continue;
    }
    auto End = ServePhoneStream(*Session, Master, Master, Options, FStopPipe[0]);
    if (End == TozrPhoneStreamEnd::seStopped) return;
    // After a proper disconnect nothing is flushed: the client may not have read the final
    // response yet, and a flush would discard it.
    if (End != TozrPhoneStreamEnd::seDisconnected) {
      // Whatever the last client left unread belongs to no one; and it may have left the
      // terminal in another mode.
      ::tcflush(Master, TCIOFLUSH);
      MakeRaw(Master);
    }
    Session->Restart();
    SessionEnded();
  }
}

// Returns the port actually bound, read back by getsockname; with Port 0 the system picks a free
// one.
uint16_t TozrPhoneServer::StartTcp(uint16_t Port) {
  int Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Listener < 0) throw std::system_error(errno, std::generic_category(), "socket");
  int One = 1;
  ::setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(Port);
  // Loopback only: clients on other machines cannot connect.
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof Address;
  if (::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      ::listen(Listener, 16) != 0 ||
      ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Size) != 0) {
    int Error = errno;
    ::close(Listener);
    throw std::system_error(Error, std::generic_category(), "127.0.0.1:" + std::to_string(Port));
  }
  if (!Spawn([this, Listener] {
        ServeTcp(Listener);
        ::close(Listener);
      })) {
    ::close(Listener);
    throw std::system_error(EAGAIN, std::generic_category(), "thread");
  }
  return ntohs(Address.sin_port);
}

void TozrPhoneServer::ServeTcp(int Listener) {
  // Waits after accept failed for want of resources; doubled while it keeps failing.
  constexpr int FirstBackoffMs = 50, LastBackoffMs = 1000;
  int BackoffMs = 0;
  auto BackOff = [&](const char* What, int Error) {
    if (BackoffMs == 0 && FOptions.Log) {
      FOptions.Log(std::string(What) + ": " + std::strerror(Error) + "; waiting before the next one");
    }
    // Successive failures wait 50, 100, 200, 400, 800 and then 1000 ms each time. Only the first
    // is logged, until an accepted connection sets the wait back to 0.
    BackoffMs = BackoffMs == 0 ? FirstBackoffMs : std::min(2 * BackoffMs, LastBackoffMs);
  };
  // The served folder of the next session, opened before its connection is accepted: a
  // session then never starts without it, and a client that finds no descriptors free
  // waits in the queue instead of being dropped.
  int RootFd = -1;
  // Holds a reference, so it closes whatever RootFd contains when the function returns, and
  // nothing after a session has taken it and left -1.
  struct TCloser {
    int& Fd;
    ~TCloser() {
      if (Fd >= 0) ::close(Fd);
    }
  } CloseRoot{RootFd};
  for (;;) {
    if (BackoffMs > 0) {
      // The listener stays readable while the connection waits in its queue: poll only
      // for a stop, or this thread would spin.
      pollfd Stop = {FStopPipe[0], POLLIN, 0};
      int Ready = ::poll(&Stop, 1, BackoffMs);
      if (Ready > 0) return;
      if (Ready < 0 && errno != EINTR) return;
    }
    pollfd Fds[2] = {{FStopPipe[0], POLLIN, 0}, {Listener, POLLIN, 0}};
    if (::poll(Fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (Fds[0].revents != 0) return;
    if (RootFd < 0) {
      RootFd = ::open(FOptions.Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (RootFd < 0) {
        BackOff("opening the served folder", errno);
        continue;
      }
    }
    int Fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) {
      const int Error = errno;
      if (Error == EMFILE || Error == ENFILE || Error == ENOBUFS || Error == ENOMEM) BackOff("accept", Error);
      // Anything else (a connection reset while queued, a signal) concerns that one
      // connection only.
      continue;
    }
    BackoffMs = 0;
    // Held from the FStopped test until the thread is in the list, so Stop cannot set the flag in
    // between. It also keeps a quick session from lowering FOpenTcp before this code is done with
    // it.
    std::unique_lock<std::mutex> Guard(FLock);
    if (FStopped) {
      ::close(Fd);
      return;
    }
    if (FOpenTcp >= FOptions.MaxSessions) {
      // Refuse locks FLock itself. RootFd stays open for the next connection.
      Guard.unlock();
      Refuse(Fd, std::to_string(FOptions.MaxSessions) + " sessions open");
      continue;
    }
    ++FOpenTcp;
    const bool Started = SpawnLocked([this, Fd, RootFd] {
      // A small request must not wait for more data to be sent.
      int One = 1;
      ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
      StartStreamBody(Fd, RootFd);
    });
    if (!Started) {
      // The body that would have lowered the count never runs, so it is taken back here; both
      // descriptors are still this thread's.
      --FOpenTcp;
      Guard.unlock();
      Refuse(Fd, "no thread for its session");
      continue;
    }
    RootFd = -1;  // the session's now
  }
}

void TozrPhoneServer::StartStream(int Fd) {
  // The -1 marks a stream that did not come from the listener: it has no idle time-out and does
  // not count towards MaxSessions.
  if (!Spawn([this, Fd] { StartStreamBody(Fd, -1); })) Refuse(Fd, "no thread for its session");
}

void TozrPhoneServer::StartStreamBody(int Fd, int RootFd) {
  const bool FromListener = RootFd >= 0;
  size_t Number;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    Number = ++FSessionNumber;
  }
  TozrPhoneOptions Options = SessionOptions(Number);
  try {
    auto Session = FromListener ? std::make_unique<TozrPhoneSession>(Options, RootFd)
                                : std::make_unique<TozrPhoneSession>(Options);
    const uint32_t IdleMs = FromListener ? FOptions.IdleTimeoutMs : 0;
    if (ServePhoneStream(*Session, Fd, Fd, Options, FStopPipe[0], IdleMs) ==
            TozrPhoneStreamEnd::seIdle &&
        Options.Log) {
      Options.Log("idle for " + std::to_string(FOptions.IdleTimeoutMs) + " ms, closed");
    }
  } catch (const std::exception& E) {
    if (Options.Log) Options.Log(std::string("cannot serve: ") + E.what());
  }
  ::close(Fd);
  if (FromListener) {
    // The place is given back before SessionEnded announces the end, so a caller woken by
    // WaitEndedSessions can connect again without meeting the old count.
    std::lock_guard<std::mutex> Guard(FLock);
    --FOpenTcp;
  }
  SessionEnded();
}

}  // namespace ozr
