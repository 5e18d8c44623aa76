// Cooperative kit threads: one thread of a document runs at a time, control passes by
// AlienThread_switchTo, a destroyed thread ends without running more kit code, and a
// thread whose function returns hands control back to the worker.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/windows-alien/alien-thread.h"
#include "thumbnailer/windows-alien/platform-thread.h"

namespace {

class AlienThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PlatformThread_keyCreate(&ac->contextKey), 0); }
  void TearDown() override {
    if (ac) PlatformThread_keyDestroy(ac->contextKey);
  }

  // Runs body as the document's worker does, on a thread of its own: with the worker's
  // record made first and every record destroyed at the end. A worker that doesn't end
  // within a minute fails the test (it is left behind, with the context).
  void runWorker(const std::function<void()>& body) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    alienContext* context = ac.get();
    std::thread([context, body, finished] {
      PlatformThread_setValue(context->contextKey, context);
      context->mainThreadRecord = AlienThread_create(context, nullptr, nullptr, 0);
      context->currentThreadRecord = context->mainThreadRecord;
      if (context->mainThreadRecord) body();
      AlienThread_destroyAll(context);
      finished->set_value();
    }).detach();
    if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      ac.release();
      FAIL() << "the worker never got control back";
    }
  }

  std::unique_ptr<alienContext> ac = std::make_unique<alienContext>();
};

// What a kit thread of these tests does and saw.
struct KitThread {
  alienContext* ac;
  std::atomic<int> steps{0};
  void* slotSeen = nullptr;
  pid_t threadId = 0;
};

TEST_F(AlienThreadTest, SwitchingToAThreadAndBackLeavesTheWorkerRunningAndTheThreadWaiting) {
  KitThread kit{ac.get()};
  auto body = [](void* raw) {
    KitThread* k = static_cast<KitThread*>(raw);
    k->slotSeen = PlatformThread_getValue(k->ac->contextKey);
    k->steps = 1;
    AlienThread_switchTo(k->ac, nullptr);
    k->steps = 2;  // never: the thread is destroyed while it waits
  };
  runWorker([&] {
    AlienThread* a = AlienThread_create(ac.get(), body, &kit, AlienThread_stackSize(ac.get()));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kit.steps, 0);  // made waiting
    AlienThread_switchTo(ac.get(), a);
    EXPECT_EQ(kit.steps, 1);
    EXPECT_EQ(ac->currentThreadRecord, nullptr);
    EXPECT_EQ(kit.slotSeen, ac.get());
    AlienThread_destroy(ac.get(), a);  // wakes it; it ends inside its switch
    EXPECT_EQ(kit.steps, 1);
  });
  EXPECT_EQ(ac->threadList, nullptr);
  EXPECT_EQ(ac->mainThreadRecord, nullptr);
}

TEST_F(AlienThreadTest, DestroyingAThreadThatNeverRanEndsItWithoutItsFunction) {
  KitThread kit{ac.get()};
  runWorker([&] {
    AlienThread* a = AlienThread_create(
        ac.get(), [](void* raw) { static_cast<KitThread*>(raw)->steps = 1; }, &kit, 0);
    ASSERT_NE(a, nullptr);
    AlienThread_destroy(ac.get(), a);
  });
  EXPECT_EQ(kit.steps, 0);
}

