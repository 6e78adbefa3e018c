// Whole dictations through the real program on the test desktop, driven
// with xdotool keys as a user would: a double-tap lock ended by another
// key, and the remote-desktop route to a loopback receiver with its local
// fall-back when the receiver refuses. The Groq service is the loopback
// stand-in of helpers/loopback_groq.py, the receiver that of
// helpers/loopback_receiver.py; the desktop stage provides the PulseAudio
// microphone (scripts/lib/pulse.sh).
// clang-format off
#include "x_test_support.h"  // gtest before Xlib, whose macros clash with it
#include "signal_match.h"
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
#include <nlohmann/json.hpp>
#include <sstream>

namespace sayvel {
namespace {

namespace fs = std::filesystem;
using testing::best_correlation;
using testing::Child;
using testing::eventually;
using testing::pcm16;
using testing::read_file;
using testing::sh;
using testing::sh_output;

const std::string TRANSCRIPT = "hello from the loopback service today";
const std::string CLEANED = "Hello from the loopback service \u2014 today \u2713";
const std::string EARLIER = "earlier clipboard";
const size_t MIC_RATE = 48000;
const size_t CHUNK = MIC_RATE * 2 / 10;  // 100 ms of 16-bit mono

// One program on the test desktop with its loopback Groq service, a text
// window to deliver into and a microphone that, like a real one, always
// delivers: silence, or the speech while `speak` runs.
class EndToEndRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::require_display();
    const char* fifo = std::getenv("SAYVEL_MIC_FIFO");
    ASSERT_NE(fifo, nullptr) << "needs the PulseAudio microphone of scripts/lib/pulse.sh";
    dir_ = fs::temp_directory_path() / ("sayvel-e2e-routes-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "service");
    fs::create_directories(dir_ / "receiver");

    std::string wav = (dir_ / "speech.wav").string();
    ASSERT_TRUE(
        sh("espeak-ng -w " + wav + " 'the quick brown fox jumps over the lazy dog' && sox " + wav +
           " -r 16000 -c 1 -b 16 -e signed -t raw " + (dir_ / "ref16.raw").string() + " && sox " +
           wav + " -r 48000 -c 1 -b 16 -e signed -t raw " + (dir_ / "feed48.raw").string()));
    speech_ = read_file(dir_ / "feed48.raw");
    ASSERT_FALSE(speech_.empty());

    service_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/python3", helper_script("loopback_groq.py"), (dir_ / "service-port").string(),
        (dir_ / "service").string(), TRANSCRIPT, CLEANED});
    ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "service-port"); }));

    // Non-blocking: PulseAudio reads the FIFO only while a stream records
    // from it, and a feed that blocked in between would hang the test.
    mic_fd_ = open(fifo, O_WRONLY | O_NONBLOCK);
    ASSERT_GE(mic_fd_, 0);
    feeder_ = std::thread([this] { feed(); });
  }

  void TearDown() override {
    stop_feed_ = true;
    if (feeder_.joinable()) feeder_.join();
    if (mic_fd_ >= 0) close(mic_fd_);
    if (program_) program_->terminate();
    if (HasFailure() && program_)
      for (auto& l : program_->lines()) std::printf("sayvel: %s\n", l.c_str());
    program_.reset();
    window_.reset();
    if (receiver_) receiver_->terminate();
    receiver_.reset();
    if (service_) service_->terminate();
    service_.reset();
    if (!HasFailure()) fs::remove_all(dir_);
  }

  static std::string helper_script(const std::string& name) {
    return std::string(SAYVEL_TEST_SOURCE_DIR) + "/desktop/helpers/" + name;
  }

  // Starts a receiver that answers its requests with `statuses` in turn;
  // its address.
  std::string start_receiver(const std::vector<std::string>& statuses) {
    std::vector<std::string> argv = {"/usr/bin/python3", helper_script("loopback_receiver.py"),
                                     (dir_ / "receiver-port").string(),
                                     (dir_ / "receiver").string()};
    argv.insert(argv.end(), statuses.begin(), statuses.end());
    receiver_ = std::make_unique<Child>(argv);
    EXPECT_TRUE(eventually([&] { return fs::exists(dir_ / "receiver-port"); }));
    return "http://127.0.0.1:" + read_file(dir_ / "receiver-port");
  }

  // The program with `settings` over the test's own, once it listens for
  // its hotkey.
  void start_program(const nlohmann::json& settings = nullptr) {
    nlohmann::json config = {{"groq_api_key", "gsk_loopback_test"},
                             {"onboarding_completed", true},
                             {"sound_on", false},
                             {"double_tap_lock", true}};
    if (settings.is_object()) config.update(settings);
    std::ofstream(dir_ / "config.json") << config.dump();
    std::string base = "http://127.0.0.1:" + read_file(dir_ / "service-port");
    setenv("GROQ_BASE_URL", base.c_str(), 1);
    setenv("SAYVEL_PROJECT_DIR", dir_.c_str(), 1);
    program_ = std::make_unique<Child>(
        std::vector<std::string>{std::string(SAYVEL_BINARY_DIR) + "/sayvel"});
    ASSERT_TRUE(program_->wait_line("  Listening... hold your hotkey and speak."));
  }

  // A focused text window whose WM_CLASS is `instance`, `class_name`.
  void open_window(const std::string& instance, const std::string& class_name) {
    window_ = std::make_unique<Child>(std::vector<std::string>{
        testing::helper_path("sayvel_text_window"), instance, class_name, "Dictation target"});
    ASSERT_TRUE(window_->wait_line("READY"));
  }

  // Feeds silence, the speech and silence again to the microphone and
  // returns once all of it has been written (in real time).
  void speak() {
    std::string silence(MIC_RATE * 2 * 3 / 10, '\0');
    {
      std::lock_guard lock(feed_mutex_);
      pending_ = silence + speech_ + silence;
      pending_pos_ = 0;
    }
    ASSERT_TRUE(eventually(
        [&] {
          std::lock_guard lock(feed_mutex_);
          return pending_pos_ >= pending_.size();
        },
        std::chrono::seconds(60)));
  }

  // How many lines of the program's output contain `text` (log lines and
  // status lines alike; an open status line shares a line with the next).
  size_t count(const std::string& text) {
    size_t n = 0;
    for (auto& l : program_->lines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  bool wait_for(const std::string& text, size_t times = 1) {
    return eventually([&] { return count(text) >= times; }, std::chrono::seconds(30));
  }

  // The texts the window's entry has held, in order.
  std::vector<std::string> window_texts() {
    std::vector<std::string> out;
    for (auto& l : window_->lines())
      if (l.rfind("TEXT ", 0) == 0) out.push_back(l.substr(5));
    return out;
  }

  static std::string clipboard() { return sh_output("xclip -selection clipboard -o 2>/dev/null"); }

  nlohmann::json receiver_request(int n) {
    fs::path file = dir_ / "receiver" / ("request-" + std::to_string(n) + ".json");
    if (!eventually([&] { return fs::exists(file); })) return nullptr;
    return nlohmann::json::parse(read_file(file));
  }

  fs::path dir_;
  std::string speech_;
  std::unique_ptr<Child> service_, receiver_, program_, window_;

 private:
  // 100 ms at a time against an absolute schedule, as a microphone
  // delivers. What the FIFO has no room for is dropped, as a microphone
  // nobody records from loses its sound; while a recording runs the
  // source drains it in real time.
  void feed() {
    const std::string quiet(CHUNK, '\0');
    const int pipe_size = fcntl(mic_fd_, F_GETPIPE_SZ);
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; !stop_feed_; ++i) {
      std::string chunk = quiet;
      {
        std::lock_guard lock(feed_mutex_);
        if (pending_pos_ < pending_.size()) {
          chunk = pending_.substr(pending_pos_, CHUNK);
          chunk.resize(CHUNK, '\0');
        }
      }
      // Whole chunks only: a part of one would shift the samples by a byte.
      int queued = 0;
      if (ioctl(mic_fd_, FIONREAD, &queued) == 0 && pipe_size - queued >= int(chunk.size()) &&
          write(mic_fd_, chunk.data(), chunk.size()) < 0 && errno != EAGAIN)
        break;
      {
        std::lock_guard lock(feed_mutex_);
        pending_pos_ = std::min(pending_.size(), pending_pos_ + CHUNK);
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (i + 1)));
    }
  }

  int mic_fd_ = -1;
  std::thread feeder_;
  std::atomic<bool> stop_feed_{false};
  std::mutex feed_mutex_;
  std::string pending_;
  size_t pending_pos_ = 0;
};

