// ctest-labels: unprivileged
// The dictation history and the kept audio of failed dictations, on the
// real file system, as root and as an ordinary user (root passes every
// permission check).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/base/sys.h"
#include "core/dictation/history.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

namespace fs = std::filesystem;

class History : public ::testing::Test {
 protected:
  void SetUp() override { history::set_folder(scratch.path().string()); }
  void TearDown() override { history::set_folder(""); }

  static history::Entry entry(const std::string& text, bool delivered = true) {
    return {"2026-12-21 10:00:00",          2.04, "raw " + text, text, "paste", delivered,
            delivered ? "" : "paste failed"};
  }

#ifndef _WIN32
  // Forks `processes` children that each append `each` entries named
  // "<prefix><process> <i>", and waits for them all to end well.
  static void append_in_processes(int processes, int each, const std::string& prefix) {
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
      pid_t child = fork();
      if (child == 0) {
        bool ok = true;
        for (int i = 0; i < each; ++i)
          ok = history::append(entry(prefix + std::to_string(p) + " " + std::to_string(i))) && ok;
        _exit(ok ? 0 : 1);
      }
      children.push_back(child);
    }
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
#endif

  // As a member it is built before SetUp reads its path, and it is destroyed only after TearDown.
  testing::ScratchDir scratch{"sayvel_history_"};
};

TEST_F(History, AFullHistoryMovesAsideAndIsStillReadNewestFirst) {
  // A full file, as a thousand dictations leave it, plus a line that was
  // cut off by hand.
  std::string bytes;
  for (int i = 0; i < 1000; ++i)
    bytes += history::to_line(entry("old " + std::to_string(i))) + "\n";
  bytes += "{\"time\": \"broken\n";
  testing::write_file(history::history_path(), bytes);

  // It passes a thousand lines: renamed, whole, with the new line in it.
  ASSERT_TRUE(history::append(entry("first new")));
  const std::string previous = history::history_path() + ".1";
  EXPECT_FALSE(fs::exists(history::history_path()));
  EXPECT_EQ(testing::read_file(previous), bytes + history::to_line(entry("first new")) + "\n");
  ASSERT_TRUE(history::append(entry("second new", false)));
  EXPECT_EQ(testing::read_file(history::history_path()),
            history::to_line(entry("second new", false)) + "\n");

  auto last = history::recent(3);
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0].text, "second new");
  EXPECT_FALSE(last[0].delivered);
  EXPECT_EQ(last[0].failure, "paste failed");
  EXPECT_EQ(last[1].text, "first new");
  EXPECT_EQ(last[1].transcript, "raw first new");
  EXPECT_DOUBLE_EQ(last[1].seconds, 2.0);
  EXPECT_EQ(last[2].text, "old 999");  // the cut-off line is skipped
  auto all = history::recent(5000);
  ASSERT_EQ(all.size(), 1002u);
  EXPECT_EQ(all.back().text, "old 0");
#ifndef _WIN32
  for (const auto& file : {history::history_path(), previous})
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << file;
#endif
}

// Another process holding history.lock (stuck, or stopped in a debugger)
// holds up no append and no kept recording; a full history waits for it
// two seconds at most, says so once, and is moved aside at a later append.
TEST_F(History, AnotherHolderOfTheLockHoldsNothingUp) {
  testing::LogCapture log;
  auto held = sys::wait_for_file_lock(history::folder() + "/history.lock");
  using Clock = std::chrono::steady_clock;
  auto timed = [&held](const std::function<void()>& work) {
    const auto start = Clock::now();
    auto done = std::async(std::launch::async, work);
    const bool in_time = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const auto took = Clock::now() - start;
    if (!in_time) held.reset();  // lets it finish, so the test fails rather than hangs
    return std::make_pair(in_time, took);
  };
  auto [appended, append_time] = timed([] { EXPECT_TRUE(history::append(entry("one"))); });
  auto [kept, keep_time] = timed([] { EXPECT_TRUE(history::keep_audio("RIFF")); });
  std::cout << "[ figures  ] with history.lock held elsewhere: an append took "
            << std::chrono::duration<double, std::milli>(append_time).count()
            << " ms, keeping a recording "
            << std::chrono::duration<double, std::milli>(keep_time).count() << " ms\n";
  EXPECT_TRUE(appended && kept) << "waited for the holder";
  // They take a millisecond or two; the bound leaves room for a loaded
  // disk's flush, and waiting for the holder would pass it many times.
  EXPECT_LT(append_time + keep_time, std::chrono::seconds(1));

  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += history::to_line(entry(std::to_string(i))) + "\n";
  testing::write_file(history::history_path(), bytes);
  for (const char* text : {"two", "three"}) {
    auto [in_time, took] = timed([&] { EXPECT_TRUE(history::append(entry(text))); });
    EXPECT_TRUE(in_time);
    EXPECT_LT(took, std::chrono::seconds(4));
  }
  EXPECT_FALSE(fs::exists(history::history_path() + ".1"));
  std::size_t warnings = 0;
  for (const auto& line : log.lines()) warnings += line.rfind("WARNING ", 0) == 0;
  EXPECT_EQ(warnings, 1u);
  held.reset();
  ASSERT_TRUE(history::append(entry("four")));
  EXPECT_TRUE(fs::exists(history::history_path() + ".1"));
  auto last = history::recent(4);
  ASSERT_EQ(last.size(), 4u);
  EXPECT_EQ(last[0].text, "four");
  EXPECT_EQ(last[1].text, "three");
  EXPECT_EQ(last[2].text, "two");
  EXPECT_EQ(last[3].text, "999");
}

