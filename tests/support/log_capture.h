// Captures the log records of a test (every thread) while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/base/log.h"

namespace sayvel::testing {

struct LogRecord {
  log::Level level;
  std::string logger;
  std::string message;
  std::string record;
};

class LogCapture {
 public:
  LogCapture() {
    // The sink keeps `this`, so the object must stay at one address; that is why copying is
    // deleted.
    id_ = log::add_sink([this](log::Level level, const std::string& logger,
                               const std::string& message, const std::string& record) {
      std::lock_guard lock(mutex_);
      records_.push_back({level, logger, message, record});
    });
  }
  // Runs before the members are destroyed, so the sink is unregistered while the mutex and the
  // list still exist.
  ~LogCapture() { log::remove_sink(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy made under the lock, so callers can loop over it while other threads go on
  // logging.
  std::vector<LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& r : records()) out.push_back(r.message);
    return out;
  }
  // "LEVEL message" lines, handy for exact comparisons.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto& r : records())
      out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    return out;
  }
  // Matches the whole message, not a part of it: "saved" does not find "saved 2 files".
  bool contains(const std::string& message) const {
    for (auto& r : records())
      if (r.message == message) return true;
    return false;
  }
  // The sink stays registered, so later records are still captured.
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  int id_ = 0;
};

}  // namespace sayvel::testing
