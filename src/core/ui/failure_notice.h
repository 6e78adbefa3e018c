// When a failed dictation is also shown as a desktop notification: while
// the setting `notify_failures` is on (the default), at most one new
// notification per NOTICE_INTERVAL; a failure within that time is put in
// place of the one shown, so a burst of failures (the network gone, every
// dictation refused) does not pile notifications up. Where none can be
// shown, one INFO line at the first failure says so; nothing else is
// done then, never an alert: the user is dictating into another window.
//
// The back-end's call and the clock are handed over, so this runs and is
// tested without any OS. Any thread; the calls are serialised.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/settings/config.h"

namespace sayvel::failure_notice {

inline constexpr double NOTICE_INTERVAL = 5.0;  // seconds

// The INFO line for a desktop that shows no notification.
extern const char* const UNAVAILABLE_LINE;

// Whether `notify_failures` lets failures be shown (absent counts as on).
bool enabled(const config::Settings& config);

class Notifier {
 public:
  // `show(text, update)`: the back-end (notify::failure); `now`: a
  // monotonic clock in seconds.
  Notifier(std::function<bool(const std::string& text, bool update)> show,
           std::function<double()> now);

  // One failure, with the text the console showed.
  void failure(const config::Settings& config, const std::string& text);

 private:
  std::function<bool(const std::string&, bool)> show_;
  std::function<double()> now_;
  std::mutex mutex_;
  std::optional<double> shown_at_;  // when the notification on screen was new
  bool told_unavailable_ = false;
};

}  // namespace sayvel::failure_notice
