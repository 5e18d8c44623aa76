#include "tabrix/net/bdbioworker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtEndian>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/epoll_descriptors.h"
#include "tabrix/bdbrequest.h"
#include "tabrix/log.h"
#include "tabrix/net/bdbiomaster.h"
#include "tabrix/net/bdbreqhandler_win.h"
#include "tabrix/settings.h"
#include "tabrix/tests/bdb_test_support.h"

namespace {

using bdbtest::LogCapture;
using bdbtest::waitFor;

constexpr char kUnknownOp[] = "DynamoDB_20111205.NoSuchOperation";
constexpr char kBigOp[] = "Big";
constexpr size_t kBigReplyBytes = 3 << 20;

std::atomic<int> liveHandlers{0};

// The reply frame of "Big": several megabytes whose first bytes after the prefix are zeros,
// so a rest that starts with them must be sent in full too.
QByteArray bigReply() {
  QByteArray reply(4 + kBigReplyBytes, '\0');
  qToBigEndian<quint32>(kBigReplyBytes, reply.data());
  for (size_t i = 4 + 64; i < static_cast<size_t>(reply.size()); ++i) reply[i] = static_cast<char>(i * 7 + i / 4099);
  return reply;
}

// Where the server's own operations ran, and how many ran at once. They are not run (the
// handlers have no registry): the handler records them and answers "{}"; one whose body is
// "hold" keeps running until released.
struct RunRecord {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int mostAtOnce = 0;
  bool released = false;
  std::vector<std::pair<std::string, bool>> ranOnWorker;  // operation, on an I/O worker

  void run(const QByteArray& opName, const QByteArray& body) {
    std::unique_lock<std::mutex> lock(mutex);
    ranOnWorker.emplace_back(opName.toStdString(), dynamic_cast<BDBIOWorker*>(QThread::currentThread()) != nullptr);
    mostAtOnce = std::max(mostAtOnce, ++running);
    changed.notify_all();
    if (body == "hold") changed.wait(lock, [this] { return released; });
    --running;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  int runningNow() {
    std::lock_guard<std::mutex> lock(mutex);
    return running;
  }
};
RunRecord* runRecord = nullptr;

constexpr char kOpPrefix[] = "DynamoDB_20111205.";

// A handler that counts the live ones, answers "Big" with bigReply(), and records the
// server's own operations in runRecord when a test sets it.
class TestHandler : public BDBReqHandler_win {
 public:
  TestHandler(int32_t sd) : BDBReqHandler_win(1024, 256, nullptr, sd) { ++liveHandlers; }
  ~TestHandler() override { --liveHandlers; }
  int process() override {
    if (runRecord != nullptr && request()->opName.startsWith(kOpPrefix)) {
      runRecord->run(request()->opName.mid(sizeof kOpPrefix - 1), request()->body);
      setReply(QByteArray("\0\0\0\2{}", 6));
      return 0;
    }
    int rc = BDBReqHandler_win::process();
    if (rc == 0 && request()->opName == kBigOp) setReply(bigReply());
    return rc;
  }
};

// Records which worker each socket went to; may refuse to start.
class TestWorker : public BDBIOWorker_win {
 public:
  TestWorker(int id, bool failsToStart, BDBIOMaster* master, std::vector<int>* handOffs)
      : BDBIOWorker_win(1024, 256, nullptr, master), id_(id), failsToStart_(failsToStart), handOffs_(handOffs) {}
  int startWorker() override { return failsToStart_ ? -1 : BDBIOWorker_win::startWorker(); }
  int addSocket(int32_t sd) override {
    handOffs_->push_back(id_);
    return BDBIOWorker_win::addSocket(sd);
  }
  BDBReqHandler_win* createHandler(int32_t sd) override { return new TestHandler(sd); }

 private:
  int id_;
  bool failsToStart_;
  std::vector<int>* handOffs_;
};

class TestMaster : public BDBIOMaster {
 public:
  explicit TestMaster(int failingWorker = -1) : BDBIOMaster(1024, 256, nullptr), failingWorker_(failingWorker) {}
  std::vector<int> handOffs;  // worker ids, in hand-off order (accept thread only)

