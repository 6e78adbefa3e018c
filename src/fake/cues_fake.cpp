// Cue entry of the fake back-end: records the cue's name, plays nothing.
#include "fake/fake_state.h"
#include "platform/cues.h"

namespace sayvel::cues {

bool play_cue(const std::string& name, const std::vector<std::string>& /*wavs*/) {
  std::lock_guard lock(fake::detail::state().mutex);
  fake::detail::state().calls.cues.push_back(name);
  return true;
}

}  // namespace sayvel::cues
