// Feeds the microphone FIFO of the test session (SAYVEL_MIC_FIFO, the
// PulseAudio pipe source of scripts/lib/pulse.sh) in real time, 100 ms at
// a time: 300 ms of silence, the speech, then silence until the object
// goes, as a real microphone goes on.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace sayvel::testing {

class MicFeed {
 public:
  // `speech`: 48 kHz mono 16-bit samples.
  explicit MicFeed(std::string speech) : speech_(std::move(speech)) {
    // Non-blocking: PulseAudio reads the FIFO only while a stream records
    // from it, so once the recording ends a blocking write would wait for
    // ever and the feeder could never be joined.
    const char* fifo = std::getenv("SAYVEL_MIC_FIFO");
    fd_ = fifo ? open(fifo, O_WRONLY | O_NONBLOCK) : -1;
    if (fd_ < 0) return;
    thread_ = std::thread([this] {
      const size_t chunk = 48000 * 2 / 10;
      const std::string quiet(chunk, '\0');
      const std::string silence(chunk * 3, '\0');
      const std::string stream = silence + speech_ + silence;
      const int pipe_size = fcntl(fd_, F_GETPIPE_SZ);
      auto start = std::chrono::steady_clock::now();
      for (size_t i = 0; !stop_; ++i) {
        const char* data = quiet.data();
        size_t n = chunk;
        if (i * chunk < stream.size()) {
          data = stream.data() + i * chunk;
          n = std::min(chunk, stream.size() - i * chunk);
        } else {
          spoken_ = true;
        }
        // Whole chunks only: a part of one would shift the samples by a
        // byte. What the FIFO has no room for is dropped, as a microphone
        // nobody records from loses its sound.
        int queued = 0;
        if (ioctl(fd_, FIONREAD, &queued) == 0 && pipe_size - queued >= static_cast<int>(n) &&
            write(fd_, data, n) < 0 && errno != EAGAIN)
          break;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (i + 1)));
      }
      spoken_ = true;
    });
  }
  ~MicFeed() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  MicFeed(const MicFeed&) = delete;
  MicFeed& operator=(const MicFeed&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Whether the speech and the silence after it have gone out (or the
  // feed broke off).
  bool spoken() const { return spoken_; }

 private:
  std::string speech_;
  int fd_ = -1;
  std::atomic<bool> stop_{false}, spoken_{false};
  std::thread thread_;
};

}  // namespace sayvel::testing
