// Paste and focus entries of the fake back-end.
#include "fake/fake_state.h"
#include "platform/focus.h"
#include "platform/paste.h"

namespace sayvel::fake {

using detail::state;

void set_remote_desktop_focused(bool focused) {
  std::lock_guard lock(state().mutex);
  state().remote_focused = focused;
}

void on_paste(std::function<delivery::PasteResult(const std::string&, bool)> action) {
  std::lock_guard lock(state().mutex);
  state().paste = std::move(action);
}

}  // namespace sayvel::fake

namespace sayvel::paste {

// Records the text first, so a paste counts even when the action throws. restore_clipboard is not
// recorded; only the action sees it.
delivery::PasteResult paste(const std::string& text, bool restore_clipboard) {
  std::function<delivery::PasteResult(const std::string&, bool)> action;
  {
    std::lock_guard lock(fake::detail::state().mutex);
    fake::detail::state().calls.pasted.push_back(text);
    // Copied so the action can call the fake's own functions, which lock the same mutex.
    action = fake::detail::state().paste;
  }
  if (action) return action(text, restore_clipboard);
  // Without an action the paste reports success.
  return delivery::PasteResult::pasted();
}

bool set_clipboard_text(const std::string& text) {
  std::lock_guard lock(fake::detail::state().mutex);
  fake::detail::state().calls.clipboard.push_back(text);
  // The text is only recorded, and later pastes do not read it.
  return true;
}

}  // namespace sayvel::paste

namespace sayvel::focus {

bool is_remote_desktop_focused() {
  std::lock_guard lock(fake::detail::state().mutex);
  return fake::detail::state().remote_focused;
}

}  // namespace sayvel::focus
