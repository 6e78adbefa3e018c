// Checks that secrets (API keys) never reach the log: captures every record
// of the whole test program and fails at the end when one holds any of the
// given texts. Register once per test program:
//   const auto* guard = ::testing::AddGlobalTestEnvironment(
//       new sayvel::testing::SecretNeverLogged({"gsk_secret"}));
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace sayvel::testing {

class SecretNeverLogged : public ::testing::Environment {
 public:
  explicit SecretNeverLogged(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {}
  void SetUp() override { capture_ = std::make_unique<LogCapture>(); }
  void TearDown() override {
    for (const auto& r : capture_->records())
      for (const auto& secret : secrets_)
        EXPECT_EQ(r.record.find(secret), std::string::npos) << "secret in log: " << r.record;
    capture_.reset();
  }

 private:
  std::vector<std::string> secrets_;
  std::unique_ptr<LogCapture> capture_;
};

}  // namespace sayvel::testing
