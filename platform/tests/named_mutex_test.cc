/*
 * Tests NamedMutex's create, open, wait and release across handles, threads and forked child
 * processes, checking lastError after each call. Each test derives its own name from the process
 * id and the test name, so concurrent runs and other tests never share a mutex. inChild lets a
 * second process open, own or abandon the mutex while the parent watches the outcome. The tests
 * cover recursive ownership, refused release by a non-owner, abandonment by thread end or process
 * death, refused foreign shared-memory objects, unnamed mutexes and the encoding of names into
 * object names.
 */
#include "platform/named_mutex.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/last_error.h"

namespace platform {
namespace {

using WaitResult = NamedMutex::WaitResult;

class NamedMutexTest : public ::testing::Test {
 protected:
  // A name of this test alone, spelled the way Windows names are.
  std::string name_ = "Local\\named-mutex-test-" + std::to_string(getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();

  // Runs body in a child process and returns its exit status.
  template <typename Body>
  static int inChild(Body body) {
    pid_t pid = fork();
    // _exit skips atexit handlers and gtest teardown in the forked copy; body's int becomes the
    // exit status, so only its low 8 bits reach the parent.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 means the child did not exit normally, for example it was killed by a signal;
    // MutexLeftByDeadProcessesStartsAfresh expects exactly that.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(NamedMutexTest, CreateThenOpenShareOneMutex) {
  auto first = NamedMutex::create(name_.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(lastError(), kErrorSuccess);

  // Creating an existing name succeeds and hands back the existing mutex, reporting
  // kErrorAlreadyExists instead of failing.
  auto second = NamedMutex::create(name_.c_str());
  ASSERT_TRUE(second);
  EXPECT_EQ(lastError(), kErrorAlreadyExists);

  auto opened = NamedMutex::open(name_.c_str());
  ASSERT_TRUE(opened);

  ASSERT_EQ(first->wait(NamedMutex::kInfinite), WaitResult::kSignalled);
  // The parent owns the mutex, so a child opening it by name can only time out after 20 ms,
  // showing that one mutex is shared across processes.
  int childResult = inChild([&] {
    auto mine = NamedMutex::open(name_.c_str());
    return mine && mine->wait(20) == WaitResult::kTimedOut ? 0 : 1;
  });
  EXPECT_EQ(childResult, 0);
  EXPECT_TRUE(first->release());
  // Once first releases, opened acquires at once, so first and opened refer to the same mutex.
  EXPECT_EQ(opened->wait(0), WaitResult::kSignalled);
  EXPECT_TRUE(opened->release());
}

TEST_F(NamedMutexTest, OpenFailsForUnknownOrMissingName) {
  EXPECT_FALSE(NamedMutex::open(name_.c_str()));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(NamedMutex::open(nullptr));
  EXPECT_EQ(lastError(), kErrorInvalidParameter);
}

TEST_F(NamedMutexTest, NameGoesWithTheLastHandle) {
  // reset drops the only handle; after that the name no longer opens.
  NamedMutex::create(name_.c_str()).reset();
  EXPECT_FALSE(NamedMutex::open(name_.c_str()));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

TEST_F(NamedMutexTest, OwnerMayReenterAndOthersMayNotRelease) {
  auto mutex = NamedMutex::create(name_.c_str());
  ASSERT_TRUE(mutex);
  ASSERT_EQ(mutex->wait(NamedMutex::kInfinite), WaitResult::kSignalled);
  // The owner's second wait succeeds immediately, so it must release twice.
  ASSERT_EQ(mutex->wait(0), WaitResult::kSignalled);

  std::thread other([&] {
    // Ownership belongs to the waiting thread; another thread's release fails with kErrorNotOwner.
    EXPECT_FALSE(mutex->release());
    EXPECT_EQ(lastError(), kErrorNotOwner);
    EXPECT_EQ(mutex->wait(10), WaitResult::kTimedOut);
  });
  other.join();

  EXPECT_TRUE(mutex->release());
  EXPECT_TRUE(mutex->release());
  // Two releases match the two waits; a third finds the mutex unowned.
  EXPECT_FALSE(mutex->release());
}

TEST_F(NamedMutexTest, ThreadEndingWhileOwningAbandonsIt) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not model a robust mutex whose owner thread ended";
#endif
  auto mutex = NamedMutex::create(name_.c_str());
  ASSERT_TRUE(mutex);
  // The thread acquires and ends without releasing.
  std::thread owner([&] { ASSERT_EQ(mutex->wait(0), WaitResult::kSignalled); });
  owner.join();
  // The next waiter gets kAbandoned and owns the mutex, which is why the release below succeeds.
  EXPECT_EQ(mutex->wait(1000), WaitResult::kAbandoned);
  EXPECT_TRUE(mutex->release());
  EXPECT_EQ(mutex->wait(0), WaitResult::kSignalled);
  EXPECT_TRUE(mutex->release());
}

TEST_F(NamedMutexTest, ProcessDyingWhileOwningAbandonsIt) {
  auto watcher = NamedMutex::create(name_.c_str());
  ASSERT_TRUE(watcher);
  int childResult = inChild([&] {
    auto mine = NamedMutex::open(name_.c_str());
    // _exit(0) leaves the lambda while still owning the mutex, so an exit status of 0 proves the
    // child had acquired it.
    if (mine && mine->wait(0) == WaitResult::kSignalled) _exit(0);  // exits owning it
    return 1;
  });
  ASSERT_EQ(childResult, 0);
  EXPECT_EQ(watcher->wait(NamedMutex::kInfinite), WaitResult::kAbandoned);
  EXPECT_TRUE(watcher->release());
}

TEST_F(NamedMutexTest, MutexLeftByDeadProcessesStartsAfresh) {
  int childResult = inChild([&] {
    auto mine = NamedMutex::create(name_.c_str());
    if (!mine || mine->wait(0) != WaitResult::kSignalled) return 1;
    // SIGKILL runs no cleanup, so inChild sees no normal exit and returns -1.
    kill(getpid(), SIGKILL);  // no destructor runs: the object stays behind, owned
    return 1;
  });
  ASSERT_EQ(childResult, -1);

  // Open fails, and create below reports kErrorSuccess rather than kErrorAlreadyExists, and the
  // new mutex is unowned.
  EXPECT_FALSE(NamedMutex::open(name_.c_str()));
  auto fresh = NamedMutex::create(name_.c_str());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(lastError(), kErrorSuccess);
  EXPECT_EQ(fresh->wait(0), WaitResult::kSignalled);
  EXPECT_TRUE(fresh->release());
}

// How many descriptors the process has open.
int openDescriptors() {
  // The count includes "." and ".." and the descriptor opendir holds, so only differences between
  // two calls mean anything.
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dir != nullptr && readdir(dir) != nullptr) ++count;
  if (dir != nullptr) closedir(dir);
  return count;
}

TEST_F(NamedMutexTest, ObjectsHoldingNoMutexAreRefusedAndLeaveNothingOpen) {
  // Held by a handle of someone else's that wrote no mutex there: too short, or not ours.
  struct Case {
    const char* what;
    off_t size;
  };
  for (const Case& row : {Case{"too short", 3}, Case{"no mutex of ours", 4096}}) {
    std::string object = NamedMutex::objectName(name_);
    // O_EXCL ensures this test made the object at the exact name NamedMutex would use.
    int foreign = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(foreign, 0) << row.what;
    ASSERT_EQ(ftruncate(foreign, row.size), 0);
    ASSERT_EQ(flock(foreign, LOCK_SH), 0);
    // Counted after the foreign descriptor is open, so any descriptor the refused calls leave
    // behind shows as a difference.
    int before = openDescriptors();

    EXPECT_FALSE(NamedMutex::create(name_.c_str())) << row.what;
    EXPECT_EQ(lastError(), kErrorInvalidHandle) << row.what;
    EXPECT_FALSE(NamedMutex::open(name_.c_str())) << row.what;
    EXPECT_EQ(lastError(), kErrorInvalidHandle) << row.what;
    EXPECT_EQ(openDescriptors(), before) << row.what;

    close(foreign);
    // Unlinking frees the name so the next row's O_EXCL open succeeds.
    shm_unlink(object.c_str());
  }
}

TEST_F(NamedMutexTest, UnnamedMutexesAreDistinct) {
  auto a = NamedMutex::create(nullptr);
  auto b = NamedMutex::create("");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->wait(0), WaitResult::kSignalled);
  // b is acquired by another thread while a is owned, which could only happen if the two unnamed
  // mutexes are distinct; b is released in that thread because ownership is per thread.
  std::thread other([&] { EXPECT_EQ(b->wait(0), WaitResult::kSignalled); b->release(); });
  other.join();
  EXPECT_TRUE(a->release());
}

TEST(NamedMutexNames, EncodeToDistinctValidObjectNames) {
  std::string longName(500, 'x');
  std::string longOther = longName + "y";
  // The prefix comes first, then each backslash, slash and space turns into % and two lowercase
  // hex digits.
  EXPECT_EQ(NamedMutex::objectName("Global\\a/b c"), "/tabrix-mutex.Global%5ca%2fb%20c");
  // Names of 500 and 501 characters differ only in their last character, yet give different object
  // names under 200 characters.
  EXPECT_NE(NamedMutex::objectName(longName), NamedMutex::objectName(longOther));
  EXPECT_LT(NamedMutex::objectName(longName).size(), 200u);
}

}  // namespace
}  // namespace platform
