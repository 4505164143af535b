// Child processes for the tests that run the project's executables and outside servers.
// Call from the test's thread.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ozr::test {

namespace detail {

// Starts Args[0] (looked up on PATH when it holds no '/') with Args and the environment;
// Redirect adds the standard stream actions. The child's id, or -1 when it did not start.
template <typename F>
pid_t SpawnWith(const std::vector<std::string>& Args, F Redirect) {
  std::vector<char*> Argv;
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  Redirect(&Actions);
  pid_t Pid = -1;
  if (posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) Pid = -1;
  posix_spawn_file_actions_destroy(&Actions);
  return Pid;
}

}  // namespace detail

// Starts Args with standard input, output and error on the given descriptors (which the
// caller still owns and closes).
inline pid_t Spawn(const std::vector<std::string>& Args, int StdIn, int StdOut, int StdErr) {
  return detail::SpawnWith(Args, [&](posix_spawn_file_actions_t* A) {
    posix_spawn_file_actions_adddup2(A, StdIn, 0);
    posix_spawn_file_actions_adddup2(A, StdOut, 1);
    posix_spawn_file_actions_adddup2(A, StdErr, 2);
  });
}

// Starts Args with no input and its output and errors in two files, each emptied first.
inline pid_t SpawnToFiles(const std::vector<std::string>& Args, const std::filesystem::path& Out,
                          const std::filesystem::path& Err) {
  return detail::SpawnWith(Args, [&](posix_spawn_file_actions_t* A) {
    posix_spawn_file_actions_addopen(A, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(A, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(A, 2, Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  });
}

// Starts Args with no input and its output and errors both appended to one log file.
inline pid_t SpawnToLog(const std::vector<std::string>& Args, const std::filesystem::path& Log) {
  return detail::SpawnWith(Args, [&](posix_spawn_file_actions_t* A) {
    posix_spawn_file_actions_addopen(A, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(A, 1, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(A, 1, 2);
  });
}

// Waits for the child Pid to end: its exit code, or 128 + the signal that ended it.
// With TimeoutMs >= 0 a child still running by then is killed (the watchdog) and the
// answer is -1; a negative TimeoutMs waits as long as it takes.
inline int WaitExit(pid_t Pid, int TimeoutMs = -1) {
  int Status = 0;
  if (TimeoutMs < 0) {
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    if (waitpid(Pid, &Status, WNOHANG) == Pid) return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    if (std::chrono::steady_clock::now() > Deadline) {
      ::kill(Pid, SIGKILL);
      waitpid(Pid, &Status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ozr::test
