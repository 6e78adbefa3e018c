// ctest-labels: concurrency unprivileged
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/config.h"
#include "core/settings/json.h"
#include "core/settings/json_writer.h"
#include "core/settings/paths.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using config::Json;

const std::string EOL = current_platform() == Platform::windows ? "\r\n" : "\n";

constexpr auto read_bytes = testing::read_file;
constexpr auto write_bytes = testing::write_file;

// A fresh folder that serves as the project directory, so that the
// template is looked for inside it.
class ConfigFiles : public ::testing::Test {
 protected:
  testing::ScratchDir scratch{"sayvel_config_"};
  fs::path dir;
  fs::path config;
  fs::path example;

  void SetUp() override {
    dir = scratch.path();
    config = dir / "config.json";
    example = dir / "config.json.example";
#ifdef _WIN32
    _putenv_s("SAYVEL_PROJECT_DIR", dir.string().c_str());
#else
    setenv("SAYVEL_PROJECT_DIR", dir.c_str(), 1);
#endif
  }
  std::string path() const {
    return config.string();
  }
};

size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(ConfigDefaults, OrderAndDefaultPrompt) {
  std::vector<std::string> names;
  for (const auto& item : config::DEFAULTS.items()) names.push_back(item.key());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "hotkey", "hotkey_secondary", "sample_rate", "min_duration", "sound_on",
                       "groq_api_key", "custom_prompt", "custom_prompt_enabled", "custom_words",
                       "remote_url", "language", "onboarding_completed"}));
  EXPECT_EQ(json_writer::write_document(config::DEFAULTS["min_duration"], ""), "0.4");
  EXPECT_TRUE(config::DEFAULTS["custom_words"].is_array());

  const std::string prompt = config::DEFAULTS["custom_prompt"].get<std::string>();
  EXPECT_EQ(prompt, config::DEFAULT_CUSTOM_PROMPT);
  EXPECT_EQ(code_points(prompt), 944u);
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 9);
  EXPECT_NE(prompt.back(), '\n');
  size_t non_ascii = 0;
  for (unsigned char c : prompt) non_ascii += c >= 0x80;
  EXPECT_EQ(non_ascii, 3u);  // the em dash's three bytes, and nothing else
  EXPECT_NE(prompt.find("detail \u2014 don't"), std::string::npos);
  const std::string last = "\n- Return ONLY the cleaned prompt without any tags or commentary";
  EXPECT_EQ(prompt.rfind(last), prompt.size() - last.size());
}

TEST(ConfigDefaults, TemplateIsOrdinaryAndHoldsNoKeyOrCompletedOnboarding) {
  std::string bytes = read_bytes(testing::source_file("config.json.example"));
  Json tpl = json::parse(bytes);
  ASSERT_TRUE(tpl.is_object());
  EXPECT_EQ(json_writer::write_document(tpl, "\n"), bytes);  // the file's own layout
  EXPECT_FALSE(tpl.contains("groq_api_key") && !config::is_blank(tpl["groq_api_key"]));
  EXPECT_FALSE(tpl.contains("onboarding_completed") &&
               !config::is_blank(tpl["onboarding_completed"]));
}

TEST(ConfigBlank, Table) {
  for (const Json& v : {Json(nullptr), Json(false), Json(0), Json(0u), Json(0.0), Json(-0.0),
                        Json(""), Json::array(), Json::object()})
    EXPECT_TRUE(config::is_blank(v)) << v.dump();
  for (const Json& v :
       {Json(true), Json(1), Json(-1), Json(0.1), Json(" "), Json("0"), Json::array({0}),
        Json{{"a", nullptr}}, json::wide_integer("100000000000000000000")})
    EXPECT_FALSE(config::is_blank(v)) << v.dump();
}

