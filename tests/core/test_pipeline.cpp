// One pipeline run at a time on the test's thread, with fake services:
// the order of its effects, the routes, and every failure row.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/audio/wav.h"
#include "core/dictation/history.h"
#include "core/dictation/pipeline.h"
#include "core/services/llm_cleanup.h"
#include "core/services/stt_groq.h"
#include "support/decimal_comma.h"
#include "support/fake_collaborators.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

using testing::FakeWorld;
using Lines = std::vector<std::string>;

// Starts from the shared test settings and overwrites or adds the named entries; the rest keep
// their test values. The object is returned by value, so one test's changes do not reach another.
config::Json settings_with(std::initializer_list<std::pair<const char*, config::Json>> changes) {
  auto s = testing::test_settings();
  for (auto& [name, value] : changes) s[name] = value;
  return s;
}

// Runs the pipeline to its end on this thread. It builds its wiring from the world, so tests that
// replace a service in the wiring call _stop_and_transcribe themselves instead of this helper.
void run(FakeWorld& world, bool recording = true) {
  world.set_recording(recording);
  pipeline::_stop_and_transcribe(world.settings, world.wiring());
  world.run_all();  // an alert, when one was started
}

// The timeline from the given entry on.
Lines from(FakeWorld& world, const std::string& first) {
  // Matches at the start of an entry, so "focus" does not stop at a line that merely contains the
  // word.
  Lines all = world.timeline();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].rfind(first, 0) == 0) return Lines(all.begin() + static_cast<long>(i), all.end());
  return {};
}

TEST(Pipeline, SuccessfulRunInOrder) {
  FakeWorld world;
  // The two custom words end up joined as "Kubernetes, Sayvel." in the transcription prompt, and
  // the language is passed on as set.
  world.settings.replace(
      settings_with({{"custom_words", {"Kubernetes", "Sayvel"}}, {"language", "de"}}));
  world.cleaned = [](const std::string&) { return "Cleaned text, here."; };
  run(world);
  // The log quotes the raw transcript, while the paste and the last line carry the cleaned text,
  // whose three words give the "Pasted 3 words". The mark [flag up] shows that the transcribing
  // flag is set while the service runs; the check after the timeline shows that it is down again.
  EXPECT_EQ(world.timeline(),
            (Lines{"stop_recording 16000 0.400000", "open:Transcribing (2.0s audio)...", "cue:stop",
                   "build_prompt Kubernetes, Sayvel.",
                   "transcribe WAV#0 key=gsk_test lang=de prompt=Kubernetes, Sayvel. [flag up]",
                   "log:INFO Transcription result: 'words of WAV#0'",
                   "cleanup words of WAV#0 key=gsk_test prompt=", "focus",
                   "paste Cleaned text, here. restore", "pasted Cleaned text, here.",
                   "log:INFO Pasted 3 words to focused app", "line:>> Cleaned text, here."}));
  EXPECT_FALSE(pipeline::is_transcribing());
}

TEST(Pipeline, DurationLineKeepsItsDecimalPointUnderAnyLocale) {
  if (!testing::use_decimal_comma()) GTEST_SKIP() << "no locale with a decimal comma";
  FakeWorld world;
  world.duration = 2.5;
  run(world);
  // The locale belongs to the whole process, so it is put back before the check; otherwise later
  // tests would format numbers with the comma.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(world.entries("open:Transcribing"), Lines{"open:Transcribing (2.5s audio)..."});
}

TEST(Pipeline, NothingToTranscribeLeavesOnlyTheTooShortLine) {
  struct Case {
    const char* name;
    bool recording;
    double duration;
  };
  // One case has no recording; the other lasts 0.3 s, under the minimum of 0.4 s that is handed to
  // stop_recording.
  for (Case c : {Case{"nothing recording", false, 2.0}, Case{"0.3 s of 0.4", true, 0.3}}) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.duration = c.duration;
    pipeline::set_transcribing(true);  // another run's flag: not touched
    run(world, c.recording);
    EXPECT_EQ(world.timeline(),
              (Lines{"stop_recording 16000 0.400000", "line:(too short, ignored)"}));
    EXPECT_TRUE(pipeline::is_transcribing());
    // The flag is global to the pipeline and outlives this world, so it is lowered for the tests
    // that follow.
    pipeline::set_transcribing(false);
  }
}

