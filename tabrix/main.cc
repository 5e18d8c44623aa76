// tabrixd: the table server's start-up. One server runs per TABRIX_LOCKFILE; it serves
// until the starter's mutex (VANDREL_LOCKFILE) is released or abandoned.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "tabrix/bdbserver.h"
#include "tabrix/log.h"
#include "tabrix/options.h"
#include "tabrix/settings.h"

namespace {

constexpr char kLogStem[] = "bdbserver";
constexpr uint32_t kInstanceWaitMs = 10000;

// What a Windows process gets for free: standard descriptors that exist, no death by a
// peer that closed its socket, and room for every database file an environment holds.
void prepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
  signal(SIGPIPE, SIG_IGN);
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

// Ends the process at once: the worker threads are never stopped, and the stored data is
// made safe by the transaction log and recovery. Hot backups are abandoned and their
// threads joined (a full backup stops at its next block and keeps its marker, so it does
// not hold up the ending); then every open environment's log reaches the disk, so that
// commits made without sync (-n) survive an ordinary ending.
[[noreturn]] void endProcess(int code, BDBObjTable* registry = nullptr) {
  if (registry) {
    registry->abandonBackups();
    registry->flushLogs();
  }
  if (logFile) fflush(logFile);
  fflush(stderr);
  _exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  prepareProcess();
  const int32_t cores = coreCount();

  // Held until the process ends; a second server waits for it and gives up.
  std::unique_ptr<platform::NamedMutex> instance = platform::NamedMutex::create(getenv("TABRIX_LOCKFILE"));
  if (!instance) {
    LOG_ERROR << "Tabrix CreateMutex failed with error " << platform::lastError();
    return -1;
  }
  if (instance->wait(kInstanceWaitMs) != platform::NamedMutex::WaitResult::kSignalled) {
    LOG_ERROR << "Tabrix WaitForSingleObject failed with error code: " << platform::lastError();
    return -1;
  }

  ServerOptions options = parseServerOptions(argc, argv, cores);
  statLevel = options.statLevel;
  if (options.noSync) commitFlags = kCommitNoSync;
  if (options.hasLogPath) {
    FILE* file = fopen(options.logPath.c_str(), "a");
    if (file) logFile = file;
  }

  QCoreApplication app(argc, argv);
  logThreshold = statLevel >= 1 ? Log::kDebug : Log::kInfo;
  LOG_DEBUG << "Configurations loaded";

  auto* server = new BDBServer(1024, 256, options.workerCount, options.dbThreadCount);
  int rc = server->listen("127.0.0.1", options.port);
  if (rc != 0) {
    LOG_CRIT << "listen failed at port " << options.port << " rc " << rc;
    endProcess(-1);
  }
  LOG_INFO << "Server listening on " << server->port();

  new LKThread(&app);
  app.exec();
  endProcess(0, &server->registry());
}