TEST_F(ConfigFiles, FirstStartCopiesTheTemplate) {
  const std::string tpl = "{ \"hotkey\" :\"f5\",\n\t\"extra\": [1, 2.50] }";  // any layout
  write_bytes(example, tpl);
  auto old_time = fs::last_write_time(example) - std::chrono::hours(48);
  fs::last_write_time(example, old_time);
  std::string nested = (dir / "a" / "b" / "config.json").string();

  testing::LogCapture logs;
  Json cfg = config::load_config(nested);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO Created config from template: " + nested});
  EXPECT_EQ(read_bytes(nested), tpl);
  EXPECT_EQ(fs::last_write_time(nested), old_time);
#ifndef _WIN32
  EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_FALSE(fs::exists(nested + ".tmp"));
  EXPECT_EQ(cfg["hotkey"], "f5");
  EXPECT_EQ(cfg["extra"], Json::parse("[1, 2.5]"));
  EXPECT_EQ(cfg["language"], "en");

  // The second start finds the file and copies nothing.
  logs.clear();
  write_bytes(example, "{\"hotkey\": \"f6\"}");
  EXPECT_EQ(config::load_config(nested)["hotkey"], "f5");
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(ConfigFiles, NoFileAndNoTemplate) {
  testing::LogCapture logs;
  EXPECT_EQ(config::load_config(path()), config::DEFAULTS);
  EXPECT_FALSE(fs::exists(config));
  EXPECT_TRUE(logs.lines().empty());

  const auto result = config::save_config_key("groq_api_key", "gsk_SECRET", path());
  EXPECT_FALSE(result);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ("Failed to save config key 'groq_api_key': " + result.error, logs.messages()[0]);
  EXPECT_EQ(logs.records()[0].level, log::Level::error);
  EXPECT_EQ(logs.records()[0].logger, "sayvel.config");
  EXPECT_EQ(logs.messages()[0].rfind("Failed to save config key 'groq_api_key': ", 0), 0u);
  EXPECT_NE(logs.messages()[0].find(path()), std::string::npos);
  EXPECT_EQ(logs.messages()[0].find("SECRET"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir));  // neither the file nor its temporary twin
}

TEST_F(ConfigFiles, SaveKeepsTheFileMembersInTheirOrder) {
  write_bytes(config, "{\"hotkey\": \"f5\", \"extra\": 1}");
  Json cfg = config::load_config(path());
  EXPECT_EQ(cfg["hotkey"], "f5");
  EXPECT_EQ(cfg["extra"], 1);
  EXPECT_EQ(cfg.size(), config::DEFAULTS.size() + 1);
  EXPECT_EQ(cfg["hotkey_secondary"], "ctrl_r");

  EXPECT_TRUE(config::save_config_key("groq_api_key", "gsk_abc", path()));
  EXPECT_EQ(read_bytes(config), "{" + EOL + "    \"hotkey\": \"f5\"," + EOL + "    \"extra\": 1," +
                                    EOL + "    \"groq_api_key\": \"gsk_abc\"" + EOL + "}" + EOL);
  // An existing member takes the new value in its place.
  config::save_config_key("hotkey", Json::array({"x"}), path());
  EXPECT_EQ(read_bytes(config), "{" + EOL + "    \"hotkey\": [" + EOL + "        \"x\"" + EOL +
                                    "    ]," + EOL + "    \"extra\": 1," + EOL +
                                    "    \"groq_api_key\": \"gsk_abc\"" + EOL + "}" + EOL);
#ifndef _WIN32
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_FALSE(fs::exists(path() + ".tmp"));
}

TEST_F(ConfigFiles, SavedNonAsciiIsEscapedWithThePlatformLineEnd) {
  write_bytes(config, "{\"hotkey\": \"alt_r\"}");
  config::save_config_key("custom_words", Json::array({"Kubernetes", "caf\u00e9"}), path());
  EXPECT_EQ(read_bytes(config), "{" + EOL + "    \"hotkey\": \"alt_r\"," + EOL +
                                    "    \"custom_words\": [" + EOL + "        \"Kubernetes\"," +
                                    EOL + "        \"caf\\u00e9\"" + EOL + "    ]" + EOL + "}" +
                                    EOL);
  const std::string text = "\u00fcber \u2014 \U0001F600 \"q\" \\ \t";
  config::save_config_key("custom_prompt", text, path());
  std::string bytes = read_bytes(config);
  for (unsigned char c : bytes) ASSERT_LT(c, 0x80);
  EXPECT_EQ(config::load_config(path())["custom_prompt"], text);
}

TEST_F(ConfigFiles, EmptyValuesReplaceDefaultsAndDuplicatesTakeTheLaterValue) {
  write_bytes(config,
              "{\"custom_words\": [], \"hotkey_secondary\": \"\", \"language\": \"de\", "
              "\"language\": \"fr\"}");
  Json cfg = config::load_config(path());
  EXPECT_EQ(cfg["custom_words"], Json::array());
  EXPECT_EQ(cfg["hotkey_secondary"], "");
  EXPECT_EQ(cfg["language"], "fr");
  config::Settings settings(cfg);
  EXPECT_EQ(config::resolve_hotkey_codes(settings, Platform::windows), std::set<int>{0xA5});
}

// Every file that cannot be loaded: a clear error naming the file, no
// quoted content, and neither load nor save changes a byte of it.
TEST_F(ConfigFiles, BadFilesFailToLoadAndSaveWithoutChange) {
  struct Case {
    std::string bytes;
    std::string problem;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"groq_api_key\": \"gsk_SECRET\"}", "begins with a UTF-8 byte-order mark"},
      {"{\"groq_api_key\": \"gsk_SECRET\xFF\"}", "is not valid UTF-8 text (at line 1, column 29)"},
      {"{\"groq_api_key\": \"gsk_SECRET\",}", "invalid JSON at line 1, column 31"},
      {"{\"groq_api_key\": gsk_SECRET}", "invalid JSON at line 1, column 18"},
      {"\"gsk_SECRET\"", "the top-level value is string, not an object"},
      {"42", "the top-level value is number, not an object"},
      {"true", "the top-level value is boolean, not an object"},
      {"null", "the top-level value is null, not an object"},
      {"[\"gsk_SECRET\"]", "the top-level value is array, not an object"},
      {"", "invalid JSON at line 1, column 1"},
      // Read to its end: a NUL byte, or a second document, is no place to stop.
      {"{\"hotkey\": \"f5\"}\n\0{\"groq_api_key\": \"gsk_SECRET\", \"this\": \"is dropped\"}"s,
       "holds a NUL byte (at line 2, column 1)"},
      {"{\"hotkey\": \"f5\"}\n{\"groq_api_key\": \"gsk_SECRET\"}",
       "invalid JSON at line 2, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    write_bytes(config, c.bytes);
    auto time = fs::last_write_time(config);
    try {
      config::load_config(path());
      ADD_FAILURE() << "loaded";
    } catch (const config::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), "settings file '" + path() + "': " + c.problem);
    }
    testing::LogCapture logs;
    config::save_config_key("groq_api_key", "gsk_NEW", path());
    ASSERT_EQ(logs.messages().size(), 1u);
    EXPECT_EQ(logs.messages()[0], "Failed to save config key 'groq_api_key': settings file '" +
                                      path() + "': " + c.problem);
    EXPECT_EQ(read_bytes(config), c.bytes);
    EXPECT_EQ(fs::last_write_time(config), time);
    EXPECT_FALSE(fs::exists(path() + ".tmp"));
  }
}

