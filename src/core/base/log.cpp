#include "core/base/log.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "core/base/console.h"
#include "core/base/sys.h"

namespace sayvel::log {

namespace {

std::mutex g_mutex;  // guards everything below and orders the records
std::FILE* g_file = nullptr;
bool g_configured = false;
// The sinks and the loggers are never destroyed: threads that were left
// to run (a dictation on a detached thread) may log while the program
// exits, after the destructors of static objects have run.
std::map<int, Sink>& sinks() {
  static auto* const the_sinks = new std::map<int, Sink>;
  return *the_sinks;
}
int g_next_sink = 1;

std::mutex g_loggers_mutex;
std::map<std::string, std::unique_ptr<Logger>, std::less<>>& loggers() {
  static auto* const the_loggers = new std::map<std::string, std::unique_ptr<Logger>, std::less<>>;
  return *the_loggers;
}

std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = (status == 0 && out) ? out : name;
  std::free(out);
  // std::throw_with_nested wraps the thrown type; show the type thrown.
  const std::string wrapper = "std::_Nested_exception<";
  if (result.rfind(wrapper, 0) == 0 && result.back() == '>')
    result = result.substr(wrapper.size(), result.size() - wrapper.size() - 1);
  return result;
}

void append_chain(std::string& out, std::exception_ptr failure, bool first) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    out += first ? "" : "Caused by: ";
    out += demangle(typeid(e).name());
    out += ": ";
    out += e.what();
    out += '\n';
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      append_chain(out, std::current_exception(), false);
    }
  } catch (...) {
    out += first ? "" : "Caused by: ";
    const std::type_info* type = abi::__cxa_current_exception_type();
    out += type ? demangle(type->name()) : "unknown exception";
    out += '\n';
  }
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warning:
      return "WARNING";
    case Level::error:
      return "ERROR";
  }
  return "INFO";
}

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string format_trace(std::exception_ptr failure) {
  std::string out;
  append_chain(out, failure, true);
  if (!out.empty()) out.pop_back();  // no line end after the last line
  return out;
}

std::string format_record(const std::tm& local, int millis, Level level, std::string_view message,
                          std::exception_ptr failure) {
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char ms[8];
  std::snprintf(ms, sizeof ms, ",%03d", millis);
  std::string record = stamp;
  record += ms;
  record += " [";
  record += level_name(level);
  record += "] ";
  record += message;
  if (failure) {
    std::string trace = format_trace(failure);
    if (!trace.empty()) {
      record += '\n';
      record += trace;
    }
  }
  return record;
}

void Logger::log(Level level, std::string_view message, std::exception_ptr failure) const {
  if (level < Level::info) return;
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::string record = format_record(sys::local_time(seconds), millis, level, message, failure);

  std::lock_guard lock(g_mutex);
  if (g_configured) {
    std::string line = record + "\n";
    if (g_file) {
      std::fwrite(line.data(), 1, line.size(), g_file);
      std::fflush(g_file);
    }
    console::write(line);
  } else if (level >= Level::warning) {
    // Before the log is set up, only warnings and errors are shown, on
    // standard error, as bare messages.
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  for (auto& [id, sink] : sinks()) sink(level, name_, std::string(message), record);
}

namespace {

// The earlier run's log becomes sayvel.log.1 (owner-only), replacing the
// one before, so that the errors of a run that ended badly can still be
// read once the new run has truncated sayvel.log. Best effort: a log that
// cannot be kept is truncated as before.
void keep_earlier_run(const std::string& log_path) {
  namespace fs = std::filesystem;
  const fs::path current(std::u8string(log_path.begin(), log_path.end()));
  std::error_code ec;
  if (fs::symlink_status(current, ec).type() != fs::file_type::regular) return;
  const std::string kept = log_path + ".1";
  try {
    sys::replace_file(log_path, kept);
    sys::make_owner_only(kept);
  } catch (const std::exception&) {
  }
}

// A failed start's log is a few lines; a log larger than this is kept as
// ".1" whatever it holds.
constexpr std::uintmax_t CONTINUED_LOG_LIMIT = 1 << 20;

// The earlier log's text when it is to be continued (a regular file that
// never reached `session_line`), else nothing.
std::optional<std::string> log_to_continue(const std::string& log_path,
                                           std::string_view session_line) {
  namespace fs = std::filesystem;
  if (session_line.empty()) return std::nullopt;
  const fs::path current(std::u8string(log_path.begin(), log_path.end()));
  std::error_code ec;
  if (fs::symlink_status(current, ec).type() != fs::file_type::regular) return std::nullopt;
  if (fs::file_size(current, ec) > CONTINUED_LOG_LIMIT || ec) return std::nullopt;
  std::ifstream in(current, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return std::nullopt;
  const std::string record = std::string("] ") + std::string(session_line) + "\n";
  if (text.find(record) != std::string::npos) return std::nullopt;
  return text;
}

}  // namespace

const Logger& get(std::string_view name) {
  std::lock_guard lock(g_loggers_mutex);
  auto it = loggers().find(name);
  if (it == loggers().end())
    it = loggers().emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
  return *it->second;
}

void setup(const std::string& log_path, std::string_view session_line) {
  std::lock_guard lock(g_mutex);
  // A file still open cannot be renamed on Windows: the one set up before
  // (only tests set up twice) is closed first.
  if (g_file) std::fclose(g_file);
  g_file = nullptr;
  std::optional<std::string> continued = log_to_continue(log_path, session_line);
  if (!continued) keep_earlier_run(log_path);
  std::string error;
  std::FILE* file = sys::open_log_file(log_path, error);
  if (!file) throw std::runtime_error(error);
  // Written back whole: the file is opened only the one way, truncated.
  if (continued) {
    std::fwrite(continued->data(), 1, continued->size(), file);
    std::fflush(file);
  }
  g_file = file;
  g_configured = true;
}

void flush() {
  std::lock_guard lock(g_mutex);
  if (g_file) std::fflush(g_file);
  std::fflush(stdout);
}

int add_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  int id = g_next_sink++;
  sinks().emplace(id, std::move(sink));
  return id;
}

void remove_sink(int id) {
  std::lock_guard lock(g_mutex);
  sinks().erase(id);
}

}  // namespace sayvel::log
