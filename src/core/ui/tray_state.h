// The tray's three states, their status labels and the rule that picks one
// from the recorder and the transcribing flag. The two flavours rank the
// flags differently: Windows shows a new recording over a transcription
// still running, macOS (and Linux) keeps showing the transcription.
//
// Pure functions; callable from any thread.
#pragma once

#include <string>

#include "core/base/platform_kind.h"

namespace sayvel::tray_state {

enum class State { idle, recording, transcribing };

inline constexpr const char* STATE_IDLE = "idle";
inline constexpr const char* STATE_RECORDING = "recording";
inline constexpr const char* STATE_TRANSCRIBING = "transcribing";

// "idle", "recording", "transcribing".
const char* state_name(State state);

// "Ready", "Recording...", "Transcribing..." (the same on every platform).
const char* status_label(State state);

// The tray image of each state, a file of the icons folder:
// "appicon.png" (idle), "appicon-recording.png" (a red dot on it),
// "appicon-transcribing.png" (an ellipsis on it). A tray without a state's
// image shows the idle one.
const char* icon_file(State state);
inline constexpr State ALL_STATES[] = {State::idle, State::recording, State::transcribing};

// The state shown for the two flags under the platform's priority.
State compute_state(Platform platform, bool recording, bool transcribing);

}  // namespace sayvel::tray_state
