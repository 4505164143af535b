// A pseudo-terminal pair for the serial tests: the code under test opens the slave
// (through the COM port mapping); the test plays the device on the master. One thread
// at a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace ozr::test {

struct Pty {
  int Master = -1;
  std::string SlavePath;

  Pty() {
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Master >= 0 && grantpt(Master) == 0 && unlockpt(Master) == 0) {
      char Name[128];
      if (ptsname_r(Master, Name, sizeof Name) == 0) SlavePath = Name;
    }
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Ok() const { return Master >= 0 && !SlavePath.empty(); }

  void CloseMaster() {
    if (Master >= 0) close(Master);
    Master = -1;
  }

  // Writes all Size bytes into the master; false when a write fails.
  bool WriteAll(const void* Data, size_t Size) const {
    const char* Bytes = static_cast<const char*>(Data);
    size_t Done = 0;
    while (Done < Size) {
      ssize_t N = write(Master, Bytes + Done, Size - Done);
      if (N <= 0) return false;
      Done += static_cast<size_t>(N);
    }
    return true;
  }
  bool WriteAll(const std::string& Bytes) const { return WriteAll(Bytes.data(), Bytes.size()); }

  // Reads until Count bytes arrived or TimeoutMs passed; returns what came.
  std::string Read(size_t Count, int TimeoutMs = 10000) const {
    std::string Got;
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    char Buf[65536];
    while (Got.size() < Count) {
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      if (Left.count() <= 0) break;
      pollfd P{Master, POLLIN, 0};
      if (poll(&P, 1, static_cast<int>(Left.count())) <= 0) continue;
      ssize_t N = read(Master, Buf, std::min(sizeof Buf, Count - Got.size()));
      if (N <= 0) break;
      Got.append(Buf, static_cast<size_t>(N));
    }
    return Got;
  }
};

}  // namespace ozr::test
