// The whole Windows program (sayvel.exe) as a child of a wine test: its
// console output in a file, its exit status, and an end when the object
// goes while it still runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "windows/ui_driver_win32.h"
#include "windows/win32.h"

namespace sayvel::testing {

inline const std::string PROGRAM = std::string(SAYVEL_BINARY_DIR) + "/sayvel.exe";

// The exit status of `process`, or nothing while it runs after `limit`.
inline std::optional<DWORD> exit_status(HANDLE process, std::chrono::milliseconds limit) {
  if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

class Program {
 public:
  // Started at once with standard output and error in `output`, in
  // `working_dir` (inherited when empty); `exe` another build of it (the
  // installed one); `args` after its name (plain words, not quoted).
  explicit Program(const std::filesystem::path& output,
                   const std::filesystem::path& working_dir = {},
                   const std::filesystem::path& exe_path = PROGRAM,
                   const std::vector<std::wstring>& args = {})
      : output_(output) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out =
        CreateFileW(output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::wstring exe = exe_path.wstring();
    std::wstring line = L"\"" + exe + L"\"";
    for (const auto& arg : args) line += L" " + arg;
    std::wstring dir = working_dir.wstring();
    PROCESS_INFORMATION info{};
    if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
      process_ = info.hProcess;
      pid_ = info.dwProcessId;
      CloseHandle(info.hThread);
    }
    CloseHandle(out);
  }
  ~Program() {
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 9);
    CloseHandle(process_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }
  std::string output() const { return read_file(output_); }
  // Whether `text` shows in the output within `limit`.
  bool printed(const std::string& text,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return wait_until([&] { return output().find(text) != std::string::npos; }, limit);
  }
  // The exit status, or nothing while it runs after `limit`.
  std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
    return exit_status(process_, limit);
  }

 private:
  std::filesystem::path output_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

}  // namespace sayvel::testing
