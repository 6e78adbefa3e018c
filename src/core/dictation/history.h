// The dictation history: every finished dictation appended to
// history.jsonl beside the log, one JSON object per line, so that no
// dictation is lost to a paste that failed or a window that lost the
// focus. The file is owner-only and a link in its place is never
// followed. An append is one write of the whole line to the end of the
// file, however long the history: nothing is read or rewritten, and no
// lock between processes is needed. When the file passes MAX_ENTRIES lines
// it is renamed to history.jsonl.1 (the one before it goes), so at least
// the last MAX_ENTRIES are kept and the readers read both files; a writer
// that had the file open as it was renamed lands its line in
// history.jsonl.1, so none is lost. It never holds a key: an entry has
// only times, texts and outcomes.
//
// The audio of a dictation whose transcription may fail is kept in
// `failed/` beside it (an owner-only folder, 0700, the last
// MAX_FAILED_AUDIO of its own files): the pipeline writes it before the
// upload and removes it when the upload succeeded, so a dictation survives
// a dead service, a time-out and a SIGTERM in flight, and can be sent
// again. A `failed/` that is a link is never used, and only regular files
// named as this module names them ("dictation-<ms>-<n>.wav") are pruned,
// counted or sent: anything else there is the user's.
//
// Threads: every entry may be called from any thread; the file operations
// are serialised by one mutex, which is never held while waiting for
// another process. Of several processes (a Restart's two instances) only
// one renames a full history, under a lock on history.lock beside it,
// waited for up to 2 s; past that the rename is left to a later append,
// with one WARNING. Failures are logged at WARNING under "sayvel.history"
// and never thrown: the history must not stop a dictation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.h"

namespace sayvel::history {

inline constexpr std::size_t MAX_ENTRIES = 1000;
inline constexpr std::size_t MAX_FAILED_AUDIO = 10;

struct Entry {
  std::string time;        // local time, "YYYY-MM-DD HH:MM:SS"
  double seconds = 0.0;    // the recording's length
  std::string transcript;  // the raw transcript ("" when none came back)
  std::string text;        // the text delivered, or to be delivered
  std::string route;       // "paste", "remote" or "none"
  bool delivered = false;
  std::string failure;  // the failure's kind when not delivered
};

// The folder that holds history.jsonl and failed/: the log's folder.
// Empty `dir` (the default) means the running program's.
void set_folder(const std::string& dir);
std::string folder();
std::string history_path();
std::string failed_dir();

// Whether `history_enabled` is absent or true.
bool enabled(const config::Settings& config);

// The local time now, as entries hold it.
std::string now_text();

// The JSON line of an entry (no line end), and an entry read back from one.
std::string to_line(const Entry& entry);
std::optional<Entry> from_line(const std::string& line);

// Appends `entry`, keeping at least the last MAX_ENTRIES. False when it
// could not be written (logged).
bool append(const Entry& entry);

// Changes whenever this process appends or the folder changes, so that a
// reader asking often (the tray's status poll) reads the file only then.
std::uint64_t generation();

// The last `n` entries, newest first, from history.jsonl and then
// history.jsonl.1; lines that cannot be read are skipped.
std::vector<Entry> recent(std::size_t n);

// Keeps `wav` as a new file in failed/, dropping the oldest beyond
// MAX_FAILED_AUDIO; its path, or nothing when it could not be written.
std::optional<std::string> keep_audio(const std::string& wav);
// Removes a kept file (an upload that succeeded).
void drop_audio(const std::string& path);
// The newest kept file, if any, and a kept file's bytes ("" when it
// cannot be read).
std::optional<std::string> last_audio();
std::string read_audio(const std::string& path);

// At start: logs at INFO how many recordings an earlier run left waiting
// in failed/ and how to send them (the tray's Retry Last Dictation when
// `retry_in_menu`, otherwise the setting that shows it). Nothing when none
// are waiting.
void announce_waiting(bool retry_in_menu);

}  // namespace sayvel::history
