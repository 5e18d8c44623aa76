/*
 * Start-up defaults: INFO logging to standard error, synchronous commits.
 */
#include "tabrix/settings.h"

int32_t logThreshold = 2;
FILE* logFile = stderr;
int32_t statLevel = 0;
uint32_t commitFlags = kCommitSync;
