// ctest-labels: unprivileged
// The two files start-up keeps open for the whole run: the log file and
// the single-instance lock file. Both must stay out of child processes,
// and the lock's content must survive a second instance's attempt.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "core/base/log.h"
#include "core/base/sys.h"
#include "support/files.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace sayvel {
namespace {

namespace fs = std::filesystem;

constexpr auto read_bytes = testing::read_file;
constexpr auto write_bytes = testing::write_file;

bool inherited_by_children(std::FILE* f) {
#ifdef _WIN32
  DWORD flags = 0;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  EXPECT_TRUE(GetHandleInformation(h, &flags));
  return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
  return (fcntl(fileno(f), F_GETFD) & FD_CLOEXEC) == 0;
#endif
}

class StartupFiles : public ::testing::Test {
 protected:
  testing::ScratchDir scratch{"sayvel_files_"};
  fs::path dir;
  void SetUp() override { dir = scratch.path(); }
};

TEST_F(StartupFiles, LogFileIsTruncatedAndNotInherited) {
  fs::path log = dir / "sayvel.log";
  write_bytes(log, "the last run\n");
  std::string error;
  std::FILE* f = sys::open_log_file(log.string(), error);
  ASSERT_NE(f, nullptr) << error;
  EXPECT_FALSE(inherited_by_children(f));
  std::fputs("line\n", f);
  std::fclose(f);
  EXPECT_EQ(read_bytes(log), "line\n");

  // The description names the file and gives the system's reason.
  std::string missing = (dir / "missing" / "sayvel.log").string();
  EXPECT_EQ(sys::open_log_file(missing, error), nullptr);
  const std::string head = "cannot open log file '" + missing + "': ";
  EXPECT_EQ(error.rfind(head, 0), 0u) << error;
  EXPECT_GT(error.size(), head.size()) << error;
}

// Each start keeps the run before as sayvel.log.1, and both files are
// owner-only like the history: they hold the transcripts' first words.
TEST_F(StartupFiles, LogKeepsTheEarlierRunAndIsOwnerOnly) {
  fs::path log = dir / "sayvel.log";
  write_bytes(log, "the run before last\n");
  write_bytes(dir / "sayvel.log.1", "older still\n");
#ifndef _WIN32
  fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
#endif
  log::setup(log.string());
  log::get("sayvel").info("first start");
  log::setup(log.string());
  log::get("sayvel").info("second start");
  log::flush();
  EXPECT_NE(read_bytes(log).find("[INFO] second start\n"), std::string::npos);
  EXPECT_EQ(read_bytes(log).find("first start"), std::string::npos);
  EXPECT_NE(read_bytes(dir / "sayvel.log.1").find("[INFO] first start\n"), std::string::npos);
  EXPECT_EQ(read_bytes(dir / "sayvel.log.1").find("the run before last"), std::string::npos);
#ifndef _WIN32
  for (const fs::path& p : {log, dir / "sayvel.log.1"})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << p;
#endif
}

// A link in the log's place (development mode keeps the log in the
// checkout) is refused: its target is neither truncated nor made
// owner-only, and the failure names the file. Also run as an ordinary
// user, whose own files are the ones at stake.
TEST_F(StartupFiles, ALinkInTheLogsPlaceIsRefusedAndItsTargetLeftAlone) {
  const fs::path victim = dir / "notes.txt";
  write_bytes(victim, "precious");
#ifndef _WIN32
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
#endif
  const fs::path log = dir / "sayvel.log";
  std::error_code ec;
  fs::create_symlink(victim, log, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  std::string error;
  EXPECT_EQ(sys::open_log_file(log.string(), error), nullptr);
  EXPECT_NE(error.find("'" + log.string() + "'"), std::string::npos) << error;
  try {
    log::setup(log.string());
    ADD_FAILURE() << "the log was set up through the link";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(log.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_bytes(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(log));
#ifndef _WIN32
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
#endif
}

TEST_F(StartupFiles, SecondLockAttemptFailsAndLeavesTheHoldersContent) {
  std::string lock = (dir / ".sayvel.lock").string();
  const std::string pid = std::to_string(sys::process_id());
  write_bytes(lock, "999999999");  // a crashed instance's stale file

  sys::LockAttempt first = sys::take_instance_lock(lock);
  ASSERT_TRUE(first.lock) << first.error;

  // Another open of the file (as another instance would) finds it locked.
  // (Windows refuses reads of the locked byte, so the content is read
  // after the holder has let go.)
  sys::LockAttempt second = sys::take_instance_lock(lock);
  EXPECT_FALSE(second.lock);
  EXPECT_FALSE(second.open_failed);
  first.lock.reset();
  EXPECT_EQ(read_bytes(lock), pid);

  // Once the holder lets go, the next instance takes the lock.
  sys::LockAttempt third = sys::take_instance_lock(lock);
  EXPECT_TRUE(third.lock);
  third.lock.reset();

  sys::LockAttempt refused = sys::take_instance_lock((dir / "missing" / ".sayvel.lock").string());
  EXPECT_FALSE(refused.lock);
  EXPECT_TRUE(refused.open_failed);
  EXPECT_NE(refused.error.find(".sayvel.lock"), std::string::npos) << refused.error;
}

}  // namespace
}  // namespace sayvel
