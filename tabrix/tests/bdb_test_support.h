// Helpers shared by the storage-layer tests: a temporary directory, the server log caught
// in a file, quick maintenance timings and condition waits with a deadline.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "tabrix/settings.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/maintenancetimings.h"

namespace bdbtest {

// Points logFile at a temporary file for the life of the object. The file is read back
// through a handle of its own, so reading never moves where other threads write.
class LogCapture {
 public:
  LogCapture() : saved_(logFile), savedThreshold_(logThreshold) {
    char path[] = "/tmp/bdblogXXXXXX";
    int fd = mkstemp(path);
    path_ = path;
    file_ = fdopen(fd, "a");
    logFile = file_;
    logThreshold = 1;
  }
  ~LogCapture() {
    logFile = saved_;
    logThreshold = savedThreshold_;
    fclose(file_);
    unlink(path_.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    fflush(file_);
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }
  // Whether some line is exactly `line`.
  bool hasLine(const std::string& line) {
    std::string all = "\n" + text();
    return all.find("\n" + line + "\n") != std::string::npos;
  }
  size_t count(const std::string& needle) {
    std::string all = text();
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
  FILE* file_;
  FILE* saved_;
  int32_t savedThreshold_;
};

// The environment home of a table name given as text, as a request finds it (from the
// name's bytes, each character one byte).
inline EnvHome homeOf(const QString& tableName) { return BDBObjTable::envHome(tableName.toLatin1()); }

// Maintenance threads that cycle quickly, for tests that watch them work.
inline BDBMaintenanceTimings quickTimings() {
  BDBMaintenanceTimings t;
  t.lockDetectPeriod = std::chrono::milliseconds(10);
  t.checkpointPeriod = std::chrono::milliseconds(20);
  t.tricklePeriod = std::chrono::milliseconds(20);
  t.statPrintPeriod = std::chrono::milliseconds(20);
  return t;
}

// Periods far longer than any test: only a stop request can end a wait.
inline BDBMaintenanceTimings idleTimings() {
  BDBMaintenanceTimings t;
  t.lockDetectPeriod = t.checkpointPeriod = t.tricklePeriod = t.statPrintPeriod = std::chrono::hours(1);
  t.stopPollInterval = std::chrono::hours(1);
  return t;
}

// Waits until condition holds, looking again every millisecond; false after the deadline.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Names of the entries of dir that start with prefix, sorted.
inline QStringList entries(const QString& dir, const QString& prefix = QString()) {
  QStringList names = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  if (!prefix.isEmpty()) names = names.filter(QRegularExpression("^" + QRegularExpression::escape(prefix)));
  return names;
}

}  // namespace bdbtest