TEST(Pipeline, AFailedStopIsReportedAndTheFlagIsNotTouched) {
  FakeWorld world;
  testing::LogCapture logs;
  world.stop_failure = std::make_exception_ptr(std::runtime_error("stream close failed"));
  run(world);
  EXPECT_EQ(world.timeline(),
            (Lines{"stop_recording 16000 0.400000",
                   "log:ERROR stop_recording failed: stream close failed",
                   "line:ERROR: recording failed: stream close failed", "cue:error"}));
  ASSERT_EQ(logs.records().size(), 1u);
  // The record keeps the exception's type and text on a further line, after the message; the
  // timeline shows the message alone.
  EXPECT_NE(logs.records()[0].record.find("\nstd::runtime_error: stream close failed"),
            std::string::npos);
  EXPECT_FALSE(pipeline::is_transcribing());
}

TEST(Pipeline, AnEmptyTranscriptStillAsksForTheFocusAndPastesNothing) {
  FakeWorld world;
  world.transcript = [](const std::string&) { return ""; };
  run(world);
  // No cleanup entry lies between the transcript's log line and the focus question, so an empty
  // text skips clean-up. The run then ends quietly, without the error cue.
  EXPECT_EQ(from(world, "log:"), (Lines{"log:INFO Transcription result: (empty)", "focus",
                                        "log:INFO No speech detected \u2014 nothing to paste",
                                        "line:(no speech detected)"}));
  EXPECT_EQ(world.count("cue:error"), 0u);
  EXPECT_FALSE(pipeline::is_transcribing());
}

TEST(Pipeline, CleanupPromptFollowsTheEnabledFlag) {
  struct Case {
    config::Json enabled;
    config::Json prompt;
    std::string sent;
  };
  // The enabled flag decides whether a stored prompt is sent: with false, "Make it formal." stays
  // behind and the service gets an empty one.
  const Case cases[] = {
      {false, "Make it formal.", ""},
      {true, "Make it formal.", "Make it formal."},
      {true, nullptr, ""},  // enabled but absent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    FakeWorld world;
    auto s = settings_with({{"custom_prompt_enabled", c.enabled}});
    // Null in the table means the setting is taken out altogether, so the run meets a missing
    // entry and not a JSON null.
    if (c.prompt.is_null())
      s.erase("custom_prompt");
    else
      s["custom_prompt"] = c.prompt;
    world.settings.replace(s);
    run(world);
    EXPECT_EQ(world.entries("cleanup"),
              Lines{"cleanup words of WAV#0 key=gsk_test prompt=" + c.sent});
  }
}

TEST(Pipeline, AbsentSettingsTakeTheirFallbacks) {
  FakeWorld world;
  auto s = testing::test_settings();
  for (const char* name :
       {"custom_words", "language", "custom_prompt_enabled", "custom_prompt", "receiver_api_key"})
    s.erase(name);
  // A receiver address and a focused remote desktop bring the run to send_remote, the call where
  // the missing receiver key shows as an empty one.
  s["remote_url"] = "http://127.0.0.1:9/text";
  world.settings.replace(s);
  world.remote_focused = true;
  run(world);
  EXPECT_EQ(world.entries("transcribe"),
            Lines{"transcribe WAV#0 key=gsk_test lang=en prompt= [flag up]"});
  EXPECT_EQ(world.entries("send_remote"),
            Lines{"send_remote words of WAV#0 url=http://127.0.0.1:9/text key="});
}

