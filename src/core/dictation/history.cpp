/*
 * Stores dictations as JSON lines in one file and recordings as separate WAV files in a subfolder,
 * both under a folder that falls back to the log's. An append reads the whole file, adds a line,
 * trims the front and swaps a temporary file into its place. Recordings carry their time in
 * fixed-width names, so sorting the paths finds both the oldest to prune and the newest to hand
 * out. One mutex guards the folder setting and the writes; it is not recursive, so code that holds
 * it uses folder_locked() and join(), not folder(), history_path() or failed_dir().
 */
#include "core/dictation/history.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "core/base/log.h"
#include "core/base/sys.h"
#include "core/settings/paths.h"

namespace sayvel::history {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::string g_folder;  // guarded by g_mutex
std::atomic<unsigned> g_sequence{0};
std::atomic<unsigned> g_temp_sequence{0};
// Atomic so that generation() can be polled without waiting for g_mutex, which append() holds
// through its disk writes.
std::atomic<std::uint64_t> g_generation{0};

const log::Logger& logger() {
  return log::get("sayvel.history");
}

// Call with g_mutex held. The fallback is worked out on each call and not stored, so setting an
// empty folder brings the default back.
std::string folder_locked() {
  if (!g_folder.empty()) return g_folder;
  std::string log_path = paths::get_log_path();
  fs::path parent = paths::native_path(log_path).parent_path();
  auto text = parent.u8string();
  return std::string(text.begin(), text.end());
}

std::string join(const std::string& dir, const std::string& name) {
  auto text = (paths::native_path(dir) / paths::native_path(name)).u8string();
  return std::string(text.begin(), text.end());
}

// A file that cannot be opened reads as "", which is how the first append() starts from an empty
// history.
std::string read_all(const std::string& path) {
  std::ifstream in(paths::native_path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Empty lines are dropped and a last line without a line end is kept: "a\n\nb" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    if (end > start) lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string path_text(const fs::path& p) {
  auto text = p.u8string();
  return std::string(text.begin(), text.end());
}

// Whether `name` is one this module gives a kept recording:
// "dictation-" 13 digits "-" 4 digits ".wav".
bool is_kept_name(const std::string& name) {
  // Each '#' stands for one digit; the other characters must match exactly.
  static const std::string PATTERN = "dictation-#############-####.wav";
  if (name.size() != PATTERN.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (PATTERN[i] == '#' ? !(name[i] >= '0' && name[i] <= '9') : name[i] != PATTERN[i])
      return false;
  }
  return true;
}

// The kept recordings, oldest first (their names sort by time): regular
// files named as this module names them, links never. Whatever else the
// folder holds is the user's and is neither sent nor pruned. A failed/
// that is a link is not read at all.
std::vector<fs::path> kept_files(const std::string& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // symlink_status does not follow a link, and a folder that does not exist yet fails this test
  // too, giving an empty list.
  if (fs::symlink_status(paths::native_path(dir), ec).type() != fs::file_type::directory)
    return files;
  // Errors go to `ec` instead of being thrown: a failed step ends the walk, and the files found so
  // far are returned.
  for (auto it = fs::directory_iterator(paths::native_path(dir), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (!is_kept_name(path_text(it->path().filename()))) continue;
    if (fs::symlink_status(it->path(), status_ec).type() != fs::file_type::regular) continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A temporary name beside `path` that no other writer uses: this process's
// id and a count.
std::string unique_temp(const std::string& path) {
  return path + "." + std::to_string(sys::process_id()) + "-" +
         std::to_string(g_temp_sequence.fetch_add(1)) + ".tmp";
}

}  // namespace

void set_folder(const std::string& dir) {
  std::lock_guard lock(g_mutex);
  g_folder = dir;
  // A new folder means another history, so a reader that compares generations must read again.
  ++g_generation;
}

std::uint64_t generation() {
  return g_generation.load();
}

std::string folder() {
  std::lock_guard lock(g_mutex);
  return folder_locked();
}

std::string history_path() {
  return join(folder(), "history.jsonl");
}

std::string failed_dir() {
  return join(folder(), "failed");
}

bool enabled(const config::Settings& config) {
  auto v = config.get("history_enabled");
  // Only a stored false turns the history off; a value of another type, such as the string "no",
  // leaves it on.
  return !v || !v->is_boolean() || v->get<bool>();
}

std::string now_text() {
  std::tm local = sys::local_time(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return stamp;
}

std::string to_line(const Entry& e) {
  nlohmann::ordered_json j;
  j["time"] = e.time;
  // Rounded to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
  j["seconds"] = std::round(e.seconds * 10.0) / 10.0;
  j["transcript"] = e.transcript;
  j["text"] = e.text;
  j["route"] = e.route;
  j["delivered"] = e.delivered;
  if (!e.failure.empty()) j["failure"] = e.failure;
  // Invalid UTF-8 in a transcript is replaced rather than refused.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Absent fields take their defaults. A field of the wrong type makes value() throw, so the whole
// line is refused, as is text that is not JSON.
std::optional<Entry> from_line(const std::string& line) {
  try {
    auto j = nlohmann::json::parse(line);
    if (!j.is_object()) return std::nullopt;
    Entry e;
    e.time = j.value("time", "");
    e.seconds = j.value("seconds", 0.0);
    e.transcript = j.value("transcript", "");
    e.text = j.value("text", "");
    e.route = j.value("route", "");
    e.delivered = j.value("delivered", false);
    e.failure = j.value("failure", "");
    return e;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool append(const Entry& entry) {
  std::lock_guard lock(g_mutex);
  std::string dir = folder_locked();
  std::string path = join(dir, "history.jsonl");
  try {
    // Another process may append at the same time (a Restart overlaps the
    // old instance's last run): the read-modify-write holds a lock on a
    // file of its own, since the history itself is replaced each time.
    auto across_processes = sys::wait_for_file_lock(join(dir, "history.lock"));
    std::vector<std::string> lines = lines_of(read_all(path));
    // The older lines are carried over as raw text without being parsed, so one that from_line()
    // refuses is kept and counts towards the limit.
    lines.push_back(to_line(entry));
    // With 1000 lines stored, the new one makes 1001, `first` is 1 and the oldest line is left
    // out.
    std::size_t first = lines.size() > MAX_ENTRIES ? lines.size() - MAX_ENTRIES : 0;
    std::string bytes;
    for (std::size_t i = first; i < lines.size(); ++i) bytes += lines[i] + "\n";
    std::string temp = unique_temp(path);
    sys::create_file_durably(temp, bytes);
    try {
      sys::replace_file(temp, path);
    } catch (...) {
      // A failed removal is ignored, so the error that reaches the log is the one from the
      // replacement.
      std::error_code ec;
      fs::remove(paths::native_path(temp), ec);
      throw;
    }
    // Counted only after the replacement, so a reader that sees the new number finds the new line
    // in the file.
    ++g_generation;
    return true;
  } catch (const std::exception& e) {
    logger().warning(std::string("Could not write the history: ") + e.what());
    return false;
  }
}

std::vector<Entry> recent(std::size_t n) {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> lines = lines_of(read_all(join(folder_locked(), "history.jsonl")));
  std::vector<Entry> out;
  // Walks back from the newest line; refused lines do not count towards `n`, so older ones fill
  // their places.
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < n; ++it)
    if (auto e = from_line(*it)) out.push_back(std::move(*e));
  return out;
}

std::optional<std::string> keep_audio(const std::string& wav) {
  std::lock_guard lock(g_mutex);
  std::string dir = join(folder_locked(), "failed");
  try {
    sys::make_private_dir(dir);
    std::string path;
    // A second process may take the same name in the same millisecond: the
    // file is created only where nothing is, so the loser takes the next.
    for (int attempt = 0;; ++attempt) {
      auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
      char name[64];
      // The zero padding keeps names the same length, which is_kept_name() requires and the sort
      // by time depends on. The count wraps from 9999 to 0000.
      std::snprintf(name, sizeof name, "dictation-%013lld-%04u.wav", static_cast<long long>(millis),
                    g_sequence.fetch_add(1) % 10000);
      path = join(dir, name);
      try {
        sys::create_file_durably(path, wav);
        break;
      } catch (const std::system_error& e) {
        // Only a taken name is tried again, with a fresh time and number, up to nine tries in all;
        // other errors leave at once.
        if (e.code() != std::errc::file_exists || attempt >= 8) throw;
      }
    }
    auto files = kept_files(dir);
    // The new file is already among `files`. With 12 files, indexes 0 and 1 are removed; adding to
    // `i` rather than subtracting from the size avoids unsigned wrap-around when there are fewer
    // than ten.
    for (std::size_t i = 0; i + MAX_FAILED_AUDIO < files.size(); ++i) {
      std::error_code ec;
      fs::remove(files[i], ec);
    }
    return path;
  } catch (const std::exception& e) {
    logger().warning(std::string("Could not keep the recording: ") + e.what());
    return std::nullopt;
  }
}

void drop_audio(const std::string& path) {
  std::lock_guard lock(g_mutex);
  // The error is dropped, so a file that is already gone is no failure.
  std::error_code ec;
  fs::remove(paths::native_path(path), ec);
}

std::optional<std::string> last_audio() {
  std::lock_guard lock(g_mutex);
  auto files = kept_files(join(folder_locked(), "failed"));
  if (files.empty()) return std::nullopt;
  return path_text(files.back());
}

std::string read_audio(const std::string& path) {
  return read_all(path);
}

void announce_waiting(bool retry_in_menu) {
  std::size_t count;
  std::string dir;
  {
    // The mutex covers only the folder lookup and the count; the message is built and logged after
    // its release.
    std::lock_guard lock(g_mutex);
    dir = join(folder_locked(), "failed");
    count = kept_files(dir).size();
  }
  if (count == 0) return;
  std::string line =
      count == 1 ? "1 recording from an earlier run is waiting in "
                 : std::to_string(count) + " recordings from an earlier run are waiting in ";
  line += dir + " \u2014 ";
  line += retry_in_menu
              ? "send them one at a time with Retry Last Dictation in the tray menu"
              : "set \"history_menu\" to true in config.json to send them with Retry Last "
                "Dictation in the tray menu";
  logger().info(line);
}

}  // namespace sayvel::history
