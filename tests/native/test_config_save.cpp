// ctest-labels: unprivileged
// Saving the settings file where the real system can fail under it: a
// process killed in the middle of a save, a full disk, a folder that
// cannot be written, a link planted in the temporary file's place; as root
// and as an ordinary user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "core/settings/config.h"
#include "core/settings/json_writer.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

namespace fs = std::filesystem;
using config::Json;

constexpr auto read_bytes = testing::read_file;
constexpr auto write_bytes = testing::write_file;

class ConfigSave : public ::testing::Test {
 protected:
  testing::ScratchDir scratch{"sayvel_save_"};
  fs::path dir;
  fs::path config;

  void SetUp() override {
    dir = scratch.path();
    config = dir / "config.json";
  }
};

// A child saves in a loop, alternating a large and a small value of one
// member, and is killed at a random moment; the file must always be one of
// the two complete versions, never a torn one.
TEST_F(ConfigSave, KilledMidSaveLeavesTheOldOrTheNewFile) {
  const Json base = {{"hotkey", "alt_r"}, {"extra", Json::array({1, 2.5, "x"})}};
  Json big = base;
  big["custom_prompt"] = std::string(200000, 'p') + "\u2014";
  Json small = base;
  small["custom_prompt"] = "short";
  const std::string big_bytes = json_writer::write_document(big, "\n");
  const std::string small_bytes = json_writer::write_document(small, "\n");
  write_bytes(config, small_bytes);
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);

  std::mt19937 rng(12345);
  int saw_big = 0, saw_small = 0;
  for (int round = 0; round < 150; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i)
        config::save_config_key("custom_prompt", (i % 2 ? small : big)["custom_prompt"],
                                config.string());
    }
    usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(rng));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string now = read_bytes(config);
    ASSERT_TRUE(now == big_bytes || now == small_bytes)
        << "round " << round << ": torn file of " << now.size() << " bytes";
    (now == big_bytes ? saw_big : saw_small)++;
    ASSERT_EQ(fs::status(config).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  std::cout << "after 150 kills: " << saw_big << " big, " << saw_small << " small\n";
}

// A write that fails part-way: in a child whose files may not grow past
// 4 KiB (RLIMIT_FSIZE, SIGXFSZ ignored), writing the temporary file fails
// with EFBIG after its first 4 KiB, as a write to a full disk fails with
// ENOSPC. The child sends the failure line back through a pipe.
TEST_F(ConfigSave, AWriteThatFailsPartWayLeavesTheFileUntouched) {
  write_bytes(config, "{\"hotkey\": \"f5\"}");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit small{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(2);
    std::string line;
    {
      testing::LogCapture logs;
      config::save_config_key("groq_api_key", "gsk_SECRET" + std::string(8192, 'k'),
                              config.string());
      for (const auto& m : logs.messages()) line += m + "\n";
    }
    ssize_t ignored = ::write(pipe_fds[1], line.data(), line.size());
    (void)ignored;
    _exit(0);
  }
  ::close(pipe_fds[1]);
  std::string line;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(line.rfind("Failed to save config key 'groq_api_key': cannot write '", 0), 0u) << line;
  EXPECT_NE(line.find("File too large"), std::string::npos) << line;
  EXPECT_EQ(line.find("SECRET"), std::string::npos);
  EXPECT_EQ(read_bytes(config), "{\"hotkey\": \"f5\"}");
  // Nothing half-written is left: the key's first 4 KiB included.
  EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

// A link planted at config.json.tmp: its target keeps its content (the
// settings hold the API key), and the settings file stays a file of its
// own rather than becoming a link to the target.
TEST_F(ConfigSave, APlantedTemporaryLinkIsRemovedNotFollowed) {
  write_bytes(config, "{\"hotkey\": \"f5\"}");
  const fs::path victim = dir / "victim.txt";
  write_bytes(victim, "precious");
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  fs::create_symlink(victim, dir / "config.json.tmp");
  testing::LogCapture logs;
  config::save_config_key("groq_api_key", "gsk_SECRET", config.string());
  EXPECT_TRUE(logs.messages().empty()) << logs.messages()[0];
  EXPECT_EQ(read_bytes(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(config));
  EXPECT_EQ(read_bytes(config),
            "{\n    \"hotkey\": \"f5\",\n    \"groq_api_key\": \"gsk_SECRET\"\n}\n");
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

// The immutable flag binds root too, so it stands in for a read-only
// folder and for a rename the system refuses. Skipped where the file
// system or the container does not allow setting it.
bool set_immutable(const fs::path& p, bool on) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

TEST_F(ConfigSave, ReadOnlyFolderLeavesTheFileUntouched) {
  write_bytes(config, "{\"hotkey\": \"f5\"}");
  if (geteuid() == 0) {
    if (!set_immutable(dir, true)) GTEST_SKIP() << "cannot make the folder immutable here";
  } else {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  }
  testing::LogCapture logs;
  config::save_config_key("hotkey", "f6", config.string());
  if (geteuid() == 0) set_immutable(dir, false);
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_NE(logs.messages()[0].find("cannot open '" + config.string() + ".tmp'"), std::string::npos)
      << logs.messages()[0];
  EXPECT_EQ(read_bytes(config), "{\"hotkey\": \"f5\"}");
  EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

TEST_F(ConfigSave, RefusedRenameKeepsTheNewContentInTheTemporaryFile) {
  write_bytes(config, "{\"hotkey\": \"f5\"}");
  if (!set_immutable(config, true)) GTEST_SKIP() << "cannot make the file immutable here";
  testing::LogCapture logs;
  config::save_config_key("hotkey", "f6", config.string());
  set_immutable(config, false);
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_NE(logs.messages()[0].find("cannot rename onto '" + config.string() + "'"),
            std::string::npos)
      << logs.messages()[0];
  EXPECT_EQ(read_bytes(config), "{\"hotkey\": \"f5\"}");
  EXPECT_EQ(read_bytes(dir / "config.json.tmp"), "{\n    \"hotkey\": \"f6\"\n}\n");
  // The next save truncates and reuses the temporary file.
  config::save_config_key("hotkey", "f7", config.string());
  EXPECT_EQ(read_bytes(config), "{\n    \"hotkey\": \"f7\"\n}\n");
  EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

}  // namespace
}  // namespace sayvel
