// Key entries of the fake back-end: the listener keeps its handlers for
// the test to call.
#include "fake/fake_state.h"
#include "platform/keys.h"

namespace sayvel::fake {

using detail::state;

void set_listener_result(bool ok) {
  std::lock_guard lock(state().mutex);
  state().listener_result = ok;
}

KeyHandlers listener_handlers() {
  std::lock_guard lock(state().mutex);
  return state().handlers;
}

}  // namespace sayvel::fake

namespace sayvel::keys {

using fake::detail::state;

bool start_hotkey_listener(const std::set<int>& hotkey_codes, const KeyHandlers& handlers) {
  std::lock_guard lock(state().mutex);
  ++state().calls.listener_starts;
  state().calls.listened_codes = hotkey_codes;
  state().handlers = handlers;
  return state().listener_result;
}

void clear_hotkey_state() {
  std::lock_guard lock(state().mutex);
  ++state().calls.hotkey_state_clears;
}

}  // namespace sayvel::keys
