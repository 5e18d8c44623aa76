/*
 * Exercises a completion port that runs socket receives and sends in the background and reports
 * each finished operation as a Completion carrying the association key, the Overlapped record, a
 * byte count and an error code. Each fixture test gets a fresh port and a loopback TCP pair whose
 * local side is associated with kKey; the test plays the client on the peer side, posts
 * operations, and collects results with dequeue, bounded by kPatience so a broken port fails
 * instead of hanging. The cases cover peer data, close and reset, partial sends, refused calls,
 * closing and reuse of a descriptor number, loss of the port's epoll instance, posted completions,
 * sockets that skip the queue on success, and many threads dequeuing at once.
 */
#include "platform/completion_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/tests/epoll_descriptors.h"

namespace platform {
namespace {

// Long enough never to end a passing test; it only keeps a broken one from hanging.
constexpr uint32_t kPatience = 10000;
// The key every fixture socket is associated with; tests check it comes back in each completion,
// and extra sockets use kKey + 1 or + 2 so completions can be told apart by key.
constexpr uintptr_t kKey = 0x5eed;

// Both fields stay -1 when setup fails; callers assert local >= 0 before using the pair.
struct SocketPair {
  int local = -1;  // the side under the port
  int peer = -1;   // the side the test plays the client on
};

// A connected TCP pair on the loopback interface.
SocketPair tcpPair() {
  // Any field whose step failed keeps -1.
  SocketPair pair;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // addr's port is zero from value-initialisation, so bind picks a free loopback port; getsockname
  // then writes the chosen port back into addr, which connect reuses.
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    close(listener);
    return pair;
  }
  // Connecting to a listening socket on loopback completes on its own, so connect and accept run
  // in one thread with no helper.
  pair.peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(pair.peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    pair.local = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // Only one connection is needed; closing the listener leaves the accepted pair intact.
  close(listener);
  return pair;
}

// Used to make sure data, end of stream or a reset has already arrived before a receive is posted;
// poll returns 1 when the single descriptor has any event within kPatience milliseconds.
bool waitReadable(int fd) {
  pollfd poller{fd, POLLIN, 0};
  return poll(&poller, 1, kPatience) == 1;
}

void resetConnection(int fd) {
  // Linger on with a zero timeout makes close drop unsent data and send a reset instead of an
  // orderly close, so the other side sees the connection reset.
  linger abortive{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(fd);
}

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  // Deterministic bytes; for i = 300: 300 * 131 + 300 / 251 = 39301, and 39301 & 0xFF = 133. The i
  // / 251 term breaks the 256-byte period of the multiply alone, so a block delivered at an offset
  // shifted by 256 no longer matches.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

class CompletionPortTest : public ::testing::Test {
 protected:
  // The port is made before the pair so the local side can be associated at once; a failing ASSERT
  // here ends the test before its body runs.
  void SetUp() override {
    port_ = CompletionPort::create();
    ASSERT_TRUE(port_);
    pair_ = tcpPair();
    ASSERT_GE(pair_.local, 0);
    ASSERT_TRUE(port_->associate(pair_.local, kKey));
  }

  // Tests that take a descriptor over set the field to -1, so nothing is closed twice here.
  void TearDown() override {
    port_.reset();
    if (pair_.local >= 0) close(pair_.local);
    if (pair_.peer >= 0) close(pair_.peer);
  }

  // Posts a receive into the whole of buffer_ on the fixture socket with the shared overlapped_,
  // returning the port's code.
  uint32_t receive() { return port_->receive(pair_.local, IoBuffer{sizeof buffer_, buffer_}, &overlapped_); }

  Completion next() {
    Completion completion;
    // EXPECT rather than ASSERT: on a timeout the default Completion is returned and the caller's
    // field checks then fail visibly.
    EXPECT_TRUE(port_->dequeue(&completion, kPatience)) << "no completion came";
    return completion;
  }

  bool queueEmpty() {
    Completion completion;
    // A zero timeout makes dequeue answer at once; note a completion that is there gets consumed.
    return !port_->dequeue(&completion, 0);
  }

  std::unique_ptr<CompletionPort> port_;
  SocketPair pair_;
  // Record and buffer live in the fixture so they outlive any operation still in flight until
  // TearDown.
  Overlapped overlapped_;
  char buffer_[4096];
};

// What the peer does, before the receive is posted or while it waits, and what the
// receive's completion must say.
enum class PeerAction { kSendsData, kCloses, kResets };
// bytes and error are what the receive's completion must carry; beforeReceive chooses whether the
// peer acts before the receive is posted or while it waits.
struct ReceiveCase {
  const char* name;
  PeerAction action;
  bool beforeReceive;
  uint32_t bytes;
  uint32_t error;
};

// gtest prints the parameter through this, showing the case name in failure messages.
void PrintTo(const ReceiveCase& c, std::ostream* out) { *out << c.name; }

class ReceiveCompletionTest : public CompletionPortTest, public ::testing::WithParamInterface<ReceiveCase> {
 protected:
  // Close and reset set peer to -1 so TearDown does not close that descriptor again.
  void act(PeerAction action) {
    switch (action) {
      case PeerAction::kSendsData:
        ASSERT_EQ(write(pair_.peer, "hello", 5), 5);
        break;
      case PeerAction::kCloses:
        close(pair_.peer);
        pair_.peer = -1;
        break;
      case PeerAction::kResets:
        resetConnection(pair_.peer);
        pair_.peer = -1;
        break;
    }
  }
};

TEST_P(ReceiveCompletionTest, CompletesThroughTheQueue) {
  const ReceiveCase& c = GetParam();
  // Waiting for readability first means the event is already present when the receive is posted;
  // even so the result is expected through the queue, not on the spot.
  if (c.beforeReceive) {
    act(c.action);
    ASSERT_TRUE(waitReadable(pair_.local));
  }
  ASSERT_EQ(receive(), kErrorIoPending);
  EXPECT_EQ(lastError(), kErrorIoPending);
  // In the later cases, an empty queue proves the receive does not finish before the peer acts.
  if (!c.beforeReceive) {
    EXPECT_TRUE(queueEmpty());
    act(c.action);
  }
  Completion completion = next();
  EXPECT_EQ(completion.key, kKey);
  EXPECT_EQ(completion.overlapped, &overlapped_);
  EXPECT_EQ(completion.bytes, c.bytes);
  EXPECT_EQ(completion.error, c.error);
  // End of stream completes with 0 bytes and success, a reset with 0 bytes and
  // kErrorConnectionReset, so only data cases check the buffer.
  if (c.bytes > 0) {
    EXPECT_EQ(std::string(buffer_, c.bytes), "hello");
  }
  EXPECT_TRUE(queueEmpty()) << "one operation, one completion";
}

INSTANTIATE_TEST_SUITE_P(
    Peer, ReceiveCompletionTest,
    ::testing::Values(ReceiveCase{"DataAlreadyWaiting", PeerAction::kSendsData, true, 5, kErrorSuccess},
                      ReceiveCase{"DataLater", PeerAction::kSendsData, false, 5, kErrorSuccess},
                      ReceiveCase{"ClosedAlready", PeerAction::kCloses, true, 0, kErrorSuccess},
                      ReceiveCase{"ClosesLater", PeerAction::kCloses, false, 0, kErrorSuccess},
                      ReceiveCase{"ResetAlready", PeerAction::kResets, true, 0, kErrorConnectionReset},
                      ReceiveCase{"ResetsLater", PeerAction::kResets, false, 0, kErrorConnectionReset}),
    [](const ::testing::TestParamInfo<ReceiveCase>& info) { return std::string(info.param.name); });

TEST_F(CompletionPortTest, SendToResetPeerCompletesWithError) {
  // The reset reaches the local side before the send is posted, so the send is expected to go
  // pending and then fail with the reset code and no bytes.
  resetConnection(pair_.peer);
  pair_.peer = -1;
  ASSERT_TRUE(waitReadable(pair_.local));
  char byte = 'x';
  ASSERT_EQ(port_->send(pair_.local, IoBuffer{1, &byte}, &overlapped_), kErrorIoPending);
  Completion completion = next();
  EXPECT_EQ(completion.bytes, 0u);
  EXPECT_EQ(completion.error, kErrorConnectionReset);
}

// A reply far larger than the socket buffers goes out in partial sends, each completing
// with the count taken; resuming from there delivers every byte in order to a reader.
TEST_F(CompletionPortTest, PartialSendsCompleteWithTheCountTaken) {
  // 16 KiB buffers on both ends keep what the system takes in one go far below the 4 MiB reply (4
  // << 20 bytes).
  int small = 16 * 1024;
  setsockopt(pair_.local, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair_.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string reply = pattern(4 << 20);

  size_t offset = 0;
  // The whole reply is offered first; with no reader yet only part of it can be taken.
  IoBuffer first{static_cast<uint32_t>(reply.size()), &reply[0]};
  ASSERT_EQ(port_->send(pair_.local, first, &overlapped_), kErrorIoPending);
  Completion completion = next();
  ASSERT_EQ(completion.error, kErrorSuccess);
  EXPECT_GT(completion.bytes, 0u);
  EXPECT_LT(completion.bytes, reply.size()) << "nobody reads yet: the system can't take it all";
  offset += completion.bytes;

  std::string received;
  // The reader starts only after the first completion, so that first count reflects buffers nobody
  // drains; it reads until the end of stream that shutdown sends below.
  std::thread reader([&] {
    char chunk[1000];
    ssize_t n;
    while ((n = read(pair_.peer, chunk, sizeof chunk)) > 0) received.append(chunk, n);
  });
  int sends = 1;
  while (offset < reply.size()) {
    // Each resend offers what remains from offset, which advances by the count each completion
    // reports.
    IoBuffer rest{static_cast<uint32_t>(reply.size() - offset), &reply[offset]};
    ASSERT_EQ(port_->send(pair_.local, rest, &overlapped_), kErrorIoPending);
    completion = next();
    ASSERT_EQ(completion.error, kErrorSuccess);
    ASSERT_GT(completion.bytes, 0u);
    ASSERT_LE(completion.bytes, rest.length);
    offset += completion.bytes;
    ++sends;
  }
  // Shutting down the write side ends the reader's loop with a zero read; the join must come
  // before received is compared, since the reader thread writes it.
  shutdown(pair_.local, SHUT_WR);
  reader.join();
  // More than two sends shows the rest went out in several partial pieces.
  EXPECT_GT(sends, 2);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two 4 MiB strings; the message
  // gives sizes instead.
  EXPECT_TRUE(received == reply) << "received " << received.size() << " of " << reply.size() << " bytes";
}

// A receive and a send may be in flight on one socket at once.
TEST_F(CompletionPortTest, ReceiveAndSendInFlightTogether) {
  // A separate record for the send, so each completion is matched to its operation by its
  // overlapped pointer.
  Overlapped sending;
  char ping[] = "ping";
  ASSERT_EQ(receive(), kErrorIoPending);
  ASSERT_EQ(port_->send(pair_.local, IoBuffer{4, ping}, &sending), kErrorIoPending);
  // The send completes first, since the receive waits for bytes the peer has not sent yet.
  Completion sent = next();
  EXPECT_EQ(sent.overlapped, &sending);
  EXPECT_EQ(sent.bytes, 4u);

  char echoed[4];
  // The peer echoes the four bytes back, which is what completes the pending receive.
  ASSERT_EQ(read(pair_.peer, echoed, 4), 4);
  ASSERT_EQ(write(pair_.peer, echoed, 4), 4);
  Completion received = next();
  EXPECT_EQ(received.overlapped, &overlapped_);
  EXPECT_EQ(std::string(buffer_, received.bytes), "ping");
}

// Each refused call must return its code at once and queue nothing.
TEST_F(CompletionPortTest, RefusedOperationsQueueNothing) {
  int stranger = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  char byte = 0;
  struct Refusal {
    const char* what;
    uint32_t result;
    uint32_t expected;
  };
  // The receive posted first makes the last entry a second receive on a socket that already has
  // one in flight.
  ASSERT_EQ(receive(), kErrorIoPending);
  // The calls run in order while the array is initialised; stranger was never associated with the
  // port.
  Refusal refusals[] = {
      {"socket not associated", port_->receive(stranger, IoBuffer{1, &byte}, &overlapped_), kErrorInvalidHandle},
      {"empty buffer", port_->send(pair_.local, IoBuffer{0, &byte}, &overlapped_), kErrorInvalidParameter},
      {"no buffer", port_->send(pair_.local, IoBuffer{1, nullptr}, &overlapped_), kErrorInvalidParameter},
      {"no record", port_->send(pair_.local, IoBuffer{1, &byte}, nullptr), kErrorInvalidParameter},
      {"second receive", port_->receive(pair_.local, IoBuffer{1, &byte}, &overlapped_), kErrorInvalidParameter},
  };
  for (const Refusal& refusal : refusals) EXPECT_EQ(refusal.result, refusal.expected) << refusal.what;
  // Associating a socket that is already associated is refused with kErrorInvalidParameter.
  EXPECT_FALSE(port_->associate(pair_.local, kKey)) << "associated twice";
  EXPECT_EQ(lastError(), kErrorInvalidParameter);
  // Only the first receive is still in flight and no data came, so the queue stays empty.
  EXPECT_TRUE(queueEmpty());
  close(stranger);
}

// Closing aborts what is in flight and takes the socket out of epoll, so a new socket
// that gets the same number is associated afresh and served.
TEST_F(CompletionPortTest, CloseAbortsInFlightAndForgetsTheSocket) {
  // Both of second's descriptors exist before pair_.local is released, so neither can take its
  // number; dup2 later puts one there on purpose.
  SocketPair second = tcpPair();  // made first, so it can't get the number itself
  ASSERT_EQ(receive(), kErrorIoPending);
  const int number = pair_.local;
  // The test treats the descriptor as closed by closeSocket, hence pair_.local = -1 for TearDown.
  ASSERT_TRUE(port_->closeSocket(number));
  pair_.local = -1;
  // The receive that was waiting completes with kErrorOperationAborted on the record it was posted
  // with.
  Completion aborted = next();
  EXPECT_EQ(aborted.overlapped, &overlapped_);
  EXPECT_EQ(aborted.error, kErrorOperationAborted);
  // The number is no longer associated, so a new receive on it is refused.
  EXPECT_EQ(receive(), kErrorInvalidHandle);

  // The second connection's local side now holds the old number; closing the original descriptor
  // leaves that number as its only one, and the fixture takes over second.peer.
  ASSERT_EQ(dup2(second.local, number), number);
  close(second.local);
  pair_.local = number;
  close(pair_.peer);
  pair_.peer = second.peer;
  // A different key proves the completion below comes from the fresh association.
  ASSERT_TRUE(port_->associate(number, kKey + 1));
  ASSERT_EQ(receive(), kErrorIoPending);
  ASSERT_EQ(write(pair_.peer, "again", 5), 5);
  Completion completion = next();
  EXPECT_EQ(completion.key, kKey + 1);
  EXPECT_EQ(std::string(buffer_, completion.bytes), "again");
}

// The port's epoll instance lost, as a stray close or dup2 elsewhere in the process would
// lose it: the poller stops instead of spinning on waits that fail, what was in flight
// fails with the code, and nothing new starts; posted completions still come through.
TEST_F(CompletionPortTest, LostPollerFailsWhatIsInFlightAndStartsNothing) {
  // A second associated socket whose pending receive, ended by one byte, wakes a poller that is
  // blocked in its wait.
  SocketPair waker = tcpPair();
  ASSERT_GE(waker.local, 0);
  ASSERT_TRUE(port_->associate(waker.local, kKey + 1));
  char wakeByte;
  Overlapped waking;
  ASSERT_EQ(receive(), kErrorIoPending);
  ASSERT_EQ(port_->receive(waker.local, IoBuffer{1, &wakeByte}, &waking), kErrorIoPending);

  // Exactly one epoll descriptor is expected in the process: the port's.
  std::vector<int> instances = epollDescriptors();
  ASSERT_EQ(instances.size(), 1u) << "the port's own";
  int notEpoll = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Replacing the epoll descriptor with /dev/null at the same number makes every epoll call the
  // port makes on it fail with EINVAL, while no new descriptor can reuse the number.
  ASSERT_EQ(dup3(notEpoll, instances[0], O_CLOEXEC), instances[0]);  // the number stays taken
  close(notEpoll);
  // A poller already waiting keeps its instance for that wait: a byte ends it.
  ASSERT_EQ(write(waker.peer, "w", 1), 1);

  // The two completions may come in either order, so they are stored by their record.
  std::map<Overlapped*, Completion> completions;
  for (int i = 0; i < 2; ++i) {
    Completion completion = next();
    completions[completion.overlapped] = completion;
  }
  const uint32_t kNoEpoll = kErrorInvalidParameter;  // EINVAL
  EXPECT_EQ(completions[&overlapped_].key, kKey);
  EXPECT_EQ(completions[&overlapped_].bytes, 0u);
  EXPECT_EQ(completions[&overlapped_].error, kNoEpoll);
  // The waker's receive may have taken its byte before the poller noticed the loss, or been failed
  // with the code; either outcome is accepted.
  EXPECT_TRUE(completions[&waking].bytes == 1 || completions[&waking].error == kNoEpoll);
  // failure() reports the code that stopped the poller.
  EXPECT_EQ(port_->failure(), kNoEpoll);

  // After the loss, new operations and associations are refused at once with the same code.
  EXPECT_EQ(receive(), kNoEpoll);
  EXPECT_EQ(lastError(), kNoEpoll);
  SocketPair late = tcpPair();
  EXPECT_FALSE(port_->associate(late.local, kKey + 2));
  EXPECT_EQ(lastError(), kNoEpoll);
  Completion wakeUp;
  wakeUp.key = 9;
  // Posting bypasses epoll, so a posted completion still reaches a dequeuer.
  port_->post(wakeUp);
  EXPECT_EQ(next().key, 9u);
  EXPECT_TRUE(queueEmpty());
  for (int fd : {waker.local, waker.peer, late.local, late.peer}) close(fd);
}

TEST_F(CompletionPortTest, PostedCompletionWakesAWaitingThread) {
  Completion got;
  // The waiter may block before or after the post; in either order it must receive the completion.
  std::thread waiter([&] { port_->dequeue(&got, CompletionPort::kInfinite); });
  Completion wakeUp;
  wakeUp.key = 7;
  wakeUp.bytes = 42;
  wakeUp.overlapped = &overlapped_;
  port_->post(wakeUp);
  waiter.join();
  EXPECT_EQ(got.key, 7u);
  EXPECT_EQ(got.bytes, 42u);
  EXPECT_EQ(got.overlapped, &overlapped_);
  // Fields come back as posted; error keeps its default of success.
  EXPECT_EQ(got.error, kErrorSuccess);

  EXPECT_TRUE(queueEmpty());
  // An empty dequeue with a zero timeout leaves kErrorWaitTimeout as the last error.
  EXPECT_EQ(lastError(), kErrorWaitTimeout);
}

// Several threads wait at once: each posted completion is taken by exactly one of them,
// none is lost and none taken twice, however the posts and the waits interleave.
TEST_F(CompletionPortTest, PostedCompletionsWakeOneWaiterEach) {
  constexpr int kWaiters = 4;
  constexpr uintptr_t kPosts = 2000;
  // Indexed by key, so slot 0 is unused; atomic because the waiters increment slots concurrently.
  std::vector<std::atomic<int>> taken(kPosts + 1);
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&] {
      Completion completion;
      while (port_->dequeue(&completion, CompletionPort::kInfinite) && completion.key != 0) ++taken[completion.key];
    });
  }
  for (uintptr_t key = 1; key <= kPosts; ++key) {
    Completion completion;
    completion.key = key;
    port_->post(completion);
  }
  // One zero-key completion per waiter, posted after all the keyed ones, so each waiter can stop.
  for (int w = 0; w < kWaiters; ++w) port_->post(Completion{});
  for (std::thread& waiter : waiters) waiter.join();
  // Each key counted exactly once shows none was lost or delivered twice.
  for (uintptr_t key = 1; key <= kPosts; ++key) ASSERT_EQ(taken[key].load(), 1) << "completion " << key;
  EXPECT_TRUE(queueEmpty());
}

// A socket that skips the queue on success: what an operation that can complete at once
// answers, and that only a waiting one comes through the queue.
TEST_F(CompletionPortTest, SkippingTheQueueOnSuccessCompletesOnTheSpot) {
  // Its own pair, associated with kSkipQueueOnSuccess beside the fixture's ordinary socket.
  SocketPair pair = tcpPair();
  ASSERT_GE(pair.local, 0);
  ASSERT_TRUE(port_->associate(pair.local, kKey + 1, CompletionPort::kSkipQueueOnSuccess));
  auto receive = [&](uint32_t* bytes) {
    return port_->receive(pair.local, IoBuffer{sizeof buffer_, buffer_}, &overlapped_, bytes);
  };
  uint32_t bytes = 0;

  // A receive without a place for the count is refused, since a success on the spot would have
  // nowhere to report it.
  EXPECT_EQ(receive(nullptr), kErrorInvalidParameter) << "no place for the byte count";

  ASSERT_EQ(write(pair.peer, "ready", 5), 5);
  ASSERT_TRUE(waitReadable(pair.local));
  // Data already waiting lets the receive finish at once with kErrorSuccess and the count written
  // through bytes.
  EXPECT_EQ(receive(&bytes), kErrorSuccess);
  EXPECT_EQ(std::string(buffer_, bytes), "ready");

  char reply[] = "sent";
  EXPECT_EQ(port_->send(pair.local, IoBuffer{4, reply}, &overlapped_, &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, 4u);
  EXPECT_TRUE(queueEmpty()) << "nothing done at once is queued";

  // With nothing to read, the receive goes pending and its completion is queued as on an ordinary
  // socket.
  EXPECT_EQ(receive(&bytes), kErrorIoPending);
  ASSERT_EQ(write(pair.peer, "later", 5), 5);
  Completion completion = next();
  EXPECT_EQ(completion.key, kKey + 1);
  EXPECT_EQ(std::string(buffer_, completion.bytes), "later");

  resetConnection(pair.peer);
  pair.peer = -1;
  ASSERT_TRUE(waitReadable(pair.local));  // the reset arrived
  // The reset is answered straight from the call with its code.
  EXPECT_EQ(receive(&bytes), kErrorConnectionReset);
  EXPECT_TRUE(queueEmpty()) << "a failure at once is answered, not queued";
  close(pair.local);
}

// Many connections, many threads dequeuing: every byte arrives once and in order, each
// connection's completions being handled by whichever thread dequeued them.
TEST(CompletionPortThreads, ManyThreadsServeManyConnections) {
  // Thirty-two connections each get a 64 KiB message written in 8192-byte chunks, served by eight
  // dequeuing threads.
  constexpr int kConnections = 32;
  constexpr int kThreads = 8;
  const std::string message = pattern(64 * 1024);

  auto port = CompletionPort::create();
  ASSERT_TRUE(port);
  struct Connection {
    SocketPair pair;
    Overlapped overlapped;
    char buffer[4096];
    std::string received;
  };
  // Sized once and never resized, so each Overlapped and buffer handed to the port keeps its
  // address.
  std::vector<Connection> connections(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    connections[i].pair = tcpPair();
    ASSERT_GE(connections[i].pair.local, 0);
    // Key i + 1 leaves 0 free as the stop signal; the worker finds its connection at index key -
    // 1.
    ASSERT_TRUE(port->associate(connections[i].pair.local, i + 1));
  }
  auto post = [&](Connection& c) {
    return port->receive(c.pair.local, IoBuffer{sizeof c.buffer, c.buffer}, &c.overlapped);
  };
  // Each connection has one receive in flight at a time and a worker reposts only after that
  // connection's completion, so no two threads touch one connection's buffer or received at once.
  for (Connection& c : connections) ASSERT_EQ(post(c), kErrorIoPending);

  std::mutex doneMutex;
  std::condition_variable allDone;
  int done = 0;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (;;) {
        Completion completion;
        if (!port->dequeue(&completion, CompletionPort::kInfinite) || completion.key == 0) return;
        Connection& c = connections[completion.key - 1];
        // An error or a zero-byte read counts as a failure, and that connection is not reposted.
        if (completion.error != kErrorSuccess || completion.bytes == 0) {
          ++failures;
          continue;
        }
        c.received.append(c.buffer, completion.bytes);
        if (c.received.size() < message.size()) {
          if (post(c) != kErrorIoPending) ++failures;
          continue;
        }
        // A connection counts as done once its whole message has arrived; the last one wakes the
        // main thread.
        std::lock_guard<std::mutex> lock(doneMutex);
        if (++done == kConnections) allDone.notify_one();
      }
    });
  }
  std::thread writer([&] {
    // 64 KiB / 8192 gives eight rounds, each writing one chunk to every connection in turn.
    for (size_t offset = 0; offset < message.size(); offset += 8192) {
      for (Connection& c : connections) {
        if (write(c.pair.peer, message.data() + offset, 8192) != 8192) ++failures;
      }
    }
  });
  writer.join();
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    // The wait is bounded by kPatience; whether all finished is checked through done below.
    allDone.wait_for(lock, std::chrono::milliseconds(kPatience), [&] { return done == kConnections; });
  }
  // One zero-key completion per worker ends every worker loop.
  for (int t = 0; t < kThreads; ++t) port->post(Completion{});
  for (std::thread& worker : workers) worker.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(done, kConnections);
  for (int i = 0; i < kConnections; ++i) {
    // Comparing inside EXPECT_TRUE avoids printing 64 KiB strings; the message reports the size
    // received.
    EXPECT_TRUE(connections[i].received == message) << "connection " << i << " got "
                                                     << connections[i].received.size() << " bytes";
    port->closeSocket(connections[i].pair.local);
    close(connections[i].pair.peer);
  }
}

