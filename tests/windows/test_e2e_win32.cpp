// ctest-desktop
// A whole dictation through the Windows program under wine: right Alt
// held as a real X key (xte) in wine's focused notepad while speech is fed
// in real time to the PulseAudio microphone (scripts/lib/pulse.sh, which
// the Windows stage starts), a loopback stand-in for the Groq service
// reached through GROQ_BASE_URL, and the cleaned text pasted into notepad
// with the earlier clipboard text back afterwards. The speech, the
// service and the feeding are Unix programs started from here.
//
// The same dictation through the installed program started from its
// Start-menu shortcut, as a user starts it, when SAYVEL_TEST_SHORTCUT names
// the shortcut (scripts/stages/42-windows-package.sh installs the package
// and sets it): the windowed program, with no console, its settings in a
// fresh %APPDATA%, its report in its log.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/signal_match.h"
#include "win_test_support.h"
#include "windows/program_win32.h"
#include "windows/tray_win32.h"
#include "windows/ui_driver_win32.h"
// After <windows.h>:
#include <shellapi.h>

namespace sayvel {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const std::string TRANSCRIPT = "hello from the loopback service today";
const std::string CLEANED = "Hello from the loopback service \u2014 today \u2713";

std::string env(const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? win::narrow(value) : "";
}

void write_text(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A folder under the Unix /tmp, seen from here through wine's Z: drive,
// so that the Unix programs and this one share it.
class SharedDir {
 public:
  SharedDir() : unix_("/tmp/sayvel-wine-e2e-" + std::to_string(GetCurrentProcessId())) {
    std::error_code ec;
    fs::remove_all(path(), ec);
    fs::create_directories(path() / "service");
  }
  // Removed from the Unix side: wine's desktop process (explorer.exe),
  // which the program's first window starts, inherits the program's
  // standard handles and keeps its console file open for a while after
  // the program has ended, and wine refuses to delete an open file.
  ~SharedDir() {
    if (!run_unix("rm -rf " + unix_)) {
      std::error_code ec;
      fs::remove_all(path(), ec);
    }
  }
  SharedDir(const SharedDir&) = delete;
  SharedDir& operator=(const SharedDir&) = delete;
  // The Unix path of `name` in the folder.
  std::string unix_path(const std::string& name = "") const {
    return name.empty() ? unix_ : unix_ + "/" + name;
  }
  fs::path path() const { return fs::path("Z:" + unix_).make_preferred(); }

 private:
  std::string unix_;
};

// A shell script written to the folder and run to its end.
bool run_script(const SharedDir& dir, const std::string& name, const std::string& text,
                std::chrono::milliseconds limit = 20s) {
  write_text(dir.path() / name, "set -e\n" + text);
  return run_unix("bash " + dir.unix_path(name) + " >" + dir.unix_path(name + ".log") + " 2>&1",
                  limit);
}

// The loopback service, a Unix process in the background; it ends itself
// after two minutes should this program die before ending it.
class LoopbackService {
 public:
  explicit LoopbackService(const SharedDir& dir) : dir_(dir) {
    started_ = run_script(dir, "service.sh",
                          "timeout 120 /usr/bin/python3 " + std::string(SAYVEL_TEST_SOURCE_DIR) +
                              "/desktop/helpers/loopback_groq.py " + dir.unix_path("port") + " " +
                              dir.unix_path("service") + " '" + TRANSCRIPT + "' '" + CLEANED +
                              "' </dev/null >/dev/null 2>&1 &\necho $! >" +
                              dir.unix_path("service.pid") + "\n");
  }
  ~LoopbackService() {
    if (started_) run_unix("kill $(cat " + dir_.unix_path("service.pid") + ")");
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;
  // "http://127.0.0.1:<port>" once it listens.
  std::string base() const {
    fs::path port = dir_.path() / "port";
    if (!started_ || !wait_until([&] { return fs::exists(port); })) return "";
    return "http://127.0.0.1:" + read_file(port);
  }
  std::string received(const std::string& name) const {
    return read_file(dir_.path() / "service" / name);
  }

 private:
  const SharedDir& dir_;
  bool started_ = false;
};

// Right Alt held down on the X keyboard while the object lives (a failed
// test must not leave it held for the next one).
class HeldRightAlt {
 public:
  HeldRightAlt() : held_(run_unix("xte 'keydown Alt_R'")) {}
  ~HeldRightAlt() {
    if (held_) run_unix("xte 'keyup Alt_R'");
  }
  HeldRightAlt(const HeldRightAlt&) = delete;
  HeldRightAlt& operator=(const HeldRightAlt&) = delete;
  bool held() const { return held_; }

 private:
  const bool held_;
};

// Writes signed 16-bit mono `pcm` to the microphone's FIFO in real time,
// 10 ms at a time against an absolute schedule: wine's capture loses
// samples when the source delivers larger bursts (100 ms pieces lost
// about a tenth of them). Blocking writes: the source reads the FIFO
// while the program records.
bool feed_microphone(const std::string& fifo, const std::string& pcm, int rate) {
  HANDLE out = CreateFileW(fs::path("Z:" + fifo).make_preferred().wstring().c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  const std::size_t piece = static_cast<std::size_t>(rate / 100) * 2;
  auto due = std::chrono::steady_clock::now();
  bool ok = true;
  for (std::size_t at = 0; at < pcm.size() && ok; at += piece) {
    DWORD n = static_cast<DWORD>(std::min(piece, pcm.size() - at)), written = 0;
    ok = WriteFile(out, pcm.data() + at, n, &written, nullptr) && written == n;
    due += 10ms;
    std::this_thread::sleep_until(due);
  }
  CloseHandle(out);
  return ok;
}

HWND tray_of(DWORD pid) {
  HWND w = nullptr;
  while ((w = FindWindowExW(nullptr, w, tray_win32::WINDOW_CLASS, nullptr))) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid) return w;
  }
  return nullptr;
}

// The program under test as the dictation sees it.
class Dictating {
 public:
  virtual ~Dictating() = default;
  virtual DWORD pid() const = 0;
  // What it reports: its console (the development build) or its log.
  virtual std::string report() const = 0;
  virtual std::optional<DWORD> wait(std::chrono::milliseconds limit) const = 0;
  bool reported(const std::string& text, std::chrono::milliseconds limit = 20s) const {
    return wait_until([&] { return report().find(text) != std::string::npos; }, limit);
  }
};

class DevelopmentBuild : public Dictating {
 public:
  explicit DevelopmentBuild(const fs::path& console) : program_(console) {}
  DWORD pid() const override { return program_.pid(); }
  std::string report() const override { return program_.output(); }
  std::optional<DWORD> wait(std::chrono::milliseconds limit) const override {
    return program_.wait(limit);
  }

 private:
  Program program_;
};

// Started by the shell from its shortcut; found by its tray window.
class FromShortcut : public Dictating {
 public:
  FromShortcut(const fs::path& shortcut, const fs::path& log) : log_(log) {
    if (reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", shortcut.wstring().c_str(),
                                                nullptr, nullptr, SW_SHOWNORMAL)) <= 32)
      return;
    HWND tray = nullptr;
    wait_until(
        [&] {
          tray = FindWindowW(tray_win32::WINDOW_CLASS, nullptr);
          return tray != nullptr;
        },
        30s);
    if (!tray) return;
    GetWindowThreadProcessId(tray, &pid_);
    process_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                           FALSE, pid_);
  }
  ~FromShortcut() override {
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 9);
    CloseHandle(process_);
  }
  DWORD pid() const override { return process_ ? pid_ : 0; }
  std::string report() const override { return read_file(log_); }
  std::optional<DWORD> wait(std::chrono::milliseconds limit) const override {
    return exit_status(process_, limit);
  }

 private:
  fs::path log_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// What the program says as the key goes down and as the text is pasted,
