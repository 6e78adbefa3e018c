#include "core/ui/tray_state.h"

namespace sayvel::tray_state {

const char* state_name(State state) {
  switch (state) {
    case State::recording:
      return STATE_RECORDING;
    case State::transcribing:
      return STATE_TRANSCRIBING;
    case State::idle:
      break;
  }
  return STATE_IDLE;
}

const char* status_label(State state) {
  switch (state) {
    case State::recording:
      return "Recording...";
    case State::transcribing:
      return "Transcribing...";
    case State::idle:
      break;
  }
  return "Ready";
}

const char* icon_file(State state) {
  switch (state) {
    case State::recording:
      return "appicon-recording.png";
    case State::transcribing:
      return "appicon-transcribing.png";
    case State::idle:
      break;
  }
  return "appicon.png";
}

// The order of the tests is the priority. With both flags true, Windows gives `recording` and the
// others give `transcribing`; with one flag set, all agree.
State compute_state(Platform platform, bool recording, bool transcribing) {
  if (platform == Platform::windows) {
    if (recording) return State::recording;
    if (transcribing) return State::transcribing;
    return State::idle;
  }
  if (transcribing) return State::transcribing;
  if (recording) return State::recording;
  return State::idle;
}

}  // namespace sayvel::tray_state
