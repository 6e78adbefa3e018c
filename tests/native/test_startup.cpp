// Start-up and shutdown of the whole program (on the fake back-end): the
// banner, the resolver lines, one instance at a time, bad settings files,
// an unknown hotkey, SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "support/process.h"
#include "support/wait.h"

namespace sayvel {
namespace {

using testing::Child;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs the headless program as a child process in a temporary project folder and judges it from
// outside, by its output, exit status and the files it leaves. Most tests write config.json, start
// the child, wait for a "Listening" line, send SIGTERM and then read the results. The wait
// matters: a signal sent too early meets the default action and kills the child instead of ending
// it in order. Output and log file are compared after their time stamps are removed, so whole runs
// can be matched line by line.
const char* const RULE = "==================================================";

// Log records lose their time stamp ("INFO message"); other lines stay.
std::vector<std::string> normalised_lines(const std::string& out) {
  // Group 1 is the level and group 2 the message, so a stamp followed by "[INFO] Watchdog started"
  // becomes "INFO Watchdog started". Being static, the expression is compiled once.
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(\w+)\] (.*)$)");
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  std::smatch m;
  // getline drops the line ends, and a final newline adds no extra entry. "Listening...\n\n"
  // therefore gives the text and one empty string, which is why the expected lists hold "" after
  // it.
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, stamp))
      lines.push_back(m[1].str() + " " + m[2].str());
    else
      lines.push_back(line);
  }
  return lines;
}

class Startup : public ::testing::Test {
 protected:
  void write_config(const std::string& json) { write_file(dir / "config.json", json); }
  std::unique_ptr<Child> start(const std::string& wizard = "") {
    return start_with({{"SAYVEL_FAKE_WIZARD", wizard}});
  }
  // With the fake back-end's switches (see headless_main.cpp).
  std::unique_ptr<Child> start_with(std::map<std::string, std::string> env,
                                    const std::vector<std::string>& args = {}) {
    env["SAYVEL_PROJECT_DIR"] = dir.path().string();
    env["GROQ_BASE_URL"] = "http://127.0.0.1:9";
    return std::make_unique<Child>(SAYVEL_HEADLESS_PATH, env, output.path(), args);
  }
  TempDir dir, output;
};

// The options answer and end before anything starts: no lock, no log.
TEST_F(Startup, HelpVersionAndABadArgumentAnswerAndEnd) {
  const std::string config = (dir.path() / "config.json").string();
  const std::string log = (dir.path() / "sayvel.log").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start, err_start;
  };
  const Case cases[] = {
      {{"--version"}, 0, "Sayvel " SAYVEL_VERSION "\n", ""},
      {{"--help"}, 0, "Usage: sayvel [--help | --version]\n", ""},
      {{"--verbose"}, 2, "", "sayvel: unknown argument: --verbose\n\nUsage: sayvel"},
      {{"--version", "now"}, 2, "", "sayvel: unknown argument: now\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto child = start_with({}, c.args);
    EXPECT_EQ(child->wait(), c.status);
    EXPECT_EQ(child->out().substr(0, c.out_start.size()), c.out_start);
    EXPECT_EQ(child->err().substr(0, c.err_start.size()), c.err_start);
    const std::string usage = c.status == 0 ? child->out() : child->err();
    if (c.args.front() != "--version" || c.status != 0) {
      EXPECT_NE(usage.find("Settings: " + config + "\n"), std::string::npos) << usage;
      EXPECT_NE(usage.find("Log:      " + log + "\n"), std::string::npos) << usage;
    } else {
      EXPECT_EQ(child->out(), "Sayvel " SAYVEL_VERSION "\n");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".sayvel.lock"));
}

