// The cues seam on macOS: the cue's system sound played by afplay. The core
// runs each cue on a thread of its own; that thread waits here for the
// player, which reaps it.
#include <filesystem>
#include <system_error>

#include "core/macos/audio_cues_mac.h"
#include "platform/cues.h"
#include "posix/child_posix.h"
#include "posix/spawn_posix.h"

namespace sayvel::cues {

bool play_cue(const std::string& name, const std::vector<std::string>& /*wavs*/) {
  auto file = audio_cues_mac::sound_file(name);
  if (!file) return false;
  std::error_code ec;
  if (!std::filesystem::exists(*file, ec)) return false;
  try {
    spawn_posix::SpawnOptions options;
    options.output_file = "/dev/null";
    pid_t pid = spawn_posix::spawn(audio_cues_mac::afplay_command(*file), options);
    return child_posix::wait_for(pid) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace sayvel::cues