TEST(Pipeline, Routes) {
  struct Case {
    const char* name;
    const char* remote_url;
    bool remote_focused;
    bool receiver_accepts;
    Lines delivery;  // from the focus test on
  };
  const std::string T = "words of WAV#0";
  const std::string PASTED = "log:INFO Pasted 3 words to focused app";
  // Sending to the receiver takes both an address and a focused remote desktop. With either
  // missing the text is pasted, and the earlier clipboard is restored unless a remote desktop has
  // the focus (keep). A receiver that refuses leads to the paste as well, but without the log line
  // about the pasted words.
  const Case cases[] = {
      {"no receiver, local app",
       "",
       false,
       true,
       {"focus", "paste " + T + " restore", "pasted " + T, PASTED, "line:>> " + T}},
      {"no receiver, remote desktop",
       "",
       true,
       true,
       {"focus", "paste " + T + " keep", "pasted " + T, PASTED, "line:>> " + T}},
      {"receiver, local app",
       "http://127.0.0.1:9/r",
       false,
       true,
       {"focus", "paste " + T + " restore", "pasted " + T, PASTED, "line:>> " + T}},
      {"receiver, remote desktop",
       "http://127.0.0.1:9/r",
       true,
       true,
       {"focus", "send_remote " + T + " url=http://127.0.0.1:9/r key=rk", "line:>> " + T}},
      {"receiver refuses",
       "http://127.0.0.1:9/r",
       true,
       false,
       {"focus", "send_remote " + T + " url=http://127.0.0.1:9/r key=rk", "paste " + T + " keep",
        "pasted " + T, "line:>> " + T}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.settings.replace(
        settings_with({{"remote_url", c.remote_url}, {"receiver_api_key", "rk"}}));
    world.remote_focused = c.remote_focused;
    world.receiver_accepts = c.receiver_accepts;
    run(world);
    EXPECT_EQ(from(world, "focus"), c.delivery);
  }
}

// What the paste reports, on every platform: a text pasted whose earlier
// clipboard could not come back is still a delivery; a text that could
// not be pasted is left on the clipboard and never reported as pasted.
TEST(Pipeline, WhatThePasteReportsDecidesTheOutcome) {
  using Result = delivery::PasteResult;
  const std::string T = "words of WAV#0";
  const std::string PASTED = "log:INFO Pasted 3 words to focused app";
  const std::string NOT_PASTED =
      "log:WARNING Not pasted \u2014 no window has the keyboard focus; the text is on the "
      "clipboard";
  const std::string NOT_PASTED_LINE = "line:(not pasted \u2014 text on clipboard)";
  const std::string NOT_PASTED_NOTICE = "notify:(not pasted \u2014 text on clipboard)";
  struct Case {
    const char* name;
    Result result;
    // Sends the run to a receiver that refuses, so the paste is reached as the second choice and
    // with keep.
    bool remote_fallback;
    Lines delivery;  // from the paste on
    bool delivered;
    std::string failure;
  };
  // A restore_failed still counts as delivered and puts a warning beside the usual lines. A
  // not_pasted gives the warning, the status line, the error cue and a notification, and the
  // history entry carries the reason after "not pasted: ".
  const Case cases[] = {
      {"restore failed",
       Result::restore_failed("cannot open the clipboard: Access is denied."),
       false,
       {"paste " + T + " restore", "pasted " + T,
        "log:WARNING The earlier clipboard could not be put back \u2014 cannot open the "
        "clipboard: Access is denied.",
        PASTED, "line:>> " + T},
       true,
       ""},
      {"not pasted",
       Result::not_pasted("no window has the keyboard focus"),
       false,
       {"paste " + T + " restore", NOT_PASTED, NOT_PASTED_LINE, "cue:error", NOT_PASTED_NOTICE},
       false,
       "not pasted: no window has the keyboard focus"},
      {"not pasted after the receiver refused",
       Result::not_pasted("no window has the keyboard focus"),
       true,
       {"paste " + T + " keep", NOT_PASTED, NOT_PASTED_LINE, "cue:error", NOT_PASTED_NOTICE},
       false,
       "not pasted: no window has the keyboard focus"},
      {"not read within the limit",
       Result::not_pasted(delivery::NOT_READ),
       false,
       {"paste " + T + " restore",
        "log:WARNING Not pasted \u2014 the focused application did not read the text within 2 s; "
        "the text is on the clipboard",
        NOT_PASTED_LINE, "cue:error", NOT_PASTED_NOTICE},
       false,
       "not pasted: the focused application did not read the text within 2 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    if (c.remote_fallback) {
      world.settings.replace(settings_with({{"remote_url", "http://127.0.0.1:9/r"}}));
      world.remote_focused = true;
      world.receiver_accepts = false;
    }
    world.paste_result = c.result;
    // Notifications enter the timeline when this is set; without it the notify entries above would
    // be absent.
    world.record_notifications = true;
    std::vector<history::Entry> entries;
    wiring::Wiring w = world.wiring();
    w.record_history = [&](const history::Entry& entry) { entries.push_back(entry); };
    world.set_recording(true);
    // The wiring was changed here, so the pipeline is called directly; run() would build a fresh
    // one without the change.
    pipeline::_stop_and_transcribe(world.settings, w);

    EXPECT_EQ(from(world, "paste"), c.delivery);
    // The log spells out the text when it would otherwise be lost; here it is either pasted or on
    // the clipboard.
    EXPECT_EQ(world.count("log:INFO Text not delivered: 'words of WAV#0'"), 0u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].delivered, c.delivered);
    EXPECT_EQ(entries[0].failure, c.failure);
    // The route names the way the text went last, so it is paste even after a receiver refused.
    EXPECT_EQ(entries[0].route, "paste");
  }
}

