// Cues on Windows: each tone is an in-memory WAV file played by PlaySound,
// which returns when the tone has finished, so the two tones of "lock"
// follow each other without a gap. The first tone that fails ends the cue.
#include "platform/cues.h"
#include "windows/win32.h"
// After <windows.h>, which it needs.
#include <mmsystem.h>

namespace sayvel::cues {

bool play_cue(const std::string&, const std::vector<std::string>& wavs) {
  for (const std::string& wav : wavs)
    if (!PlaySoundW(reinterpret_cast<LPCWSTR>(wav.data()), nullptr, SND_MEMORY)) return false;
  return true;
}

}  // namespace sayvel::cues
