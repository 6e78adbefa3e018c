#include "linux/paste_portal.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "linux/paste_x11.h"
#include "linux/remote_portal.h"

namespace sayvel::paste_portal {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_paste_mutex;
Chord g_chord;

}  // namespace

void start(Chord chord) {
  std::lock_guard turn(g_paste_mutex);
  g_chord = std::move(chord);
}

delivery::PasteResult paste(const std::string& text, bool restore_clipboard) {
  std::lock_guard turn(g_paste_mutex);
  std::optional<remote_portal::Contents> saved;
  bool saved_ok = true;
  if (restore_clipboard) {
    saved = remote_portal::read_contents(paste_x11::KEPT_TIME_CAP, paste_x11::KEPT_SIZE_CAP);
    saved_ok = !saved || saved->kept;
  }
  const auto id = remote_portal::set_text(text);
  if (!id)
    throw std::runtime_error(
        "the desktop portal's clipboard could not be taken \u2014 nothing was pasted");
  std::this_thread::sleep_for(std::chrono::duration<double>(paste_x11::SET_WAIT));
  // Every read after the chord is taken for the target's: the portal does
  // not say who reads.
  remote_portal::count_reads(*id);
  try {
    if (!g_chord) throw std::runtime_error("no keyboard to send the paste keystroke");
    g_chord(false);
  } catch (const std::runtime_error& e) {
    return delivery::PasteResult::not_pasted(e.what());
  }
  if (!restore_clipboard) return delivery::PasteResult::pasted();
  const auto sent = Clock::now();
  const auto wait =
      remote_portal::wait_for_read(*id, paste_x11::seconds_after(sent, paste_x11::READ_LIMIT));
  if (auto outcome = delivery::without_restore(wait == remote_portal::Wait::read,
                                               wait == remote_portal::Wait::taken))
    return *outcome;
  std::this_thread::sleep_until(paste_x11::seconds_after(sent, paste_x11::RESTORE_WAIT));
  // An earlier clipboard that could not be saved is not put back: the
  // dictation stays rather than an empty clipboard.
  if (!saved_ok) return delivery::PasteResult::pasted();
  remote_portal::Contents earlier;
  if (saved)
    earlier = *saved;
  else
    earlier.text = std::string();
  // Read, then another program copied: its copy stays.
  if (!remote_portal::is_current(*id)) return delivery::PasteResult::pasted();
  if (!remote_portal::set_contents(earlier))
    return delivery::PasteResult::restore_failed(
        "the desktop portal's clipboard could not be taken back");
  return delivery::PasteResult::pasted();
}

}  // namespace sayvel::paste_portal