 protected:
  BDBIOWorker_win* createWorker() override {
    int id = created_++;
    return new TestWorker(id, id == failingWorker_, this, &handOffs);
  }

 private:
  int failingWorker_;
  int created_ = 0;
};

// A connected loopback pair: the server side goes to the master, the client side stays.
struct Connection {
  int server = -1;
  int client = -1;
};

Connection tcpPair() {
  Connection pair;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  pair.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(pair.client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    pair.server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  close(listener);
  return pair;
}

std::string frame(const std::string& op, const std::string& body) {
  std::string out(4, '\0');
  qToBigEndian<quint32>(op.size(), &out[0]);
  out += op;
  std::string length(4, '\0');
  qToBigEndian<quint32>(body.size(), &length[0]);
  return out + length + body;
}

bool sendAll(int fd, const std::string& data) {
  return send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

bool readExactly(int fd, size_t count, std::string* out, size_t chunk = 65536) {
  out->clear();
  std::vector<char> buffer(chunk);
  while (out->size() < count) {
    ssize_t n = read(fd, buffer.data(), std::min(chunk, count - out->size()));
    if (n <= 0) return false;
    out->append(buffer.data(), n);
  }
  return true;
}

// One reply frame (prefix included), read chunk bytes at a time; empty when the
// connection closed first.
std::string readReply(int fd, size_t chunk = 65536) {
  std::string prefix, body;
  if (!readExactly(fd, 4, &prefix)) return "";
  if (!readExactly(fd, qFromBigEndian<quint32>(prefix.data()), &body, chunk)) return "";
  return prefix + body;
}

void resetConnection(int fd) {
  linger abortive{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(fd);
}

class IOWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { master_->init(2, 4); }

  void TearDown() override {
    for (int fd : clients_) close(fd);
    EXPECT_TRUE(waitFor([] { return liveHandlers == 0; })) << liveHandlers << " handlers left";
    master_.reset();
  }

  // A new connection served by the master; the client's side is returned (and closed at
  // the end unless the test takes it). serverSendBuffer > 0 makes the server's side send
  // in small pieces.
  int connect(int serverSendBuffer = 0) {
    Connection pair = tcpPair();
    if (serverSendBuffer > 0) {
      setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &serverSendBuffer, sizeof serverSendBuffer);
    }
    master_->assignSocket(pair.server);
    clients_.push_back(pair.client);
    return pair.client;
  }

  int take(int client) {
    clients_.erase(std::find(clients_.begin(), clients_.end(), client));
    return client;
  }

  LogCapture log_{Log::kWarn};
  std::unique_ptr<TestMaster> master_ = std::make_unique<TestMaster>();
  std::vector<int> clients_;
};

TEST_F(IOWorkerTest, RequestsFollowEachOtherOnOneConnection) {
  int client = connect();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sendAll(client, frame(kUnknownOp, "{}")));
    std::string reply = readReply(client);
    EXPECT_NE(reply.find("\"__rc\":400"), std::string::npos) << reply;
  }
}

// The reply outgrows the socket buffers, so it goes out in many partial sends; the next
// request on the connection is read only after its last byte.
TEST_F(IOWorkerTest, LargeReplyReachesASlowReader) {
  int client = connect(64 * 1024);
  ASSERT_TRUE(sendAll(client, frame(kBigOp, "{}")));
  QByteArray expected = bigReply();
  std::string reply = readReply(client, 1000);
  ASSERT_EQ(reply.size(), static_cast<size_t>(expected.size()));
  EXPECT_TRUE(reply == expected.toStdString()) << "every rest of a partial send is sent, in order";

  ASSERT_TRUE(sendAll(client, frame(kUnknownOp, "{}")));
  EXPECT_NE(readReply(client).find("\"__rc\":400"), std::string::npos);
}

// However a client leaves, its handler is deleted and the others go on being served.
TEST_F(IOWorkerTest, ClientsThatGoAwayLeaveNoHandler) {
  struct Case {
    const char* name;
    std::function<void(int)> leave;
    bool serverCloses;  // the client waits for that, then closes its side
  };
  const std::string request = frame(kUnknownOp, "{\"pad\":\"" + std::string(2000, 'p') + "\"}");
  auto sendHalf = [&](int fd) { sendAll(fd, request.substr(0, request.size() / 2)); };
  Case cases[] = {
      {"closes while idle", [](int fd) { close(fd); }, false},
      {"resets while idle", [](int fd) { resetConnection(fd); }, false},
      {"closes mid-body",
       [&](int fd) {
         sendHalf(fd);
         close(fd);
       },
       false},
      {"resets mid-body",
       [&](int fd) {
         sendHalf(fd);
         resetConnection(fd);
       },
       false},
      {"resets mid-reply",
       [](int fd) {
         sendAll(fd, frame(kBigOp, "{}"));
         std::string start;
         readExactly(fd, 100000, &start);
         resetConnection(fd);
       },
       false},
      {"sends a bad header", [](int fd) { sendAll(fd, frame(std::string(65, 'N'), "{}")); }, true},
      {"sends a body that is no JSON", [](int fd) { sendAll(fd, frame(kUnknownOp, "{x")); }, true},
  };
  int bystander = connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int client = take(connect(64 * 1024));
    ASSERT_TRUE(waitFor([] { return liveHandlers == 2; }));
    c.leave(client);
    if (c.serverCloses) {
      char byte;
      EXPECT_EQ(read(client, &byte, 1), 0) << "closed without a reply";
      close(client);
    }
    EXPECT_TRUE(waitFor([] { return liveHandlers == 1; }));
    ASSERT_TRUE(sendAll(bystander, frame(kUnknownOp, "{}")));
    EXPECT_NE(readReply(bystander).find("\"__rc\":400"), std::string::npos);
  }
}

