#include "tabrix/backoff.h"

#include <db.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Records the waits and answers the draws from a fixed value (or rand() when none).
class BackoffTest : public ::testing::Test {
 protected:
  void SetUp() override { useDraw(-1); }

  void useDraw(int fixed) {
    BackoffHooks hooks;
    if (fixed >= 0) hooks.draw = [fixed] { return fixed; };
    hooks.sleep = [this](int32_t ms) {
      sleeps_.push_back(ms);
      sleptBefore_.push_back(attempts_);
    };
    setBackoffHooks(hooks);
  }

  // An attempt that deadlocks `deadlocks` times, then answers `last`.
  int run(int deadlocks, int last, WarnWindow warnWindow = WarnWindow::kDoubled) {
    return retryOnDeadlock(
        [&] { return attempts_++ < deadlocks ? DB_LOCK_DEADLOCK : last; },
        [&](int32_t window) { warnings_.push_back(window); }, warnWindow);
  }

  int attempts_ = 0;
  std::vector<int32_t> sleeps_;
  std::vector<int> sleptBefore_;  // the attempt (from 0) each wait came before
  std::vector<int32_t> warnings_;
};

TEST_F(BackoffTest, WindowDoublesUpTo65536AndTheDrawIsMaskedTo15Bits) {
  useDraw(0x7fffffff);  // glibc's largest rand()
  ASSERT_EQ(run(20, 0), 0);
  EXPECT_EQ(attempts_, 21);
  // Before attempt n the wait is (2^(n-1) - 1), once the window allows it; from the
  // window 32768 on the 15-bit draw is the limit.
  std::vector<int32_t> expected;
  for (int n = 2; n <= 21; ++n) {
    int32_t window = n - 1 >= 16 ? 65536 : (1 << (n - 1));
    expected.push_back(std::min<int32_t>(window - 1, 32767));
  }
  EXPECT_EQ(sleeps_, expected);
  // Warned from the third deadlock in a row on, with the doubled window; capped at 65536.
  std::vector<int32_t> warned;
  for (int d = 3; d <= 20; ++d) warned.push_back(d >= 16 ? 65536 : (1 << d));
  EXPECT_EQ(warnings_, warned);
  EXPECT_EQ(warnings_.front(), 8);
}

TEST_F(BackoffTest, EachWaitIsBelowItsWindow) {
  ASSERT_EQ(run(40, 0), 0);  // rand() draws
  ASSERT_EQ(sleeps_.size(), sleptBefore_.size());
  for (size_t i = 0; i < sleeps_.size(); ++i) {
    int attempt = sleptBefore_[i];
    int32_t window = attempt >= 16 ? 65536 : (1 << attempt);
    EXPECT_GT(sleeps_[i], 0);
    EXPECT_LT(sleeps_[i], window) << "before attempt " << attempt;
    EXPECT_LE(sleeps_[i], 32767);
  }
}

TEST_F(BackoffTest, ZeroDrawNeverSleeps) {
  useDraw(0);
  ASSERT_EQ(run(5, 0), 0);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(warnings_, (std::vector<int32_t>{8, 16, 32}));
}

TEST_F(BackoffTest, OtherResultsAreNotRetried) {
  for (int result : {0, 1, 2, 3, DB_NOTFOUND, DB_BUFFER_SMALL, DB_LOCK_NOTGRANTED, -1, 12}) {
    attempts_ = 0;
    sleeps_.clear();
    EXPECT_EQ(run(0, result), result);
    EXPECT_EQ(attempts_, 1) << result;
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_TRUE(warnings_.empty());
  }
}

TEST_F(BackoffTest, FirstTwoDeadlocksDoNotWarn) {
  useDraw(0x7fff);
  ASSERT_EQ(run(2, 0), 0);
  EXPECT_TRUE(warnings_.empty());
  EXPECT_EQ(sleeps_, (std::vector<int32_t>{1, 3}));
}

TEST_F(BackoffTest, BatchWriteItemWarnsByTheWindowItsAttemptRanUnder) {
  useDraw(0x7fff);
  ASSERT_EQ(run(20, 0, WarnWindow::kAttempted), 0);
  EXPECT_EQ(attempts_, 21);
  // The same waits as every operation; the lines come from the fourth deadlock in a row on,
  // each with the window before it doubled.
  std::vector<int32_t> warned;
  for (int d = 4; d <= 20; ++d) warned.push_back(d - 1 >= 16 ? 65536 : (1 << (d - 1)));
  EXPECT_EQ(warnings_, warned);
  EXPECT_EQ(warnings_.front(), 8);
  EXPECT_EQ(sleeps_.back(), 32767);
}

}  // namespace
