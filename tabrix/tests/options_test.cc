/*
 * Checks parseServerOptions against a table of command lines, assuming 3 cores. It also steps
 * OptionParser by hand. With no arguments the result is port 4567, 12 workers, 120 database
 * threads, stat level 0, sync on and no log path. Each case is prefixed with the program name and
 * run through an argv built as main would receive it.
 */
#include "tabrix/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int32_t kCores = 3;

struct OptionCase {
  std::vector<std::string> args;
  int32_t port;
  int32_t workers;
  int32_t dbThreads;
  int32_t statLevel;
  bool noSync;
  const char* logPath;  // null: no -d
};

// googletest calls this to name a failing case, printing it as the quoted command line.
void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << "tabrixd";
  for (const auto& word : c.args) *out << " '" << word << "'";
}

class ServerOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ServerOptionsTest, ParsesLikeTheServer) {
  const OptionCase& c = GetParam();
  std::vector<std::string> words = {"tabrixd"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  // argv points into the strings held by words, so words must stay alive and unchanged until
  // parsing is done; the trailing null ends the vector as in main.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  ServerOptions o = parseServerOptions(static_cast<int>(words.size()), argv.data(), kCores);
  EXPECT_EQ(o.port, c.port);
  EXPECT_EQ(o.workerCount, c.workers);
  EXPECT_EQ(o.dbThreadCount, c.dbThreads);
  EXPECT_EQ(o.statLevel, c.statLevel);
  EXPECT_EQ(o.noSync, c.noSync);
  EXPECT_EQ(o.hasLogPath, c.logPath != nullptr);
  if (c.logPath) {
    EXPECT_EQ(o.logPath, c.logPath);
  }
}

// Observed rules: options can be merged in one word ("-np5000", "-nd log"), and the last of a
// repeated -p wins. Parsing stops at the first plain word ("5000", or a lone "-"), so later
// options are ignored. "--" and unknown options (-x, -:) are passed over. -p with no value keeps
// 4567. A value is read up to its first non-digit: "12ab" gives 12 and "abc" gives 0. -m sets the
// database threads independently of -w.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerOptionsTest,
    ::testing::Values(
        OptionCase{{}, 4567, 12, 120, 0, false, nullptr},
        OptionCase{{"-np5000"}, 5000, 12, 120, 0, true, nullptr},
        OptionCase{{"-p", "5000", "-n"}, 5000, 12, 120, 0, true, nullptr},
        OptionCase{{"5000", "-p", "6000"}, 4567, 12, 120, 0, false, nullptr},
        OptionCase{{"-x", "-p", "5000"}, 5000, 12, 120, 0, false, nullptr},
        OptionCase{{"-:", "-p", "5001"}, 5001, 12, 120, 0, false, nullptr},
        OptionCase{{"--", "-p", "5002"}, 5002, 12, 120, 0, false, nullptr},
        OptionCase{{"-p"}, 4567, 12, 120, 0, false, nullptr},
        OptionCase{{"-p", "abc"}, 0, 12, 120, 0, false, nullptr},
        OptionCase{{"-p", "12ab"}, 12, 12, 120, 0, false, nullptr},
        OptionCase{{"-w", "2"}, 4567, 2, 120, 0, false, nullptr},
        OptionCase{{"-m", "7", "-w", "2"}, 4567, 2, 7, 0, false, nullptr},
        OptionCase{{"-s1", "-d", "/tmp/x.log"}, 4567, 12, 120, 1, false, "/tmp/x.log"},
        OptionCase{{"-s", "-3"}, 4567, 12, 120, -3, false, nullptr},
        OptionCase{{"-p", "1", "-p", "2"}, 2, 12, 120, 0, false, nullptr},
        OptionCase{{"-nd", "log"}, 4567, 12, 120, 0, true, "log"},
        OptionCase{{"-", "-p", "5003"}, 4567, 12, 120, 0, false, nullptr}));

// In "p:d:n" a letter followed by ':' takes a value, either from the rest of its word or from the
// next word. -q is not listed, so it gives '?', and "rest" ends parsing with -1. The count is 6,
// so the trailing null is not counted.
TEST(OptionParserTest, StepsThroughSharedAndSeparateArguments) {
  const char* words[] = {"prog", "-np5000", "-d", "f", "-q", "rest", nullptr};
  OptionParser parser(6, const_cast<char* const*>(words), "p:d:n");
  EXPECT_EQ(parser.next(), 'n');
  EXPECT_EQ(parser.optarg(), nullptr);
  EXPECT_EQ(parser.next(), 'p');
  EXPECT_STREQ(parser.optarg(), "5000");
  EXPECT_EQ(parser.next(), 'd');
  EXPECT_STREQ(parser.optarg(), "f");
  EXPECT_EQ(parser.next(), '?');
  EXPECT_EQ(parser.next(), -1);
}

}  // namespace