TEST_F(Startup, BannerResolverLinesAndSigterm) {
  write_config(R"({"onboarding_completed": true})");
  auto app = start();
  ASSERT_TRUE(app->wait_for_output("  Listening... hold your hotkey and speak.\n\n")) << app->out();
  // The API-key alert runs on a thread of its own, which nothing waits
  // for: SIGTERM only once it has been raised, or it may never be.
  ASSERT_TRUE(testing::eventually([&] {
    return app->err().find("alert: No Groq API key configured.") != std::string::npos;
  })) << app->err();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0);

  std::vector<std::string> lines = normalised_lines(app->out());
  // The microphone probe depends on the machine; the rest is fixed.
  std::erase(lines, "  WARNING: No microphone detected \u2014 recording will not work");
  std::vector<std::string> expected = {
      "INFO hotkey: alt_r (keycode 0x6C)",
      "INFO hotkey_secondary: ctrl_r (keycode 0x69)",
      RULE,
      "  Sayvel v" SAYVEL_VERSION,
      RULE,
      "  Hotkey : hold [alt_r] or [ctrl_r] to talk, double-tap [alt_r] to lock",
      "  STT    : Groq Whisper",
      "  Mode   : local (paste via Ctrl+V)",
      "  WARNING: No Groq API key set \u2014 enter one in the tray menu",
      "  Quit   : Ctrl+C or tray > Quit",
      RULE,
      "",
      "INFO Watchdog started (recording timeout + stall detection)",
      "INFO Listening... hold your hotkey and speak.",
      "  Listening... hold your hotkey and speak.",
      "",
      "INFO SIGTERM received \u2014 shutting down",
  };
  EXPECT_EQ(lines, expected);
  // The log file holds the same records.
  std::vector<std::string> log = normalised_lines(read_file(dir / "sayvel.log"));
  EXPECT_EQ(log,
            (std::vector<std::string>{"INFO hotkey: alt_r (keycode 0x6C)",
                                      "INFO hotkey_secondary: ctrl_r (keycode 0x69)",
                                      "INFO Watchdog started (recording timeout + stall detection)",
                                      "INFO Listening... hold your hotkey and speak.",
                                      "INFO SIGTERM received \u2014 shutting down"}));
  // The API-key alert is raised; nothing waits for it.
  EXPECT_NE(app->err().find("alert: No Groq API key configured.\n\nGet a free key at "
                            "console.groq.com/keys\nthen enter it via the Sayvel tray menu.\n"),
            std::string::npos)
      << app->err();
}

// The wizard runs before the hotkeys are resolved, and what it saved is
// what the rest of start-up sees; the next start skips it.
// What a run that ended badly leaves is told at the next start: the
// recordings waiting to be sent again, once, and its log as sayvel.log.1.
TEST_F(Startup, AnEarlierRunsRecordingsAndLogAreKept) {
  write_config(R"({"onboarding_completed": true, "history_menu": true})");
  std::filesystem::create_directories(dir.path() / "failed");
  for (const char* name : {"dictation-1797800000000-0001.wav", "dictation-1797800000001-0002.wav"})
    write_file(dir.path() / "failed" / name, "RIFF");
  // This name does not follow the dictation pattern, so it must not be counted: three files are in
  // the folder and the message says 2.
  write_file(dir.path() / "failed" / "not-ours.wav", "RIFF");
  const std::string WAITING = "INFO 2 recordings from an earlier run are waiting in " +
                              (dir.path() / "failed").string() +
                              " \u2014 send them one at a time with Retry Last Dictation in the "
                              "tray menu";
  auto first = start();
  ASSERT_TRUE(first->wait_for_output("  Listening... hold your hotkey and speak.\n\n"))
      << first->out();
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
  auto lines = normalised_lines(first->out());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), WAITING), 1) << first->out();
  // Read after wait() has returned, when the first run can write no more. This copy is what the
  // second run must keep byte for byte as sayvel.log.1.
  const std::string first_log = read_file(dir.path() / "sayvel.log");
  EXPECT_NE(first_log.find("SIGTERM received"), std::string::npos);

  auto second = start();
  ASSERT_TRUE(second->wait_for_output("  Listening... hold your hotkey and speak.\n\n"))
      << second->out();
  second->signal(SIGTERM);
  EXPECT_EQ(second->wait(), 0);
  EXPECT_EQ(read_file(dir.path() / "sayvel.log.1"), first_log);
  // Masking with perms::all leaves the nine read, write and execute bits. The kept log must be
  // readable and writable by its owner and closed to everyone else, mode 0600.
  EXPECT_EQ(std::filesystem::status(dir.path() / "sayvel.log.1").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Starts that fail before they listen do not push the log of the last
// start that ran out: they continue one log after it.
TEST_F(Startup, FailedStartsKeepTheLogOfTheLastStartThatListened) {
  write_config(R"({"onboarding_completed": true})");
  auto good = start();
  ASSERT_TRUE(good->wait_for_output("  Listening... hold your hotkey and speak.\n\n"))
      << good->out();
  good->signal(SIGTERM);
  EXPECT_EQ(good->wait(), 0);
  const std::string listened = read_file(dir.path() / "sayvel.log");

  write_config(R"({"onboarding_completed": true, "hotkey": "no_such_key"})");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(start()->wait(), 1);
  EXPECT_EQ(read_file(dir.path() / "sayvel.log.1"), listened);
  const std::string failed = read_file(dir.path() / "sayvel.log");
  std::size_t errors = 0;
  for (std::size_t at = failed.find("[ERROR]"); at != std::string::npos;
       at = failed.find("[ERROR]", at + 1))
    ++errors;
  EXPECT_EQ(errors, 2u) << failed;

  // The next start that runs goes on in the same log, after the failures.
  write_config(R"({"onboarding_completed": true})");
  auto again = start();
  ASSERT_TRUE(again->wait_for_output("  Listening... hold your hotkey and speak.\n\n"));
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait(), 0);
  EXPECT_EQ(read_file(dir.path() / "sayvel.log.1"), listened);
  EXPECT_EQ(read_file(dir.path() / "sayvel.log").rfind(failed, 0), 0u);
}

