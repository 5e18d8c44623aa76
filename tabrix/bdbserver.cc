/*
 * Builds the table server's registry and I/O master, hands each accepted socket to the master, and
 * runs a thread that ends the application once the starter's mutex is released or abandoned. The
 * master gets a pointer to the registry, so the registry must be constructed first. LKThread
 * starts itself on construction and posts the exit to the application's event loop.
 */
#include "tabrix/bdbserver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdlib>

#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "tabrix/log.h"

namespace {
constexpr char kLogStem[] = "bdbserver";
constexpr uint32_t kRegistrySlots = 8192;
}

int32_t coreCount() {
  int cores = QThread::idealThreadCount();
  // idealThreadCount gives a value below 1 when it cannot tell, so 4 is used instead.
  if (cores < 1) {
    LOG_WARN << "Could not calculate no of cores, using default value " << 4;
    return 4;
  }
  return cores;
}

BDBServer::BDBServer(int32_t envSlots, int32_t tableSlots, int32_t workerCount, int32_t dbThreadCount)
    : envSlots_(envSlots),
      tableSlots_(tableSlots),
      registry_(kRegistrySlots),
      master_(envSlots, tableSlots, &registry_) {
  // Starts the workers only after both members exist.
  master_.init(workerCount, dbThreadCount);
}

BDBServer::~BDBServer() = default;

void BDBServer::onAccept(int32_t socket) { master_.assignSocket(socket); }

LKThread::LKThread(QCoreApplication* app) : app_(app) { start(); }

void LKThread::run() {
  const char* name = getenv("VANDREL_LOCKFILE");
  LOG_DEBUG << "waiting for " << (name ? name : "");

  starter_ = platform::NamedMutex::open(name);
  if (!starter_) {
    LOG_ERROR << "CreateMutex failed with error " << platform::lastError();
    return;
  }
  auto result = starter_->wait(platform::NamedMutex::kInfinite);
  // An abandoned mutex also means the starter is gone, so both results end the server.
  if (result != platform::NamedMutex::WaitResult::kSignalled &&
      result != platform::NamedMutex::WaitResult::kAbandoned) {
    LOG_ERROR << "WaitForSingleObject failed with error code: " << platform::lastError();
    return;
  }
  LOG_WARN << "Tabrix exiting";
  // Queued, so that an exit asked for before the event loop runs is not lost.
  QMetaObject::invokeMethod(app_, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
