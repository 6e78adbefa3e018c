// Restart's relaunch on Windows: the relaunch thread sleeps 0.5 s, so that
// this instance has quit and let go of the lock, then starts the command
// as a new process in a new process group that inherits none of our
// handles. The process waits for the thread before it ends
// (wait_for_relaunch), and the thread waits for that call too: it comes
// after the lock is let go, which a slow shutdown can delay past the
// 0.5 s (removing the tray icon alone has taken 2 s under wine), and a new
// instance started earlier would find the program running and exit,
// leaving none.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/base/log.h"
#include "platform/session.h"
#include "windows/win32.h"

namespace sayvel::platform {

namespace {

constexpr auto RELAUNCH_DELAY = std::chrono::milliseconds(500);
// The longest wait for the lock to be let go; the start is tried then.
constexpr auto SHUTDOWN_LIMIT = std::chrono::seconds(30);

std::mutex& relaunch_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::thread& relaunch_thread() {
  static std::thread thread;
  return thread;
}

// Set by wait_for_relaunch, once this instance has let go of the lock.
struct Released {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

Released& released() {
  static Released r;
  return r;
}

// One argument quoted as the C runtime's command-line parser reads it back.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

void start_process(const std::vector<std::string>& command, const std::string& working_dir) {
  std::wstring program = win::widen(command.front());
  std::wstring line;
  for (const auto& arg : command) {
    if (!line.empty()) line += L' ';
    line += quote(win::widen(arg));
  }
  std::wstring dir = win::widen(working_dir);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // The program by its path (never searched for), no inherited handles.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP, nullptr, dir.empty() ? nullptr : dir.c_str(),
                      &startup, &info)) {
    DWORD code = GetLastError();
    throw std::runtime_error("Could not start " + command.front() + ": " + win::error_text(code));
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

}  // namespace

void relaunch(const std::vector<std::string>& command, const std::string& working_dir) {
  if (command.empty() || command.front().empty())
    throw std::runtime_error("Could not start the program: no command");
  std::lock_guard lock(relaunch_mutex());
  if (relaunch_thread().joinable())
    throw std::runtime_error("Could not start " + command.front() + ": a restart is under way");
  try {
    relaunch_thread() = std::thread([command, working_dir] {
      std::this_thread::sleep_for(RELAUNCH_DELAY);
      {
        std::unique_lock wait(released().mutex);
        released().changed.wait_for(wait, SHUTDOWN_LIMIT, [] { return released().done; });
      }
      try {
        start_process(command, working_dir);
      } catch (const std::exception& e) {
        // This instance has quit by now: no instance remains.
        log::get("sayvel.tray").error(std::string("Restart failed: ") + e.what());
      }
    });
  } catch (const std::system_error& e) {
    throw std::runtime_error("Could not start " + command.front() +
                             ": the relaunch thread could not be started (" + e.what() + ")");
  }
}

void wait_for_relaunch() {
  {
    std::lock_guard lock(released().mutex);
    released().done = true;
  }
  released().changed.notify_all();
  std::lock_guard lock(relaunch_mutex());
  if (relaunch_thread().joinable()) relaunch_thread().join();
}

}  // namespace sayvel::platform
