// Tray entries of the fake back-end: the menu of the running flavour, the
// actions run as the real trays run them (commands on threads of their
// own over dialogs::dialog_ops, Restart through platform::relaunch), and a
// run() that waits for quit_tray() unless the test gave it something else
// to do.

#include "core/settings/paths.h"
#include "fake/fake_state.h"
#include "platform/tray.h"

namespace sayvel::fake {

void on_tray_run(std::function<void()> action) {
  std::lock_guard lock(detail::state().mutex);
  detail::state().tray_run = std::move(action);
}

void quit_tray() {
  std::lock_guard lock(detail::state().mutex);
  detail::state().tray_quit = true;
  detail::state().changed.notify_all();
}

}  // namespace sayvel::fake

namespace sayvel::tray {

using fake::detail::state;

struct SayvelTray::Impl {
  config::Settings& config;
  TrayHooks hooks;
};

SayvelTray::SayvelTray(config::Settings& config, TrayHooks hooks)
    : impl_(std::make_unique<Impl>(Impl{config, std::move(hooks)})) {}

SayvelTray::~SayvelTray() = default;

void SayvelTray::run() {
  std::function<void()> action;
  {
    std::lock_guard lock(state().mutex);
    ++state().calls.tray_runs;
    action = state().tray_run;
  }
  if (action) {
    action();
    return;
  }
  std::unique_lock lock(state().mutex);
  state().changed.wait(lock, [] { return state().tray_quit; });
  state().tray_quit = false;
}

std::vector<std::string> SayvelTray::menu_texts() const {
  std::vector<std::string> out;
  for (const auto& item : ui_text::menu_items(current_platform()))
    out.push_back(item.kind == ui_text::MenuItemKind::separator ? "---" : item.text);
  return out;
}

void SayvelTray::activate(ui_text::MenuAction action) {
  if (impl_->hooks.on_action)
    impl_->hooks.on_action(action, [] { fake::quit_tray(); });
  else if (action == ui_text::MenuAction::quit)
    fake::quit_tray();
}

std::string SayvelTray::icon_path() const {
  try {
    return paths::get_icons_dir() + "/appicon.png";
  } catch (const std::exception&) {
    return "appicon.png";
  }
}

}  // namespace sayvel::tray