// A history grown huge (600 MB here, most of it a hole in the file) costs an
// append no more than a small one: nothing is read but its end.
TEST_F(History, AHugeHistoryMakesNoAppendSlower) {
  using Clock = std::chrono::steady_clock;
  auto append_time = [] {
    const auto start = Clock::now();
    EXPECT_TRUE(history::append(entry("new")));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  testing::write_file(history::history_path(), history::to_line(entry("small")) + "\n");
  const double small = append_time();
  fs::remove(history::history_path());
  { std::ofstream out(history::history_path(), std::ios::binary); }
  fs::resize_file(history::history_path(), 600u << 20);
  {
    std::ofstream out(history::history_path(), std::ios::binary | std::ios::app);
    out << "\n" << history::to_line(entry("last of the huge")) << "\n";
  }
  const double huge = append_time();
  std::cout << "[ figures  ] an append took " << small << " ms to a small history, " << huge
            << " ms to a 600 MB one\n";
  EXPECT_LT(huge, small + 500);
  auto last = history::recent(2);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].text, "new");
  EXPECT_EQ(last[1].text, "last of the huge");
}

TEST_F(History, AFolderThatCannotBeWrittenLosesNothingElse) {
  // Two levels are absent, and append reports failure instead of creating them. Reading from there
  // gives an empty list, not an exception.
  history::set_folder((scratch.path() / "missing" / "deeper").string());
  EXPECT_FALSE(history::append(entry("nowhere")));
  EXPECT_TRUE(history::recent(5).empty());
}

