/*
 * Shows a desktop notification and falls back to an alert when post reports failure. post sets up
 * libnotify on first use and does all its work under one mutex, which is released before the alert
 * is requested.
 */
#include "linux/notify_linux.h"

#include <libnotify/notify.h>

#include <mutex>

#include "core/paths.h"
#include "linux/dialog_client.h"

namespace sayvel::linux_notify {

namespace {

std::mutex notify_mutex;
// Stays false after a failed notify_init, so the next call tries again.
bool initialised = false;

// GObject references, released on every path.
struct NotificationRef {
  NotifyNotification* value;
  ~NotificationRef() {
    if (value) g_object_unref(value);
  }
};

bool post(const std::string& title, const std::string& body) {
  std::lock_guard lock(notify_mutex);
  if (!initialised) initialised = notify_init("Sayvel");
  if (!initialised) return false;
  std::string icon;
  // The icon is optional: a failed lookup must not cost the notification.
  try {
    icon = paths::get_icons_dir() + "/appicon.png";
  } catch (...) {
  }
  NotificationRef n{notify_notification_new(title.c_str(), body.c_str(), icon.c_str())};
  if (!n.value) return false;
  GError* error = nullptr;
  bool shown = notify_notification_show(n.value, &error);
  if (error) g_error_free(error);
  return shown;
}

}  // namespace

bool notify(const std::string& title, const std::string& subtitle, const std::string& message) {
  const std::string body = subtitle.empty() ? message : subtitle + "\n" + message;
  if (post(title, body)) return true;
  dialog_client::show_alert(title, message);
  return false;
}

}  // namespace sayvel::linux_notify
