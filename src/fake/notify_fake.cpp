// Notification entry of the fake back-end: records each notification and
// answers as the test set.
#include "fake/fake_state.h"
#include "platform/notify.h"

namespace sayvel::fake {

void set_notifications_shown(bool shown) {
  std::lock_guard lock(detail::state().mutex);
  detail::state().notifications_shown = shown;
}

}  // namespace sayvel::fake

namespace sayvel::notify {

bool failure(const std::string& text, bool update) {
  auto& s = fake::detail::state();
  std::lock_guard lock(s.mutex);
  if (!s.notifications_shown) return false;
  s.calls.notifications.emplace_back(text, update);
  return true;
}

}  // namespace sayvel::notify