TEST_F(EndToEndRoutes, DoubleTapLocksRecordingUntilAnotherKeyEndsIt) {
  start_program();
  open_window("sayvel-text", "Sayvel-text");
  ASSERT_TRUE(sh("printf '" + EARLIER + "' | xclip -selection clipboard -i"));

  // Press, release, press, release in one go: well inside the double-tap
  // gap however slowly the first press opens the microphone, since the
  // gap is measured from the release as the program sees it.
  ASSERT_TRUE(sh("xdotool keydown 108 keyup 108 keydown 108 keyup 108"));
  ASSERT_TRUE(wait_for("Lock recording STARTED (double-tap)"));

  // Hands off the keys: the speech goes into the locked recording. Its
  // seconds of real time are far past the release timer's gap, so a timer
  // that was not cancelled would have delivered by now.
  speak();
  EXPECT_EQ(count("Delayed release fired"), 0u);
  EXPECT_EQ(count("Transcribing ("), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "service" / "request.wav"));

  // 'a': the key ends the lock and still reaches the window, so the text
  // is pasted after it.
  ASSERT_TRUE(sh("xdotool key 38"));
  ASSERT_TRUE(wait_for("Lock recording STOPPED (any-key break)"));
  EXPECT_TRUE(window_->wait_line("TEXT a" + CLEANED));
  EXPECT_TRUE(wait_for(">> " + CLEANED));
  EXPECT_TRUE(eventually([] { return clipboard() == EARLIER; }));
  EXPECT_EQ(count("Transcribing ("), 1u);
  EXPECT_EQ(count("(too short, ignored)"), 0u);

  // One recording from the first press to the break: every sample of the
  // speech, fed while the keys were up, is in the upload.
  std::string wav = read_file(dir_ / "service" / "request.wav");
  ASSERT_GT(wav.size(), 44u);
  std::vector<double> upload = pcm16(wav, 44), ref = pcm16(read_file(dir_ / "ref16.raw"));
  EXPECT_GE(upload.size(), ref.size());
  double correlation = best_correlation(ref, upload);
  EXPECT_GT(correlation, 0.9);
  std::printf("locked recording: %.2f s uploaded, correlation with the speech %.3f\n",
              static_cast<double>(upload.size()) / 16000, correlation);
}