TEST_F(Startup, WizardSavesAreReloadedBeforeTheBanner) {
  // onboarding_completed is left out, so the wizard opens. There is no API key either, which
  // matters for the checks further down.
  write_config(R"({"hotkey": "f5", "hotkey_secondary": ""})");
  auto app = start("save");
  ASSERT_TRUE(app->wait_for_output("Listening")) << app->out();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0);
  std::vector<std::string> lines = normalised_lines(app->out());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO Showing first-launch onboarding wizard");
  EXPECT_EQ(lines[1], "INFO hotkey: f5 (keycode 0x47)");
  // The file written above has no key, so a missing warning and a missing alert show that start-up
  // used the settings as they were after the wizard saved them.
  EXPECT_EQ(app->out().find("No Groq API key"), std::string::npos) << app->out();
  EXPECT_EQ(app->err().find("No Groq API key"), std::string::npos) << app->err();

  // In "block" mode an open wizard would hold start-up back, so reaching "Listening" is itself
  // proof that the wizard was skipped.
  auto again = start("block");
  ASSERT_TRUE(again->wait_for_output("Listening")) << again->out();
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait(), 0);
  EXPECT_EQ(again->out().find("wizard"), std::string::npos) << again->out();
}

// Before the banner's step SIGTERM keeps its default action: the process
// is killed and logs nothing.
TEST_F(Startup, SigtermDuringTheWizardKillsWithoutALogLine) {
  auto app = start("block");
  ASSERT_TRUE(app->wait_for_output("wizard open\n")) << app->out();
  app->signal(SIGTERM);
  // Child::wait reports death by a signal as 128 plus the signal's number, so 15 for SIGTERM gives
  // 143. An orderly shutdown would give 0 as in the other tests.
  EXPECT_EQ(app->wait(), 128 + SIGTERM);
  EXPECT_EQ(read_file(dir / "sayvel.log").find("SIGTERM"), std::string::npos);
}

TEST_F(Startup, RemoteAddressKeyAndNoSecondaryChangeTheBanner) {
  write_config(R"({"onboarding_completed": true, "hotkey": "f5", "hotkey_secondary": "",
                   "remote_url": "http://10.0.0.5:8765/paste", "groq_api_key": "gsk_secret"})");
  auto app = start();
  ASSERT_TRUE(app->wait_for_output("Listening")) << app->out();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0);
  std::string out = app->out();
  EXPECT_NE(out.find("  Hotkey : hold [f5] to talk, double-tap [f5] to lock\n"), std::string::npos);
  EXPECT_NE(out.find("  Remote : http://10.0.0.5:8765/paste\n"), std::string::npos);
  // The Remote line takes the place of the Mode line; the two are not shown together.
  EXPECT_EQ(out.find("Mode   :"), std::string::npos);
  EXPECT_EQ(out.find("No Groq API key"), std::string::npos);
  // The key is set, so no warning is printed, but its value must show up neither in the output nor
  // in the log file.
  EXPECT_EQ(out.find("gsk_secret"), std::string::npos);
  EXPECT_EQ(read_file(dir / "sayvel.log").find("gsk_secret"), std::string::npos);
}

