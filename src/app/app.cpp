#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/run_loop.h"
#include "core/audio/audio_cues.h"
#include "core/audio/audio_io.h"
#include "core/base/console.h"
#include "core/base/log.h"
#include "core/base/sys.h"
#include "core/base/threads.h"
#include "core/dictation/history.h"
#include "core/services/services.h"
#include "core/settings/paths.h"
#include "core/ui/command_line.h"
#include "core/ui/onboarding_gate.h"
#include "platform/cues.h"
#include "platform/session.h"

namespace sayvel::app {

namespace {

const log::Logger& logger() {
  return log::get("sayvel");
}

const char* const RULE = "==================================================";
const char* const ALREADY_RUNNING_ALERT = "Sayvel is already running.";

// Start-up failures that end the program: the description on standard
// error and, for a user who started the program from the desktop and sees
// no standard error, in an alert where the platform can show one (the
// alert runs on a thread of its own, as alerts do, and the process ends
// once it is gone); then a non-zero exit.
[[noreturn]] void fail_startup(const std::string& description) {
  std::string line = "Sayvel: " + description + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::thread(platform::show_alert, description).join();
  std::_Exit(1);
}

// Ends the process without running static destructors, which could run
// under live background threads. The log reaches its file first.
[[noreturn]] void end_process(int status) {
  log::flush();
  std::_Exit(status);
}

void on_sigterm() {
  logger().info("SIGTERM received \u2014 shutting down");
  end_process(0);
}

std::string keys_console_address() {
  std::string url = SAYVEL_GROQ_KEYS_URL;
  auto scheme = url.find("://");
  return scheme == std::string::npos ? url : url.substr(scheme + 3);
}

}  // namespace

const std::string NO_MIC_MESSAGE = "No microphone detected \u2014 recording will not work.";

std::string no_api_key_message() {
  return "No Groq API key configured.\n\nGet a free key at " + keys_console_address() +
         "\nthen enter it via the Sayvel tray menu.";
}

void _alert_no_mic() {
  platform::show_alert(NO_MIC_MESSAGE);
}
void _alert_no_api_key() {
  platform::show_alert(no_api_key_message());
}

void start_alert_thread(void (*alert)()) {
  threads::start_detached(alert);
}

namespace {

// The scheme, host and port of a server address, for the banner: never
// the path, the query or a user name and password, which may hold a key.
std::string server_name(const std::string& url) {
  auto scheme = url.find("://");
  std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?#", host);
  std::string authority =
      url.substr(host, end == std::string::npos ? std::string::npos : end - host);
  auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  return url.substr(0, host) + authority;
}

// The receiver's address for the banner: whole, but with a user name, a
// password, a query and a fragment masked, since any of them may carry a
// key (https://***:***@host:8765/paste?***).
std::string masked_address(const std::string& url) {
  const std::string MASK = "***";
  auto scheme = url.find("://");
  std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?#", host);
  if (end == std::string::npos) end = url.size();
  std::string out = url.substr(0, host);
  std::string authority = url.substr(host, end - host);
  auto at = authority.rfind('@');
  if (at != std::string::npos) {
    out += authority.find(':') < at ? MASK + ":" + MASK + "@" : MASK + "@";
    authority = authority.substr(at + 1);
  }
  out += authority;
  std::size_t rest = url.find_first_of("?#", end);
  out += url.substr(end, (rest == std::string::npos ? url.size() : rest) - end);
  if (rest != std::string::npos) {
    std::size_t fragment = url.find('#', rest);
    if (url[rest] == '?') out += "?" + MASK;
    if (fragment != std::string::npos) out += "#" + MASK;
  }
  return out;
}

}  // namespace

std::string banner_text(const config::Settings& config, Platform platform) {
  auto value_text = [](const std::optional<config::Json>& v) -> std::string {
    if (!v) return "";
    return v->is_string() ? v->get<std::string>() : v->dump();
  };
  std::string hotkey = value_text(config.get("hotkey"));
  std::string label = "hold [" + hotkey + "]";
  if (config.is_set("hotkey_secondary"))
    label += " or [" + value_text(config.get("hotkey_secondary")) + "]";
  label += " to talk, double-tap [" + hotkey + "] to lock";

  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  line(RULE);
  line(std::string("  Sayvel v") + VERSION);
  line(RULE);
  line("  Hotkey : " + label);
  auto stt = services::stt_endpoint(config);
  line(stt.groq ? std::string("  STT    : Groq Whisper") : "  STT    : " + server_name(stt.url));
  if (config.is_set("remote_url")) {
    line("  Remote : " + masked_address(value_text(config.get("remote_url"))));
  } else {
    line(std::string("  Mode   : local (paste via ") +
         (platform == Platform::macos ? "Cmd+V" : "Ctrl+V") + ")");
  }
  if (!config.is_set("groq_api_key") && services::uses_groq_key(config))
    line("  WARNING: No Groq API key set \u2014 enter one in the tray menu");
  line("  Quit   : Ctrl+C or tray > Quit");
  line(RULE);
  return out;
}

void _print_banner(const config::Settings& config) {
  console::write(banner_text(config, current_platform()));
  if (!audio_io::probe_default_input()) {
    console::print_line("  WARNING: No microphone detected \u2014 recording will not work");
    start_alert_thread(_alert_no_mic);
  }
  console::print_line("");
}

void handle_arguments(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  if (args.empty()) return;
  // The places for this mode, without creating any folder for them.
  auto env = paths::current_environment();
  env.make_dirs = [](const std::string&) {};
  command_line::Places places;
  try {
    places = {paths::get_config_path(env), paths::get_log_path(env)};
  } catch (const std::exception& e) {
    places = {e.what(), e.what()};
  }
  auto answer = command_line::answer(args, places);
  if (!answer) return;
  std::fwrite(answer->out.data(), 1, answer->out.size(), stdout);
  std::fwrite(answer->err.data(), 1, answer->err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(answer->status);
}

int main() {
  return main(main_platform);
}

int main(RunLoop run_loop) {
  // The I/O back-ends and the cue player, before any thread is started.
  platform::init_io();
  audio_cues::set_player(cues::play_cue);

  // 1. Escape sequences for the status lines (Windows console).
  sys::enable_console_escapes();

  // 2. The log path (creates the log folder in installed mode).
  std::string log_path;
  try {
    log_path = paths::get_log_path();
  } catch (const std::exception& e) {
    fail_startup(e.what());
  }

  // 3. The single-instance lock.
  std::unique_ptr<sys::InstanceLock> instance_lock;
  try {
    std::string lock_path = paths::get_lock_path();
    auto parent =
        std::filesystem::path(std::u8string(lock_path.begin(), lock_path.end())).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    sys::LockAttempt attempt = sys::take_instance_lock(lock_path);
    if (attempt.open_failed) fail_startup(attempt.error);
    if (!attempt.lock) {
      console::print_line("Sayvel is already running. Exiting.");
      // Started from a shortcut, a windowed program would end unseen.
      if (sys::windowed_program()) std::thread(platform::show_alert, ALREADY_RUNNING_ALERT).join();
      std::_Exit(0);
    }
    instance_lock = std::move(attempt.lock);
  } catch (const std::exception& e) {
    fail_startup(e.what());
  }

  // 4. The log.
  try {
    log::setup(log_path, LISTENING_MESSAGE);
  } catch (const std::exception& e) {
    fail_startup(e.what());
  }

  // 5. The settings.
  config::Settings config;
  try {
    config.replace(config::load_config());
  } catch (const std::exception& e) {
    fail_startup(e.what());
  }

  if (auto status = platform::start_session()) end_process(*status);

  // 6. The first-launch wizard, then the settings again.
  if (onboarding::should_show_onboarding(config)) {
    logger().info("Showing first-launch onboarding wizard");
    platform::show_onboarding(config);
    try {
      config.replace(config::load_config());
    } catch (const std::exception& e) {
      fail_startup(e.what());
    }
  }

  // 7. The hotkeys.
  std::set<int> hotkey_codes, lock_codes;
  try {
    hotkey_codes = config::resolve_hotkey_codes(config);
    lock_codes = config::resolve_lock_keycodes(config);
  } catch (const config::HotkeyError& e) {
    // The resolver has logged its line; a windowed program also shows it.
    if (sys::windowed_program()) {
      log::flush();
      std::thread(platform::show_alert, std::string(e.what())).join();
    }
    end_process(1);
  }

  // 8. From here SIGTERM logs its line and ends the process.
  sys::install_sigterm_handler(on_sigterm);

  // 9-10. The banner and the start-up warnings, and what an earlier run
  // left to send.
  _print_banner(config);
  // (Retry Last Dictation is in the menu whenever a recording waits.)
  if (history::enabled(config)) history::announce_waiting(true);
  // Only when a service in use would take the Groq key (services.h).
  if (!config.is_set("groq_api_key") && services::uses_groq_key(config))
    start_alert_thread(_alert_no_api_key);

  // 11. The run loop; returns after the tray's Quit.
  run_loop(config, hotkey_codes, lock_codes);

  // 12. Let go of the lock (so that a relaunched instance can take it) and
  // end without destructors under live threads.
  instance_lock.reset();
  log::flush();
  platform::wait_for_relaunch();
  end_process(0);
}

}  // namespace sayvel::app
