// The thin operating-system layer under the core: environment, files that
// must survive a crash, the single-instance lock, local time and the
// termination signal. One implementation per OS family (src/posix/,
// src/windows/sys_*.cpp); the core includes only this header.
//
// Paths are UTF-8 strings in the platform's native form. Every call may be
// made from any thread unless it says otherwise. Unless a call says it
// returns its failures (open_log_file, take_instance_lock), failures are
// thrown as std::system_error whose what() carries the OS's own text and
// the path.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sayvel::sys {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> get_env(const std::string& name);

// The user's home folder as the platform's own tools find it
// (HOME or the password database; USERPROFILE on Windows).
std::string home_dir();

// The full path of the running executable.
std::string executable_path();

// The calling process's identifier.
long process_id();

// Local broken-down time for `t` (thread-safe).
std::tm local_time(std::time_t t);

// Opens a file for writing with truncation, owner-only where the system
// has POSIX permissions (an existing file is made so too), not inherited
// by child processes. A link in its place (a symbolic link; on Windows any
// reparse point) is refused, never followed: the error names the file.
// Returns nullptr and sets `error` on failure.
std::FILE* open_log_file(const std::string& path, std::string& error);

// Writes `bytes` to `path` (owner-only permissions where the system has
// POSIX permissions), flushes it and forces it to the storage device
// before closing. A regular file of our own at `path` is truncated and
// reused; anything else there (a symbolic link, a second name of another
// file, a device) is removed first and the file created anew, so the
// write never lands outside `path`. Throws on any failure, after removing
// what it had half-written.
void write_file_durably(const std::string& path, std::string_view bytes);

// The same for a new file: fails when anything is at `path` already.
void create_file_durably(const std::string& path, std::string_view bytes);

// Creates the folder `path` (its missing parents as usual) owner-only, or
// makes an existing one owner-only. Throws when `path` is a symbolic link
// or not a folder: its target is never changed.
void make_private_dir(const std::string& path);

// Renames `from` over `to` in one atomic step, replacing `to`. On Windows
// a replace refused because another program holds `to` open is tried
// again for about a second (10 tries) before it fails.
void replace_file(const std::string& from, const std::string& to);

// Sets owner-only read/write permissions where the system has them.
void make_owner_only(const std::string& path);

// The single-instance lock: an open file that holds an exclusive lock.
// The lock lasts while the object lives; the OS lets go when the process ends.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Waits for an exclusive lock on `path` (created when absent, owner-only,
// never truncated or removed), held while the object lives: serialises a
// read-modify-write of another file between processes. Throws on failure.
std::unique_ptr<InstanceLock> wait_for_file_lock(const std::string& path);

// The same, giving up when another holder keeps the lock for longer than
// `limit`: nullptr then. Throws on any other failure.
std::unique_ptr<InstanceLock> try_file_lock_for(const std::string& path,
                                                std::chrono::milliseconds limit);

// Appends `bytes` to the end of `path` in one write to a file opened for
// appending (created owner-only when absent), so that the lines of writers
// in several processes never overwrite or split one another; a writer
// that had the file open when it was renamed writes into it under its new
// name. A link at `path` is refused, never followed. A write that fails
// part-way is taken back when nothing was appended after it. Throws on
// failure.
void append_to_file(const std::string& path, std::string_view bytes);

// Result of trying to take the instance lock.
struct LockAttempt {
  std::unique_ptr<InstanceLock> lock;  // set when the lock is held
  bool open_failed = false;            // the file itself could not be opened
  std::string error;                   // description when open_failed
};

// Opens `path` for writing (created when absent, never truncated on open,
// not inherited by child processes), tries the exclusive lock without
// waiting and, with the lock held, truncates the file and writes the
// process id. `lock` stays empty when another process holds the lock or
// the truncation or write fails.
LockAttempt take_instance_lock(const std::string& path);

// Puts the console of standard output into terminal escape-sequence mode
// (Windows); nothing elsewhere.
void enable_console_escapes();

// Whether this is a windowed program, which the desktop starts without a
// console and whose standard output nobody sees (the installed Windows
// sayvel.exe, a GUI-subsystem program; its console twin sayvel.com is
// not): start-up failures and a second start are then told in an alert.
// False elsewhere.
bool windowed_program();

// Installs the termination handler (SIGTERM). The handler itself only
// hands the event over; `on_term` runs on an ordinary thread of its own
// and must end the process. Call once.
void install_sigterm_handler(std::function<void()> on_term);

// Ignores SIGPIPE for the whole process (POSIX; nothing on Windows).
void ignore_sigpipe();

}  // namespace sayvel::sys
