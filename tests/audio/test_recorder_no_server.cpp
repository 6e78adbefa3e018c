// With no sound server at all (its own process: PortAudio enumerates the
// devices once, at its first use).
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "core/audio/audio_io.h"
#include "core/audio/recorder.h"
#include "io/audio_io_portaudio.h"
#include "support/log_capture.h"

using namespace sayvel;

namespace {
// The variables are set before PortAudio is chosen, since its first use fixes the device list. The
// final 1 overwrites values already in the environment, so a server running on the machine is not
// picked up.
void no_sound_server() {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/sayvel-no-server", 1);
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  audio_io::use_portaudio();
}
}  // namespace

TEST(RecorderNoServer, ProbeFindsNoMicrophone) {
  no_sound_server();
  EXPECT_FALSE(audio_io::probe_default_input());
}

TEST(RecorderNoServer, StartFailsAfterTheRetryWithoutHanging) {
  no_sound_server();
  sayvel::testing::LogCapture logs;
  auto start = std::async(std::launch::async, [] { return recorder::start_recording(16000); });
  ASSERT_EQ(start.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "start_recording hung";
  EXPECT_FALSE(start.get());
  EXPECT_FALSE(recorder::is_recording());
  auto lines = logs.lines();
  // Exactly three lines mean one failed attempt, one refresh and one failed retry; a further retry
  // would add to them.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("WARNING Audio device error: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" \u2014 refreshing device list and retrying"), std::string::npos);
  EXPECT_EQ(lines[1], "INFO Audio device list refreshed");
  EXPECT_EQ(lines[2].rfind("ERROR Audio device unavailable after retry: ", 0), 0u) << lines[2];
  // Stopping after a failed start has to be harmless: it gives no WAV.
  EXPECT_EQ(recorder::stop_recording(16000, 0.4).first, std::nullopt);
}
