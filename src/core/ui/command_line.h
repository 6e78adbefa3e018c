// The program's command-line options: one table, so that every option is
// parsed, documented in --help and tested in one place. Started without
// arguments the program runs as always; --help and --version answer and
// end; any other argument is a usage error (the usage on standard error,
// exit status 2).
//
// Pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/platform_kind.h"

namespace sayvel::command_line {

enum class Action { help, version };

struct Option {
  const char* name;  // "--help"
  const char* help;  // its line in the usage
  Action action;
};

// Every option, in the order --help lists them.
const std::vector<Option>& options();

// What to tell the user, and the exit status.
struct Answer {
  std::string out;  // for standard output
  std::string err;  // for standard error
  int status = 0;
};

// Where the usage says the files are.
struct Places {
  std::string config_path;
  std::string log_path;
};

// The usage text: the options, then where the settings file and the log
// are for this mode.
std::string usage(const Places& places);

// The answer for the arguments after the program's name; nothing when
// there are none (the program runs).
std::optional<Answer> answer(const std::vector<std::string>& args, const Places& places);

}  // namespace sayvel::command_line
