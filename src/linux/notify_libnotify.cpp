#include "linux/notify_libnotify.h"

#include <libnotify/notify.h>

#include <mutex>

#include "core/base/text.h"
#include "core/settings/paths.h"
#include "linux/dialogs_gtk.h"
#include "linux/glib_ptr.h"
#include "platform/notify.h"

namespace sayvel::notify_libnotify {

namespace {

std::mutex notify_mutex;
bool initialised = false;

// Whether the server reads bodies as markup: it then gets the text with
// its markup characters escaped (a Recent entry holding "<b>" or "&" would
// otherwise be taken for a tag, or cut off at it); a server without
// markup shows the body as it is.
bool body_is_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    if (c->data && std::string(static_cast<const char*>(c->data)) == "body-markup") markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

std::string icon_path() {
  try {
    return paths::get_icons_dir() + "/appicon.png";
  } catch (...) {
    return "";
  }
}

// With notify_mutex held.
bool ready() {
  if (!initialised) initialised = notify_init("Sayvel");
  return initialised;
}

// The failure notification shown last, kept so that an update goes to the
// same notification (the server keeps its id). With notify_mutex held.
glib_ptr::ObjectPtr<NotifyNotification>& last_failure() {
  static glib_ptr::ObjectPtr<NotifyNotification> n;
  return n;
}

bool post(const std::string& title, const std::string& text) {
  std::lock_guard lock(notify_mutex);
  if (!ready()) return false;
  const std::string body = body_is_markup() ? text::markup_escape(text) : text;
  const std::string icon = icon_path();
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

namespace sayvel::notify {

bool failure(const std::string& text, bool update) {
  using namespace notify_libnotify;
  std::lock_guard lock(notify_mutex);
  if (!ready()) return false;
  const std::string body = body_is_markup() ? text::markup_escape(text) : text;
  const std::string icon = icon_path();
  auto& n = last_failure();
  if (update && n) {
    notify_notification_update(n.get(), "Sayvel", body.c_str(), icon.c_str());
  } else {
    n.reset(notify_notification_new("Sayvel", body.c_str(), icon.c_str()));
    if (!n) return false;
  }
  glib_ptr::ErrorPtr error;
  if (notify_notification_show(n.get(), glib_ptr::ErrorOut(error))) return true;
  n.reset();
  return false;
}

}  // namespace sayvel::notify