// Point operations run on the I/O worker that received them; the others on the pool.
TEST_F(IOWorkerTest, PointOperationsRunOnTheWorkerTheRestOnThePool) {
  RunRecord record;
  runRecord = &record;
  const std::vector<std::pair<std::string, bool>> expected = {
      {"GetItem", true},         {"PutItem", true},      {"DeleteItem", true},     {"UpdateItem", true},
      {"Query", false},          {"Scan", false},        {"BatchWriteItem", false}, {"CreateTable", false},
      {"DescribeTable", false},  {"UpdateTable", false}, {"DeleteTable", false},
  };
  int client = connect();
  for (const auto& operation : expected) {
    ASSERT_TRUE(sendAll(client, frame(kOpPrefix + operation.first, "{}")));
    EXPECT_EQ(readReply(client), std::string("\0\0\0\2{}", 6)) << operation.first;
  }
  runRecord = nullptr;
  EXPECT_EQ(record.ranOnWorker, expected);
}

// -m bounds every running request, on the workers and on the pool alike, and a request
// that waits on a worker leaves the other workers serving: with 4 workers and -m 2, two
// held point operations run on two workers and the other three wait in line for a slot;
// released, all five answer.
TEST(IOMasterBoundsTest, RunningRequestsNeverExceedThePoolSize) {
  RunRecord record;
  runRecord = &record;
  std::vector<int> clients;
  {
    TestMaster master;
    master.init(4, 2);
    for (int i = 0; i < 5; ++i) {
      Connection pair = tcpPair();
      master.assignSocket(pair.server);
      clients.push_back(pair.client);
      ASSERT_TRUE(sendAll(pair.client, frame(std::string(kOpPrefix) + "PutItem", "hold")));
    }
    EXPECT_TRUE(waitFor([&] { return record.runningNow() == 2 && master.waitingRequests() == 3; }))
        << record.runningNow() << " running, " << master.waitingRequests() << " waiting for a slot";
    record.release();
    for (int fd : clients) EXPECT_EQ(readReply(fd), std::string("\0\0\0\2{}", 6));
    for (int fd : clients) close(fd);
    EXPECT_TRUE(waitFor([] { return liveHandlers == 0; }));
  }
  runRecord = nullptr;
  EXPECT_EQ(record.mostAtOnce, 2);
  EXPECT_EQ(record.ranOnWorker.size(), 5u);
}