TEST_F(Startup, SecondInstanceGivesWayAndTouchesNothing) {
  write_config(R"({"onboarding_completed": true})");
  auto first = start();
  ASSERT_TRUE(first->wait_for_output("Listening")) << first->out();
  // Both files are copied while the first instance is listening. The second must leave them as
  // they are, which also rules out moving the log aside as a normal start does.
  std::string lock_before = read_file(dir / ".sayvel.lock");
  std::string log_before = read_file(dir / "sayvel.log");
  // The lock file holds the process number as plain digits with no newline.
  EXPECT_EQ(lock_before, std::to_string(first->pid()));

  auto second = start();
  // No signal is sent: the second instance has to end by itself, and giving way counts as success.
  EXPECT_EQ(second->wait(), 0);
  EXPECT_EQ(second->out(), "Sayvel is already running. Exiting.\n");
  EXPECT_EQ(read_file(dir / ".sayvel.lock"), lock_before);
  EXPECT_EQ(read_file(dir / "sayvel.log"), log_before);

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
}

TEST_F(Startup, StaleLockFileIsTakenOver) {
  write_config(R"({"onboarding_completed": true})");
  write_file(dir / ".sayvel.lock", "999999999");
  // The crashed instance's log, from a start that ran.
  const std::string old_log =
      "2026-12-20 10:00:00,000 [INFO] Listening... hold your hotkey and speak.\nold run\n";
  write_file(dir / "sayvel.log", old_log);
  auto app = start();
  ASSERT_TRUE(app->wait_for_output("Listening")) << app->out();
  EXPECT_EQ(read_file(dir / ".sayvel.lock"), std::to_string(app->pid()));
  EXPECT_EQ(read_file(dir / "sayvel.log").find("old run"), std::string::npos);
  EXPECT_EQ(read_file(dir / "sayvel.log.1"), old_log);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0);
}

TEST_F(Startup, UnknownPrimaryHotkeyEndsWithStatusOne) {
  // Key names are matched case-sensitively, so "ALT_R" is unknown although "alt_r" is in the list
  // of options.
  write_config(R"({"onboarding_completed": true, "hotkey": "ALT_R"})");
  auto app = start();
  EXPECT_EQ(app->wait(), 1);
  std::vector<std::string> lines = normalised_lines(app->out());
  // This is the whole output, so the program stops before the banner. The options are sorted as
  // text, which puts f10 to f19 between f1 and f2.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ERROR Unknown hotkey 'ALT_R'. Options: alt, alt_l, alt_r, caps_lock, cmd, "
                       "cmd_l, cmd_r, ctrl, ctrl_l, ctrl_r, f1, f10, f11, f12, f13, f14, f15, f16, "
                       "f17, f18, f19, f2, f20, f3, f4, f5, f6, f7, f8, f9, shift, shift_l, "
                       "shift_r, space, tab"}));
  EXPECT_EQ(normalised_lines(read_file(dir / "sayvel.log")), lines);
}