TEST_F(ConfigFiles, UnreadableFileFailsToLoad) {
  fs::create_directory(config);
  try {
    config::load_config(path());
    ADD_FAILURE() << "loaded";
  } catch (const config::ConfigError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot read settings file '" + path() + "': ", 0), 0u)
        << e.what();
  }
  testing::LogCapture logs;
  config::save_config_key("hotkey", "f5", path());
  EXPECT_EQ(logs.messages().size(), 1u);
  EXPECT_TRUE(fs::is_directory(config));
}

TEST_F(ConfigFiles, UnwritableValueLeavesTheFileAlone) {
  write_bytes(config, "{\"a\": 1}");
  testing::LogCapture logs;
  EXPECT_EQ(config::save_config_key("bad", std::string("\xC3("), path()).error,
            "a string is not valid UTF-8");
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_EQ(logs.messages()[0], "Failed to save config key 'bad': a string is not valid UTF-8");
  EXPECT_EQ(read_bytes(config), "{\"a\": 1}");
}

TEST_F(ConfigFiles, ConcurrentSavesOfDifferentKeysAllLand) {
  write_bytes(config, "{}");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 5; ++i)
        config::save_config_key("k" + std::to_string(t) + "_" + std::to_string(i), i, path());
    });
  for (auto& th : threads) th.join();
  Json on_disk = json::parse(read_bytes(config));
  EXPECT_EQ(on_disk.size(), 40u);
  EXPECT_EQ(on_disk["k7_4"], 4);
}

