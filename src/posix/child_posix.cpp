#include "posix/child_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "posix/spawn_attrs.h"

extern char** environ;

namespace sayvel::child_posix {

using spawn_attrs::Attributes;
using spawn_attrs::check;
using spawn_attrs::FileActions;

namespace {

// A pipe's two ends, closed on every path.
struct Pipe {
  int fds[2] = {-1, -1};
  // Both ends close on exec: the child gets only the end it is given as
  // stdin or stdout (dup2 clears the flag on the copy). A child that kept
  // the write end of its own input would never see the input end.
  Pipe() {
    if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// Our environment with `extra` set (replacing a variable of the same name).
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& x : extra)
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The tool with `stdin_fd` as its standard input, `stdout_fd` as its
// standard output and /dev/null as its standard error.
pid_t spawn_with_pipes(const std::string& path, const std::vector<std::string>& extra_env,
                       int stdin_fd, int stdout_fd) {
  const std::string what = "cannot start " + path;
  FileActions actions;
  check(posix_spawn_file_actions_adddup2(&actions.value, stdin_fd, 0), what);
  check(posix_spawn_file_actions_adddup2(&actions.value, stdout_fd, 1), what);
  check(posix_spawn_file_actions_addopen(&actions.value, 2, "/dev/null", O_WRONLY, 0), what);

  Attributes attributes;
  spawn_attrs::isolate(actions, attributes, 0, what);

  std::vector<char*> args{const_cast<char*>(path.c_str()), nullptr};
  std::vector<std::string> env = environment_with(extra_env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  check(
      posix_spawn(&pid, path.c_str(), &actions.value, &attributes.value, args.data(), envp.data()),
      what);
  return pid;
}

}  // namespace

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] { wait_for(pid); }).detach();
}

RunResult run_with_input(const std::string& path, const std::string& input,
                         const std::vector<std::string>& extra_env) {
  Pipe in, out;
  pid_t pid = spawn_with_pipes(path, extra_env, in.fds[0], out.fds[1]);
  in.close_end(0);
  out.close_end(1);
  // A blocking write of more than the pipe holds would wait for the child
  // while the child waits for us to read its output.
  ::fcntl(in.fds[1], F_SETFL, ::fcntl(in.fds[1], F_GETFL) | O_NONBLOCK);
#ifdef F_SETNOSIGPIPE
  // A tool that ends before reading all its input gives EPIPE, not a signal
  // that would end the program.
  ::fcntl(in.fds[1], F_SETNOSIGPIPE, 1);
#endif

  // Feed the input and drain the output together, so that neither side
  // fills a pipe and waits for the other.
  RunResult result;
  std::size_t written = 0;
  if (input.empty()) in.close_end(1);
  while (out.fds[0] >= 0) {
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {in.fds[1], POLLOUT, 0}};
    int n = ::poll(fds, in.fds[1] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in.fds[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in.fds[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written >= input.size()) in.close_end(1);
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      char buffer[4096];
      ssize_t r = ::read(out.fds[0], buffer, sizeof buffer);
      if (r > 0) {
        result.output.append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        out.close_end(0);
      }
    }
  }
  in.close_end(1);
  result.exit_status = wait_for(pid);
  return result;
}

}  // namespace sayvel::child_posix
