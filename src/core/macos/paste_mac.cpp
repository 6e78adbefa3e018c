/*
 * Puts a text on the clipboard, sends the paste chord and, when asked, puts the earlier clipboard
 * text back. `paste` reaches the system only through the PasteOps it is given and holds one mutex
 * from the save to the restore. A failed copy of the text throws, while a chord or a restore that
 * fails with a std::exception becomes a PasteResult.
 */
#include "core/macos/paste_mac.h"

#include <mutex>
#include <stdexcept>

#include "core/macos/permissions_mac.h"

namespace sayvel::paste_mac {

namespace {

std::mutex g_paste_mutex;

void copy(const PasteOps& ops, const std::string& bytes) {
  ToolResult result = ops.run_tool(PBCOPY, bytes);
  if (result.exit_status != 0)
    throw std::runtime_error("pbcopy exited with status " + std::to_string(result.exit_status));
}

}  // namespace

void send_cmd_v(const std::function<void(const KeyStep& step)>& post,
                const std::function<void(double seconds)>& sleep) {
  for (const KeyStep& step : CMD_V_SEQUENCE) {
    post(step);
    // The last step's wait is 0, so the sequence sleeps three times, 0.04 s in all.
    if (step.wait_after > 0) sleep(step.wait_after);
  }
}

delivery::PasteResult paste(const std::string& text, bool restore_clipboard, const PasteOps& ops) {
  std::lock_guard lock(g_paste_mutex);
  std::string saved;
  if (restore_clipboard) saved = ops.run_tool(PBPASTE, "").output;
  copy(ops, text);
  if (ops.may_post_keys && !ops.may_post_keys())
    return delivery::PasteResult::not_pasted(permissions_mac::PASTE_NOT_TRUSTED);
  ops.sleep(WAIT_BEFORE_CHORD);
  try {
    ops.post_cmd_v();
  } catch (const std::exception& e) {
    return delivery::PasteResult::not_pasted(std::string("the paste keystroke could not be "
                                                         "posted: ") +
                                             e.what());
  }
  if (restore_clipboard) {
    // The target reads the clipboard when it handles the keystroke, after the post has returned;
    // restoring at once could make it paste the old text.
    ops.sleep(WAIT_BEFORE_RESTORE);
    try {
      copy(ops, saved);
    } catch (const std::exception& e) {
      return delivery::PasteResult::restore_failed(e.what());
    }
  }
  return delivery::PasteResult::pasted();
}

}  // namespace sayvel::paste_mac
