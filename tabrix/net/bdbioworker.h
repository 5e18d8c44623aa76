// The I/O workers of the table server and the request task they start.
//
// Every accepted socket is prepared, gets its BDBReqHandler_win and is associated with the
// process's one completion port, the handler being the completion key; from then on its
// receives and sends complete through the port, and any worker thread may pick up any
// connection's completion. A connection has one thing in progress at a time (a receive, a
// request task or a send), so its handler needs no lock.
//
// The thread that holds a connection carries on with it while it can: an operation that
// completes at once is handled on the spot (the port skips its queue on success), and the
// thread that composed a reply sends it, starts the next receive and runs the next request
// if it is already there, up to kRequestsInARow in a row. Requests run on the database
// pool, except that an I/O worker runs a point operation (one item, one short
// transaction) itself when the master grants it a place (BDBIOMaster::startRunOnWorker):
// that saves the hand-off to a pool thread and back. Whatever such a request waits for
// (a lock, a deadlock back-off), the other workers, at least half of them, keep serving
// every connection: any worker takes any connection's completion.
#pragma once

#include <QRunnable>
#include <QThread>
#include <cstdint>

class BDBIOMaster;
class BDBObjTable;
class BDBReqHandler_win;

// BDBIOWorker: what an I/O worker is on any platform: its master, the registry and table
// sizes it hands to every handler, and the socket check. Created by BDBIOMaster.
class BDBIOWorker : public QThread {
 public:
  BDBIOWorker(int32_t envSlots, int32_t tableSlots, BDBObjTable* registry, BDBIOMaster* master);

  // Creates the completion port if needed and starts the thread; 0 or -1.
  virtual int startWorker() = 0;
  // Takes an accepted socket (on the accept thread): prepares it, creates its handler,
  // associates it and posts the first receive; closes it on any failure.
  virtual int addSocket(int32_t sd) = 0;
  virtual int associate(BDBReqHandler_win* handler) = 0;
  // Closes the connection's socket and deletes its handler.
  virtual void closeHandler(BDBReqHandler_win* handler) = 0;
  // 0 when the operation was started, -1 when it failed.
  virtual int postRecv(BDBReqHandler_win* handler) = 0;
  virtual int postSend(BDBReqHandler_win* handler) = 0;
  // Refuses a socket value of 0 or less; switches Nagle's delay off. 0 or -1.
  virtual int prepareSocket(int32_t sd);
  virtual uint32_t lastError() = 0;
  // Null (logged) when the handler can't be allocated.
  virtual BDBReqHandler_win* createHandler(int32_t sd) = 0;

  BDBIOMaster* master() const { return master_; }

 protected:
  BDBIOMaster* master_;
  BDBObjTable* registry_;
  int32_t envSlots_;
  int32_t tableSlots_;
};

// BDBIOWorker_win: the worker on the completion port. run() is the completion loop; the
// other operations are called from the accept thread (addSocket), from the request tasks
// on pool threads (postSend, closeHandler) and from the loop itself.
class BDBIOWorker_win : public BDBIOWorker {
 public:
  using BDBIOWorker::BDBIOWorker;

  // How many requests of one connection a pool thread runs in a row when each next one is
  // already there; then the connection goes back to the pool's queue, behind the others.
  static constexpr int kRequestsInARow = 16;

  int startWorker() override;
  int addSocket(int32_t sd) override;
  int associate(BDBReqHandler_win* handler) override;
  void closeHandler(BDBReqHandler_win* handler) override;
  int postRecv(BDBReqHandler_win* handler) override;
  int postSend(BDBReqHandler_win* handler) override;
  int prepareSocket(int32_t sd) override;
  uint32_t lastError() override;
  BDBReqHandler_win* createHandler(int32_t sd) override;

  // Handles one completed receive or send of bytes > 0 on an I/O worker, carrying the
  // connection on until it waits for the network or its request runs on the pool; 0, or
  // -1 to close the connection.
  int onCompletion(BDBReqHandler_win* handler, uint32_t bytes);
  // On a pool thread, holding a slot: runs the handler's complete request, sends the
  // reply and carries the connection on; 0, or -1 to close the connection.
  int runRequest(BDBReqHandler_win* handler);

  // Ends the completion loop of one worker thread, whichever takes the wake-up first: to
  // stop n workers, post n times, then wait for each. (A running QThread must not be
  // destroyed.) Nothing happens when no port exists yet.
  static void postStop();

 protected:
  void run() override;

 private:
  enum class Started { kPending, kDone, kFailed };

  // Starts the handler's receive or send; kDone with *bytes when it completed at once.
  Started startRecv(BDBReqHandler_win* handler, uint32_t* bytes);
  Started startSend(BDBReqHandler_win* handler, uint32_t* bytes);
  // postRecv and postSend: an operation done at once still completes through the port.
  int postStarted(BDBReqHandler_win* handler, Started started, uint32_t bytes);
  // Carries the connection on from an operation that completed with bytes: feeds, runs
  // complete requests (runHere) or hands them to the pool, sends, receives, until an
  // operation is in flight (0) or the connection must close (-1). onPool: a pool thread
  // with its run slot; served: the requests this thread has run on the connection so far.
  int carryOn(BDBReqHandler_win* handler, uint32_t bytes, bool onPool, int served);
  // Runs the complete request on this thread when it may: 0 done, 1 not here (the caller
  // hands it to the pool), -1 when processing failed.
  int runHere(BDBReqHandler_win* handler, bool onPool, int* served);
};

// DBHandler: runs one complete request on the database pool: the handler processes it and
// the worker posts the reply, or the connection is closed without one; then the requests
// that wait for a slot, while any does. Started by BDBIOMaster with a slot; the pool
// deletes it after run().
class DBHandler : public QRunnable {
 public:
  DBHandler(BDBIOWorker_win* worker, BDBReqHandler_win* handler);
  void run() override;

 private:
  BDBReqHandler_win* handler_;
  BDBIOWorker_win* worker_;
};
