/*
 * Checks the shape of log lines, the level threshold, the escaping of control bytes, and what
 * happens with no log file. Each test points the global logFile at a temporary file and reads it
 * back. SetUp and TearDown save and restore both logFile and logThreshold, so a test may change
 * either freely.
 */
#include "tabrix/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

constexpr char kLogStem[] = "logtest";

// Points logFile at a temporary file for one test and reads back what was written.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = tmpfile();
    saved_ = logFile;
    savedThreshold_ = logThreshold;
    logFile = file_;
  }
  void TearDown() override {
    logFile = saved_;
    logThreshold = savedThreshold_;
    fclose(file_);
  }
  std::string written() {
    fflush(file_);
    std::string out;
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

  FILE* file_ = nullptr;
  FILE* saved_ = nullptr;
  int32_t savedThreshold_ = 2;
};

// Matches the bracketed time at the start of every line: weekday, month, day of month padded with
// a space, hh:mm:ss and a four-digit year, then one space.
const char* kStamp = R"(\[(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 1-3][0-9] \d\d:\d\d:\d\d \d{4}\] )";

// Threshold 1 lets DEBUG through. ERROR and CRIT lines add the file stem and the source line after
// the level, which is why errorLine is taken one line above the statement. A level outside the
// known ones is printed as INVALID.
TEST_F(LogTest, LinesCarryTimeLevelAndForErrorsStemAndLine) {
  logThreshold = 1;
  LOG_DEBUG << "d " << 1;
  LOG_INFO << "Server listening on " << 4567;
  LOG_WARN << "Tabrix exiting";
  int errorLine = __LINE__ + 1;
  LOG_ERROR << "value " << -5;
  LOG_CRIT << QByteArray("bytes") << ' ' << QString("text");
  Log().stream(9) << "odd";

  std::string expected = std::string(kStamp) + R"(\[DEBUG\] d 1\n)" + kStamp +
                         R"(\[INFO\] Server listening on 4567\n)" + kStamp + R"(\[WARN\] Tabrix exiting\n)" +
                         kStamp + R"(\[ERROR\] logtest )" + std::to_string(errorLine) + R"( value -5\n)" +
                         kStamp + R"(\[CRIT\] logtest \d+ bytes text\n)" + kStamp + R"(\[INVALID\] odd\n)";
  EXPECT_TRUE(std::regex_match(written(), std::regex(expected))) << written();
}

// count() runs once: the operands of the DEBUG statement, which is below threshold 2, are never
// evaluated, not merely left unwritten.
TEST_F(LogTest, StatementsBelowThresholdFormatNothing) {
  logThreshold = 2;
  int formatted = 0;
  auto count = [&] { return ++formatted; };
  LOG_DEBUG << "hidden " << count();
  LOG_INFO << "shown " << count();
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(written().find("hidden"), std::string::npos);
  EXPECT_NE(written().find("shown 1"), std::string::npos);
}

// The explicit length 6 keeps the NUL. Newline, NUL and DEL are written as lowercase \xHH, so the
// record stays on one line, ended by the single real newline.
TEST_F(LogTest, ControlCharactersAndNulAreEscaped) {
  LOG_WARN << QByteArray("a\nb\0c\x7f", 6);
  std::string out = written();
  EXPECT_NE(out.find("a\\x0ab\\x00c\\x7f\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

// With logFile null the statement writes nothing; logFile is restored before reading so written()
// reads the temporary file.
TEST_F(LogTest, NoLogFileDropsTheLine) {
  logFile = nullptr;
  LOG_WARN << "dropped";
  logFile = file_;
  EXPECT_EQ(written(), "");
}

}  // namespace
