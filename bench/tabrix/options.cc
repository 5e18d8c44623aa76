/*
 * Implements the long-option parser and the shared workload options. Each add call records a name,
 * a kind and an untyped pointer to the caller's variable; parse walks argv, splits --name=value or
 * takes the next word as the value, finds the option by name and lets assign convert and store it.
 * WorkloadOptions registers its fields on a parser, and finish checks them and fills the derived
 * mix, distribution and key space. parseCommandLine runs both and turns the outcome into an exit
 * code.
 */
#include "bench/tabrix/options.h"

#include <cerrno>
#include <cstdlib>

namespace bench {

void ArgParser::addFlag(const char* name, bool* target, const char* help) {
  options_.push_back({name, Kind::kFlag, target, help});
}

void ArgParser::addString(const char* name, std::string* target, const char* help) {
  options_.push_back({name, Kind::kString, target, help});
}

void ArgParser::addUnsigned(const char* name, uint64_t* target, const char* help) {
  options_.push_back({name, Kind::kUnsigned, target, help});
}

void ArgParser::addDouble(const char* name, double* target, const char* help) {
  options_.push_back({name, Kind::kDouble, target, help});
}

bool ArgParser::assign(const Option& option, const std::string& value, std::string* error) {
  char* end = nullptr;
  // Cleared so that an out-of-range number reported by strtoull or strtod is caught by the checks
  // below.
  errno = 0;
  switch (option.kind) {
    case Kind::kFlag:
      *static_cast<bool*>(option.target) = true;
      return true;
    case Kind::kString:
      *static_cast<std::string*>(option.target) = value;
      return true;
    case Kind::kUnsigned: {
      unsigned long long number = strtoull(value.c_str(), &end, 10);
      // strtoull would wrap a leading minus into a huge value, so '-' is rejected explicitly;
      // empty text and trailing characters such as in 12k fail as well.
      if (value.empty() || *end != '\0' || errno || value[0] == '-') break;
      *static_cast<uint64_t*>(option.target) = number;
      return true;
    }
    case Kind::kDouble: {
      double number = strtod(value.c_str(), &end);
      // Negative values are rejected, so every double option ends up at least 0.
      if (value.empty() || *end != '\0' || errno || number < 0) break;
      *static_cast<double*>(option.target) = number;
      return true;
    }
  }
  *error = "bad value '" + value + "' for --" + option.name;
  return false;
}

bool ArgParser::parse(int argc, char** argv, bool* helpAsked, std::string* error) {
  *helpAsked = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // --help stops parsing at once: options before it are already assigned and later words are
    // never checked.
    if (word == "--help" || word == "-h") {
      *helpAsked = true;
      return true;
    }
    if (word.compare(0, 2, "--") != 0) {
      *error = "unexpected argument '" + word + "'";
      return false;
    }
    std::string name = word.substr(2);
    std::string value;
    bool hasValue = false;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const Option* found = nullptr;
    for (const Option& option : options_) {
      // Without a break, the last registration of a given name wins.
      if (option.name == name) found = &option;
    }
    if (!found) {
      *error = "unknown option --" + name;
      return false;
    }
    // A flag never consumes the next word; every other kind takes =value or the following word
    // verbatim, even one beginning with --.
    if (found->kind == Kind::kFlag) {
      if (hasValue) {
        *error = "--" + name + " takes no value";
        return false;
      }
    } else if (!hasValue) {
      if (i + 1 >= argc) {
        *error = "--" + name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    // A repeated option overwrites its earlier value.
    if (!assign(*found, value, error)) return false;
  }
  return true;
}

void ArgParser::printHelp(FILE* out, const char* usage) const {
  fprintf(out, "%s\n\noptions:\n", usage);
  for (const Option& option : options_) {
    std::string head = "--" + option.name;
    if (option.kind != Kind::kFlag) head += " X";
    fprintf(out, "  %-20s %s\n", head.c_str(), option.help.c_str());
  }
}

void WorkloadOptions::addTo(ArgParser* parser) {
  parser->addString("table", &table, "table name: environment directory|table stem (bench|bench)");
  parser->addString("mix", &mixText, "operations and weights, e.g. get or put:1,get:9 (get)");
  parser->addUnsigned("keys", &keys, "number of items in the table (10000)");
  parser->addUnsigned("ranges", &ranges, "items per hash key, i.e. range keys per hash key (10)");
  parser->addUnsigned("item-size", &itemSize, "bytes of each stored item value (256)");
  parser->addString("dist", &distText, "key distribution: uniform or zipf (uniform)");
  parser->addDouble("theta", &theta, "Zipf exponent, 0 < theta < 1 (0.99)");
  parser->addDouble("warmup", &warmup, "seconds of unmeasured operations first (1)");
  parser->addDouble("duration", &duration, "seconds measured, unless --ops is given (5)");
  parser->addUnsigned("ops", &ops, "measure this many operations instead of a duration");
  parser->addUnsigned("query-limit", &queryLimit, "Limit of each Query (10)");
  parser->addUnsigned("scan-limit", &scanLimit, "Limit of each Scan page; 0 scans the table in one request (0)");
  parser->addUnsigned("seed", &seed, "random seed (1)");
  parser->addFlag("load", &load, "load the table instead: put every item once, no warm-up");
  parser->addString("json", &jsonPath, "also write the report as JSON to this file (- for stdout)");
}

bool WorkloadOptions::finish(std::string* error) {
  if (!mix.parse(mixText, error)) return false;
  if (!parseDistribution(distText, &dist)) {
    *error = "unknown distribution '" + distText + "' (uniform, zipf)";
    return false;
  }
  if (keys == 0 || ranges == 0 || ranges > 9999) {
    *error = "--keys must be at least 1 and --ranges between 1 and 9999";
    return false;
  }
  // theta is checked even when the distribution is uniform.
  if (!(theta > 0 && theta < 1)) {
    *error = "--theta must lie between 0 and 1";
    return false;
  }
  if (table.find('|') == std::string::npos) {
    *error = "--table needs the form directory|stem";
    return false;
  }
  // keySpace is filled only once every check has passed.
  keySpace.keys = keys;
  keySpace.ranges = static_cast<uint32_t>(ranges);
  return true;
}

int parseCommandLine(ArgParser* parser, WorkloadOptions* workload, int argc, char** argv, const char* program,
                     const char* usage) {
  bool help = false;
  std::string error;
  // finish is skipped for --help, so help is printed even when the workload values would not pass
  // it.
  if (!parser->parse(argc, argv, &help, &error) || (!help && !workload->finish(&error))) {
    fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 2;
  }
  if (help) {
    parser->printHelp(stdout, usage);
    return 0;
  }
  return -1;
}

}  // namespace bench
