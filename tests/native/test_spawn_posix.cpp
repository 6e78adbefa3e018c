// The descriptors a child started by posix/spawn_posix sees, run for real:
// this test program is its own child (SAYVEL_LIST_FDS makes it report its
// open descriptors on its output and a line on its error, and end, before
// any test runs). The relaunched instance and the alert's osascript write where
// ours go; nothing else of ours reaches them; and a standard stream we
// have closed is /dev/null in the child rather than its first file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "posix/child_posix.h"
#include "posix/spawn_posix.h"

namespace sayvel {
namespace {

// In the child: "fds 0 1 2" on standard output and "err" on standard
// error, then the end. /dev/fd lists the process's descriptors on Linux and
// macOS alike.
const bool child_reports = [] {
  const char* report = std::getenv("SAYVEL_LIST_FDS");
  if (!report) return false;
  DIR* dir = ::opendir("/dev/fd");
  std::string fds = "fds";
  while (dirent* e = dir ? ::readdir(dir) : nullptr) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(dir)) continue;
    fds += std::string(" ") + e->d_name;
  }
  std::string line = fds + "\n";
  std::string err = "err\n";
  (void)!::write(1, line.data(), line.size());
  (void)!::write(2, err.data(), err.size());
  ::_exit(0);
}();

std::string self() {
#ifdef __APPLE__
  char path[4096];
  uint32_t size = sizeof path;
  return _NSGetExecutablePath(path, &size) == 0 ? path : "";
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Our standard output and error sent to `file` (or closed, for a negative
// `close_fd`) while the child is started and waited for.
std::string run_child(const spawn_posix::SpawnOptions& options, const std::string& file,
                      int close_fd = -1) {
  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = ::dup(1), saved_err = ::dup(2);
  int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::dup2(out, 2);
  ::close(out);
  // A descriptor of ours that is not close-on-exec: never the child's.
  int stray = ::open("/dev/null", O_RDONLY);
  if (close_fd >= 0) ::close(close_fd);
  ::setenv("SAYVEL_LIST_FDS", "1", 1);
  pid_t pid = -1;
  try {
    pid = spawn_posix::spawn({self()}, options);
  } catch (...) {
  }
  ::unsetenv("SAYVEL_LIST_FDS");
  int status = pid > 0 ? child_posix::wait_for(pid) : -1;
  ::close(stray);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  EXPECT_EQ(status, 0);
  return read_file(file);
}

TEST(SpawnPosix, TheChildHasOurStandardStreamsAndNothingElse) {
  ASSERT_FALSE(child_reports);
  const auto dir = std::filesystem::path(::testing::TempDir());
  const std::string ours = (dir / "sayvel-spawn-ours").string();

  // Relaunch and the alerts: stdin from /dev/null, our output and error.
  std::string seen = run_child({}, ours);
  EXPECT_EQ(seen, "fds 0 1 2\nerr\n");

  // The cue player: its output and error to a file of its own.
  spawn_posix::SpawnOptions to_file;
  to_file.output_file = (dir / "sayvel-spawn-own").string();
  EXPECT_EQ(run_child(to_file, ours), "");
  EXPECT_EQ(read_file(to_file.output_file), "fds 0 1 2\nerr\n");

  // Our standard error closed: the child's is /dev/null, not free for the
  // first file it opens.
  seen = run_child({}, ours, 2);
  EXPECT_EQ(seen, "fds 0 1 2\n");
}

}  // namespace
}  // namespace sayvel
