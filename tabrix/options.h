// The server's command line: its own getopt (glibc's permutes arguments, which the server
// must not do) and the start-up values it sets.
#pragma once

#include <cstdint>
#include <string>

// One getopt pass over a word list. Several options may share one word ("-np5000"), an
// argument may be attached or the next word, and parsing stops at the first word that is
// not an option ("--" is the unknown option letter "-", not an end marker).
class OptionParser {
 public:
  OptionParser(int argc, char* const* argv, const char* optionString);

  // The next option letter, '?' for an unknown letter or a missing argument, -1 at the end.
  int next();
  // The argument of the option just returned, null when it has none.
  const char* optarg() const { return optarg_; }

 private:
  int argc_;
  char* const* argv_;
  const char* optionString_;
  int optind_ = 0;
  const char* nextchar_ = nullptr;
  const char* optarg_ = nullptr;
};

struct ServerOptions {
  int32_t port = 4567;
  int32_t workerCount = 0;    // 4 x cores unless -w
  int32_t dbThreadCount = 0;  // 10 x (4 x cores) unless -m
  bool hasLogPath = false;
  std::string logPath;
  int32_t statLevel = 0;
  bool noSync = false;
};

// Reads "p:d:s:w:m:n" from the command line; numbers are taken with atoi.
ServerOptions parseServerOptions(int argc, char* const* argv, int32_t cores);
