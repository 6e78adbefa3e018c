// The option table: what each argument list answers, and that the usage
// names every option and both files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ui/command_line.h"

namespace sayvel {
namespace {

using command_line::answer;

const command_line::Places PLACES{"/home/u/.config/sayvel/config.json",
                                  "/home/u/.local/state/sayvel/sayvel.log"};

TEST(CommandLine, NoArgumentsRunTheProgram) {
  EXPECT_FALSE(answer({}, PLACES));
}

TEST(CommandLine, VersionAndHelpAnswerOnStandardOutput) {
  auto version = answer({"--version"}, PLACES);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->out, "Sayvel 1.0.2\n");
  EXPECT_EQ(version->status, 0);

  auto help = answer({"--help"}, PLACES);
  ASSERT_TRUE(help);
  EXPECT_EQ(help->status, 0);
  EXPECT_TRUE(help->err.empty());
  EXPECT_EQ(help->out, command_line::usage(PLACES));
  for (const auto& option : command_line::options())
    EXPECT_NE(help->out.find(std::string("  ") + option.name + " "), std::string::npos)
        << option.name;
  EXPECT_NE(help->out.find("Settings: " + PLACES.config_path + "\n"), std::string::npos);
  EXPECT_NE(help->out.find("Log:      " + PLACES.log_path + "\n"), std::string::npos);
}

TEST(CommandLine, AnythingElseIsAUsageErrorOnStandardError) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-h"}, "-h"},
      {{"help"}, "help"},
      {{"--Version"}, "--Version"},
      {{"--help", "--version"}, "--version"},
      {{""}, ""},
  };
  for (const auto& [args, named] : cases) {
    SCOPED_TRACE(named);
    auto bad = answer(args, PLACES);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 2);
    EXPECT_TRUE(bad->out.empty());
    EXPECT_EQ(bad->err,
              "sayvel: unknown argument: " + named + "\n\n" + command_line::usage(PLACES));
  }
}

}  // namespace
}  // namespace sayvel