// on its console or in its log.
struct Marks {
  std::string recording, pasted;
};

// Holds right Alt in Notepad while the speech is fed to the microphone and
// checks what arrives: in Notepad, on the clipboard, at the service.
void dictate_into_notepad(const SharedDir& dir, const LoopbackService& service,
                          const Dictating& program, const Marks& marks) {
  const std::string fifo = env(L"SAYVEL_MIC_FIFO");
  const std::string rate = env(L"SAYVEL_MIC_RATE").empty() ? "48000" : env(L"SAYVEL_MIC_RATE");
  // Notepad in front, with the X focus (without a window manager X sends
  // keys to wine only then).
  WineProgram notepad{L"notepad.exe", L"Notepad"};
  ASSERT_NE(notepad.window(), nullptr) << "notepad did not start";
  HWND edit = notepad.child(L"Edit");
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(
      run_unix("xdotool search --name '^Untitled - Notepad$' | head -n 1 | "
               "xargs -r xdotool windowfocus --sync"));
  ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == notepad.window(); }));
  set_clipboard_text(L"earlier clipboard");

  {
    HeldRightAlt key;
    ASSERT_TRUE(key.held());
    ASSERT_TRUE(program.reported(marks.recording, 10s)) << program.report();
    ASSERT_TRUE(feed_microphone(fifo, read_file(dir.path() / "feed.raw"), std::stoi(rate)));
  }

  const std::wstring cleaned = win::widen(CLEANED);
  EXPECT_TRUE(wait_until([&] { return TestWindow::window_text(edit) == cleaned; }, 20s))
      << "notepad holds \"" << win::narrow(TestWindow::window_text(edit)) << "\"\n"
      << program.report();
  EXPECT_TRUE(wait_until([] { return clipboard_text() == L"earlier clipboard"; }))
      << win::narrow(clipboard_text());
  EXPECT_TRUE(program.reported(marks.pasted)) << program.report();

  // The upload: a 16 kHz mono 16-bit WAV of what the microphone heard,
  // and the transcript handed to the clean-up.
  const std::string wav = service.received("request.wav");
  ASSERT_GT(wav.size(), 44u);
  uint32_t wav_rate = 0;
  uint16_t channels = 0, bits = 0;
  std::memcpy(&channels, wav.data() + 22, 2);
  std::memcpy(&wav_rate, wav.data() + 24, 4);
  std::memcpy(&bits, wav.data() + 34, 2);
  EXPECT_EQ(wav_rate, 16000u);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(bits, 16);
  const double correlation =
      best_correlation(pcm16(read_file(dir.path() / "ref16.raw")), pcm16(wav, 44));
  EXPECT_GT(correlation, 0.9);
  std::printf("correlation of the upload with the fed speech: %.3f\n", correlation);
  EXPECT_NE(service.received("chat.json").find(TRANSCRIPT), std::string::npos);

  // Quit from the tray ends the program with status 0 after a dictation.
  PostMessageW(tray_of(program.pid()), WM_COMMAND, tray_win32::FIRST_ITEM_ID + 8, 0);
  EXPECT_EQ(program.wait(10s), std::optional<DWORD>(0)) << program.report();
}

