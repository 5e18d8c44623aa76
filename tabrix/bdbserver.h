// The server object and the starter watch of tabrixd.
#pragma once

#include <QThread>
#include <cstdint>
#include <memory>

#include "platform/named_mutex.h"
#include "tabrix/net/bdbiomaster.h"
#include "tabrix/net/bdbsocket.h"
#include "tabrix/store/bdbobjtable.h"

class QCoreApplication;

// Processor count for the default thread counts; 4 (with a WARN line) when unknown.
int32_t coreCount();

// BDBServer: the loopback listener of the table server, the registry of its open
// environments and the I/O master that serves the accepted connections. Built once by
// start-up, which starts the I/O workers; it is destroyed only when listening fails.
class BDBServer : public TcpServer {
 public:
  BDBServer(int32_t envSlots, int32_t tableSlots, int32_t workerCount, int32_t dbThreadCount);
  ~BDBServer() override;

  // The open environments of the process (8192 slots).
  BDBObjTable& registry() { return registry_; }

 protected:
  void onAccept(int32_t socket) override;

 private:
  int32_t envSlots_;
  int32_t tableSlots_;
  BDBObjTable registry_;
  BDBIOMaster master_;  // destroyed before the registry
};

// LKThread: waits for the starter's mutex (VANDREL_LOCKFILE) and ends the application
// when it is released or abandoned. Starts itself on construction.
class LKThread : public QThread {
 public:
  explicit LKThread(QCoreApplication* app);

 protected:
  void run() override;

 private:
  QCoreApplication* app_;
  std::unique_ptr<platform::NamedMutex> starter_;  // kept open for the process's life
};