TEST_F(AlienThreadTest, AThreadWhoseFunctionReturnsHandsControlToTheWorker) {
  KitThread first{ac.get()}, second{ac.get()};
  auto body = [](void* raw) { static_cast<KitThread*>(raw)->steps++; };
  runWorker([&] {
    AlienThread* a = AlienThread_create(ac.get(), body, &first, 0);
    AlienThread* b = AlienThread_create(ac.get(), body, &second, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    AlienThread_switchTo(ac.get(), a);  // returns once a's function has returned
    EXPECT_EQ(first.steps, 1);
    EXPECT_EQ(ac->currentThreadRecord, nullptr);
    AlienThread_switchTo(ac.get(), b);
    EXPECT_EQ(second.steps, 1);
    AlienThread_destroy(ac.get(), a);  // an ended thread is only waited for
  });
}

// Four kit threads hand control round: worker -> t0 -> t1 -> t2 -> t3 -> worker, for many
// rounds. Each bumps a plain counter while it runs; ThreadSanitizer sees any two that run
// at once, and the inside count catches it in every build.
TEST_F(AlienThreadTest, ThreadsOfOneDocumentNeverRunAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  struct Shared {
    alienContext* ac = nullptr;
    std::vector<AlienThread*> threads;
    std::atomic<int> inside{0};
    int overlaps = 0;
    long counter = 0;
  } shared;
  shared.ac = ac.get();
  struct Seat {
    Shared* shared;
    int index;
  };
  std::vector<Seat> seats;
  for (int i = 0; i < kThreads; ++i) seats.push_back({&shared, i});

  auto body = [](void* raw) {
    Seat* seat = static_cast<Seat*>(raw);
    Shared* s = seat->shared;
    for (int round = 0; round < kRounds; ++round) {
      if (s->inside.fetch_add(1) != 0) s->overlaps++;
      s->counter++;
      s->inside.fetch_sub(1);
      AlienThread* next = seat->index + 1 < kThreads ? s->threads[seat->index + 1] : nullptr;
      AlienThread_switchTo(s->ac, next);
    }
  };
  runWorker([&] {
    for (int i = 0; i < kThreads; ++i) {
      shared.threads.push_back(AlienThread_create(ac.get(), body, &seats[i], 0));
      ASSERT_NE(shared.threads.back(), nullptr);
    }
    for (int round = 0; round < kRounds; ++round) {
      if (shared.inside.fetch_add(1) != 0) shared.overlaps++;
      shared.counter++;
      shared.inside.fetch_sub(1);
      AlienThread_switchTo(ac.get(), shared.threads[0]);
    }
  });
  EXPECT_EQ(shared.counter, long(kThreads + 1) * kRounds);
  EXPECT_EQ(shared.overlaps, 0);
}

TEST_F(AlienThreadTest, RecordsAreListedNewestFirstAndUnlinkedFromAnywhere) {
  runWorker([&] {
    AlienThread* worker = ac->mainThreadRecord;
    auto idle = [](void*) {};
    AlienThread* a = AlienThread_create(ac.get(), idle, nullptr, 0);
    AlienThread* b = AlienThread_create(ac.get(), idle, nullptr, 0);
    ASSERT_EQ(ac->threadList, b);
    ASSERT_EQ(b->next, a);
    ASSERT_EQ(a->next, worker);
    AlienThread_destroy(ac.get(), a);  // from the middle
    EXPECT_EQ(b->next, worker);
    AlienThread_destroy(ac.get(), worker);  // the worker's own record loses its semaphore only
    EXPECT_EQ(ac->mainThreadRecord, nullptr);
    EXPECT_EQ(ac->currentThreadRecord, nullptr);
    EXPECT_EQ(ac->threadList, b);
    EXPECT_EQ(b->next, nullptr);
  });
  EXPECT_EQ(AlienThread_stackSize(ac.get()), 0x100000u);
}

TEST_F(AlienThreadTest, SetNameNamesTheKitThread) {
  KitThread kit{ac.get()};
  auto body = [](void* raw) {
    KitThread* k = static_cast<KitThread*>(raw);
    k->threadId = static_cast<pid_t>(syscall(SYS_gettid));
    AlienThread_switchTo(k->ac, nullptr);
  };
  std::string name;
  runWorker([&] {
    AlienThread* a = AlienThread_create(ac.get(), body, &kit, 0);
    ASSERT_NE(a, nullptr);
    AlienThread_switchTo(ac.get(), a);
    AlienThread_setName(a, "kit-render-thread");
    std::ifstream comm("/proc/self/task/" + std::to_string(kit.threadId) + "/comm");
    std::getline(comm, name);
  });
  EXPECT_EQ(name, "kit-render-thre");  // Linux keeps 15 bytes
}

TEST(AlienThreadDeathTest, DestroyingARecordOfAnotherListStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the sanitizers run threads of their own
  alienContext first, second;
  AlienThread* mine = AlienThread_create(&first, nullptr, nullptr, 0);
  AlienThread* foreign = AlienThread_create(&second, nullptr, nullptr, 0);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(foreign, nullptr);
  EXPECT_DEATH(AlienThread_destroy(&first, foreign), "alien-thread\\([0-9]+\\): assertion failed: threadList->next != NULL");
  AlienThread_destroyAll(&first);
  AlienThread_destroyAll(&second);
}

}  // namespace
