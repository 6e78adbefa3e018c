// A whole dictation through the real program on the test desktop: right
// Alt held with xdotool while known speech is fed to the PulseAudio
// microphone, a loopback stand-in for the Groq service, and the cleaned
// text arriving in a GTK window of another process, with the earlier
// clipboard text back afterwards. The desktop stage provides the
// microphone (scripts/lib/pulse.sh).
// clang-format off
#include "x_test_support.h"  // gtest before Xlib, whose macros clash with it
#include "signal_match.h"
#include "mic_feed.h"
// clang-format on

#include <fcntl.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sayvel {
namespace {

namespace fs = std::filesystem;
using testing::best_correlation;
using testing::Child;
using testing::eventually;
using testing::MicFeed;
using testing::pcm16;
using testing::read_file;
using testing::sh;
using testing::sh_output;

const std::string TRANSCRIPT = "hello from the loopback service today";
const std::string CLEANED = "Hello from the loopback service — today ✓";

TEST(EndToEnd, HoldRightAltSpeakAndTheCleanedTextIsPasted) {
  testing::require_display();
  const char* fifo = std::getenv("SAYVEL_MIC_FIFO");
  ASSERT_NE(fifo, nullptr) << "needs the PulseAudio microphone of scripts/lib/pulse.sh";
  fs::path dir = fs::temp_directory_path() / ("sayvel-e2e-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "service");

  // The speech: 16 kHz for the comparison, 48 kHz for the microphone.
  ASSERT_TRUE(sh("espeak-ng -w " + (dir / "speech.wav").string() +
                 " 'the quick brown fox jumps over the lazy dog' && sox " +
                 (dir / "speech.wav").string() + " -r 16000 -c 1 -b 16 -e signed -t raw " +
                 (dir / "ref16.raw").string() + " && sox " + (dir / "speech.wav").string() +
                 " -r 48000 -c 1 -b 16 -e signed -t raw " + (dir / "feed48.raw").string()));
  std::string feed = read_file(dir / "feed48.raw");

  {
    std::ofstream config(dir / "config.json");
    config << R"({"groq_api_key": "gsk_loopback_test", "onboarding_completed": true,)"
           << R"( "sound_on": false})";
  }
  Child service({"/usr/bin/python3",
                 std::string(SAYVEL_TEST_SOURCE_DIR) + "/desktop/helpers/loopback_groq.py",
                 (dir / "port").string(), (dir / "service").string(), TRANSCRIPT, CLEANED});
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "port"); }));
  std::string base = "http://127.0.0.1:" + read_file(dir / "port");

  ASSERT_TRUE(sh("printf 'earlier clipboard' | xclip -selection clipboard -i"));
  setenv("GROQ_BASE_URL", base.c_str(), 1);
  setenv("SAYVEL_PROJECT_DIR", dir.c_str(), 1);
  Child program({std::string(SAYVEL_BINARY_DIR) + "/sayvel"});
  ASSERT_TRUE(eventually([&] {
    for (auto& l : program.lines())
      if (l == "  Listening... hold your hotkey and speak.") return true;
    return false;
  }));
  Child window({testing::helper_path("sayvel_text_window"), "sayvel-text", "Sayvel-text",
                "Dictation target"});
  ASSERT_TRUE(window.wait_line("READY"));

  // Hold right Alt while the microphone delivers silence, the speech and
  // silence again, in real time, 100 ms at a time. The microphone goes on
  // delivering silence afterwards, as a real one does.
  MicFeed mic(feed);
  ASSERT_TRUE(mic.ok());
  ASSERT_TRUE(sh("xdotool keydown 108"));
  EXPECT_TRUE(eventually([&] { return mic.spoken(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(sh("xdotool keyup 108"));
  const auto released = std::chrono::steady_clock::now();

  EXPECT_TRUE(window.wait_line("TEXT " + CLEANED));
  // A measurement for the record, not a limit: from the release to the
  // text in the window, the service answering at once.
  RecordProperty("release_to_text_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - released)
                                      .count()));
  EXPECT_TRUE(eventually([] {
    return sh_output("xclip -selection clipboard -o 2>/dev/null") == "earlier clipboard";
  }));
  program.terminate();
  service.terminate();
  // The run loop's start: the key listener, the watchdog (announced once)
  // and then the listening line.
  const std::vector<std::string> start = {
      "[INFO] XInput2 key listener active (raw key events, XI 2.2)",
      "[INFO] Watchdog started (recording timeout + stall detection)",
      "[INFO] Listening... hold your hotkey and speak."};
  std::vector<std::string> seen;
  for (auto& l : program.lines())
    for (auto& tail : start)
      if (l.ends_with(tail)) seen.push_back(tail);
  EXPECT_EQ(seen, start);
  if (HasFailure())
    for (auto& l : program.lines()) std::printf("sayvel: %s\n", l.c_str());

  // The upload: FLAC, Groq's default, encoded while the microphone
  // recorded; the service keeps its samples as a 16 kHz mono 16-bit WAV.
  EXPECT_TRUE(fs::exists(dir / "service" / "request.flac"));
  std::string wav = read_file(dir / "service" / "request.wav");
  ASSERT_GT(wav.size(), 44u);
  uint32_t rate;
  uint16_t channels, bits;
  std::memcpy(&channels, wav.data() + 22, 2);
  std::memcpy(&rate, wav.data() + 24, 4);
  std::memcpy(&bits, wav.data() + 34, 2);
  EXPECT_EQ(rate, 16000u);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(bits, 16);
  double correlation = best_correlation(pcm16(read_file(dir / "ref16.raw")), pcm16(wav, 44));
  EXPECT_GT(correlation, 0.9);
  std::printf("correlation of the upload with the fed speech: %.3f\n", correlation);
  EXPECT_NE(read_file(dir / "service" / "chat.json").find(TRANSCRIPT), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sayvel