// The speech to feed: 16 kHz for the comparison, the microphone's rate
// with some silence around it for the feed.
bool make_speech(const SharedDir& dir) {
  const std::string rate = env(L"SAYVEL_MIC_RATE").empty() ? "48000" : env(L"SAYVEL_MIC_RATE");
  return run_script(dir, "speech.sh",
                    "cd " + dir.unix_path() +
                        "\nespeak-ng -w speech.wav 'the quick brown fox jumps'\n"
                        "sox speech.wav -r 16000 -c 1 -b 16 -e signed -t raw ref16.raw\n"
                        "sox speech.wav -r " +
                        rate + " -c 1 -b 16 -e signed -t raw feed.raw pad 0.2 0.3\n");
}

const char* const SETTINGS =
    R"({"groq_api_key": "gsk_loopback_test", "onboarding_completed": true,)"
    R"( "sound_on": false})";

TEST(EndToEnd, HoldRightAltInNotepadSpeakAndTheCleanedTextIsPasted) {
  if (!fs::exists(PROGRAM)) GTEST_SKIP() << PROGRAM << " is not built";
  ASSERT_FALSE(env(L"SAYVEL_MIC_FIFO").empty())
      << "needs the PulseAudio microphone of scripts/lib/pulse.sh";
  SharedDir dir;
  ASSERT_TRUE(make_speech(dir)) << read_file(dir.path() / "speech.sh.log");
  LoopbackService service(dir);
  const std::string base = service.base();
  ASSERT_FALSE(base.empty()) << read_file(dir.path() / "service.sh.log");

  fs::create_directories(dir.path() / "icons");
  fs::copy_file(std::string(SAYVEL_SOURCE_DIR) + "/icons/appicon.png",
                dir.path() / "icons" / "appicon.png");
  write_text(dir.path() / "config.json", SETTINGS);
  SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", dir.path().wstring().c_str());
  SetEnvironmentVariableW(L"GROQ_BASE_URL", win::widen(base).c_str());
  DevelopmentBuild program(dir.path() / "console.txt");
  SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", nullptr);
  SetEnvironmentVariableW(L"GROQ_BASE_URL", nullptr);
  ASSERT_TRUE(program.reported("Listening... hold your hotkey and speak.")) << program.report();
  dictate_into_notepad(dir, service, program, {"Recording...", ">> " + CLEANED});
  EXPECT_TRUE(program.reported("Transcribing (", 0ms)) << program.report();
}

