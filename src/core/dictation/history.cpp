#include "core/dictation/history.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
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

namespace {

// Beyond this many bytes a history file counts as full whatever its lines,
// so that finding out never reads much of it.
constexpr std::uint64_t MAX_SCAN_BYTES = 16u << 20;
// How long a rotation waits for another process's hold on history.lock.
constexpr std::chrono::seconds ROTATION_LOCK_LIMIT{2};

std::atomic<bool> g_rotation_warned{false};

// Calls `line` with the lines of `path` from the last to the first, read
// from the end a piece at a time, until it answers false or `max_bytes`
// have been read. Empty lines are skipped, and so is a line longer than
// MAX_SCAN_BYTES (no entry is); a missing file has none.
void for_each_line_backward(const std::string& path, std::uint64_t max_bytes,
                            const std::function<bool(const std::string&)>& line) {
  std::ifstream in(paths::native_path(path), std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  std::streamoff pos = in.tellg();
  if (pos <= 0) return;
  const std::streamoff stop = pos > static_cast<std::streamoff>(max_bytes)
                                  ? pos - static_cast<std::streamoff>(max_bytes)
                                  : 0;
  constexpr std::streamoff PIECE = 64 * 1024;
  std::string tail;        // the end of the line that began before `pos`
  bool oversized = false;  // the line being read is too long to be kept
  while (pos > stop) {
    const std::streamoff size = std::min(PIECE, pos - stop);
    pos -= size;
    std::string piece(static_cast<std::size_t>(size), '\0');
    in.seekg(pos);
    if (!in.read(piece.data(), size)) return;
    piece += tail;
    std::size_t end = piece.size();
    for (std::size_t nl = end == 0 ? std::string::npos : piece.rfind('\n', end - 1);
         nl != std::string::npos; nl = nl == 0 ? std::string::npos : piece.rfind('\n', nl - 1)) {
      if (oversized)
        oversized = false;
      else if (end > nl + 1 && !line(piece.substr(nl + 1, end - nl - 1)))
        return;
      end = nl;
    }
    tail = piece.substr(0, end);
    if (tail.size() > MAX_SCAN_BYTES) {
      tail.clear();
      oversized = true;
    }
  }
  // The first line of the file, when it was reached.
  if (pos == 0 && !tail.empty() && !oversized) line(tail);
}

// Whether `path` holds more than MAX_ENTRIES lines (or more than
// MAX_SCAN_BYTES): read from the end, never further than that.
bool is_full(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(paths::native_path(path), ec);
  if (ec) return false;
  if (size > MAX_SCAN_BYTES) return true;
  std::size_t lines = 0;
  for_each_line_backward(path, MAX_SCAN_BYTES,
                         [&](const std::string&) { return ++lines <= MAX_ENTRIES; });
  return lines > MAX_ENTRIES;
}

// The full history becomes history.jsonl.1 (the one before goes), under
// history.lock, so that of several processes only one renames, once. The
// history mutex is not held: the wait is for another process. A holder
// that keeps the lock past the limit leaves the rotation to a later append.
void rotate(const std::string& dir, const std::string& path) {
  try {
    auto lock = sys::try_file_lock_for(join(dir, "history.lock"), ROTATION_LOCK_LIMIT);
    if (!lock) {
      if (!g_rotation_warned.exchange(true))
        logger().warning("The history is not rotated yet: another process holds " +
                         join(dir, "history.lock") + " \u2014 trying again at a later dictation");
      return;
    }
    // Another process may have rotated it while this one waited.
    if (!is_full(path)) return;
    sys::replace_file(path, path + ".1");
    g_rotation_warned = false;
    ++g_generation;
  } catch (const std::exception& e) {
    logger().warning(std::string("Could not rotate the history: ") + e.what());
  }
}

}  // namespace

bool append(const Entry& entry) {
  std::string dir, path;
  {
    std::lock_guard lock(g_mutex);
    dir = folder_locked();
    path = join(dir, "history.jsonl");
    try {
      // One write of the whole line to the end of the file: no lock
      // between processes is needed, and a writer that still had the file
      // open as it was rotated writes into history.jsonl.1.
      sys::append_to_file(path, to_line(entry) + "\n");
      ++g_generation;
    } catch (const std::exception& e) {
      logger().warning(std::string("Could not write the history: ") + e.what());
      return false;
    }
  }
  if (is_full(path)) rotate(dir, path);
  return true;
}

std::vector<Entry> recent(std::size_t n) {
  std::string path;
  {
    std::lock_guard lock(g_mutex);
    path = join(folder_locked(), "history.jsonl");
  }
  std::vector<Entry> out;
  if (n == 0) return out;
  // The newest in history.jsonl, then the older ones in history.jsonl.1.
  for (const std::string& file : {path, path + ".1"}) {
    for_each_line_backward(file, 2 * MAX_SCAN_BYTES, [&](const std::string& line) {
      if (auto e = from_line(line)) out.push_back(std::move(*e));
      return out.size() < n;
    });
    if (out.size() >= n) break;
  }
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
