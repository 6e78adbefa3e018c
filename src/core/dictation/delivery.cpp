#include "core/dictation/delivery.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace sayvel::delivery {

namespace {

// A ticket line: a plain mutex hands itself over in no fixed order. Turns
// may end out of order (a later run fails before an earlier one
// delivers), so the ended ones wait in `g_ended` until the line reaches
// them.
std::mutex g_mutex;
std::condition_variable g_moved;
std::uint64_t g_next_ticket = 0;
std::uint64_t g_now_serving = 0;
std::set<std::uint64_t> g_ended;

}  // namespace

Turn::Turn() {
  std::lock_guard lock(g_mutex);
  ticket_ = g_next_ticket++;
}

Turn::~Turn() {
  {
    std::lock_guard lock(g_mutex);
    g_ended.insert(ticket_);
    while (!g_ended.empty() && *g_ended.begin() == g_now_serving) {
      g_ended.erase(g_ended.begin());
      ++g_now_serving;
    }
  }
  g_moved.notify_all();
}

void Turn::wait() {
  std::unique_lock lock(g_mutex);
  g_moved.wait(lock, [&] { return g_now_serving == ticket_; });
}

}  // namespace sayvel::delivery
