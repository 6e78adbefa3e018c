// The dictation history and the kept audio of failed dictations, on the
// real file system.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/dictation/history.h"
#include "support/files.h"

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

  testing::ScratchDir scratch{"sayvel_history_"};
};

TEST_F(History, AppendKeepsTheLastThousandNewestLastAndReadsBackNewestFirst) {
  // A full file, as a thousand dictations leave it, plus a line that was
  // cut off by hand.
  std::string bytes;
  for (int i = 0; i < 1000; ++i)
    bytes += history::to_line(entry("old " + std::to_string(i))) + "\n";
  bytes += "{\"time\": \"broken\n";
  testing::write_file(history::history_path(), bytes);

  ASSERT_TRUE(history::append(entry("first new")));
  ASSERT_TRUE(history::append(entry("second new", false)));

  std::string after = testing::read_file(history::history_path());
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1000);
  EXPECT_EQ(after.find("\"old 0\""), std::string::npos);
  EXPECT_EQ(after.find("\"old 1\""), std::string::npos);
  EXPECT_NE(after.find("\"old 3\""), std::string::npos);

  auto last = history::recent(3);
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0].text, "second new");
  EXPECT_FALSE(last[0].delivered);
  EXPECT_EQ(last[0].failure, "paste failed");
  EXPECT_EQ(last[1].text, "first new");
  EXPECT_EQ(last[1].transcript, "raw first new");
  EXPECT_DOUBLE_EQ(last[1].seconds, 2.0);
  EXPECT_EQ(last[2].text, "old 999");  // the cut-off line is skipped
#ifndef _WIN32
  EXPECT_EQ(fs::status(history::history_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(History, AFolderThatCannotBeWrittenLosesNothingElse) {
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
  EXPECT_FALSE(fs::exists(kept[0]));
  EXPECT_FALSE(fs::exists(kept[1]));
  EXPECT_TRUE(fs::exists(kept[2]));
  ASSERT_EQ(history::last_audio(), kept[11]);
  EXPECT_EQ(testing::read_file(kept[11]), "RIFF11");

  history::drop_audio(kept[11]);
  EXPECT_EQ(history::last_audio(), kept[10]);
  std::size_t count = 0;
  for (auto& f : fs::directory_iterator(history::failed_dir())) count += f.is_regular_file();
  EXPECT_EQ(count, 9u);
}

}  // namespace
}  // namespace sayvel
