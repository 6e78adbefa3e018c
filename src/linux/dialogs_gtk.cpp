/*
 * Answers the settings commands' dialog operations by running the dialog process, and bundles them
 * with notifications and the browser into one DialogOps. The three questions pass
 * dialog_process::run_request as the runner to the dialog_requests functions, which do the rest.
 * The alerts build their JSON here and pass it through input_text, then either start the process
 * detached or wait for it. Nothing is stored here between calls.
 */
#include "linux/dialogs_gtk.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/ui/dialog_kinds.h"
#include "core/ui/dialog_requests.h"
#include "core/ui/ui_text.h"
#include "linux/notify_libnotify.h"
#include "platform/dialogs.h"
#include "posix/dialog_process.h"

namespace sayvel::dialogs_gtk {

namespace {

using dialog_process::Outcome;

std::string input_text(const nlohmann::ordered_json& input) {
  // Settings may hold text that is not valid UTF-8; the dialog gets it
  // with the bad bytes replaced rather than no dialog at all.
  return input.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

dialog_process::Result run(std::string_view kind, const nlohmann::ordered_json& input,
                           const std::string& output_ext, bool limited = true) {
  return dialog_process::run(std::string(kind), input_text(input), output_ext, limited);
}

}  // namespace

std::optional<std::string> api_key_dialog(const std::string& current_key) {
  return dialog_requests::api_key_dialog(dialog_process::run_request, current_key);
}

std::optional<std::string> prompt_dialog_multiline(const std::string& title,
                                                   const std::string& message,
                                                   const std::string& default_text) {
  return dialog_requests::prompt_dialog_multiline(dialog_process::run_request, title, message,
                                                  default_text);
}

std::optional<settings_dialogs::PromptAnswer> prompt_dialog_with_toggle(
    const std::string& title, const std::string& message, const std::string& default_text,
    bool enabled) {
  return dialog_requests::prompt_dialog_with_toggle(dialog_process::run_request, title, message,
                                                    default_text, enabled);
}

void show_alert(const std::string& title, const std::string& message, const std::string& button) {
  nlohmann::ordered_json input = {{"title", title}, {"message", message}, {"button", button}};
  // An exception while starting the process ends here as a line on standard error, so the caller
  // has nothing to handle.
  try {
    dialog_process::start_detached(std::string(dialog_kinds::KIND_ALERT), input_text(input),
                                   ".txt");
  } catch (const std::exception& e) {
    std::string line = std::string("Sayvel: cannot show alert: ") + e.what() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void show_alert_and_wait(const std::string& title, const std::string& message) {
  nlohmann::ordered_json input = {
      {"title", title}, {"message", message}, {"button", ui_text::BUTTON_OK}};
  // `limited` is false so that the alert may wait for the user as long as it takes. Of the
  // outcomes, just Outcome::failed is reported; for an alert it makes no difference whether the
  // others mean saved or cancelled.
  auto r = run(dialog_kinds::KIND_ALERT, input, ".txt", false);
  if (r.outcome == Outcome::failed) {
    std::string line = "Sayvel: cannot show alert: " + r.error + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace sayvel::dialogs_gtk

namespace sayvel::dialogs {

// The operations refer to plain functions and to lambdas without captures, so the returned table
// depends on no local object and may outlive this call.
settings_dialogs::DialogOps dialog_ops() {
  settings_dialogs::DialogOps ops;
  ops.api_key_dialog = dialogs_gtk::api_key_dialog;
  ops.multiline = dialogs_gtk::prompt_dialog_multiline;
  ops.with_toggle = dialogs_gtk::prompt_dialog_with_toggle;
  ops.alert = [](const std::string& title, const std::string& message, const std::string& button) {
    dialogs_gtk::show_alert(title, message, button);
  };
  ops.notify = [](const std::string& title, const std::string& subtitle,
                  const std::string& message) {
    notify_libnotify::notify(title, subtitle, message);
  };
  ops.open_browser = browser::open_url;
  return ops;
}

}  // namespace sayvel::dialogs
