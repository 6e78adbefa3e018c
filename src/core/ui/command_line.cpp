/*
 * Turns the arguments after the program's name into a finished answer: text for each stream and an
 * exit status. Nothing is printed here and the process is not ended; that is left to the caller.
 * usage() and answer() both walk the table from options(), so a new row is listed and matched at
 * once, but a new Action also needs its case in answer().
 */
#include "core/ui/command_line.h"

#include "core/ui/ui_text.h"

namespace sayvel::command_line {

const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {"--help", "show this help and exit", Action::help},
      {"--version", "print the version and exit", Action::version},
  };
  return table;
}

std::string usage(const Places& places) {
  std::string names;
  std::string lines;
  for (const auto& option : options()) {
    names += (names.empty() ? "" : " | ") + std::string(option.name);
    std::string name = option.name;
    // Pads the name to 12 columns: "--help" (6) gets 6 spaces, "--version" (9) gets 3. From 12
    // characters on it gets one space, which also keeps the unsigned subtraction from wrapping.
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

std::optional<Answer> answer(const std::vector<std::string>& args, const Places& places) {
  if (args.empty()) return std::nullopt;
  if (args.size() == 1) {
    for (const auto& option : options()) {
      if (args[0] != option.name) continue;
      switch (option.action) {
        case Action::help:
          return Answer{usage(places), "", 0};
        case Action::version:
          return Answer{std::string(ui_text::APP_NAME) + " " + VERSION + "\n", "", 0};
      }
    }
  }
  // A known option with something after it: the something is wrong.
  std::string bad = args[0];
  // args[1] exists when this matches, since a known option standing alone has returned above.
  // "--help foo" reports foo, and so does "foo --help".
  for (const auto& option : options())
    if (args[0] == option.name) bad = args[1];
  return Answer{"", "sayvel: unknown argument: " + bad + "\n\n" + usage(places), 2};
}

}  // namespace sayvel::command_line
