/*
 * A small getopt and the start-up values parsed with it. OptionParser keeps its place in optind_
 * and nextchar_ between calls to next, so it walks option words in order and never reorders them.
 * parseServerOptions sets the defaults from the core count and then lets each recognised letter
 * replace one of them.
 */
#include "tabrix/options.h"

#include <cstdlib>
#include <cstring>

OptionParser::OptionParser(int argc, char* const* argv, const char* optionString)
    : argc_(argc), argv_(argv), optionString_(optionString) {}

int OptionParser::next() {
  // An optind_ of 0 means parsing has not begun, so there is no group of letters to continue.
  if (optind_ == 0) nextchar_ = nullptr;
  optarg_ = nullptr;

  if (nextchar_ == nullptr || *nextchar_ == '\0') {
    if (optind_ == 0) optind_ = 1;
    if (optind_ >= argc_) return -1;
    const char* word = argv_[optind_];
    // Both a non-option word and a lone "-" end the parse.
    if (word[0] != '-' || word[1] == '\0') return -1;
    nextchar_ = word + 1;
    optind_++;
  }

  char letter = *nextchar_++;
  const char* spec = strchr(optionString_, letter);
  // A ':' is refused even though strchr would find it among the option string's argument markers.
  if (letter == ':' || spec == nullptr) return '?';
  if (spec[1] != ':') return letter;

  // With "-np5000", 'n' is returned first, then 'p' with "5000"; with "-p 5000", the next word is
  // the argument.
  if (*nextchar_ != '\0') {
    optarg_ = nextchar_;
    nextchar_ = nullptr;
  } else if (optind_ < argc_) {
    optarg_ = argv_[optind_++];
  } else {
    return '?';
  }
  return letter;
}

ServerOptions parseServerOptions(int argc, char* const* argv, int32_t cores) {
  ServerOptions options;
  options.workerCount = 4 * cores;
  // Derived from the default worker count before parsing, so -w leaves it alone: 8 cores give 32
  // workers and 320 database threads, and "-w 10" still keeps 320.
  options.dbThreadCount = 10 * options.workerCount;

  OptionParser parser(argc, argv, "p:d:s:w:m:n");
  for (int letter; (letter = parser.next()) != -1;) {
    switch (letter) {
      // atoi gives 0 for text that is not a number.
      case 'p': options.port = atoi(parser.optarg()); break;
      case 'd':
        options.hasLogPath = true;
        options.logPath = parser.optarg();
        break;
      case 's': options.statLevel = atoi(parser.optarg()); break;
      case 'w': options.workerCount = atoi(parser.optarg()); break;
      case 'm': options.dbThreadCount = atoi(parser.optarg()); break;
      case 'n': options.noSync = true; break;
      default: break;  // unknown letters and missing arguments are ignored
    }
  }
  return options;
}
