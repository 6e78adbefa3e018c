// Windows implementation of the OS layer.
#include <io.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/sys.h"
#include "windows/win32.h"

namespace sayvel::win {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : L"";
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  std::string out = narrow(text);
  if (out.empty()) out = "error";
  return out + " (error " + std::to_string(code) + ")";
}

}  // namespace sayvel::win

namespace sayvel::sys {

namespace {

[[noreturn]] void throw_last_error(const std::string& what, const std::string& path) {
  DWORD code = GetLastError();
  throw std::system_error(static_cast<int>(code), std::system_category(),
                          what + " '" + path + "': " + win::error_text(code));
}

class WindowsLock : public InstanceLock {
 public:
  explicit WindowsLock(HANDLE h) : h_(h) {}
  ~WindowsLock() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

HANDLE g_term_event = nullptr;

void on_sigterm(int) {
  // Only hand the event over; the waiting thread logs and exits.
  SetEvent(g_term_event);
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wname = win::widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return win::narrow(value);
}

std::string home_dir() {
  if (auto profile = get_env("USERPROFILE"); profile && !profile->empty()) return *profile;
  auto drive = get_env("HOMEDRIVE");
  auto path = get_env("HOMEPATH");
  if (path) return (drive ? *drive : std::string()) + *path;
  return "C:\\";
}

std::string executable_path() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return win::narrow(buffer);
}

long process_id() {
  return static_cast<long>(GetCurrentProcessId());
}

std::tm local_time(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

std::FILE* open_log_file(const std::string& path, std::string& error) {
  // The link itself is opened (FILE_FLAG_OPEN_REPARSE_POINT) and refused,
  // so that its target is never truncated; the handle is not inherited.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};
  HANDLE h =
      CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  std::string why;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!code && (!GetFileInformationByHandle(h, &info) ||
                (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    code = ERROR_CANT_ACCESS_FILE;
    why = " (it is a link, which is never followed)";
  }
  if (!code && !SetEndOfFile(h)) code = GetLastError();
  const int fd = code ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  std::FILE* f = fd == -1 ? nullptr : _fdopen(fd, "wb");
  if (!f) {
    if (!code) code = ERROR_INVALID_HANDLE;
    if (fd != -1)
      _close(fd);
    else if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    error = std::system_error(static_cast<int>(code), std::system_category(),
                              "cannot open log file '" + path + "'" + why)
                .what();
  }
  return f;
}

namespace {

// Whether what is at `path` may be truncated and reused: a plain file with
// one name. A link or junction (a reparse point) and a second name of
// another file are removed instead, so that the write never lands
// outside `path`.
bool reusable_file(const std::wstring& path, bool& present) {
  present = false;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  present = true;
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool single = GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1;
  CloseHandle(h);
  return single;
}

void write_whole(const std::string& path, std::string_view bytes, bool fresh) {
  std::wstring wide = win::widen(path);
  DWORD disposition = CREATE_NEW;
  if (!fresh) {
    bool present = false;
    if (reusable_file(wide, present))
      disposition = CREATE_ALWAYS;
    else if (present && !DeleteFileW(wide.c_str()))
      throw_last_error("cannot replace", path);
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw_last_error("cannot open", path);
  // Whatever fails from here on leaves no half-written file behind.
  auto fail = [&](const char* what) {
    DWORD code = GetLastError();
    CloseHandle(h);
    DeleteFileW(wide.c_str());
    SetLastError(code);
    throw_last_error(what, path);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) fail("cannot write");
    done += written;
  }
  if (!FlushFileBuffers(h)) fail("cannot flush");
  if (!CloseHandle(h)) {
    DWORD code = GetLastError();
    DeleteFileW(wide.c_str());
    SetLastError(code);
    throw_last_error("cannot close", path);
  }
}

}  // namespace

void write_file_durably(const std::string& path, std::string_view bytes) {
  write_whole(path, bytes, false);
}

void create_file_durably(const std::string& path, std::string_view bytes) {
  write_whole(path, bytes, true);
}

// The folder inherits the per-user ACL of the profile folder it lies in;
// it is only refused when it is a link or junction.
void make_private_dir(const std::string& path) {
  std::wstring wide = win::widen(path);
  std::filesystem::path parent = std::filesystem::path(wide).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw_last_error("cannot create", path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw_last_error("cannot open", path);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw std::system_error(static_cast<int>(ERROR_DIRECTORY), std::system_category(),
                            "not a folder of our own (a link or a file) '" + path + "'");
}

std::unique_ptr<InstanceLock> wait_for_file_lock(const std::string& path) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};  // not inheritable
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw_last_error("cannot open lock file", path);
  OVERLAPPED ov{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
    DWORD code = GetLastError();
    CloseHandle(h);
    SetLastError(code);
    throw_last_error("cannot lock", path);
  }
  return std::make_unique<WindowsLock>(h);
}

std::unique_ptr<InstanceLock> try_file_lock_for(const std::string& path,
                                                std::chrono::milliseconds limit) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};  // not inheritable
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw_last_error("cannot open lock file", path);
  // LockFileEx has no time limit of its own: tried again every 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    OVERLAPPED ov{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) break;
    DWORD code = GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      CloseHandle(h);
      SetLastError(code);
      throw_last_error("cannot lock", path);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      CloseHandle(h);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::make_unique<WindowsLock>(h);
}

void append_to_file(const std::string& path, std::string_view bytes) {
  // Append access alone: every write goes to the end of the file, as
  // O_APPEND does. Shared for deletion, so that the history can be renamed
  // while another writer has it open. A link is opened as itself and
  // refused.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};
  HANDLE h = CreateFileW(win::widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw_last_error("cannot open", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    throw_last_error("a link, never followed", path);
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (ok && written == bytes.size()) return;
  SetLastError(code ? code : ERROR_DISK_FULL);
  throw_last_error("cannot write", path);
}

void replace_file(const std::string& from, const std::string& to) {
  // A file another program holds open without FILE_SHARE_DELETE (a virus
  // scanner, a sync client, an editor reading it) refuses the replace with
  // a sharing violation or access denied for as long as it holds it, which
  // is usually a moment: try again for about a second before giving up.
  constexpr int TRIES = 10;
  constexpr DWORD PAUSE_MS = 100;
  const std::wstring wide_from = win::widen(from), wide_to = win::widen(to);
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return;
    const DWORD code = GetLastError();
    const bool passing = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                         code == ERROR_LOCK_VIOLATION;
    if (!passing || attempt == TRIES) {
      SetLastError(code);
      throw_last_error("cannot rename onto", to);
    }
    Sleep(PAUSE_MS);
  }
}

void make_owner_only(const std::string&) {}

LockAttempt take_instance_lock(const std::string& path) {
  LockAttempt attempt;
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};  // not inheritable
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    attempt.open_failed = true;
    attempt.error = "cannot open lock file '" + path + "': " + win::error_text(GetLastError());
    return attempt;
  }
  OVERLAPPED ov{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    CloseHandle(h);
    return attempt;
  }
  std::string pid = std::to_string(process_id());
  DWORD written = 0;
  // Byte 0 is locked by this handle, so writes through it are allowed.
  if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(h) ||
      !WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr) ||
      written != pid.size() || !FlushFileBuffers(h)) {
    CloseHandle(h);
    return attempt;
  }
  attempt.lock = std::make_unique<WindowsLock>(h);
  return attempt;
}

