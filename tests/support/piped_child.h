// A child process of a test whose standard input stays open and whose
// standard output is read line by line as it comes (POSIX).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

extern char** environ;

namespace sayvel::testing {

// A child process whose standard output is collected line by line; its
// standard input stays open until it is destroyed, which then waits for
// it (and kills it if it does not end).
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      FILE* f = fdopen(fd, "r");
      char* line = nullptr;
      size_t cap = 0;
      ssize_t n;
      while ((n = getline(&line, &cap, f)) > 0) {
        std::string text(line, static_cast<size_t>(n));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
      }
      free(line);
      fclose(f);
    });
  }
  ~Child() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
      int status;
      bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                              std::chrono::seconds(10));
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (reader_.joinable()) reader_.join();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the child to end by itself: its exit status, or -1 when it
  // is still running after `guard` (or ended by a signal).
  int wait_exit(std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    if (pid_ <= 0) return -1;
    int status = 0;
    if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, guard)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Asks the child to end (for those that do not end with their input).
  void terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has_line(const std::string& line) {
    for (auto& l : lines())
      if (l == line) return true;
    return false;
  }
  bool wait_line(const std::string& line) {
    return eventually([&] { return has_line(line); });
  }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace sayvel::testing
