// Helpers shared by the storage-layer tests: the server log caught in a file, quick
// maintenance timings, condition waits with a deadline, and the fixture of every test on a
// registry of environments in a temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "tabrix/log.h"
#include "tabrix/settings.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/maintenancetimings.h"

namespace bdbtest {

// Points logFile at a temporary file for the life of the object, with lines from threshold
// up. The file is read back through a handle of its own, so reading never moves where
// other threads write.
class LogCapture {
 public:
  explicit LogCapture(int32_t threshold = Log::kDebug) : saved_(logFile), savedThreshold_(logThreshold) {
    char path[] = "/tmp/bdblogXXXXXX";
    int fd = mkstemp(path);
    path_ = path;
    file_ = fdopen(fd, "a");
    logFile = file_;
    logThreshold = threshold;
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

// A length as the frames carry it: a big-endian uint32.
inline QByteArray bigEndian(uint32_t value) {
  QByteArray bytes(4, '\0');
  qToBigEndian<quint32>(value, bytes.data());
  return bytes;
}

// The head of a request frame: the name's length, the name and the body's length.
inline QByteArray requestHeader(const QByteArray& name, uint32_t bodyLength) {
  return bigEndian(static_cast<uint32_t>(name.size())) + name + bigEndian(bodyLength);
}

// A whole request frame.
inline QByteArray requestFrame(const QByteArray& name, const QByteArray& body) {
  return requestHeader(name, static_cast<uint32_t>(body.size())) + body;
}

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

// A QTemporaryDir template; inMemory puts it on a memory file system where there is one, for
// tests that create hundreds of database files, each created with a synchronous write.
inline QString tempDirTemplate(bool inMemory = false) {
  const QString base = inMemory && QDir("/dev/shm").exists() ? QString("/dev/shm") : QDir::tempPath();
  return base + "/tabrix-test-XXXXXX";
}

// RegistryFixture: the log caught, a temporary environment directory and a registry whose
// environments' threads run at timings() (idle by default); every environment is removed
// at the end, before the log goes back.
class RegistryFixture : public ::testing::Test {
 protected:
  explicit RegistryFixture(bool inMemory = false) : dir_(tempDirTemplate(inMemory)) {}

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    registry_.setMaintenanceTimings(timings());
  }
  void TearDown() override { registry_.removeAllEnvs(); }
  virtual BDBMaintenanceTimings timings() const { return idleTimings(); }

  // The environment directory, and a table in it, as table names spell them.
  QByteArray dirName() const { return QFile::encodeName(dir_.path()); }
  QByteArray tableName(const char* stem = "orders") const { return dirName() + "|" + stem; }

  // Maintenance threads read the log settings while environments are open: the capture
  // outlives the registry.
  LogCapture log_;
  QTemporaryDir dir_;
  BDBObjTable registry_{8192};
};

}  // namespace bdbtest