// The system calls run without the port's lock: closeSocket must still wait for a call in
// progress, since the caller frees the buffer once it returns. Receives are restarted from
// a worker thread while a writer keeps data flowing; after closeSocket nothing more may
// land in the buffer.
TEST(CompletionPortThreads, NothingIsWrittenAfterCloseReturns) {
  // Twenty rounds, each with fifty receives before the close, give the close many chances to meet
  // a receive still in progress.
  constexpr int kRounds = 20;
  constexpr int kReceivesBeforeClose = 50;
  auto port = CompletionPort::create();
  ASSERT_TRUE(port);
  for (int round = 0; round < kRounds; ++round) {
    SocketPair pair = tcpPair();
    ASSERT_GE(pair.local, 0);
    ASSERT_TRUE(port->associate(pair.local, 1));
    Overlapped overlapped;
    char buffer[512];
    auto post = [&] { return port->receive(pair.local, IoBuffer{sizeof buffer, buffer}, &overlapped); };

    std::atomic<bool> stop{false};
    std::thread writer([&] {
      const std::string chunk = pattern(256);
      // MSG_NOSIGNAL keeps a send to a closed connection from raising SIGPIPE; send failing or
      // stop ends the writer.
      while (!stop && send(pair.peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
      }
    });
    std::mutex mutex;
    std::condition_variable changed;
    int received = 0;
    bool ended = false;
    std::thread worker([&] {
      for (;;) {
        Completion completion;
        if (!port->dequeue(&completion, CompletionPort::kInfinite)) continue;
        if (completion.key == 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        // A failed or empty completion, such as the abort after close, or a refused repost marks
        // the stream as ended; otherwise the receive is reposted under the mutex.
        if (completion.error != kErrorSuccess || completion.bytes == 0 || post() != kErrorIoPending) {
          ended = true;
        } else {
          ++received;
        }
        changed.notify_all();
      }
    });
    ASSERT_EQ(post(), kErrorIoPending);
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Waits for fifty receives, or for an early end, which the next line reports as a failure.
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kPatience),
                                   [&] { return received >= kReceivesBeforeClose || ended; }));
      EXPECT_FALSE(ended);
    }
    ASSERT_TRUE(port->closeSocket(pair.local));
    // Once closeSocket has returned, the buffer is filled with X; any byte a receive still writes
    // afterwards breaks the check at the end of the round.
    memset(buffer, 'X', sizeof buffer);
    {
      std::unique_lock<std::mutex> lock(mutex);
      // After the close, the aborted completion or a refused repost must set ended.
      EXPECT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kPatience), [&] { return ended; }));
    }
    stop = true;
    // Setting stop and shutting down the peer unblocks a writer stuck in send.
    shutdown(pair.peer, SHUT_RDWR);
    writer.join();
    // A zero-key completion ends the worker loop.
    port->post(Completion{});
    worker.join();
    close(pair.peer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'X')) << "round " << round;
  }
}

}  // namespace
}  // namespace platform
