#include "linux/notify_libnotify.h"

#include <libnotify/notify.h>

#include <mutex>

#include "core/settings/paths.h"
#include "linux/dialogs_gtk.h"
#include "linux/glib_ptr.h"

namespace sayvel::notify_libnotify {

namespace {

std::mutex notify_mutex;
bool initialised = false;

bool post(const std::string& title, const std::string& body) {
  std::lock_guard lock(notify_mutex);
  if (!initialised) initialised = notify_init("Sayvel");
  if (!initialised) return false;
  std::string icon;
  try {
    icon = paths::get_icons_dir() + "/appicon.png";
  } catch (...) {
  }
  glib_ptr::ObjectPtr<NotifyNotification> n(
      notify_notification_new(title.c_str(), body.c_str(), icon.c_str()));
  if (!n) return false;
  glib_ptr::ErrorPtr error;
  return notify_notification_show(n.get(), glib_ptr::ErrorOut(error));
}

}  // namespace

bool notify(const std::string& title, const std::string& subtitle, const std::string& message) {
  const std::string body = subtitle.empty() ? message : subtitle + "\n" + message;
  if (post(title, body)) return true;
  dialogs_gtk::show_alert(title, message);
  return false;
}

}  // namespace sayvel::notify_libnotify
