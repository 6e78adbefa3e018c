/*
 * Fixes the text that log records, exception traces and console status lines are made of, and
 * checks that captured records arrive from other threads too. The captures stand in for the real
 * output, so each must be in place before the calls it observes.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/base/console.h"
#include "core/base/log.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

TEST(Log, RecordLineFormat) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // Months count from 0, so 11 is December.
  t.tm_mon = 11;
  t.tm_mday = 20;
  t.tm_hour = 23;
  t.tm_min = 26;
  t.tm_sec = 42;
  EXPECT_EQ(log::format_record(t, 123, log::Level::info, "message", nullptr),
            "2026-12-20 23:26:42,123 [INFO] message");
  // Milliseconds are padded to three digits: 7 gives 007.
  EXPECT_EQ(log::format_record(t, 7, log::Level::warning, "w", nullptr),
            "2026-12-20 23:26:42,007 [WARNING] w");
}

TEST(Log, TraceCarriesTypeMessageAndNestedChain) {
  std::exception_ptr failure;
  try {
    try {
      throw std::runtime_error("inner cause");
    } catch (...) {
      // Must run inside the handler, since it attaches the exception being handled as the cause.
      std::throw_with_nested(std::logic_error("outer failure"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  std::string trace = log::format_trace(failure);
  EXPECT_NE(trace.find("logic_error: outer failure"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\nCaused by: std::runtime_error: inner cause"), std::string::npos) << trace;
}

TEST(Log, DebugIsDroppedAndSinksSeeEveryThread) {
  testing::LogCapture capture;
  const log::Logger& logger = log::get("sayvel.test");
  EXPECT_EQ(&logger, &log::get("sayvel.test"));
  logger.debug("hidden");
  logger.info("shown");
  // Joining first makes the order of the captured lines certain.
  std::thread([] { log::get("sayvel.other").error("from a thread"); }).join();
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"INFO shown", "ERROR from a thread"}));
  EXPECT_EQ(capture.records()[1].logger, "sayvel.other");
}

TEST(Console, StatusLinesCarryThePrefix) {
  std::string captured;
  console::set_capture(&captured);
  console::status("Recording...", true);
  console::status(">> hello");
  console::print_line("plain");
  // Ends the capture before the local string goes away.
  console::set_capture(nullptr);
  EXPECT_EQ(captured, "\r\x1b[K  Recording...\r\x1b[K  >> hello\nplain\n");
}

}  // namespace
}  // namespace sayvel