TEST_F(IOWorkerTest, FailedAcceptIsRefusedWithOneLine) {
  master_->assignSocket(-1);
  EXPECT_EQ(liveHandlers, 0);
  std::string text = log_.text();
  EXPECT_NE(text.find("[WARN] invalid sd -1\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line only: " << text;
}

struct HandOffCase {
  const char* name;
  int workers;
  int failingWorker;
  std::vector<int> expected;
};

class HandOffTest : public ::testing::TestWithParam<HandOffCase> {};

TEST_P(HandOffTest, ConnectionsGoToStartedWorkersInTurn) {
  const HandOffCase& c = GetParam();
  LogCapture log{Log::kWarn};
  {
    TestMaster master(c.failingWorker);
    master.init(c.workers, 2);
    std::vector<int> clients;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      Connection pair = tcpPair();
      master.assignSocket(pair.server);
      clients.push_back(pair.client);
    }
    EXPECT_EQ(master.handOffs, c.expected);
    for (int fd : clients) close(fd);
    EXPECT_TRUE(waitFor([] { return liveHandlers == 0; }));
  }
  std::string text = log.text();
  if (c.failingWorker >= 0) {
    EXPECT_NE(text.find("IOWorker init failed id " + std::to_string(c.failingWorker)), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, HandOffTest,
                         ::testing::Values(HandOffCase{"ThreeStarted", 3, -1, {0, 1, 2, 0, 1, 2}},
                                           HandOffCase{"OneOfFourFails", 4, 1, {0, 2, 3, 0, 2, 3}}),
                         [](const ::testing::TestParamInfo<HandOffCase>& info) { return info.param.name; });

// The port's epoll instance lost, as a stray dup2 elsewhere in the process would lose it:
// the connections end, and the log says why in one ERROR line, not one per connection. In
// a process of its own, since the port is the process's for good.
TEST(IOWorkerDeathTest, ALostPollerEndsTheConnectionsWithOneErrorLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto lostPoller = [] {
    LogCapture log{Log::kWarn};
    TestMaster master;
    master.init(2, 2);
    std::vector<int> instances = epollDescriptors();
    if (instances.size() != 1) _exit(2);
    std::vector<Connection> connections(3);
    for (Connection& c : connections) {
      c = tcpPair();
      master.assignSocket(c.server);
    }
    int notEpoll = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (dup3(notEpoll, instances[0], O_CLOEXEC) != instances[0]) _exit(3);
    // Requests wake the workers still waiting on the lost instance.
    for (Connection& c : connections) sendAll(c.client, frame(kUnknownOp, "{}"));
    for (Connection& c : connections) {
      char byte;
      while (read(c.client, &byte, 1) > 0) {
      }
    }
    const std::string line = "IOCP port stopped polling error 87\n";
    if (!waitFor([&] { return log.text().find(line) != std::string::npos; })) _exit(4);
    std::string text = log.text();
    _exit(text.find(line) == text.rfind(line) ? 0 : 5);
  };
  EXPECT_EXIT(lostPoller(), ::testing::ExitedWithCode(0), "");
}

TEST(IOMasterTest, WithoutWorkersConnectionsAreClosed) {
  LogCapture log{Log::kWarn};
  TestMaster master;
  master.init(0, 1);
  Connection pair = tcpPair();
  master.assignSocket(pair.server);
  char byte;
  EXPECT_EQ(read(pair.client, &byte, 1), 0);
  close(pair.client);
  EXPECT_EQ(liveHandlers, 0);
}

}  // namespace
