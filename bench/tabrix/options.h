// Command-line handling of the benchmark tools: a small long-option parser and the
// workload options that the load generator and the ceiling program share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/tabrix/workload.h"

namespace bench {

// ArgParser: "--name value" or "--name=value" options bound to variables; "--help" prints
// them. Not thread-safe; used by main only.
class ArgParser {
 public:
  void addFlag(const char* name, bool* target, const char* help);
  void addString(const char* name, std::string* target, const char* help);
  void addUnsigned(const char* name, uint64_t* target, const char* help);
  void addDouble(const char* name, double* target, const char* help);

  // False with a message on an unknown option, a missing or malformed value, or a stray
  // word; *helpAsked is set for --help.
  bool parse(int argc, char** argv, bool* helpAsked, std::string* error);
  void printHelp(FILE* out, const char* usage) const;

 private:
  enum class Kind { kFlag, kString, kUnsigned, kDouble };
  struct Option {
    std::string name;
    Kind kind;
    void* target;
    std::string help;
  };
  bool assign(const Option& option, const std::string& value, std::string* error);

  std::vector<Option> options_;
};

// WorkloadOptions: what to run and for how long; the same meaning in both tools.
struct WorkloadOptions {
  std::string table = "bench|bench";  // environment directory and table stem, joined by "|"
  std::string mixText = "get";
  std::string distText = "uniform";
  uint64_t keys = 10000;
  uint64_t ranges = 10;
  uint64_t itemSize = 256;
  double theta = 0.99;
  double warmup = 1.0;
  double duration = 5.0;
  uint64_t ops = 0;
  uint64_t queryLimit = 10;
  uint64_t scanLimit = 0;
  uint64_t seed = 1;
  bool load = false;
  std::string jsonPath;

  // Filled by finish():
  OpMix mix;
  Distribution dist = Distribution::kUniform;
  KeySpace keySpace;

  void addTo(ArgParser* parser);
  bool finish(std::string* error);
};

// Parses the command line into the parser's options and the workload: -1 to go on; 0 after
// printing the help for --help; 2 after printing "<program>: <error>" for a bad line.
int parseCommandLine(ArgParser* parser, WorkloadOptions* workload, int argc, char** argv, const char* program,
                     const char* usage);

}  // namespace bench
