// Dialog and browser entries of the fake back-end: the dialog operations
// are whatever the test set (all empty by default).
#include "fake/fake_state.h"
#include "platform/dialogs.h"

namespace sayvel::fake {

void set_dialog_ops(settings_dialogs::DialogOps ops) {
  std::lock_guard lock(detail::state().mutex);
  detail::state().dialog_ops = std::move(ops);
}

}  // namespace sayvel::fake

namespace sayvel::dialogs {

settings_dialogs::DialogOps dialog_ops() {
  std::lock_guard lock(fake::detail::state().mutex);
  return fake::detail::state().dialog_ops;
}

}  // namespace sayvel::dialogs

namespace sayvel::browser {

bool open_url(const std::string& url) {
  std::lock_guard lock(fake::detail::state().mutex);
  fake::detail::state().calls.opened_urls.push_back(url);
  return true;
}

}  // namespace sayvel::browser
