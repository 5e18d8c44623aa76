// Every test of the server starts from the process-wide state the server starts with, so no
// test depends on which tests ran before it in the same process (CTest runs each alone; a
// whole binary runs them all in one).
#include <gtest/gtest.h>

#include "tabrix/backoff.h"
#include "tabrix/settings.h"
#include "tabrix/store/bdbcallbacks.h"
#include "tabrix/store/bdbmaintenance.h"

namespace {

class ProcessStateReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    logThreshold = 2;
    logFile = stderr;
    statLevel = 0;
    commitFlags = kCommitSync;
    logRemovalAllowed = false;
    lastFeedbackTime = 0;
    setBackoffHooks({});
  }
};

const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
  return true;
}();

}  // namespace
