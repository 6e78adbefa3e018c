// The settings: DEFAULTS, the settings file config.json (loaded over the
// defaults, written one member at a time in one atomic step), the key-name
// tables and the two hotkey resolvers. Logs under "sayvel.config".
//
// The file is read by our own reader (json.h) and written by our own
// writer (json_writer.h), not by nlohmann's dump: the format is the
// indented, ASCII-escaped form with shortest round-trip floats and the
// exponent rule, which dump does not produce.
//
// Threads: load_config takes no lock (start-up, before any saver runs);
// save_config_key may be called from any thread and serialises on one
// process-wide mutex, a leaf that is held only for its own file I/O (it
// blocks for a read, a write and an fsync). Settings is safe to share:
// each read or write of an entry is atomic. The tables are read-only.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/base/platform_kind.h"
#include "core/settings/json.h"

namespace sayvel::config {

// The settings' values: JSON values, as the settings file holds them.
using json::Json;

// The default settings, in order. Never changed at run time.
extern const Json DEFAULTS;

// The default clean-up prompt (944 characters, ten lines).
extern const std::string DEFAULT_CUSTOM_PROMPT;

// The settings file's name beside its temporary twin (path + ".tmp").
inline constexpr const char* TEMP_SUFFIX = ".tmp";

// A value tested as a condition counts as false when it is blank: null,
// false, zero, an empty string, an empty array or an empty object.
bool is_blank(const Json& value);

// The shared settings mapping. Every thread reads it at each use and dialog
// threads change it entry by entry; each single read or write of an entry
// is atomic, and values are copied out.
class Settings {
 public:
  Settings() : values_(Json::object()) {}
  explicit Settings(Json object) : values_(std::move(object)) {}
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // The value of an entry, or nothing when it is absent.
  std::optional<Json> get(const std::string& name) const;
  // The value, or `fallback` when absent.
  Json get_or(const std::string& name, const Json& fallback) const;
  // The value when it is a string; the empty string otherwise.
  std::string get_string(const std::string& name) const;
  // True when the entry is present and not blank.
  bool is_set(const std::string& name) const;
  void set(const std::string& name, Json value);
  // A copy of the whole mapping.
  Json snapshot() const;
  // Replaces the whole mapping (the reload after the wizard).
  void replace(Json object);

 private:
  mutable std::mutex mutex_;
  Json values_;
};

// A settings file that cannot be read, decoded or parsed, or a template
// that cannot be copied. what() names the file and the problem; it never
// quotes the file's content (which may hold the API key).
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The mapping: DEFAULTS overlaid by the file's members (created from the
// template when missing, as an owner-only copy with the template's
// modification time). `path` defaults to paths::get_config_path(), whose
// own failure (a folder that cannot be created) is thrown as it is.
// Throws ConfigError; never changes an existing file.
Json load_config(const std::optional<std::string>& path = std::nullopt);

// What a save did: true when the member reached the file; otherwise
// `error` describes why not.
struct SaveResult {
  bool saved = true;
  std::string error;
  explicit operator bool() const { return saved; }
};

// Sets one member of the settings file in one atomic step: re-reads the
// file, replaces the member in its place or appends it, writes
// config.json.tmp (owner-only, fsynced) and renames it over the file, with
// CRLF line ends on Windows. Throws nothing: a failure (no file, a
// malformed one, a failed write or rename) is logged at ERROR as
// "Failed to save config key '<key>': <description>", the settings file is
// left as it was (nothing is rolled back: a refused rename leaves the new
// content in config.json.tmp), and the result says so, so that no caller
// confirms a save that did not happen.
SaveResult save_config_key(const std::string& key, const Json& value,
                           const std::optional<std::string>& path = std::nullopt);

// The recording rate: `sample_rate` when it is a whole number of hertz
// from MIN_SAMPLE_RATE to MAX_SAMPLE_RATE; otherwise 16000, with a
// WARNING the first time a value is refused.
inline constexpr int MIN_SAMPLE_RATE = 8000;
inline constexpr int MAX_SAMPLE_RATE = 192000;
int sample_rate(const Settings& cfg);

// Key names and keycodes, in table order, for a platform (the Windows and
// macOS columns, and X11 keycodes on Linux).
const std::vector<std::pair<std::string, int>>& keycode_table(Platform platform);
// KEYCODE_MAP and MODIFIER_KEYCODES of a platform, and of the running one.
// Names match exactly (lower case, no spaces).
std::optional<int> keycode_of(const std::string& name, Platform platform = current_platform());
const std::set<int>& modifier_keycodes(Platform platform = current_platform());
// The running platform's KEYCODE_MAP and MODIFIER_KEYCODES, fixed when
// the program loads (the functions above serve during static start-up).
extern const std::map<std::string, int> KEYCODE_MAP;
extern const std::set<int> MODIFIER_KEYCODES;
// Every key name, aliases included, in ascending character-code order.
std::vector<std::string> sorted_key_names(Platform platform = current_platform());
// "0x" and at least two upper-case hexadecimal digits.
std::string hex_keycode(int keycode);

// A primary hotkey that is blank or not listed: the ERROR line has been
// logged; start-up ends with exit status 1.
class HotkeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The hotkey set (one or two keycodes). Throws HotkeyError.
std::set<int> resolve_hotkey_codes(const Settings& cfg, Platform platform = current_platform());
// The lock-capable set (the hotkey set, or empty when double_tap_lock is off).
std::set<int> resolve_lock_keycodes(const Settings& cfg, Platform platform = current_platform());

}  // namespace sayvel::config
