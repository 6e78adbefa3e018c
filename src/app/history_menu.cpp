#include "app/history_menu.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include "app/run_loop.h"
#include "core/autostart.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/pipeline.h"
#include "core/settings_dialogs.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "platform/paste.h"

namespace sayvel::app {

namespace {

const log::Logger& logger() {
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
      settings_dialogs::start_command([index] {
        auto entries = recent_with_text();
        if (index >= entries.size()) return;
        if (!paste::set_clipboard_text(entries[index].text)) return;
        logger().info("Recent dictation put on the clipboard");
        confirm("Copied to the clipboard: " + recent_labels({entries[index]}).front());
      });
    };
    config::Settings* cfg = &config;
    hooks.retry_last = [cfg] {
      settings_dialogs::start_command([cfg] {
        if (!pipeline::retry_last(*cfg, platform_wiring()))
          confirm("No failed dictation to retry.");
      });
    };
  }
  if (flavour == Platform::linux && paths::current_environment().installed) {
    hooks.start_at_login = [] { return autostart::enabled(paths::current_environment()); };
    hooks.set_start_at_login = [](bool on) {
      try {
        autostart::set_enabled(paths::current_environment(), on);
        logger().info(on ? "Start at login turned on" : "Start at login turned off");
      } catch (const std::exception& e) {
        logger().error(std::string("Could not change start at login: ") + e.what());
      }
    };
  }
}

}  // namespace sayvel::app