TEST(ConfigSettings, EntriesAreCopiedInAndOut) {
  config::Settings s(Json{{"words", Json::array({"a"})}, {"n", 0}});
  Json words = *s.get("words");
  words.push_back("b");
  EXPECT_EQ(s.get("words")->size(), 1u);
  EXPECT_FALSE(s.get("missing"));
  EXPECT_EQ(s.get_or("missing", 7), 7);
  EXPECT_EQ(s.get_string("n"), "");
  EXPECT_FALSE(s.is_set("n"));
  s.set("n", 3);
  EXPECT_TRUE(s.is_set("n"));

  // Readers see each entry whole while writers change it.
  std::thread writer([&s] {
    for (int i = 0; i < 2000; ++i)
      s.set("words", i % 2 ? Json::array({"x", "y", "z"}) : Json::array({"p"}));
  });
  for (int i = 0; i < 2000; ++i) {
    size_t n = s.get("words")->size();
    ASSERT_TRUE(n == 1 || n == 3);
  }
  writer.join();
  EXPECT_EQ(s.snapshot().size(), 2u);
}

TEST(ConfigKeys, Tables) {
  for (Platform p : {Platform::windows, Platform::macos, Platform::linux}) {
    EXPECT_EQ(config::keycode_table(p).size(), 35u);
    for (auto [alias, key] :
         {std::pair{"ctrl", "ctrl_l"}, {"shift", "shift_l"}, {"alt", "alt_l"}, {"cmd", "cmd_l"}})
      EXPECT_EQ(config::keycode_of(alias, p), config::keycode_of(key, p));
    for (const char* bad : {"ALT_R", " alt_r", "f21", ""}) EXPECT_FALSE(config::keycode_of(bad, p));
  }
  for (int i = 1; i <= 20; ++i)
    EXPECT_EQ(config::keycode_of("f" + std::to_string(i), Platform::windows), 111 + i);
  const int mac_f[] = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                       103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
  const int x11_f[] = {67, 68, 69,  70,  71,  72,  73,  74,  75,  76,
                       95, 96, 191, 192, 193, 194, 195, 196, 197, 198};
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(config::keycode_of("f" + std::to_string(i + 1), Platform::macos), mac_f[i]);
    EXPECT_EQ(config::keycode_of("f" + std::to_string(i + 1), Platform::linux), x11_f[i]);
  }
  EXPECT_EQ(config::keycode_of("alt_r", Platform::windows), 0xA5);
  EXPECT_EQ(config::keycode_of("space", Platform::macos), 49);
  EXPECT_EQ(config::keycode_of("tab", Platform::linux), 23);
  EXPECT_EQ(config::modifier_keycodes(Platform::windows),
            (std::set<int>{20, 91, 92, 160, 161, 162, 163, 164, 165}));
  EXPECT_EQ(config::modifier_keycodes(Platform::macos),
            (std::set<int>{54, 55, 56, 57, 58, 59, 60, 61, 62}));
  EXPECT_EQ(config::modifier_keycodes(Platform::linux),
            (std::set<int>{37, 105, 50, 62, 64, 108, 133, 134, 66}));
  EXPECT_EQ(config::hex_keycode(9), "0x09");
  EXPECT_EQ(config::hex_keycode(0xA5), "0xA5");
  EXPECT_EQ(config::hex_keycode(0x1F4), "0x1F4");
}

const std::string OPTIONS =
    "alt, alt_l, alt_r, caps_lock, cmd, cmd_l, cmd_r, ctrl, ctrl_l, ctrl_r, f1, f10, f11, f12, "
    "f13, f14, f15, f16, f17, f18, f19, f2, f20, f3, f4, f5, f6, f7, f8, f9, shift, shift_l, "
    "shift_r, space, tab";

