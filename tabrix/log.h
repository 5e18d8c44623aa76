// Log: collects one log line and writes it, flushed, when it is destroyed.
//
// Use the LOG_* statements; each source file names its component first:
//   namespace { constexpr char kLogStem[] = "bdbrequest"; }
//   LOG_ERROR << "empty request";
// A statement below logThreshold formats nothing. ERROR and CRIT lines carry the stem and
// the statement's line number. Any thread may log: each line is one write to logFile.
#pragma once

#include <QByteArray>
#include <QString>
#include <ostream>
#include <sstream>

#include "tabrix/settings.h"

class Log {
 public:
  enum Level { kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kCrit = 5 };

  Log() = default;
  virtual ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Starts the line: time and level, and for ERROR and CRIT the stem and line number.
  std::ostream& stream(int level, const char* stem = nullptr, int line = 0);

  static const char* levelName(int level);

  // The line as written, without its newline: control characters (which wire text may
  // carry) are shown as \xNN, so a line can't be cut or forged. With keepTabs, tabs stay
  // (they separate the columns of Berkeley DB's statistics and can't start a line).
  static std::string escaped(const std::string& text, bool keepTabs = false);

 private:
  std::ostringstream line_;
};

std::ostream& operator<<(std::ostream& out, const QByteArray& bytes);
std::ostream& operator<<(std::ostream& out, const QString& text);

// Turns "stream << a << b" into a void expression, so a statement is safe inside an if.
struct LogVoidify {
  void operator&(std::ostream&) {}
};

#define TABRIX_LOG(level) \
  (logThreshold > (level)) ? (void)0 : LogVoidify() & Log().stream((level), kLogStem, __LINE__)

#define LOG_DEBUG TABRIX_LOG(Log::kDebug)
#define LOG_INFO TABRIX_LOG(Log::kInfo)
#define LOG_WARN TABRIX_LOG(Log::kWarn)
#define LOG_ERROR TABRIX_LOG(Log::kError)
#define LOG_CRIT TABRIX_LOG(Log::kCrit)
