#include "core/dictation/delivery.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace sayvel::delivery {

namespace {

// A ticket line: a plain mutex hands itself over in no fixed order. Turns
// may end out of order (a later run fails before an earlier one
// delivers), so the ended ones wait in `ended` until the line reaches
// them.
struct Line {
  std::mutex mutex;
  std::condition_variable moved;
  std::uint64_t next_ticket = 0;
  std::uint64_t now_serving = 0;
  std::set<std::uint64_t> ended;
};

// Never destroyed: a run on a detached thread may end its turn while the
// program exits, after the destructors of static objects have run.
Line& line() {
  static Line* const the_line = new Line;
  return *the_line;
}

}  // namespace

Reader classify_reader(std::optional<std::uint64_t> reader, const std::set<std::uint64_t>& target,
                       const std::set<std::uint64_t>& before_chord) {
  if (!reader) return Reader::unidentified;
  if (before_chord.count(*reader)) return Reader::other;
  if (target.empty()) return Reader::unidentified;
  return target.count(*reader) ? Reader::target : Reader::other;
}

std::optional<PasteResult> without_restore(bool read, bool taken) {
  if (!read) return PasteResult::not_pasted(taken ? TAKEN : NOT_READ);
  if (taken) return PasteResult::pasted();
  return std::nullopt;
}

Turn::Turn() {
  Line& l = line();
  std::lock_guard lock(l.mutex);
  ticket_ = l.next_ticket++;
}

Turn::~Turn() {
  Line& l = line();
  {
    std::lock_guard lock(l.mutex);
    l.ended.insert(ticket_);
    while (!l.ended.empty() && *l.ended.begin() == l.now_serving) {
      l.ended.erase(l.ended.begin());
      ++l.now_serving;
    }
  }
  l.moved.notify_all();
}

void Turn::wait() {
  Line& l = line();
  std::unique_lock lock(l.mutex);
  l.moved.wait(lock, [&] { return l.now_serving == ticket_; });
}

}  // namespace sayvel::delivery
