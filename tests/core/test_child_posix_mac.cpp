// The macOS back-end's child processes, run for real wherever POSIX spawn
// exists (Linux here, macOS on the hosted runner): the pipe feeding of
// pbcopy / pbpaste, the locale it adds, exit statuses, start failures, the
// working folder and the output file. The module is plain POSIX, so its
// source is compiled into this test directly; on Windows there is nothing
// to test.
#if __has_include(<spawn.h>)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "../../src/macos/child_posix.cpp"
#include "support/files.h"

namespace sayvel {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ChildPosix, FeedsAndDrainsLargeInputWithoutDeadlock) {
  // More than a pipe holds in each direction: the input must be fed while
  // the output is drained.
  std::string input;
  for (int i = 0; input.size() < 1'000'000; ++i) input += "caf\xc3\xa9 " + std::to_string(i) + "\n";
  auto result = child_posix::run_with_input("/bin/cat", input);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.output == input) << result.output.size() << " of " << input.size();

  auto empty = child_posix::run_with_input("/bin/cat", "");
  EXPECT_EQ(empty.exit_status, 0);
  EXPECT_EQ(empty.output, "");
}

TEST(ChildPosix, AddsTheLocaleReplacingOurs) {
  ::setenv("LC_CTYPE", "C", 1);
  auto result = child_posix::run_with_input("/usr/bin/env", "", {"LC_CTYPE=UTF-8"});
  ::unsetenv("LC_CTYPE");
  EXPECT_NE(result.output.find("\nLC_CTYPE=UTF-8\n"), std::string::npos);
  EXPECT_EQ(result.output.find("LC_CTYPE=C\n"), std::string::npos);
}

TEST(ChildPosix, StatusesAndStartFailures) {
  EXPECT_EQ(child_posix::run_with_input("/bin/false", "").exit_status, 1);
  try {
    child_posix::run_with_input("/nonexistent/pbcopy", "x");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot start /nonexistent/pbcopy"), std::string::npos);
  }
}

TEST(ChildPosix, WorkingFolderAndOutputFile) {
  testing::ScratchDir dir;
  const std::string out = (dir.path() / "out.txt").string();
  child_posix::SpawnOptions options;
  options.working_dir = dir.path().string();
  options.output_file = out;
  pid_t pid = child_posix::spawn({"/bin/sh", "-c", "pwd; echo oops >&2"}, options);
  EXPECT_EQ(child_posix::wait_for(pid), 0);
  std::string text = read_all(out);
  auto line_end = text.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_EQ(std::filesystem::canonical(text.substr(0, line_end)),
            std::filesystem::canonical(dir.path()));
  EXPECT_EQ(text.substr(line_end + 1), "oops\n");  // standard error goes there too
}

#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
TEST(ChildPosix, KeepsOurDescriptorsFromTheChild) {
  int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(fd, 3);
  pid_t pid = child_posix::spawn(
      {"/bin/sh", "-c", "test -e /dev/fd/" + std::to_string(fd) + " && exit 3 || exit 0"});
  EXPECT_EQ(child_posix::wait_for(pid), 0);
  ::close(fd);
}
#endif

}  // namespace
}  // namespace sayvel

#endif
