// The dispatcher's three entries as every keyboard path takes them: the
// Windows hook, the X11 listener, the macOS event tap and modifier poller,
// and the fake back-end of the tests all call the same struct, which
// `dispatcher::_make_dispatch` fills.
//
// Threads: `on_press` and `on_release` are called on the back-end's key
// thread(s); each `break_lock` call runs on a new thread of its own.
#pragma once

#include <functional>

namespace sayvel {

struct KeyHandlers {
  std::function<void(int keycode)> on_press;
  std::function<void(int keycode)> on_release;
  // For the key-down of a key that is not a hotkey: true when it ended a
  // locked recording. The back-ends do not use the result; when it is
  // empty, they ignore other keys.
  std::function<bool()> break_lock;
  // Drops the recording that the last press of hotkey `keycode` started
  // or locked on, as if it had never been made: no run, no cue, its
  // status line closed with "(cancelled)", its lock ended and a pending
  // release of it forgotten (so no double tap locks). A press that ended
  // a lock started a run that owns the recording: its cancel drops
  // nothing, and the run delivers. The back-ends call
  // it on their key thread for a hotkey that turned out to be the layout's
  // AltGr (another key went down while it was held); the key's own
  // release is then not reported. May be empty.
  std::function<void(int keycode)> cancel = nullptr;
};

}  // namespace sayvel
