// A test on the fake audio back-end: installed before each test, and after
// it no stream may be left open and no misuse of the back-end recorded.
#pragma once

#include <gtest/gtest.h>

#include "core/audio/recorder.h"
#include "fake/fake_audio.h"

namespace sayvel::testing {

class FakeAudioTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_audio::install(); }
  void TearDown() override {
    recorder::force_reset();
    auto c = fake_audio::counts();
    EXPECT_EQ(c.open_streams, 0);
    for (auto& v : c.violations) ADD_FAILURE() << "misuse of the back-end: " << v;
  }
};

}  // namespace sayvel::testing
