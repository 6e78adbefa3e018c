#include "app/history_menu.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "app/run_loop.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/dictation/pipeline.h"
#include "core/settings/paths.h"
#include "core/ui/settings_dialogs.h"
#include "platform/dialogs.h"
#include "platform/paste.h"
#include "platform/session.h"

namespace sayvel::app {

namespace {

const log::Logger& menu_logger() {
  return log::get("sayvel.tray");
}

// The entries with a text, newest first, as many as the submenu shows.
// Read again only when the history changed: the GTK tray asks at every
// status poll.
std::vector<history::Entry> recent_with_text() {
  static std::mutex mutex;
  static std::optional<std::uint64_t> read_at;
  static std::vector<history::Entry> cached;
  std::lock_guard lock(mutex);
  const std::uint64_t now = history::generation();
  if (read_at == now) return cached;
  cached.clear();
  for (auto& e : history::recent(history::MAX_ENTRIES)) {
    if (e.text.empty()) continue;
    cached.push_back(std::move(e));
    if (cached.size() == RECENT_COUNT) break;
  }
  read_at = now;
  return cached;
}

// Turns handed out at each click; a command writes the clipboard only when
// every earlier click's command has finished with it.
class ClipboardTurns {
 public:
  std::uint64_t take() {
    std::lock_guard lock(mutex_);
    return next_++;
  }
  class Hold {
   public:
    Hold(ClipboardTurns& turns, std::uint64_t turn) : turns_(turns) {
      std::unique_lock lock(turns_.mutex_);
      turns_.changed_.wait(lock, [&] { return turns_.serving_ == turn; });
    }
    ~Hold() {
      {
        std::lock_guard lock(turns_.mutex_);
        ++turns_.serving_;
      }
      turns_.changed_.notify_all();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ClipboardTurns& turns_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

// Never destroyed: a click's command thread is detached and may still be
// handing its turn on while the process ends.
ClipboardTurns& clipboard_turns() {
  static ClipboardTurns& turns = *new ClipboardTurns;
  return turns;
}

void confirm(const std::string& message) {
  settings_dialogs::DialogOps ops = dialogs::dialog_ops();
  if (ops.notify)
    ops.notify("Sayvel", "", message);
  else if (ops.alert)
    ops.alert("Sayvel", message, "OK");
}

}  // namespace

std::vector<std::string> recent_labels(const std::vector<history::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (e.text.empty()) continue;
    std::string one_line = e.text;
    for (char& c : one_line)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    std::string label = text::cut(one_line, RECENT_LABEL_LENGTH);
    if (label.size() < one_line.size())
      label = text::cut(one_line, RECENT_LABEL_LENGTH - 1) + "\u2026";
    out.push_back(label);
    if (out.size() == RECENT_COUNT) break;
  }
  return out;
}

void add_extra_menu_hooks(tray::TrayHooks& hooks, Platform flavour, config::Settings& config) {
  if (config.is_set("history_menu") && history::enabled(config)) {
    hooks.recent_texts = [] { return recent_labels(recent_with_text()); };
    hooks.on_recent = [](std::size_t index) {
      // The entry is the one the menu showed at the click, and the
      // clipboard is written in click order: after two quick clicks it
      // holds the one clicked last.
      auto entries = recent_with_text();
      if (index >= entries.size()) return;
      const std::uint64_t turn = clipboard_turns().take();
      settings_dialogs::start_command([turn, entry = std::move(entries[index])] {
        {
          // Released before the confirmation, which may wait for its OK.
          ClipboardTurns::Hold hold(clipboard_turns(), turn);
          if (!paste::set_clipboard_text(entry.text)) return;
        }
        menu_logger().info("Recent dictation put on the clipboard");
        confirm("Copied to the clipboard: " + recent_labels({entry}).front());
      });
    };
  }
  // Retry is in the menu with the history menu, and without it whenever a
  // kept recording waits (a dictation that had no key, a service that was
  // down), so that it can be sent once the cause is mended.
  if (history::enabled(config)) {
    config::Settings* cfg = &config;
    hooks.retry_last = [cfg] {
      settings_dialogs::start_command([cfg] {
        if (!pipeline::retry_last(*cfg, platform_wiring(*cfg)))
          confirm("No failed dictation to retry.");
      });
    };
    if (!config.is_set("history_menu"))
      hooks.retry_shown = [] { return history::last_audio().has_value(); };
  }
  if (flavour != Platform::macos && paths::current_environment().installed) {
    hooks.start_at_login = [] { return platform::starts_at_login(); };
    hooks.set_start_at_login = [](bool on) {
      try {
        platform::set_starts_at_login(on);
        menu_logger().info(on ? "Start at login turned on" : "Start at login turned off");
      } catch (const std::exception& e) {
        menu_logger().error(std::string("Could not change start at login: ") + e.what());
      }
    };
  }
}

}  // namespace sayvel::app
