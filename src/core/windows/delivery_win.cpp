#include "core/windows/delivery_win.h"

namespace sayvel::delivery_win {

Target classify(bool has_window, std::optional<std::uint32_t> target_level,
                std::optional<std::uint32_t> our_level) {
  if (!has_window) return Target::none;
  if (!our_level) return Target::reachable;
  // A token we may not read says nothing: the paste is tried, and its
  // read checked, as for any window.
  if (target_level && *target_level > *our_level) return Target::elevated;
  return Target::reachable;
}

delivery::Reader classify_reader(std::uint32_t opener, const std::set<std::uint32_t>& foreground,
                                 const std::set<std::uint32_t>& before_chord) {
  if (opener == 0) return delivery::classify_reader(std::nullopt, {}, {});
  return delivery::classify_reader(opener, {foreground.begin(), foreground.end()},
                                   {before_chord.begin(), before_chord.end()});
}

bool takes_focus_back(const std::string& window_class, bool ours) {
  static const std::set<std::string> SHELL = {"Shell_TrayWnd",
                                              "Shell_SecondaryTrayWnd",
                                              "NotifyIconOverflowWindow",
                                              "TopLevelWindowForOverflowXamlIsland",
                                              "Progman",
                                              "WorkerW",
                                              "#32768"};
  return !ours && !window_class.empty() && !SHELL.count(window_class);
}

const char* reason(Target target) {
  switch (target) {
    case Target::none:
      return "no window has the keyboard focus";
    case Target::elevated:
      return "the focused window belongs to a program running as administrator, which takes no "
             "keys from us";
    case Target::reachable:
      break;
  }
  return "";
}

}  // namespace sayvel::delivery_win