TEST_F(EndToEndRoutes, RemoteDesktopInFrontSendsToTheReceiverAndPastesWhenItRefuses) {
  std::string url = start_receiver({"200", "500"}) + "/deliver?session=7";
  start_program({{"remote_url", url}, {"receiver_api_key", "rk_loopback_secret"}});
  open_window("xfreerdp", "Xfreerdp");
  ASSERT_TRUE(sh("printf '" + EARLIER + "' | xclip -selection clipboard -i"));

  auto dictate = [&] {
    ASSERT_TRUE(sh("xdotool keydown 108"));
    speak();
    ASSERT_TRUE(sh("xdotool keyup 108"));
  };

  // The receiver takes it: the text goes over HTTP and the desktop is
  // left alone, clipboard included.
  ASSERT_NO_FATAL_FAILURE(dictate());
  nlohmann::json first = receiver_request(1);
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["path"], "/deliver?session=7");
  EXPECT_EQ(first["headers"].value("x-api-key", ""), "rk_loopback_secret");
  EXPECT_EQ(first["headers"].value("content-type", ""), "application/json");
  EXPECT_EQ(nlohmann::json::parse(first["body"].get<std::string>()),
            nlohmann::json({{"text", CLEANED}}));
  ASSERT_TRUE(wait_for(">> " + CLEANED));
  EXPECT_EQ(count("Text sent to remote receiver"), 1u);
  EXPECT_EQ(clipboard(), EARLIER);

  // The receiver refuses: the text is pasted here instead, and the
  // clipboard keeps it (a remote session may still read it).
  ASSERT_NO_FATAL_FAILURE(dictate());
  nlohmann::json second = receiver_request(2);
  ASSERT_FALSE(second.is_null());
  EXPECT_EQ(nlohmann::json::parse(second["body"].get<std::string>())["text"], CLEANED);
  EXPECT_TRUE(wait_for("Remote receiver returned 500"));
  EXPECT_TRUE(window_->wait_line("TEXT " + CLEANED));
  ASSERT_TRUE(wait_for(">> " + CLEANED, 2));
  EXPECT_EQ(clipboard(), CLEANED);
  EXPECT_EQ(count("Pasted "), 0u);

  // Had the first dictation been pasted too, the entry would hold the
  // text twice.
  auto texts = window_texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), CLEANED);
  for (auto& t : texts) EXPECT_TRUE(t.empty() || t == CLEANED) << t;
}

}  // namespace
}  // namespace sayvel
