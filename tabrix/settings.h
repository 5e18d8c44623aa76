// Process-wide settings of the server: written by start-up before the worker threads
// exist, read everywhere afterwards without a lock.
#pragma once

#include <cstdint>
#include <cstdio>

// The lowest log level written: 2 (INFO), or 1 (DEBUG) with -s 1 or more.
extern int32_t logThreshold;
// Where log lines go: the -d file, else standard error.
extern FILE* logFile;
// The -s value; also the statistics printer's level.
extern int32_t statLevel;
// Flags of every transaction commit: DB_TXN_SYNC, or DB_TXN_NOSYNC with -n.
extern uint32_t commitFlags;

// Berkeley DB's commit flags, spelled here so that start-up needs no database header.
constexpr uint32_t kCommitNoSync = 0x00000001;  // DB_TXN_NOSYNC
constexpr uint32_t kCommitSync = 0x00000008;    // DB_TXN_SYNC