TEST_F(Startup, BrokenSettingsFileStopsStartupAndStaysAsItWas) {
  // Each case fails at a different point: a mark ahead of valid JSON, a lone 0xE9 byte that is not
  // UTF-8, valid JSON of the wrong type, and a syntax error right after a key whose value must not
  // be quoted in the message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{\"hotkey\": \"f5\"}"},
      {"not UTF-8", "{\"hotkey\": \"f\xE9\"}"},
      {"not an object", "[1, 2]"},
      {"malformed, key not quoted", "{\"groq_api_key\": \"gsk_secret_value\", oops}"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    write_config(bytes);
    auto app = start();
    int status = app->wait();
    EXPECT_NE(status, 0);
    // A process's exit status lies between 0 and 255, so -1 cannot be the program's own. Ruling it
    // out keeps it from passing as the expected failure.
    EXPECT_NE(status, -1);
    std::string err = app->err();
    EXPECT_NE(err.find("config.json"), std::string::npos) << err;
    EXPECT_EQ(err.find("gsk_secret_value"), std::string::npos) << err;
    // A file that cannot be read must not be replaced by defaults, or the user's settings would be
    // lost.
    EXPECT_EQ(read_file(dir / "config.json"), bytes);
    EXPECT_EQ(app->out().find("Sayvel v"), std::string::npos);
  }
}

TEST_F(Startup, LockFileThatCannotBeOpenedIsReportedOnStandardError) {
  // A folder in the way of the lock file (the same holds for a folder
  // without write permission, which root would not notice).
  std::filesystem::create_directory(dir / ".sayvel.lock");
  auto app = start();
  int status = app->wait();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_NE(app->err().find(".sayvel.lock"), std::string::npos) << app->err();
  // A lock that cannot be opened is an error of its own and must not be taken for another instance
  // holding it.
  EXPECT_EQ(app->out().find("already running"), std::string::npos);
}

// A link in the log's place: the start-up failure that names the file, and
// the link's target untouched.
TEST_F(Startup, ALogThatIsALinkStopsStartupAndItsTargetIsLeftAlone) {
  const auto victim = dir / "notes.txt";
  write_file(victim, "precious");
  std::filesystem::create_symlink(victim, dir / "sayvel.log");
  auto app = start();
  int status = app->wait();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_NE(app->err().find((dir / "sayvel.log").string()), std::string::npos) << app->err();
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(app->out().find("Listening"), std::string::npos);
}

// The run-loop orders on the fake back-end, each ending in its own way.
TEST_F(Startup, RunLoopStartFailuresEndWithStatusOneAndNeverListen) {
  write_config(R"({"onboarding_completed": true})");
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> error_lines;  // the ERROR records, in order
  };
  const std::vector<Case> cases = {
      {{{"SAYVEL_FAKE_KEYS", "fail"}}, {"ERROR Key listener failed to initialize \u2014 exiting"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_lines.back());
    auto app = start_with(c.env);
    EXPECT_EQ(app->wait(), 1);
    std::vector<std::string> errors;
    for (const auto& line : normalised_lines(app->out()))
      if (line.rfind("ERROR ", 0) == 0) errors.push_back(line);
    EXPECT_EQ(errors, c.error_lines) << app->out();
    EXPECT_EQ(app->out().find("Listening"), std::string::npos) << app->out();
  }
}

