#include "posix/dialog_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/sys.h"
#include "posix/spawn_posix.h"
#include "posix/unique_fd.h"

namespace sayvel::dialog_process {

namespace {

namespace fs = std::filesystem;

std::mutex settings_mutex;
std::string executable_override;
std::chrono::milliseconds time_limit = DIALOG_TIME_LIMIT;

// The dialog processes still running, each with its private folder. A pid
// leaves the map under the mutex in the same step that reaps it, so
// end_all never signals a pid that may already belong to someone else.
// Never destroyed: the threads that wait for dialogs are detached, and one
// may still be polling while the process exits; the static destructors of
// a program that returns from main would free the map under it.
struct Children {
  std::mutex mutex;
  std::map<pid_t, std::string> folders;
};
Children& children_state() {
  static Children* state = new Children;
  return *state;
}
std::mutex& children_mutex = children_state().mutex;
std::map<pid_t, std::string>& children = children_state().folders;

void track(pid_t pid, const std::string& folder) {
  std::lock_guard lock(children_mutex);
  children[pid] = folder;
}

// Reaps `pid` if it has ended; true when it had.
bool reap_if_ended(pid_t pid, int& status) {
  std::lock_guard lock(children_mutex);
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid) {
    children.erase(pid);
    return true;
  }
  if (r < 0 && errno != EINTR) {
    int err = errno;
    children.erase(pid);
    throw std::system_error(err, std::generic_category(), "waitpid");
  }
  return false;
}

// Waits for a tracked dialog process at most `limit` (no limit when
// empty). False when the limit ran out; the process is then killed and
// reaped.
bool wait_dialog(pid_t pid, std::optional<std::chrono::milliseconds> limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::hours(0));
  int status = 0;
  while (!reap_if_ended(pid, status)) {
    if (limit && std::chrono::steady_clock::now() >= deadline) {
      {
        std::lock_guard lock(children_mutex);
        kill(pid, SIGKILL);
      }
      // Not reaped yet, so the pid is still this child's: waiting is safe.
      while (!reap_if_ended(pid, status)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::chrono::milliseconds current_limit() {
  std::lock_guard lock(settings_mutex);
  return time_limit;
}

// A private folder under the system's temporary directory, removed with
// everything in it when the object goes.
class TempFolder {
 public:
  TempFolder() {
    std::string base = sys::get_env("TMPDIR").value_or("/tmp");
    if (base.empty()) base = "/tmp";
    std::string pattern = base + "/sayvel-dialog-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp creates the folder exclusively, with mode 0700.
    if (!mkdtemp(buffer.data()))
      throw std::system_error(errno, std::generic_category(), "cannot create a folder in " + base);
    path_ = buffer.data();
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Creates `path` exclusively (owner-only) and writes `bytes` to it.
void write_new_file(const std::string& path, const std::string& bytes) {
  unique_fd::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  if (fd.close() != 0)
    throw std::system_error(errno, std::generic_category(), "cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return out.str();
}

struct Prepared {
  std::unique_ptr<TempFolder> folder;
  std::string output_path;
  pid_t pid = -1;
};

Prepared start(const std::string& kind, const std::string& input, const std::string& output_ext) {
  Prepared p;
  p.folder = std::make_unique<TempFolder>();
  const std::string input_path = p.folder->path() + "/input.json";
  p.output_path = p.folder->path() + "/answer" + output_ext;
  write_new_file(input_path, input);
  spawn_posix::SpawnOptions options;
  options.output_file = p.folder->path() + "/dialog.log";
  p.pid = spawn_posix::spawn({dialog_executable(), kind, input_path, p.output_path}, options);
  track(p.pid, p.folder->path());
  return p;
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

std::string dialog_executable() {
  {
    std::lock_guard lock(settings_mutex);
    if (!executable_override.empty()) return executable_override;
  }
  // Beside the executable (the build tree, a bundle), else where a package
  // keeps programs that are not for users: <prefix>/libexec/sayvel.
  const fs::path bin = fs::path(sys::executable_path()).parent_path();
  const fs::path beside = bin / "sayvel-dialog";
  const fs::path libexec = bin.parent_path() / "libexec" / "sayvel" / "sayvel-dialog";
  std::error_code ec;
  if (!fs::exists(beside, ec) && fs::exists(libexec, ec)) return libexec.string();
  return beside.string();
}

void set_dialog_executable(const std::string& path) {
  std::lock_guard lock(settings_mutex);
  executable_override = path;
}

void set_time_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(settings_mutex);
  time_limit = limit;
}

Result run(const std::string& kind, const std::string& input, const std::string& output_ext,
           bool limited) {
  Result result;
  try {
    Prepared p = start(kind, input, output_ext);
    const auto limit = current_limit();
    if (!wait_dialog(p.pid, limited ? std::optional(limit) : std::nullopt)) {
      result.outcome = Outcome::failed;
      result.error = "no answer within " + limit_text(limit) + "; the dialog process was killed";
      return result;
    }
    std::error_code ec;
    if (!fs::exists(p.output_path, ec)) return result;  // cancelled
    result.output = read_file(p.output_path);
    fs::remove(p.output_path, ec);
    result.outcome = Outcome::saved;
  } catch (const std::exception& e) {
    result.outcome = Outcome::failed;
    result.error = e.what();
  }
  return result;
}

void start_detached(const std::string& kind, const std::string& input,
                    const std::string& output_ext) {
  auto p = std::make_shared<Prepared>(start(kind, input, output_ext));
  // Nobody waits for the dialog but this thread, which then removes the
  // files.
  std::thread([p] {
    try {
      wait_dialog(p->pid, std::nullopt);
    } catch (...) {
    }
  }).detach();
}

void end_all() {
  std::lock_guard lock(children_mutex);
  for (const auto& [pid, folder] : children) {
    kill(pid, SIGKILL);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace sayvel::dialog_process
