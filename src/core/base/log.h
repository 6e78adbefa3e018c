// The log: one logger per module name, every record of level INFO and up
// written at once to the log file and echoed on standard output through the
// console writer, in the form
//   2026-12-20 23:26:42,123 [INFO] message
// A record logged with a trace continues on the following lines with the
// exception's type and message, then each nested exception's.
//
// Written by hand rather than taken from a library: the line format, the
// level names and the trace form are fixed, Debian's spdlog needs an
// external fmt and has its own level names, and all this needs is a mutex,
// a FILE* and strftime.
#pragma once

#include <ctime>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace sayvel::log {

enum class Level { debug = 10, info = 20, warning = 30, error = 40 };

const char* level_name(Level level);

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  void debug(std::string_view message) const { log(Level::debug, message); }
  void info(std::string_view message) const { log(Level::info, message); }
  void warning(std::string_view message) const { log(Level::warning, message); }
  void error(std::string_view message) const { log(Level::error, message); }
  // The record continues with the trace of `failure` (by default the
  // exception being handled, so call it inside a catch block).
  void error_with_trace(std::string_view message,
                        std::exception_ptr failure = std::current_exception()) const {
    log(Level::error, message, failure);
  }
  void warning_with_trace(std::string_view message,
                          std::exception_ptr failure = std::current_exception()) const {
    log(Level::warning, message, failure);
  }
  void log(Level level, std::string_view message, std::exception_ptr failure = nullptr) const;

 private:
  std::string name_;
};

// The logger of a module name ("sayvel", "sayvel.config", ...). One object
// per name for the life of the process.
const Logger& get(std::string_view name);

// Keeps the earlier run's log file as `log_path` + ".1" (owner-only,
// replacing the one before), opens the log file (truncated, owner-only)
// and attaches the file and standard-output handlers. Throws std::runtime_error with the system's
// description when the file cannot be opened.
// With `session_line`: only a log that holds that message (the line a
// start writes once it runs) is kept as ".1"; one without it (a start that
// failed before it) is continued instead, so that any number of failed
// starts in a row leave the log of the last start that ran.
void setup(const std::string& log_path, std::string_view session_line = {});

// Flushes the log file (records are written at once; this is for the exit
// paths that must not lose the last record to the C library's buffer).
void flush();

// The text of a record: the first line and, for a trace, the lines after.
std::string format_record(const std::tm& local, int millis, Level level, std::string_view message,
                          std::exception_ptr failure);

// The message of a failure (what() of a std::exception, else
// "unknown error"), for log and status lines that quote it.
std::string describe(std::exception_ptr failure);

// The trace lines of a failure: "type: message" for it and for each
// nested exception, outermost first. Empty for a null pointer.
std::string format_trace(std::exception_ptr failure);

// Test hook: every record of every level at or above INFO, after
// formatting, from any thread. Returns an id for remove_sink.
using Sink = std::function<void(Level level, const std::string& logger, const std::string& message,
                                const std::string& record)>;
int add_sink(Sink sink);
void remove_sink(int id);

}  // namespace sayvel::log
