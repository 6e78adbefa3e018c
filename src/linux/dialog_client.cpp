/*
 * Shows each dialog in a process of its own and takes a file that process leaves behind as the
 * answer. A call writes its input as JSON into a fresh private folder, spawns the process, records
 * its pid and polls until it ends; an output file then means saved, none means cancelled. Alerts
 * start the same way but are waited for on a detached thread. The pid map, guarded by
 * children_mutex, is shared by the waiting threads, which reap, and end_all, which kills but does
 * not reap. The executable path and the time limit have a separate mutex.
 */
#include "linux/dialog_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/settings_dialogs.h"
#include "core/ui_text.h"
#include "linux/browser_linux.h"
#include "linux/notify_linux.h"
#include "linux/ui_spawn.h"
#include "platform/sys.h"

namespace sayvel::dialog_client {

namespace {

namespace fs = std::filesystem;

const log::Logger& logger() {
  return log::get("sayvel.tray");
}

std::mutex settings_mutex;
std::string executable_override;
std::chrono::milliseconds time_limit = DIALOG_TIME_LIMIT;

// The dialog processes still running, each with its private folder. A pid
// leaves the map under the mutex in the same step that reaps it, so
// end_all never signals a pid that may already belong to someone else.
std::mutex children_mutex;
std::map<pid_t, std::string> children;

void track(pid_t pid, const std::string& folder) {
  std::lock_guard lock(children_mutex);
  children[pid] = folder;
}

// Reaps `pid` if it has ended; true when it had.
bool reap_if_ended(pid_t pid, int& status) {
  std::lock_guard lock(children_mutex);
  // WNOHANG returns 0 while the process still runs, so the mutex is not held through a blocking
  // wait.
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid) {
    children.erase(pid);
    return true;
  }
  // An error other than EINTR, such as ECHILD, means this pid can no longer be waited for. Its
  // entry goes before the throw so that end_all does not signal it.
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
  // Reaping is tried before the deadline is checked, so a process that has already ended counts as
  // ended even when the limit has run out. The limit can be overrun by about one 20 ms sleep.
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
    // An empty TMPDIR counts as unset; otherwise the folder would be created in the root
    // directory.
    if (base.empty()) base = "/tmp";
    std::string pattern = base + "/sayvel-dialog-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp creates the folder exclusively, with mode 0700.
    if (!mkdtemp(buffer.data()))
      throw std::system_error(errno, std::generic_category(), "cannot create a folder in " + base);
    path_ = buffer.data();
  }
  ~TempFolder() {
    // Errors are ignored because a destructor must not throw. The folder may already be gone:
    // end_all removes it too.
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
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      throw std::system_error(err, std::generic_category(), "cannot write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  // For an empty file this sets failbit on `out`, not on `in`, so an empty answer is returned as
  // an empty string and not as an error.
  out << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return out.str();
}

std::string input_text(const nlohmann::ordered_json& input) {
  // Settings may hold text that is not valid UTF-8; the dialog gets it
  // with the bad bytes replaced rather than no dialog at all.
  return input.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One started dialog. The folder is removed when this object goes, so it has to outlive the
// process and the reading of the answer.
struct Prepared {
  std::unique_ptr<TempFolder> folder;
  std::string input_path;
  std::string output_path;
  std::string log_path;
  pid_t pid = -1;
};

Prepared start(const std::string& kind, const nlohmann::ordered_json& input,
               const std::string& output_ext) {
  Prepared p;
  p.folder = std::make_unique<TempFolder>();
  p.input_path = p.folder->path() + "/input.json";
  p.output_path = p.folder->path() + "/answer" + output_ext;
  p.log_path = p.folder->path() + "/dialog.log";
  // The input must be complete before the spawn, since the process reads it at start-up. The
  // output file is just named, not created, because its existence is the answer. If a step up to
  // the spawn throws, `p` takes the folder with it.
  write_new_file(p.input_path, input_text(input));
  ui_spawn::SpawnOptions options;
  options.output_file = p.log_path;
  p.pid = ui_spawn::spawn({dialog_executable(), kind, p.input_path, p.output_path}, options);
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
  return (fs::path(sys::executable_path()).parent_path() / "sayvel-dialog").string();
}

void set_dialog_executable(const std::string& path) {
  std::lock_guard lock(settings_mutex);
  executable_override = path;
}

void set_time_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(settings_mutex);
  time_limit = limit;
}

Result run_dialog(const std::string& kind, const nlohmann::ordered_json& input,
                  const std::string& output_ext) {
  Result result;
  try {
    // `p` lives to the end of the try block, so the folder is removed on every path out of it,
    // after the answer has been copied into `result`.
    Prepared p = start(kind, input, output_ext);
    const auto limit = current_limit();
    if (!wait_dialog(p.pid, limit)) {
      result.outcome = Outcome::failed;
      result.error = "no answer within " + limit_text(limit) + "; the dialog process was killed";
      return result;
    }
    std::error_code ec;
    // `result` starts out as cancelled. The exit status is not looked at, so a dialog ended by
    // end_all also arrives here.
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

// The message carries the mask_key form and the text field starts empty, so the stored key is not
// handed over as the field's content. nullopt stands for both cancel and failure, and the log line
// tells them apart; a saved empty field returns an empty string.
std::optional<std::string> api_key_dialog(const std::string& current_key) {
  const bool present = settings_dialogs::key_present(current_key);
  nlohmann::ordered_json input = {
      {"title", ui_text::API_KEY_TITLE},
      {"message",
       ui_text::api_key_message(Platform::macos, present, settings_dialogs::mask_key(current_key))},
      {"text", ""}};
  Result r = run_dialog(KIND_API_KEY, input, ".txt");
  if (r.outcome == Outcome::failed) logger().error("API key dialog failed: " + r.error);
  if (r.outcome != Outcome::saved) return std::nullopt;
  return r.output;
}

std::optional<std::string> prompt_dialog_multiline(const std::string& title,
                                                   const std::string& message,
                                                   const std::string& default_text) {
  nlohmann::ordered_json input = {{"title", title}, {"message", message}, {"text", default_text}};
  Result r = run_dialog(KIND_MULTILINE, input, ".txt");
  if (r.outcome == Outcome::failed) logger().error("Multiline dialog failed: " + r.error);
  if (r.outcome != Outcome::saved) return std::nullopt;
  return r.output;
}

std::optional<settings_dialogs::PromptAnswer> prompt_dialog_with_toggle(
    const std::string& title, const std::string& message, const std::string& default_text,
    bool enabled) {
  nlohmann::ordered_json input = {
      {"title", title}, {"message", message}, {"text", default_text}, {"enabled", enabled}};
  Result r = run_dialog(KIND_TOGGLE, input, ".json");
  if (r.outcome == Outcome::saved) {
    // An answer that does not parse, lacks a key or holds a wrong type becomes a failure, so it
    // reaches the same log line as a failed process.
    try {
      auto answer = nlohmann::json::parse(r.output);
      return settings_dialogs::PromptAnswer{answer.at("text").get<std::string>(),
                                            answer.at("enabled").get<bool>()};
    } catch (const std::exception& e) {
      r.outcome = Outcome::failed;
      r.error = std::string("unreadable answer: ") + e.what();
    }
  }
  if (r.outcome == Outcome::failed) logger().error("Custom prompt dialog failed: " + r.error);
  return std::nullopt;
}

void show_alert(const std::string& title, const std::string& message, const std::string& button) {
  nlohmann::ordered_json input = {{"title", title}, {"message", message}, {"button", button}};
  try {
    // The thread's copy of the shared pointer keeps the folder in place while the alert is open;
    // dropping the last copy removes it.
    auto p = std::make_shared<Prepared>(start(KIND_ALERT, input, ".txt"));
    // The alert stays up until the user dismisses it; nobody waits for it
    // but this thread, which then removes the files.
    std::thread([p] {
      // wait_dialog can throw, and an exception leaving a thread's function would end the program.
      try {
        wait_dialog(p->pid, std::nullopt);
      } catch (...) {
      }
    }).detach();
  } catch (const std::exception& e) {
    std::string line = std::string("Sayvel: cannot show alert: ") + e.what() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void end_all() {
  std::lock_guard lock(children_mutex);
  // The entries stay in the map: the waiting threads still have to reap these processes and erase
  // them. Folders are removed here because a detached thread may not get to it before the program
  // exits.
  for (const auto& [pid, folder] : children) {
    kill(pid, SIGKILL);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

settings_dialogs::DialogOps linux_dialog_ops() {
  settings_dialogs::DialogOps ops;
  ops.api_key_dialog = api_key_dialog;
  ops.multiline = prompt_dialog_multiline;
  ops.with_toggle = prompt_dialog_with_toggle;
  ops.alert = [](const std::string& title, const std::string& message, const std::string& button) {
    show_alert(title, message, button);
  };
  ops.notify = [](const std::string& title, const std::string& subtitle,
                  const std::string& message) { linux_notify::notify(title, subtitle, message); };
  ops.open_browser = linux_browser::open_url;
  return ops;
}

}  // namespace sayvel::dialog_client
