// The macOS back-end's child processes, run for real wherever POSIX spawn
// exists (Linux here, macOS on the hosted runner): the pipe feeding of
// pbcopy / pbpaste, the locale it adds, exit statuses, start failures and
// the reaping of a child. The module is plain POSIX, so its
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

namespace sayvel {
namespace {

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
  EXPECT_EQ(child_posix::run_with_input("/bin/sh", "exit 3\n").exit_status, 3);
  try {
    child_posix::run_with_input("/nonexistent/pbcopy", "x");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot start /nonexistent/pbcopy"), std::string::npos);
  }
}

TEST(ChildPosix, ReapsAChildInTheBackground) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  child_posix::reap_in_background(pid);
  // Once reaped, the child is gone: waitpid finds no such child.
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) ::usleep(10'000);
  EXPECT_EQ(::kill(pid, 0), -1);
}

#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
TEST(ChildPosix, KeepsOurDescriptorsFromTheTool) {
  int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(fd, 3);
  auto result = child_posix::run_with_input(
      "/bin/sh", "test -e /dev/fd/" + std::to_string(fd) + " && echo leaked || echo closed\n");
  EXPECT_EQ(result.output, "closed\n");
  ::close(fd);
}
#endif

}  // namespace
}  // namespace sayvel

#endif
