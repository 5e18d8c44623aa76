/*
 * Routes Berkeley DB's messages, errors and recovery progress into the server's log: messages go
 * straight to logFile one escaped, flushed line at a time, errors through LOG_ERROR, and recovery
 * progress through a throttle shared by the whole process in lastFeedbackTime.
 */
#include "tabrix/store/bdbcallbacks.h"

#include <cstdio>
#include <string>

#include "tabrix/log.h"
#include "tabrix/settings.h"

namespace {
constexpr char kLogStem[] = "bdb";
constexpr double kFeedbackIntervalSeconds = 60.0;
}  // namespace

std::atomic<time_t> lastFeedbackTime{0};

void onBdbMessage(const DbEnv*, const char* message) {
  FILE* out = logFile;
  if (out == nullptr || message == nullptr) return;
  // Messages name files and databases, which clients named: one message, one line.
  std::string line = Log::escaped(message, true);
  line += '\n';
  fwrite(line.data(), 1, line.size(), out);
  fflush(out);
}

void onBdbError(const DbEnv*, const char*, const char* message) {
  LOG_ERROR << "BDB: " << (message ? message : "");
}

void onBdbFeedback(DbEnv* env, int operation, int percent) {
  if (operation != DB_RECOVER) return;
  time_t now = time(nullptr);
  // Logs only when more than 60 seconds have passed since the last line; with lastFeedbackTime at
  // 0, the first call logs.
  if (difftime(now, lastFeedbackTime.load()) <= kFeedbackIntervalSeconds) return;
  const char* home = nullptr;
  env->get_home(&home);
  LOG_INFO << "Env " << (home ? home : "") << " recoverd " << percent << "%%";
  lastFeedbackTime = now;
}
