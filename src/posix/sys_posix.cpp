// POSIX implementation of the OS layer (Linux and macOS).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/sys.h"
#include "posix/unique_fd.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace sayvel::sys {

namespace {

[[noreturn]] void throw_errno(const std::string& what, const std::string& path) {
  throw std::system_error(errno, std::generic_category(), what + " '" + path + "'");
}

using unique_fd::UniqueFd;

class PosixLock : public InstanceLock {
 public:
  explicit PosixLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

int g_term_pipe[2] = {-1, -1};

void on_sigterm(int) {
  const int saved_errno = errno;  // the interrupted code may be reading it
  const char byte = 1;
  // Only an async-signal-safe write here; the reader thread does the rest.
  ssize_t ignored = ::write(g_term_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved_errno;
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string home_dir() {
  if (auto home = get_env("HOME")) return *home;
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result)
    return result->pw_dir;
  return "/";
}

std::string executable_path() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  path.resize(std::char_traits<char>::length(path.c_str()));
  char real[PATH_MAX];
  if (realpath(path.c_str(), real)) return real;
  return path;
#else
  std::vector<char> buffer(PATH_MAX);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n < 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
#endif
}

long process_id() {
  return static_cast<long>(::getpid());
}

std::tm local_time(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::FILE* open_log_file(const std::string& path, std::string& error) {
  // O_NOFOLLOW: a link in the log's place is refused (ELOOP) rather than
  // its target truncated; O_NONBLOCK keeps a FIFO there from holding the
  // start-up, and anything but a regular file is refused before the
  // truncation touches it.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  struct stat st {};
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    fd.reset();
    errno = EINVAL;
  }
  // A log left by an older version keeps its mode through O_CREAT.
  if (fd && (::ftruncate(fd.get(), 0) != 0 || ::fchmod(fd.get(), 0600) != 0)) fd.reset();
  if (fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fd.reset();
  }
  std::FILE* f = fd ? ::fdopen(fd.get(), "w") : nullptr;
  if (!f) {
    const int code = errno;
    std::string what = "cannot open log file '" + path + "'";
    if (code == ELOOP) what += " (it is a symbolic link, which is never followed)";
    if (code == EINVAL) what += " (it is not a regular file)";
    error = std::system_error(code, std::generic_category(), what).what();
    return nullptr;
  }
  (void)fd.release();  // the stream owns it now
  return f;
}

namespace {

// Opens `path` to be written from the start. A regular file with one name
// is truncated and reused; whatever else is there is unlinked and the file
// created with O_EXCL, and O_NOFOLLOW keeps a link planted in between from
// being followed.
UniqueFd open_for_rewrite(const std::string& path, bool fresh) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (!fresh) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
        UniqueFd fd(::open(path.c_str(), flags | O_TRUNC, 0600));
        struct stat opened {};
        if (fd && ::fstat(fd.get(), &opened) == 0 && opened.st_ino == st.st_ino &&
            opened.st_dev == st.st_dev && opened.st_nlink == 1)
          return fd;
        if (!fd && errno != ELOOP) throw_errno("cannot open", path);
      }
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_errno("cannot replace", path);
    }
  }
  UniqueFd fd(::open(path.c_str(), flags | O_EXCL, 0600));
  if (!fd) throw_errno("cannot open", path);
  return fd;
}

void write_whole(const std::string& path, std::string_view bytes, bool fresh) {
  UniqueFd fd = open_for_rewrite(path, fresh);
  // Whatever fails from here on leaves no half-written file behind.
  try {
    // An existing file keeps its old mode through O_CREAT; force owner-only.
    if (::fchmod(fd.get(), 0600) != 0) throw_errno("cannot set permissions of", path);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno("cannot write", path);
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) throw_errno("cannot sync", path);
    if (fd.close() != 0) throw_errno("cannot close", path);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
}

}  // namespace

void write_file_durably(const std::string& path, std::string_view bytes) {
  write_whole(path, bytes, false);
}

void create_file_durably(const std::string& path, std::string_view bytes) {
  write_whole(path, bytes, true);
}

void replace_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw_errno("cannot rename onto", to);
  // The rename lives in the folder: sync it too, so that after a power
  // loss the folder names the new file rather than the old one. The rename
  // itself has happened, so a failure here is not the caller's failure.
  std::filesystem::path folder = std::filesystem::path(to).parent_path();
  if (folder.empty()) folder = std::filesystem::current_path();
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

void make_owner_only(const std::string& path) {
  if (::chmod(path.c_str(), 0600) != 0) throw_errno("cannot set permissions of", path);
}

void make_private_dir(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw_errno("cannot create", path);
  // Opened without following a link, and changed through the descriptor,
  // so that a link put in its place never passes its target on.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR)
      throw std::system_error(errno, std::generic_category(),
                              "not a folder of our own (a link or a file) '" + path + "'");
    throw_errno("cannot open", path);
  }
  if (::fchmod(fd.get(), 0700) != 0) throw_errno("cannot set permissions of", path);
}

std::unique_ptr<InstanceLock> wait_for_file_lock(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw_errno("cannot open lock file", path);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw_errno("cannot lock", path);
  }
  return std::make_unique<PosixLock>(std::move(fd));
}

std::unique_ptr<InstanceLock> try_file_lock_for(const std::string& path,
                                                std::chrono::milliseconds limit) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw_errno("cannot open lock file", path);
  // flock has no time limit of its own: tried again every 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw_errno("cannot lock", path);
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::make_unique<PosixLock>(std::move(fd));
}

void append_to_file(const std::string& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) throw_errno("cannot open", path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_errno("cannot open", path);
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    throw_errno("not a regular file", path);
  }
  // A file left by an older version keeps its mode through O_CREAT.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0)
    throw_errno("cannot make owner-only", path);
  // One write of the whole; a regular file takes it whole unless the disk
  // or a limit runs out part-way.
  const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
  if (n == static_cast<ssize_t>(bytes.size())) return;
  const int code = n < 0 ? errno : ENOSPC;
  if (n > 0) {
    // Taken back, unless someone appended after it.
    const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
    struct stat now {};
    if (end >= n && ::fstat(fd.get(), &now) == 0 && now.st_size == end)
      (void)!::ftruncate(fd.get(), end - n);
  }
  errno = code;
  throw_errno("cannot write", path);
}

LockAttempt take_instance_lock(const std::string& path) {
  LockAttempt attempt;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) {
    attempt.open_failed = true;
    attempt.error =
        std::system_error(errno, std::generic_category(), "cannot open lock file '" + path + "'")
            .what();
    return attempt;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return attempt;
  std::string pid = std::to_string(process_id());
  if (::ftruncate(fd.get(), 0) != 0 ||
      ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return attempt;
  attempt.lock = std::make_unique<PosixLock>(std::move(fd));
  return attempt;
}

void enable_console_escapes() {}

bool windowed_program() {
  return false;
}

void install_sigterm_handler(std::function<void()> on_term) {
  if (::pipe(g_term_pipe) != 0) return;
  ::fcntl(g_term_pipe[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(g_term_pipe[1], F_SETFD, FD_CLOEXEC);
  std::thread([on_term = std::move(on_term)] {
    char byte;
    while (true) {
      ssize_t n = ::read(g_term_pipe[0], &byte, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    on_term();
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = on_sigterm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
}

void ignore_sigpipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace sayvel::sys
