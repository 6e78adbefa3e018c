// The paste seam on macOS: pbpaste / pbcopy for the clipboard and the
// Cmd+V sequence posted as Quartz keyboard events. The flow, its waits and
// its error rules are core/paste_mac's; here only the tool runs and the
// event posts.
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/base/log.h"
#include "core/macos/paste_mac.h"
#include "macos/cf_ref.h"
#include "platform/paste.h"
#include "posix/child_posix.h"

namespace sayvel::paste {

namespace {

// One event source for the four events; each event is made, flagged and
// posted at the annotated session tap, then released.
void post_cmd_v() {
  cf::Ref<CGEventSourceRef> source(CGEventSourceCreate(kCGEventSourceStateHIDSystemState));
  if (!source) throw std::runtime_error("could not create the keyboard event source");
  paste_mac::send_cmd_v(
      [&](const paste_mac::KeyStep& step) {
        cf::Ref<CGEventRef> event(CGEventCreateKeyboardEvent(
            source.get(), static_cast<CGKeyCode>(step.keycode), step.down));
        if (!event) throw std::runtime_error("could not create the keyboard event");
        CGEventSetFlags(event.get(), static_cast<CGEventFlags>(step.flags));
        CGEventPost(kCGAnnotatedSessionEventTap, event.get());
      },
      [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
}

}  // namespace

delivery::PasteResult paste(const std::string& text, bool restore_clipboard) {
  paste_mac::PasteOps ops;
  ops.run_tool = [](const std::string& path, const std::string& input) {
    // A program started from Finder has no locale; the tools then take
    // their bytes for a legacy encoding.
    auto result = child_posix::run_with_input(path, input, {paste_mac::TOOL_LOCALE});
    return paste_mac::ToolResult{result.exit_status, std::move(result.output)};
  };
  ops.post_cmd_v = post_cmd_v;
  // Without it the events are dropped without a word: the text is left on
  // the clipboard and the pipeline says it was not pasted.
  ops.may_post_keys = [] { return AXIsProcessTrusted() != 0; };
  ops.sleep = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  return paste_mac::paste(text, restore_clipboard, ops);
}

bool set_clipboard_text(const std::string& text) {
  std::string reason;
  try {
    auto result = child_posix::run_with_input(paste_mac::PBCOPY, text, {paste_mac::TOOL_LOCALE});
    if (result.exit_status == 0) return true;
    reason = "pbcopy exited with status " + std::to_string(result.exit_status);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  log::get("sayvel.tray").warning("Could not put the text on the clipboard: " + reason);
  return false;
}

}  // namespace sayvel::paste
