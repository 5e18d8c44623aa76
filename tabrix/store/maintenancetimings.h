// BDBMaintenanceTimings: how often an environment's maintenance and backup threads work.
// A plain value: the registry keeps one for the environments it opens from then on, and each
// environment hands its copy to its threads when it opens.
#pragma once

#include <chrono>

// The periods of the threads, and how often a waiting owner looks whether a thread has
// stopped. Stop requests interrupt every wait, whatever these are.
struct BDBMaintenanceTimings {
  std::chrono::milliseconds lockDetectPeriod{4000};
  std::chrono::milliseconds checkpointPeriod{300000};
  // How long a new environment goes without its first checkpoint (tests; at once otherwise).
  std::chrono::milliseconds firstCheckpointDelay{0};
  std::chrono::milliseconds tricklePeriod{300000};
  std::chrono::milliseconds statPrintPeriod{60000};
  std::chrono::milliseconds stopPollInterval{10000};
  // The hot backup ships finished log files every backupShipPeriod; a full-backup command
  // that has to end a shipping run looks every backupControlPoll whether it has.
  std::chrono::milliseconds backupShipPeriod{300000};
  std::chrono::milliseconds backupControlPoll{20000};
};
