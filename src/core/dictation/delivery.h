// What one paste did, as every platform's paste reports it (platform/
// paste.h) and the pipeline turns into the run's outcome, the same on
// every platform: a text that reached the application is a delivery even
// when the earlier clipboard could not be put back; a text that could not
// be pasted stays on the clipboard for the user's own Ctrl+V and is never
// reported as pasted.
//
// And the order of deliveries: each run takes its turn when it starts (at
// the release of its recording, or when its release timer fires) and
// delivers only after every earlier run has delivered or given its turn
// up, so texts arrive in the order they were spoken; a run that ends
// without a delivery gives its turn up as it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace sayvel::delivery {

struct PasteResult {
  enum class Kind {
    pasted,          // the chord went out (and the earlier clipboard is back, when asked)
    restore_failed,  // the chord went out; the earlier clipboard could not be put back
    not_pasted,      // no chord went out; the text is on the clipboard
  };
  Kind kind = Kind::pasted;
  // Why the restore failed or nothing was pasted, for the log.
  std::string reason;
  // The earlier clipboard went back at the limit before the application
  // had read the text (only back-ends that can tell set it).
  bool unread = false;

  static PasteResult pasted() { return {}; }
  static PasteResult restore_failed(std::string why) {
    return {Kind::restore_failed, std::move(why), false};
  }
  static PasteResult not_pasted(std::string why) {
    return {Kind::not_pasted, std::move(why), false};
  }
};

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
