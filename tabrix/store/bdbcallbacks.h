// The three callbacks through which Berkeley DB talks to the server's log. BDBEnv installs
// them on every environment; Berkeley DB calls them on whatever thread is inside it.
#pragma once

#include <db_cxx.h>

#include <atomic>
#include <ctime>

// Writes a message of Berkeley DB (its statistics output among them) as a bare log line,
// its control characters but tabs escaped as in every log line.
void onBdbMessage(const DbEnv* env, const char* message);
// Logs an error of Berkeley DB as ERROR "BDB: " + message.
void onBdbError(const DbEnv* env, const char* prefix, const char* message);
// Logs recovery progress, at most one line a minute for the whole process.
void onBdbFeedback(DbEnv* env, int operation, int percent);

// When the last recovery-progress line was due (seconds since the epoch); 0 at start.
extern std::atomic<time_t> lastFeedbackTime;
