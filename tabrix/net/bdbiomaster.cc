#include "tabrix/net/bdbiomaster.h"

#include <unistd.h>

#include <new>

#include "tabrix/log.h"
#include "tabrix/net/bdbioworker.h"
#include "tabrix/net/qt_handoffs.h"

namespace {
constexpr char kLogStem[] = "bdbiomaster";
}

BDBIOMaster::BDBIOMaster(int32_t envSlots, int32_t tableSlots, BDBObjTable* registry)
    : registry_(registry), envSlots_(envSlots), tableSlots_(tableSlots) {}

BDBIOMaster::~BDBIOMaster() {
  // A request still running would post its reply through a worker.
  dbPool_.waitForDone();
  TAKEN_OVER(&dbPool_);
  // Every worker in the list runs until it takes a stop, and any of them may take any
  // stop: one each, then wait for all.
  for (int i = 0; i < workers_.size(); ++i) BDBIOWorker_win::postStop();
  for (BDBIOWorker_win* worker : workers_) {
    worker->wait();
    TAKEN_OVER(worker);
    delete worker;
  }
}

void BDBIOMaster::init(int32_t workerCount, int32_t poolMax) {
  workerCount_ = workerCount;
  poolMax_ = poolMax;
  dbPool_.setMaxThreadCount(poolMax_);
  dbPool_.setExpiryTimeout(kPoolExpiryMs);
  runSlots_.reset(poolMax_);
  LOG_INFO << "Workers count " << workerCount_ << " db-pool max-thread-count " << poolMax_;

  for (int32_t id = 0; id < workerCount_; ++id) {
    BDBIOWorker_win* worker = createWorker();
    if (worker == nullptr) {
      LOG_CRIT << "Worker creation failed, insufficient memory id " << id;
      continue;
    }
    if (worker->startWorker() != 0) {
      LOG_ERROR << "IOWorker init failed id " << id;
      delete worker;
      continue;
    }
    workers_.append(worker);
  }
  runsOnWorkersLimit_.store(static_cast<int32_t>(workers_.size()) / 2);
}

BDBIOWorker_win* BDBIOMaster::createWorker() {
  return new (std::nothrow) BDBIOWorker_win(envSlots_, tableSlots_, registry_, this);
}

bool BDBIOMaster::startRunOnWorker() {
  if (runsOnWorkers_.fetch_add(1) >= runsOnWorkersLimit_.load(std::memory_order_relaxed)) {
    runsOnWorkers_.fetch_sub(1);
    return false;
  }
  if (runSlots_.tryTake()) return true;
  runsOnWorkers_.fetch_sub(1);
  return false;
}

void BDBIOMaster::endRunOnWorker() {
  runSlots_.give();
  runsOnWorkers_.fetch_sub(1);
}

int32_t BDBIOMaster::nextWorker() {
  if (nextIndex_ == workers_.size()) nextIndex_ = 0;
  return nextIndex_++;
}

void BDBIOMaster::assignSocket(int32_t sd) {
  if (workers_.isEmpty()) {
    // No worker started: nobody could ever serve the connection.
    LOG_ERROR << "No IOWorker to take sd " << sd;
    if (sd > 0) close(sd);
    return;
  }
  workers_[nextWorker()]->addSocket(sd);
}