TEST_F(History, KeptAudioIsTheLastTenAndTheNewestComesBack) {
  std::vector<std::string> kept;
  for (int i = 0; i < 12; ++i) {
    auto path = history::keep_audio("RIFF" + std::to_string(i));
    ASSERT_TRUE(path);
    kept.push_back(*path);
  }
  // Twelve recordings with a limit of ten: numbers 0 and 1 are pruned, 2 is the oldest left.
  EXPECT_FALSE(fs::exists(kept[0]));
  EXPECT_FALSE(fs::exists(kept[1]));
  EXPECT_TRUE(fs::exists(kept[2]));
  ASSERT_EQ(history::last_audio(), kept[11]);
  EXPECT_EQ(testing::read_file(kept[11]), "RIFF11");

  history::drop_audio(kept[11]);
  EXPECT_EQ(history::last_audio(), kept[10]);
  std::size_t count = 0;
  for (auto& f : fs::directory_iterator(history::failed_dir())) count += f.is_regular_file();
  // Dropping number 11 leaves 2 to 10, which is nine files; an older, pruned one does not come
  // back.
  EXPECT_EQ(count, 9u);
#ifndef _WIN32
  // The folder must stay enterable by its owner: owner-only is 0700.
  EXPECT_EQ(fs::status(history::failed_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(kept[10]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

// The file names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& f : fs::directory_iterator(dir)) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(History, FailedFolderThatIsALinkIsNeitherChangedNorRead) {
  const fs::path music = scratch.path() / "music";
  fs::create_directories(music);
  for (int i = 0; i < 5; ++i)
    testing::write_file(music / ("song" + std::to_string(i) + ".wav"), "x");
  // Named as the program names its own, so only the link test keeps it out.
  testing::write_file(music / "dictation-9999999999999-0000.wav", "not ours");
  // Taken before the call, because keeping audio sets owner-only permissions on its folder, and
  // through the link that would hit the user's own folder.
  const auto mode_before = fs::status(music).permissions();
  std::error_code ec;
  fs::create_directory_symlink(music, history::failed_dir(), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  EXPECT_FALSE(history::keep_audio("RIFF new"));
  EXPECT_FALSE(history::last_audio());
  EXPECT_EQ(fs::status(music).permissions(), mode_before);
  // Five songs and the dictation-like file: nothing was added and nothing pruned.
  EXPECT_EQ(names_in(music).size(), 6u);
}

TEST_F(History, ForeignFilesInFailedAreNeitherPrunedNorSent) {
  const fs::path failed = history::failed_dir();
  fs::create_directories(failed);
  for (int i = 0; i < 10; ++i)
    testing::write_file(failed / ("take" + std::to_string(i) + ".wav"), "x");
  const fs::path outside = scratch.path() / "outside.wav";
  testing::write_file(outside, "someone else's");
  std::error_code ec;
  fs::create_symlink(outside, failed / "dictation-9999999999999-9999.wav", ec);
  // Without symbolic links the test goes on, since the plain foreign files can still be checked.
  const bool links = !ec;

  std::vector<std::string> kept;
  for (int i = 0; i < 12; ++i)
    kept.push_back(history::keep_audio("RIFF" + std::to_string(i)).value());
  EXPECT_EQ(history::last_audio(), kept.back());
  // The ten "take" files do not count towards the limit of ten; otherwise more of our own
  // recordings would have been pruned than the first two.
  EXPECT_FALSE(fs::exists(kept[1]));
  EXPECT_TRUE(fs::exists(kept[2]));
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(fs::exists(failed / ("take" + std::to_string(i) + ".wav")));
  if (links) {
    EXPECT_TRUE(fs::is_symlink(failed / "dictation-9999999999999-9999.wav"));
    EXPECT_EQ(testing::read_file(outside), "someone else's");
  }
}

TEST_F(History, ALinkInTheHistorysPlaceIsNotFollowed) {
  const fs::path victim = scratch.path() / "victim.txt";
  testing::write_file(victim, "precious");
  std::error_code ec;
  fs::create_symlink(victim, history::history_path(), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_FALSE(history::append(entry("hello")));
  EXPECT_EQ(testing::read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(history::history_path()));
}

#ifndef _WIN32
// Runs `body` in a child whose files may not grow beyond `limit` bytes:
// a write past it fails with EFBIG ("File too large", SIGXFSZ ignored),
// part-way through, as a write to a full disk fails with ENOSPC. The
// child's exit status is `body`'s result.
bool in_child_with_file_size_limit(rlim_t limit, bool (*body)()) {
  pid_t child = fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit small{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "no file size limit";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(History, AWriteThatFailsPartWayLeavesNothingHalfWritten) {
  ASSERT_TRUE(history::append(entry("before")));
  const std::string before = testing::read_file(history::history_path());

  EXPECT_TRUE(in_child_with_file_size_limit(4096, [] {
    return !history::keep_audio(std::string(64 * 1024, 'w')) &&
           !history::append(entry(std::string(8192, 't')));
  }));

  EXPECT_EQ(testing::read_file(history::history_path()), before);
  EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"failed", "history.jsonl"}));
  EXPECT_TRUE(names_in(history::failed_dir()).empty());
}

// Two instances overlap at a Restart: four processes append at once, and
// every line lands whole.
TEST_F(History, AppendsOfSeveralProcessesAllLand) {
  constexpr int PROCESSES = 4, EACH = 40;
  append_in_processes(PROCESSES, EACH, "p");
  auto all = history::recent(PROCESSES * EACH + 10);
  EXPECT_EQ(all.size(), std::size_t(PROCESSES * EACH));
  std::vector<std::string> texts;
  for (auto& e : all) texts.push_back(e.text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
  EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"history.jsonl"}));
}

// Two processes append 1500 lines each, and the history passes a thousand
// lines (and is moved aside) while they do: every line since the oldest
// one kept is there, once and whole.
TEST_F(History, AppendsAcrossARotationLoseNoLine) {
  constexpr int PROCESSES = 2, EACH = 1500;
  append_in_processes(PROCESSES, EACH, "");
  const auto all = history::recent(10 * EACH);
  EXPECT_GE(all.size(), history::MAX_ENTRIES);
  // Per process, newest first: EACH - 1, EACH - 2, ... without a gap.
  std::vector<int> next(PROCESSES, EACH - 1);
  for (const auto& e : all) {
    const int p = std::stoi(e.text.substr(0, 1));
    EXPECT_EQ(std::stoi(e.text.substr(2)), next[p]) << "process " << p;
    next[p] = std::stoi(e.text.substr(2)) - 1;
  }
  for (const auto& file : {history::history_path(), history::history_path() + ".1"}) {
    const std::string bytes = testing::read_file(file);
    std::size_t start = 0;
    for (std::size_t nl; (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1)
      EXPECT_TRUE(history::from_line(bytes.substr(start, nl - start))) << "a broken line";
    EXPECT_EQ(start, bytes.size()) << "a line without its end";
  }
}
#endif

}  // namespace
}  // namespace sayvel
