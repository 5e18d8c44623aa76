/*
 * Formats and writes log lines. stream() starts a line with a timestamp and level name, plus the
 * stem and line number for ERROR and CRIT, and the caller appends text. The destructor escapes the
 * line and writes it with its newline in one fwrite, then flushes.
 */
#include "tabrix/log.h"

#include <ctime>

Log::~Log() {
  // Without a log file, the collected line is dropped.
  if (logFile == nullptr) return;
  std::string line = escaped(line_.str());
  // The newline is added after escaping, so it is the line's only raw newline.
  line += '\n';
  fwrite(line.data(), 1, line.size(), logFile);
  fflush(logFile);
}

std::ostream& Log::stream(int level, const char* stem, int line) {
  time_t now = time(nullptr);
  struct tm local;
  char when[50];
  localtime_r(&now, &local);
  asctime_r(&local, when);
  std::string stamp(when);
  if (!stamp.empty()) stamp.pop_back();  // asctime's newline

  line_ << '[' << stamp << "] [" << levelName(level) << "] ";
  if ((level == kError || level == kCrit) && stem != nullptr) line_ << stem << ' ' << line << ' ';
  return line_;
}

const char* Log::levelName(int level) {
  switch (level) {
    case kDebug: return "DEBUG";
    case kInfo: return "INFO";
    case kWarn: return "WARN";
    case kError: return "ERROR";
    case kCrit: return "CRIT";
    default: return "INVALID";
  }
}

std::string Log::escaped(const std::string& text, bool keepTabs) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // For example, byte 0x0a becomes "\x0a": 10>>4 is 0 and 10&15 is 10, which gives 'a'.
    if ((c < 0x20 || c == 0x7f) && !(keepTabs && c == '\t')) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const QByteArray& bytes) {
  return out.write(bytes.constData(), bytes.size());
}

std::ostream& operator<<(std::ostream& out, const QString& text) { return out << text.toUtf8(); }