TEST(EndToEnd, TheInstalledProgramStartedFromItsShortcutDictatesWithNoConsole) {
  const std::string shortcut = env(L"SAYVEL_TEST_SHORTCUT");
  if (shortcut.empty()) GTEST_SKIP() << "SAYVEL_TEST_SHORTCUT names no installed shortcut";
  ASSERT_FALSE(env(L"SAYVEL_MIC_FIFO").empty())
      << "needs the PulseAudio microphone of scripts/lib/pulse.sh";
  SharedDir dir;
  ASSERT_TRUE(make_speech(dir)) << read_file(dir.path() / "speech.sh.log");
  LoopbackService service(dir);
  const std::string base = service.base();
  ASSERT_FALSE(base.empty()) << read_file(dir.path() / "service.sh.log");

  // A fresh %APPDATA% with the settings; the shell passes the test's
  // environment on to what it starts.
  const fs::path user = dir.path() / "AppData" / "Sayvel";
  fs::create_directories(user);
  write_text(user / "config.json", SETTINGS);
  wchar_t saved[1024] = {};
  GetEnvironmentVariableW(L"APPDATA", saved, 1024);
  SetEnvironmentVariableW(L"APPDATA", (dir.path() / "AppData").wstring().c_str());
  SetEnvironmentVariableW(L"GROQ_BASE_URL", win::widen(base).c_str());
  FromShortcut program(win::widen(shortcut), user / "logs" / "sayvel.log");
  SetEnvironmentVariableW(L"APPDATA", saved);
  SetEnvironmentVariableW(L"GROQ_BASE_URL", nullptr);
  ASSERT_NE(program.pid(), 0u) << "the shortcut started no Sayvel";
  FreeConsole();
  EXPECT_FALSE(AttachConsole(program.pid())) << "the program has a console";
  FreeConsole();
  ASSERT_TRUE(program.reported("Listening...")) << program.report();
  EXPECT_FALSE(program.reported("Failed to load tray icon", 0ms)) << program.report();
  dictate_into_notepad(dir, service, program, {"Hotkey PRESSED: right alt", "Pasted "});
}

}  // namespace
}  // namespace sayvel
