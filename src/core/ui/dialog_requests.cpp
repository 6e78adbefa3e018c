/*
 * Asks the user for a setting through a dialog that the supplied Runner shows. Each request is
 * packed as JSON, handed over with its kind and an output extension, and answered with a value
 * only when the reply is saved. A failed dialog is logged and then gives nothing, just as a
 * cancelled one does, so callers cannot tell the two apart.
 */
#include "core/ui/dialog_requests.h"

#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/ui/dialog_kinds.h"
#include "core/ui/ui_text.h"

namespace sayvel::dialog_requests {

namespace {

using Outcome = Reply::Outcome;

const log::Logger& logger() {
  return log::get("sayvel.tray");
}

// The -1 keeps the JSON on one line, and the false leaves characters outside ASCII unescaped.
Reply run_with(const Runner& run, std::string_view kind, const nlohmann::ordered_json& input,
               const std::string& output_ext) {
  // Settings may hold text that is not valid UTF-8; the dialog gets it
  // with the bad bytes replaced rather than no dialog at all.
  return run(std::string(kind),
             input.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
             output_ext);
}

std::optional<std::string> text_answer(const Reply& reply, const char* failure_line) {
  // Only a failure is logged; `failure_line` is the prefix put before the reply's error.
  if (reply.outcome == Outcome::failed) logger().error(failure_line + reply.error);
  if (reply.outcome != Outcome::saved) return std::nullopt;
  // Returned unchanged even when empty, so a saved empty text differs from no answer.
  return reply.output;
}

}  // namespace

std::optional<std::string> api_key_dialog(const Runner& run, const std::string& current_key) {
  const bool present = settings_dialogs::key_present(current_key);
  // The field starts empty; the current key serves only for the message, through its presence and
  // the result of mask_key.
  nlohmann::ordered_json input = {
      {"title", ui_text::API_KEY_TITLE},
      {"message",
       ui_text::api_key_message(Platform::macos, present, settings_dialogs::mask_key(current_key))},
      {"text", ""}};
  return text_answer(run_with(run, dialog_kinds::KIND_API_KEY, input, ".txt"),
                     "API key dialog failed: ");
}

std::optional<std::string> prompt_dialog_multiline(const Runner& run, const std::string& title,
                                                   const std::string& message,
                                                   const std::string& default_text) {
  nlohmann::ordered_json input = {{"title", title}, {"message", message}, {"text", default_text}};
  return text_answer(run_with(run, dialog_kinds::KIND_MULTILINE, input, ".txt"),
                     "Multiline dialog failed: ");
}

std::optional<settings_dialogs::PromptAnswer> prompt_dialog_with_toggle(
    const Runner& run, const std::string& title, const std::string& message,
    const std::string& default_text, bool enabled) {
  nlohmann::ordered_json input = {
      {"title", title}, {"message", message}, {"text", default_text}, {"enabled", enabled}};
  Reply reply = run_with(run, dialog_kinds::KIND_TOGGLE, input, ".json");
  if (reply.outcome == Outcome::saved) {
    try {
      // parse throws on malformed text, at() on a missing name and get() on a wrong type; the
      // handler below catches all three.
      auto answer = nlohmann::json::parse(reply.output);
      return settings_dialogs::PromptAnswer{answer.at("text").get<std::string>(),
                                            answer.at("enabled").get<bool>()};
    } catch (const std::exception& e) {
      // Recasts the reply as failed so that the check below logs it in the same way as a dialog
      // that did not run.
      reply.outcome = Outcome::failed;
      reply.error = std::string("unreadable answer: ") + e.what();
    }
  }
  if (reply.outcome == Outcome::failed)
    logger().error("Custom prompt dialog failed: " + reply.error);
  return std::nullopt;
}

}  // namespace sayvel::dialog_requests
