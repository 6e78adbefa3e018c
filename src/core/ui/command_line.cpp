#include "core/ui/command_line.h"

#include "core/ui/ui_text.h"

namespace sayvel::command_line {

const std::vector<Option>& options(Platform platform) {
  static const std::vector<Option> table = {
      {"--help", "show this help and exit", Action::help},
      {"--version", "print the version and exit", Action::version},
  };
  static const std::vector<Option> linux_table = [] {
    std::vector<Option> out = table;
    out.push_back({"--press", "tell the running Sayvel the hotkey went down (Wayland bindings)",
                   Action::press});
    out.push_back({"--release", "tell the running Sayvel the hotkey went up (Wayland bindings)",
                   Action::release});
    return out;
  }();
  return platform == Platform::linux ? linux_table : table;
}

std::string usage(const Places& places, Platform platform) {
  std::string names;
  std::string lines;
  for (const auto& option : options(platform)) {
    names += (names.empty() ? "" : " | ") + std::string(option.name);
    std::string name = option.name;
    lines += "  " + name + std::string(name.size() < 12 ? 12 - name.size() : 1, ' ') + option.help +
             "\n";
  }
  return "Usage: sayvel [" + names +
         "]\n"
         "\n"
         "Push-to-talk dictation: hold the hotkey, speak, let go, and the text is\n"
         "pasted where you type. Started without options, it runs in the tray.\n"
         "\n"
         "Options:\n" +
         lines +
         "\n"
         "Settings: " +
         places.config_path +
         "\n"
         "Log:      " +
         places.log_path + "\n";
}

std::optional<Answer> answer(const std::vector<std::string>& args, const Places& places,
                             Platform platform) {
  if (args.empty()) return std::nullopt;
  if (args.size() == 1) {
    for (const auto& option : options(platform)) {
      if (args[0] != option.name) continue;
      switch (option.action) {
        case Action::help:
          return Answer{usage(places, platform), "", 0, std::nullopt};
        case Action::version:
          return Answer{std::string(ui_text::APP_NAME) + " " + VERSION + "\n", "", 0, std::nullopt};
        case Action::press:
        case Action::release:
          return Answer{"", "", 0, option.action == Action::press};
      }
    }
  }
  // A known option with something after it: the something is wrong.
  std::string bad = args[0];
  for (const auto& option : options(platform))
    if (args[0] == option.name) bad = args[1];
  return Answer{"", "sayvel: unknown argument: " + bad + "\n\n" + usage(places, platform), 2,
                std::nullopt};
}

}  // namespace sayvel::command_line