// A first launch on a Mac: Input Monitoring not granted, so the tap is
// refused. The system is asked first, the WARNING names the permission,
// an alert (which outlives the program) says where to grant it and to
// start again, then the ERROR lines and status 1. A tap that is late
// gets an alert of its own.
TEST_F(Startup, MacWithoutAnEventTapAsksWarnsAlertsThenEndsWithStatusOne) {
  write_config(R"({"onboarding_completed": true})");
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> warnings_and_errors;  // in order
    std::vector<std::string> alert_parts;
  };
  const std::string IM_WARNING =
      "WARNING Input Monitoring permission is not granted \u2014 macOS has been asked for it; "
      "Sayvel hears its hotkey only once it is on in System Settings > Privacy & Security > "
      "Input Monitoring";
  const std::string EXITING = "ERROR Event tap failed to initialize \u2014 exiting";
  const std::vector<Case> cases = {
      {{{"SAYVEL_FAKE_LISTEN", "refused"}, {"SAYVEL_FAKE_TAP", "refused"}},
       {IM_WARNING, "ERROR Could not create event tap!",
        "ERROR Grant Accessibility permission to Sayvel in System Settings.", EXITING},
       {"does not have the Input Monitoring permission",
        "System Settings > Privacy & Security > Input Monitoring",
        "System Settings > Privacy & Security > Accessibility", "start Sayvel again"}},
      // Granted, yet refused: the grant is an earlier build's.
      {{{"SAYVEL_FAKE_TAP", "refused"}},
       {"ERROR Could not create event tap!",
        "ERROR Grant Accessibility permission to Sayvel in System Settings.", EXITING},
       {"although Input Monitoring is on", "remove Sayvel", "start Sayvel again"}},
      // A tap that comes after the 5 s wait counts as none.
      {{{"SAYVEL_FAKE_TAP", "slow"}}, {EXITING}, {"in time", "start Sayvel again"}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.warnings_and_errors.front());
    c.env["SAYVEL_FAKE_FLAVOUR"] = "macos";
    auto app = start_with(c.env);
    EXPECT_EQ(app->wait(), 1);
    std::vector<std::string> lines = normalised_lines(app->out());
    std::vector<std::string> problems;
    for (const auto& line : lines)
      if (line.rfind("ERROR ", 0) == 0 || line.rfind("WARNING ", 0) == 0) problems.push_back(line);
    // The microphone probe depends on the machine.
    std::erase_if(problems, [](const std::string& l) { return l.find("microphone") != l.npos; });
    EXPECT_EQ(problems, c.warnings_and_errors) << app->out();
    // The states go to the log before the tap is tried.
    auto at = [&lines](const std::string& prefix) {
      return std::find_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
             lines.begin();
    };
    EXPECT_LT(at("INFO Permissions: Input Monitoring "), at(c.warnings_and_errors.front()));
    EXPECT_EQ(app->out().find("Listening"), std::string::npos) << app->out();
    // One alert of its own, started before the program ended (the start-up
    // alerts, on threads of their own, may come before or after it).
    std::string err = app->err();
    const std::string TAP_ALERT = "alert: Sayvel cannot hear its hotkey";
    auto first = err.find(TAP_ALERT);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(TAP_ALERT, first + 1), std::string::npos) << err;
    for (const auto& part : c.alert_parts) EXPECT_NE(err.find(part, first), err.npos) << part;
  }
}

// Input Monitoring missing at start but granted when asked: no WARNING,
// the tap is made and the program listens.
TEST_F(Startup, MacAsksForInputMonitoringBeforeTheTap) {
  write_config(R"({"onboarding_completed": true})");
  auto app = start_with({{"SAYVEL_FAKE_FLAVOUR", "macos"}, {"SAYVEL_FAKE_LISTEN", "asked"}});
  ASSERT_TRUE(app->wait_for_output("  Listening... hold your hotkey and speak.\n\n")) << app->out();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0);
  std::vector<std::string> lines = normalised_lines(app->out());
  auto at = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("INFO Permissions: Input Monitoring not granted, Accessibility granted, "
               "microphone granted"),
            at("INFO Event tap created successfully!"));
  EXPECT_LT(at("INFO Event tap created successfully!"), static_cast<long>(lines.size()));
  EXPECT_EQ(app->out().find("Input Monitoring permission is not granted"), std::string::npos)
      << app->out();
  EXPECT_EQ(app->err().find("alert: Sayvel cannot hear"), std::string::npos) << app->err();
}

TEST_F(Startup, WindowsOrderAnnouncesTheWatchdogThenListens) {
  write_config(R"({"onboarding_completed": true})");
  auto app = start_with({{"SAYVEL_FAKE_FLAVOUR", "windows"}});
  ASSERT_TRUE(app->wait_for_output("  Listening... hold your hotkey and speak.\n\n")) << app->out();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0);
  std::vector<std::string> lines = normalised_lines(app->out());
  // Gives a line's index, or lines.size() when the line is missing. A missing watchdog line
  // therefore fails the first comparison below by itself.
  auto at = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("INFO Watchdog started (recording timeout + stall detection)"),
            at("INFO Listening... hold your hotkey and speak."));
  // A missing "Listening" line would have index lines.size() and still pass the comparison above,
  // so its presence is checked separately. The cast avoids comparing a signed index with an
  // unsigned size.
  EXPECT_LT(at("INFO Listening... hold your hotkey and speak."), static_cast<long>(lines.size()));
}

}  // namespace
}  // namespace sayvel