TEST(ConfigResolve, HotkeySetsAndTheirLogLines) {
  struct Case {
    Json settings;
    Platform platform;
    std::set<int> hotkeys;
    std::set<int> locks;
    std::vector<std::string> lines;
  };
  const Json defaults = config::DEFAULTS;
  auto with = [&](Json extra) {
    Json s = defaults;
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
  };
  const Case cases[] = {
      {defaults,
       Platform::windows,
       {0xA5, 0xA3},
       {0xA5, 0xA3},
       {"INFO hotkey: alt_r (keycode 0xA5)", "INFO hotkey_secondary: ctrl_r (keycode 0xA3)"}},
      {defaults,
       Platform::macos,
       {0x3D, 0x3E},
       {0x3D, 0x3E},
       {"INFO hotkey: alt_r (keycode 0x3D)", "INFO hotkey_secondary: ctrl_r (keycode 0x3E)"}},
      {defaults,
       Platform::linux,
       {108, 105},
       {108, 105},
       {"INFO hotkey: alt_r (keycode 0x6C)", "INFO hotkey_secondary: ctrl_r (keycode 0x69)"}},
      {with({{"hotkey", "alt"}, {"hotkey_secondary", "alt_l"}}),
       Platform::windows,
       {0xA4},
       {0xA4},
       {"INFO hotkey: alt (keycode 0xA4)", "INFO hotkey_secondary: alt_l (keycode 0xA4)"}},
      {with({{"hotkey", "tab"}, {"hotkey_secondary", "f21"}}),
       Platform::windows,
       {9},
       {9},
       {"INFO hotkey: tab (keycode 0x09)", "WARNING Unknown secondary hotkey 'f21', ignoring"}},
      {with({{"hotkey_secondary", Json::array({"ctrl_r"})}}),
       Platform::macos,
       {0x3D},
       {0x3D},
       {"INFO hotkey: alt_r (keycode 0x3D)",
        "WARNING Unknown secondary hotkey '[\"ctrl_r\"]', ignoring"}},
      {with({{"hotkey_secondary", nullptr}, {"double_tap_lock", false}}),
       Platform::windows,
       {0xA5},
       {},
       {"INFO hotkey: alt_r (keycode 0xA5)"}},
      {with({{"double_tap_lock", 0}}), Platform::windows, {0xA5, 0xA3}, {}, {}},
      {with({{"double_tap_lock", ""}}), Platform::windows, {0xA5, 0xA3}, {}, {}},
      {with({{"double_tap_lock", "no"}}), Platform::windows, {0xA5, 0xA3}, {0xA5, 0xA3}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    config::Settings settings(c.settings);
    testing::LogCapture logs;
    EXPECT_EQ(config::resolve_hotkey_codes(settings, c.platform), c.hotkeys);
    if (!c.lines.empty()) {
      EXPECT_EQ(logs.lines(), c.lines);
    }
    for (const auto& r : logs.records()) EXPECT_EQ(r.logger, "sayvel.config");
    logs.clear();
    EXPECT_EQ(config::resolve_lock_keycodes(settings, c.platform), c.locks);
    EXPECT_TRUE(logs.lines().empty());
  }
}

TEST(ConfigResolve, BlankOrUnknownPrimaryIsAnError) {
  struct Case {
    Json hotkey;  // null here: absent
    std::string line;
  };
  const Case cases[] = {
      {nullptr, "ERROR No hotkey configured"},
      {"", "ERROR No hotkey configured"},
      {false, "ERROR No hotkey configured"},
      {"ALT_R", "ERROR Unknown hotkey 'ALT_R'. Options: " + OPTIONS},
      {5, "ERROR Unknown hotkey '5'. Options: " + OPTIONS},
      {json::parse("[{\"k\": 123456789012345678901234567890}]"),
       "ERROR Unknown hotkey '[{\"k\":123456789012345678901234567890}]'. Options: " + OPTIONS},
  };
  for (const auto& c : cases) {
    Json s = config::DEFAULTS;
    if (c.hotkey.is_null())
      s.erase("hotkey");
    else
      s["hotkey"] = c.hotkey;
    config::Settings settings(s);
    testing::LogCapture logs;
    EXPECT_THROW(config::resolve_hotkey_codes(settings, Platform::macos), config::HotkeyError);
    EXPECT_EQ(logs.lines(), std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace sayvel