namespace {

// The console's modes and output code page as they were before the program
// changed them: a console shared with the shell that started the program
// keeps whatever the program leaves behind.
struct ConsoleBefore {
  bool input = false;
  DWORD input_mode = 0;
  bool output = false;
  DWORD output_mode = 0;
  UINT output_code_page = 0;
};
ConsoleBefore g_console_before;
std::atomic<bool> g_console_changed{false};

void restore_console() {
  if (!g_console_changed.exchange(false)) return;
  if (g_console_before.input)
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_console_before.input_mode);
  if (g_console_before.output) {
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), g_console_before.output_mode);
    SetConsoleOutputCP(g_console_before.output_code_page);
  }
}

// Ctrl+C, Ctrl+Break, closing the console window: put the modes back and
// let the default handling end the process.
BOOL WINAPI on_console_event(DWORD) {
  restore_console();
  return FALSE;
}

// Every other way out ends in ExitProcess (std::exit and std::_Exit
// included), which calls the executable's TLS callbacks with
// DLL_PROCESS_DETACH: the one hook that runs there without atexit.
void NTAPI on_process_event(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_DETACH) restore_console();
}
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK sayvel_console_restore = on_process_event;

}  // namespace

void enable_console_escapes() {
  // A process started in a new process group (Restart's relaunch) begins
  // with Ctrl+C ignored; this one answers it as every start does.
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (g_console_changed.load()) return;
  ConsoleBefore before;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &before.input_mode)) before.input = true;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &before.output_mode)) {
    before.output = true;
    before.output_code_page = GetConsoleOutputCP();
  }
  if (!before.input && !before.output) return;  // no console
  g_console_before = before;
  g_console_changed = true;
  SetConsoleCtrlHandler(on_console_event, TRUE);
  if (before.input) {
    // QuickEdit off: a click in the console would start a selection and
    // hold every write to it until the selection ends.
    SetConsoleMode(in,
                   (before.input_mode | ENABLE_EXTENDED_FLAGS) & ~DWORD(ENABLE_QUICK_EDIT_MODE));
  }
  if (before.output) {
    SetConsoleMode(out, before.output_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    // Everything written is UTF-8 bytes; a console left on its OEM code
    // page would show the em dashes of the banner and the log as noise.
    SetConsoleOutputCP(CP_UTF8);
  }
}

bool windowed_program() {
  // The subsystem of our own image, as the loader read it.
  const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

void install_sigterm_handler(std::function<void()> on_term) {
  g_term_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread([on_term = std::move(on_term)] {
    WaitForSingleObject(g_term_event, INFINITE);
    on_term();
  }).detach();
  std::signal(SIGTERM, on_sigterm);
}

void ignore_sigpipe() {}

}  // namespace sayvel::sys
