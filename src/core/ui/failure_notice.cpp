/*
 * Decides for each failure whether the back-end shows a new notification or replaces the last one,
 * and falls back to a single log line when it can show none.
 */
#include "core/ui/failure_notice.h"

#include "core/base/log.h"

namespace sayvel::failure_notice {

const char* const UNAVAILABLE_LINE =
    "Desktop notifications are not available \u2014 failures are shown on the console only";

bool enabled(const config::Settings& config) {
  return !config::is_blank(config.get_or("notify_failures", true));
}

Notifier::Notifier(std::function<bool(const std::string&, bool)> show, std::function<double()> now)
    : show_(std::move(show)), now_(std::move(now)) {}

void Notifier::failure(const config::Settings& config, const std::string& text) {
  if (!enabled(config)) return;
  std::lock_guard lock(mutex_);
  const double now = now_();
  const bool update = shown_at_ && now - *shown_at_ < NOTICE_INTERVAL;
  if (show_(text, update)) {
    // An update leaves the start time alone: after a new notice at 0 s, a failure at 3 s updates
    // it and one at 6 s is new again.
    if (!update) shown_at_ = now;
    return;
  }
  // The next one that can be shown is a new one.
  shown_at_.reset();
  if (told_unavailable_) return;
  told_unavailable_ = true;
  log::get("sayvel").info(UNAVAILABLE_LINE);
}

}  // namespace sayvel::failure_notice