TEST(Pipeline, FailureMapping) {
  using namespace stt_groq;
  struct Case {
    const char* name;
    std::exception_ptr transcribe, focus, paste;
    Lines report;  // log line, status line, cue, notification, extra
    // True where the log record has more than one line, with the exception's details after the
    // message.
    bool trace;
  };
  // Takes the failure by value with its own type, so the pipeline's handlers see
  // ConnectionFailedError or HttpStatusError and not a common base.
  auto e = [](auto failure) { return std::make_exception_ptr(failure); };
  // This text is in none of the expected lines: a connection failure is reported in fixed words,
  // with a TLS line added when the certificate was the cause.
  const std::string LOST = "connection refused by 127.0.0.1";
  // A failure in transcribe leaves no text to rescue, while one in focus or paste happens with the
  // transcript in hand and adds the "Text not delivered" line after the notification. A missing
  // key adds an alert as the last entry.
  const Case cases[] = {
      {"connection",
       e(ConnectionFailedError(LOST)),
       nullptr,
       nullptr,
       {"log:ERROR Can't reach Groq API \u2014 check your internet connection",
        "line:ERROR: can't reach Groq API \u2014 check your internet", "cue:error",
        "notify:ERROR: can't reach Groq API \u2014 check your internet"},
       false},
      {"certificate not trusted",
       e(ConnectionFailedError(LOST, http::TlsProblem::untrusted)),
       nullptr,
       nullptr,
       {"log:ERROR Can't reach Groq API \u2014 check your internet connection",
        "line:ERROR: can't reach Groq API \u2014 check your internet",
        "log:ERROR TLS: the server's certificate is not trusted",
        "line:TLS: the server's certificate is not trusted", "cue:error",
        "notify:ERROR: can't reach Groq API \u2014 check your internet\n"
        "TLS: the server's certificate is not trusted"},
       false},
      {"name mismatch",
       e(ConnectionFailedError(LOST, http::TlsProblem::host_mismatch)),
       nullptr,
       nullptr,
       {"log:ERROR Can't reach Groq API \u2014 check your internet connection",
        "line:ERROR: can't reach Groq API \u2014 check your internet",
        "log:ERROR TLS: the server's certificate does not match the host name",
        "line:TLS: the server's certificate does not match the host name", "cue:error",
        "notify:ERROR: can't reach Groq API \u2014 check your internet\n"
        "TLS: the server's certificate does not match the host name"},
       false},
      {"401",
       e(HttpStatusError(401)),
       nullptr,
       nullptr,
       {"log:ERROR Groq API key invalid (401)",
        "line:ERROR: Groq API key invalid. Check your key in the tray menu.", "cue:error",
        "notify:ERROR: Groq API key invalid. Check your key in the tray menu."},
       false},
      {"429",
       e(HttpStatusError(429)),
       nullptr,
       nullptr,
       {"log:WARNING Groq rate limit hit (429)",
        "line:Rate limit hit \u2014 wait a moment and try again", "cue:error",
        "notify:Rate limit hit \u2014 wait a moment and try again"},
       false},
      {"500",
       e(HttpStatusError(500)),
       nullptr,
       nullptr,
       {"log:ERROR API error (500): Groq STT returned HTTP 500", "line:ERROR: API returned 500",
        "cue:error", "notify:ERROR: API returned 500"},
       true},
      {"missing key",
       e(MissingApiKeyError()),
       nullptr,
       nullptr,
       {"log:ERROR Groq API key is required for transcription",
        "line:Groq API key is required for transcription", "cue:error",
        "notify:Groq API key is required for transcription", "alert:no_api_key"},
       false},
      {"other",
       e(OtherTranscriptionError("no answer within 30 s")),
       nullptr,
       nullptr,
       {"log:ERROR Transcription pipeline error: no answer within 30 s",
        "line:ERROR: no answer within 30 s", "cue:error", "notify:ERROR: no answer within 30 s"},
       true},
      // The text in hand is neither pasted nor on the clipboard: the log
      // keeps it, after the failure's own lines.
      {"focus detection",
       nullptr,
       e(std::runtime_error("no window")),
       nullptr,
       {"log:ERROR Transcription pipeline error: no window", "line:ERROR: no window", "cue:error",
        "notify:ERROR: no window", "log:INFO Text not delivered: 'words of WAV#0'"},
       true},
      {"paste",
       nullptr,
       nullptr,
       e(std::runtime_error("clipboard busy")),
       {"log:ERROR Transcription pipeline error: clipboard busy", "line:ERROR: clipboard busy",
        "cue:error", "notify:ERROR: clipboard busy",
        "log:INFO Text not delivered: 'words of WAV#0'"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.record_notifications = true;
    testing::LogCapture logs;
    if (c.transcribe) {
      auto failure = c.transcribe;
      world.transcript = [failure](const std::string&) -> std::string {
        std::rethrow_exception(failure);
      };
    }
    world.focus_failure = c.focus;
    world.paste_failure = c.paste;
    run(world);

    Lines all = world.timeline();
    // Guards the iterator arithmetic below, which would point before the start of a shorter
    // timeline.
    ASSERT_GE(all.size(), c.report.size());
    // Just the tail is compared, as what comes before it depends on how far the run got.
    EXPECT_EQ(Lines(all.end() - static_cast<long>(c.report.size()), all.end()), c.report);
    EXPECT_TRUE(world.entries("line:>>").empty());
    EXPECT_FALSE(pipeline::is_transcribing());
    // The failure's own record is the one at WARNING or above.
    const auto records = logs.records();
    const testing::LogRecord* failure = nullptr;
    // Ends at the last record of warning level or above: with an untrusted certificate that is the
    // TLS line, not the connection line before it. The pointer leads into records, a local copy,
    // and stays valid to the end of the case.
    for (const auto& r : records)
      if (r.level >= log::Level::warning) failure = &r;
    ASSERT_NE(failure, nullptr);
    // A line break in the record stands for the added details: present for status 500, the "other"
    // error, focus and paste; absent for the causes reported in fixed words.
    EXPECT_EQ(failure->record.find('\n') != std::string::npos, c.trace) << failure->record;
  }
}

TEST(Pipeline, CleanUpTurnedOffDeliversTheRawTranscriptWithTheSameLines) {
  Lines expected;
  {
    FakeWorld on;
    run(on);
    expected = on.timeline();
  }
  // With the cleanup entry taken out, the run with clean-up has to match the run without it entry
  // by entry. This works because the default fake hands the text back unchanged.
  std::erase_if(expected, [](const std::string& e) { return e.rfind("cleanup ", 0) == 0; });
  FakeWorld off;
  off.settings.replace(settings_with({{"cleanup_enabled", false}}));
  run(off);
  EXPECT_TRUE(off.entries("cleanup").empty());
  EXPECT_EQ(off.timeline(), expected);
  EXPECT_EQ(off.entries("pasted"), Lines{"pasted words of WAV#0"});
}

// The server each service gets, as the pipeline hands it over.
TEST(Pipeline, TheServicesGetTheServersTheSettingsChoose) {
  FakeWorld world;
  world.settings.replace(settings_with({{"stt_url", "http://127.0.0.1:8080/inference"},
                                        {"stt_model", "base.en"},
                                        {"cleanup_api_key", "ck"}}));
  auto w = world.wiring();
  Lines seen;
  // The fakes' own timeline entries show the key but not the server or the model, so both services
  // are replaced to note what they were given.
  w.transcribe = [&](const std::string&, const services::Endpoint& e, const std::string&,
                     const std::string&) {
    seen.push_back(e.url + " " + e.model + " key=" + e.api_key);
    return std::string("four words right here");
  };
  w.cleanup = [&](const std::string& text, const services::Endpoint& e, const std::string&) {
    seen.push_back(e.model + " key=" + e.api_key + (e.groq ? " groq" : ""));
    return text;
  };
  world.set_recording(true);
  pipeline::_stop_and_transcribe(world.settings, w);
  // A transcription server of the user's own gets an empty key: the Groq key in the test settings
  // is not passed to it. Clean-up, with no URL of its own, stays at Groq and its model but uses
  // cleanup_api_key.
  EXPECT_EQ(seen, (Lines{"http://127.0.0.1:8080/inference base.en key=",
                         std::string(services::GROQ_LLM_MODEL) + " key=ck groq"}));
}

// Another transcription server's failures name it and point at its own
// key; a server that needs no key raises no alert.
TEST(Pipeline, AnotherTranscriptionServersFailuresNameIt) {
  auto e = [](auto error) { return std::make_exception_ptr(error); };
  struct Case {
    const char* name;
    std::exception_ptr failure;
    Lines report;
  };
  const Case cases[] = {
      {"connection",
       e(stt_groq::ConnectionFailedError("refused")),
       {"log:ERROR Can't reach the transcription server \u2014 check that it is running",
        "line:ERROR: can't reach the transcription server \u2014 check that it is running",
        "cue:error"}},
      {"401",
       e(stt_groq::HttpStatusError(401, "STT server")),
       {"log:ERROR Transcription server refused the key (401)",
        "line:ERROR: transcription server refused the key. Check stt_api_key in config.json.",
        "cue:error"}},
      {"429",
       e(stt_groq::HttpStatusError(429, "STT server")),
       {"log:WARNING Transcription server rate limit hit (429)",
        "line:Rate limit hit \u2014 wait a moment and try again", "cue:error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    // The Groq key is blank and yet no alert may follow, since a server of the user's own does not
    // call for it.
    world.settings.replace(
        settings_with({{"groq_api_key", ""}, {"stt_url", "http://127.0.0.1:9/x"}}));
    auto failure = c.failure;
    world.transcript = [failure](const std::string&) -> std::string {
      std::rethrow_exception(failure);
    };
    run(world);
    Lines all = world.timeline();
    ASSERT_GE(all.size(), c.report.size());
    EXPECT_EQ(Lines(all.end() - static_cast<long>(c.report.size()), all.end()), c.report);
    EXPECT_TRUE(world.entries("alert:").empty());
  }
}

// A recording made of the real WAV bytes of `samples`.
void record(FakeWorld& world, wiring::Wiring& w, std::vector<std::int16_t> samples) {
  // The callback holds the samples by value but the world by reference, so the world must outlive
  // the wiring. The length reported is 2.0 s whatever the number of samples.
  w.stop_recording = [&world, samples](int rate, double, recorder::RecordingId) {
    world.note("stop_recording");
    return std::pair<std::optional<std::string>, double>{wav::build(samples, rate), 2.0};
  };
}

TEST(Pipeline, SilenceGuardSendsNothingFromASilentRecording) {
  std::vector<std::int16_t> hiss(32000), quiet(32000);
  for (std::size_t i = 0; i < hiss.size(); ++i) {
    hiss[i] = static_cast<std::int16_t>(i % 3) - 1;  // -1, 0, 1: about -91 dBFS
    // A peak of 328 out of 32768 is about 0.01 of full scale, which is -40 dBFS.
    quiet[i] = static_cast<std::int16_t>(std::lround(328 * std::sin(i * 0.2)));  // -40 dBFS peak
  }
  struct Case {
    const char* name;
    config::Json guard;
    std::vector<std::int16_t> samples;
    bool sent;
  };
  // The guard works when it is set to true; absent or false, the same hiss is sent. With it on,
  // the hiss is held back and the quiet tone still goes through.
  const Case cases[] = {
      {"guard on, hiss", true, hiss, false},
      {"guard on, quiet tone", true, quiet, true},
      {"guard absent, hiss", nullptr, hiss, true},
      {"guard off, hiss", false, hiss, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.transcript = [](const std::string&) { return "heard"; };
    if (!c.guard.is_null()) world.settings.replace(settings_with({{"silence_guard", c.guard}}));
    auto w = world.wiring();
    record(world, w, c.samples);
    world.set_recording(true);
    pipeline::_stop_and_transcribe(world.settings, w);
    if (c.sent) {
      EXPECT_EQ(world.entries("open:"), Lines{"open:Transcribing (2.0s audio)..."});
      EXPECT_EQ(world.entries("transcribe ").size(), 1u);
    } else {
      // The whole timeline is compared, so it also shows that neither the opening line nor a
      // service call took place and that the run ended on the error cue.
      EXPECT_EQ(world.timeline(),
                (Lines{"stop_recording", "log:INFO Recording was silent \u2014 not sent",
                       "line:(silent, not sent)", "cue:error"}));
    }
    EXPECT_FALSE(pipeline::is_transcribing());
  }
}

TEST(Pipeline, LongAndMultiLineTranscripts) {
  // 250 characters of two bytes each: the log gets the first 200, whole.
  std::string long_text;
  // Nine letters and a space, 25 times over: 225 letters of two bytes and 25 spaces of one.
  for (int i = 0; i < 250; ++i) long_text += i % 10 == 9 ? " " : "\u00E9";
  FakeWorld world;
  world.transcript = [&](const std::string&) { return long_text; };
  run(world);
  // The first 200 characters hold 180 letters and 20 spaces, so 2 * 180 + 20 = 380 bytes, which is
  // 2 * 200 - 20. A limit counted in bytes would cut far earlier.
  EXPECT_EQ(world.entries("log:INFO Transcription result"),
            Lines{"log:INFO Transcription result: '" + long_text.substr(0, 2 * 200 - 20) + "'"});
  EXPECT_EQ(world.entries("line:>>"), Lines{"line:>> " + long_text});
  // The 25 spaces close 25 words; the one at the very end adds no empty word.
  EXPECT_EQ(world.entries("log:INFO Pasted"), Lines{"log:INFO Pasted 25 words to focused app"});

  FakeWorld lines;
  lines.transcript = [](const std::string&) { return "Dear team,\n\tit's done."; };
  run(lines);
  // The log stays on one line: the break and the tab are written as escapes, and the quotes turn
  // double because the text holds an apostrophe. The console gets the text as it is.
  EXPECT_EQ(lines.entries("log:INFO Transcription result"),
            Lines{R"(log:INFO Transcription result: "Dear team,\n\tit's done.")"});
  EXPECT_NE(lines.console_text().find("  >> Dear team,\n\tit's done.\n"), std::string::npos);
}

TEST(Pipeline, WordCountSplitsAtUnicodeWhiteSpace) {
  struct Case {
    const char* text;
    std::size_t words;
  };
  // Runs of white space count as one gap and those at the ends as none, so the second text, with
  // three spaces inside and two at either end, has 4 words, and white space alone has 0.
  const Case cases[] = {
      {"one", 1},
      {"  one   two\tthree\nfour  ", 4},
      {"one\u00A0two\u3000three\u2029four", 4},  // no-break, ideographic, paragraph separator
      {"zero\u200Bwidth", 1},                    // a zero-width space is not white space
      {"\U0001F44D \U0001F44D", 2},
      {" \t\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pipeline::word_count(c.text), c.words);
  }
}

}  // namespace
}  // namespace sayvel

namespace sayvel {
namespace {

// Every run that reached the service leaves one history entry; its audio,
// kept before the upload, stays only when the service failed in a way
// worth a retry.
TEST(Pipeline, HistoryKeepsEachOutcomeAndTheAudioOfRetryableFailures) {
  using namespace stt_groq;
  auto e = [](auto failure) { return std::make_exception_ptr(failure); };
  struct Case {
    const char* name;
    std::exception_ptr transcribe, paste;
    bool history_off;
    std::string failure;  // of the entry; "" when delivered
    bool audio_stays;
    std::string extra_line;  // an INFO line the run adds, or ""
  };
  // A status code goes into the entry as such, for example HTTP 503. Other failures get a fixed
  // phrase: "no answer within 30 s" becomes "transcription failed", and "clipboard busy" becomes
  // "delivery failed".
  const Case cases[] = {
      {"delivered", nullptr, nullptr, false, "", false, ""},
      {"503", e(HttpStatusError(503)), nullptr, false, "HTTP 503", true,
       "Recording kept for a retry: kept#0"},
      {"time-out", e(OtherTranscriptionError("no answer within 30 s")), nullptr, false,
       "transcription failed", true, "Recording kept for a retry: kept#0"},
      // A busy service, a key fixed later and a limit changed later send
      // the same recording again; a request the service refuses as such
      // (400) does not.
      {"429", e(HttpStatusError(429)), nullptr, false, "HTTP 429", true,
       "Recording kept for a retry: kept#0"},
      {"408", e(HttpStatusError(408)), nullptr, false, "HTTP 408", true, ""},
      {"413", e(HttpStatusError(413)), nullptr, false, "HTTP 413", true, ""},
      {"401", e(HttpStatusError(401)), nullptr, false, "HTTP 401", true, ""},
      {"400", e(HttpStatusError(400)), nullptr, false, "HTTP 400", false, ""},
      // Refused before anything was sent: it goes once a key is set.
      {"no key", e(MissingApiKeyError()), nullptr, false, "missing key", true,
       "Recording kept for a retry: kept#0"},
      {"redirect", e(OtherTranscriptionError("Groq STT answered HTTP 302, not a transcript")),
       nullptr, false, "transcription failed", true, ""},
      {"paste", nullptr, e(std::runtime_error("clipboard busy")), false, "delivery failed", false,
       "The text is kept in the history"},
      {"history off", nullptr, nullptr, true, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    testing::LogCapture logs;
    if (c.history_off) world.settings.set("history_enabled", false);
    if (c.transcribe) {
      auto failure = c.transcribe;
      world.transcript = [failure](const std::string&) -> std::string {
        std::rethrow_exception(failure);
      };
    }
    world.paste_failure = c.paste;
    std::vector<history::Entry> entries;
    std::vector<std::string> kept, dropped;
    wiring::Wiring w = world.wiring();
    w.record_history = [&](const history::Entry& entry) { entries.push_back(entry); };
    // The size is read before the push, so the first name is kept#0, the one the expected log
    // lines quote.
    w.keep_audio = [&](const std::string&) -> std::optional<std::string> {
      kept.push_back("kept#" + std::to_string(kept.size()));
      return kept.back();
    };
    w.drop_audio = [&](const std::string& path) { dropped.push_back(path); };
    world.set_recording(true);
    pipeline::_stop_and_transcribe(world.settings, w);
    world.run_all();

    if (c.history_off) {
      EXPECT_TRUE(entries.empty());
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].delivered, c.failure.empty());
    EXPECT_EQ(entries[0].failure, c.failure);
    EXPECT_DOUBLE_EQ(entries[0].seconds, 2.0);
    // Kept once in each outcome, the delivered one too, because the file is made before the result
    // is known; dropping it is a later step.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(dropped.empty(), c.audio_stays);
    // An empty extra_line skips this check and does not claim that the run logged nothing; the 408
    // row, whose audio stays as well, is one of these.
    if (!c.extra_line.empty()) {
      EXPECT_TRUE(logs.contains(c.extra_line)) << c.extra_line;
    }
    if (c.failure.empty()) {
      EXPECT_EQ(entries[0].route, "paste");
      EXPECT_EQ(entries[0].transcript, "words of WAV#0");
    }
  }
}

// A rate no microphone records at, or no whole number, is not handed to
// the recorder (1e300 became INT_MIN, 2147483647 a 29 GB buffer): 16000
// is, with one WARNING per value.
TEST(Pipeline, SampleRateOutsideTheRangeFallsBackTo16000) {
  struct Case {
    config::Json value;
    int rate;
    std::string warning;  // "" when none
  };
  const std::string TAIL = " is not a rate from 8000 to 192000 Hz \u2014 using 16000";
  // Both ends, 8000 and 192000, are accepted, and so is 48000.0, a whole number in floating-point
  // form. 7999 is one too low, 16000.5 is not whole, and "44100" is a string, which is not
  // converted.
  const Case cases[] = {
      {8000, 8000, ""},
      {192000, 192000, ""},
      {48000.0, 48000, ""},
      {1e300, 16000, "sample_rate 1e+300" + TAIL},
      {2147483647, 16000, "sample_rate 2147483647" + TAIL},
      {7999, 16000, "sample_rate 7999" + TAIL},
      {-16000, 16000, "sample_rate -16000" + TAIL},
      {16000.5, 16000, "sample_rate 16000.5" + TAIL},
      {"44100", 16000, "sample_rate \"44100\"" + TAIL},
      {json::parse("1" + std::string(30, '0')), 16000,
       "sample_rate 1" + std::string(30, '0') + TAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    FakeWorld world;
    testing::LogCapture logs;
    world.settings.set("sample_rate", c.value);
    // Two runs with the same value: both must record at the expected rate, but the warning may
    // come just once.
    for (int run_number = 0; run_number < 2; ++run_number) run(world);
    EXPECT_EQ(world.count("stop_recording " + std::to_string(c.rate) + " 0.400000"), 2u)
        << ::testing::PrintToString(world.timeline());
    std::size_t warnings = 0;
    for (const auto& line : logs.lines()) warnings += line.rfind("WARNING sample_rate", 0) == 0;
    EXPECT_EQ(warnings, c.warning.empty() ? 0u : 1u);
    if (!c.warning.empty()) {
      EXPECT_TRUE(logs.contains(c.warning)) << c.warning;
    }
  }
}

// A kept recording cut short (a full disk, a crash mid-write) is never
// sent: Retry drops it, and the next Retry takes the whole one before it.
TEST(Pipeline, RetrySendsOnlyAKeptRecordingThatIsWhole) {
  testing::ScratchDir scratch{"sayvel_retry_"};
  // The folder is global to the history module, so it is set before anything is kept and reset at
  // the end of the test.
  history::set_folder(scratch.path().string());
  const std::string whole = wav::build(std::vector<std::int16_t>(8000, 100), 16000);
  ASSERT_TRUE(history::keep_audio(whole));
  // The 8000 samples alone take 16000 bytes, so 4096 bytes end in the middle of the sound. Kept
  // second, this is the newest recording and the one Retry takes first.
  auto cut = history::keep_audio(whole.substr(0, 4096));
  ASSERT_TRUE(cut);

  FakeWorld world;
  testing::LogCapture logs;
  std::vector<std::string> sent;
  world.transcript = [&](const std::string& wav) {
    sent.push_back(wav);
    return std::string("hello");
  };
  wiring::Wiring w = world.wiring();
  // The real drop_audio, so that the file is truly gone when the test looks for it and the next
  // Retry meets the earlier recording.
  w.drop_audio = history::drop_audio;
  // False means that nothing was sent: this call drops the cut recording and does not go on to the
  // earlier one by itself.
  EXPECT_FALSE(pipeline::retry_last(world.settings, w));
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(logs.contains("Kept recording cannot be read: " + *cut));
  EXPECT_FALSE(std::filesystem::exists(*cut));

  EXPECT_TRUE(pipeline::retry_last(world.settings, w));
  world.run_all();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], whole);
  // 8000 samples at 16000 a second are 0.5 s, so the length shown comes from the kept recording
  // and not from the 2.0 s of the fake one.
  EXPECT_NE(world.console_text().find("Transcribing (0.5s audio)..."), std::string::npos)
      << world.console_text();
  history::set_folder("");
}

}  // namespace
}  // namespace sayvel
