// What one paste did, as every platform's paste reports it (platform/
// paste.h) and the pipeline turns into the run's outcome, the same on
// every platform: a text that reached the application is a delivery even
// when the earlier clipboard could not be put back; a text that could not
// be pasted, or that the application did not read, stays on the clipboard
// for the user's own Ctrl+V and is never reported as pasted. Who read it is
// one decision for every back-end (classify_reader).
//
// And the order of deliveries: each run takes its turn when it starts (at
// the release of its recording, or when its release timer fires) and
// delivers only after every earlier run has delivered or given its turn
// up, so texts arrive in the order they were spoken; a run that ends
// without a delivery gives its turn up as it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace sayvel::delivery {

struct PasteResult {
  // pasted: the focused application has the text (and the earlier
  // clipboard is back, when asked). restore_failed: pasted, and the
  // earlier clipboard could not be put back. not_pasted: the application
  // did not take the text (no chord went out, or it did not read it); the
  // text is on the clipboard, or another program's copy replaced it.
  enum class Kind { pasted, restore_failed, not_pasted };
  Kind kind = Kind::pasted;
  // Why the restore failed or nothing was pasted, for the log.
  std::string reason;

  static PasteResult pasted() { return {}; }
  static PasteResult restore_failed(std::string why) {
    return {Kind::restore_failed, std::move(why)};
  }
  static PasteResult not_pasted(std::string why) { return {Kind::not_pasted, std::move(why)}; }
};

// The reasons of a paste whose chord went out and whose text the focused
// application did not read: the text stays on the clipboard (a read that
// comes later still gets it).
inline constexpr const char* NOT_READ = "the focused application did not read the text within 2 s";
inline constexpr const char* TAKEN =
    "another program took the clipboard before the focused application read the text";

// Who read the text from the clipboard after the chord, as a back-end
// tells: the focused application; another application (a clipboard
// history, a password manager, any monitor); or a reader it cannot tie to
// an application, taken for the target as before there were monitors.
// Only the target's or an unidentified read ends the paste's wait for
// the target; every read is served the text as usual.
enum class Reader { target, other, unidentified };

// The decision, the same for every back-end, over the ids the back-end
// has for its readers (a process id on Windows, an X client's resource
// base on X11). `reader`: who reads now, nothing when it cannot be told.
// `target`: the ids of the focused application (its window's, and those
// of its child windows where they belong to other processes); empty when
// the focus cannot be told. `before_chord`: who read this text before the
// chord went out: only a monitor reads before the target has its Ctrl+V.
// A back-end that can never tell readers apart passes nothing as the
// reader and so treats every read after the chord as unidentified.
Reader classify_reader(std::optional<std::uint64_t> reader, const std::set<std::uint64_t>& target,
                       const std::set<std::uint64_t>& before_chord);

// Whether a read of `reader`'s class ends the wait for the target.
inline bool ends_wait(Reader reader) {
  return reader != Reader::other;
}

// What a paste that waited for its target reports when it must not put
// the earlier clipboard back: `read` when the target's (or an
// unidentified) read came, `taken` when another program took the
// clipboard since the text was set. Nothing when the restore goes ahead.
// An unread text is not pasted and stays where it is: on the clipboard,
// or replaced by the other program's copy, which is never overwritten.
std::optional<PasteResult> without_restore(bool read, bool taken);

// One place in the line of deliveries. Any thread; the turns of a process
// form one line behind one mutex.
class Turn {
 public:
  Turn();   // the next place in line
  ~Turn();  // ends the turn: the next one may deliver
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // Blocks until every earlier turn has ended.
  void wait();

 private:
  std::uint64_t ticket_;
};

// A turn taken now, to hand to the run that it belongs to.
inline std::shared_ptr<Turn> take_turn() {
  return std::make_shared<Turn>();
}

}  // namespace sayvel::delivery
