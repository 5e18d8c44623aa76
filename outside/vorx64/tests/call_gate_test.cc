/*
 * Drives the library's call hooks through public calls. A journal records each call's function
 * name, formatted arguments and lock state. Forced results either replace a named call or override
 * its return after it ran. A pause holds the next call of one name until it is resumed, and each
 * forced result or pause is used up by one call.
 */
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "library_fixture.h"

namespace {

using CallGateTest = LibraryTest;

struct Entry {
  std::string function, args;
  int lock;
};

// Copies the records from index 0 up to the current size. Index 0 is the oldest, as the first test
// finds vorx_inode_open there.
std::vector<Entry> journal() {
  std::vector<Entry> entries;
  char name[64], args[256];
  for (int i = 0; i < vorx_test_journal_size(); i++) {
    int lock = vorx_test_journal_entry(i, name, sizeof name, args, sizeof args);
    entries.push_back({name, args, lock});
  }
  return entries;
}

TEST_F(CallGateTest, TheJournalNamesEachCallAndItsArguments) {
  VORX_INODE_REC rec{};
  vorx_inode_open(&rec, &itab_, nullptr, 12);
  vorx_inode_init(&rec, 3);
  vorx_inode_setquota(&rec, 1, -2, 3, 4);
  auto entries = journal();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].function, "vorx_inode_open");
  // A null pointer argument is written as null, and the setquota integers below appear
  // space-separated with their signs.
  EXPECT_EQ(entries[0].args, "setnode=null ino=12");
  EXPECT_EQ(entries[1].args, "ver=3");
  EXPECT_EQ(entries[2].args, "1 -2 3 4");
  for (const Entry& e : entries)
    EXPECT_EQ(e.lock, VORX_LOCK_UNKNOWN);  // no interpreter in this process
  EXPECT_EQ(vorx_test_journal_entry(3, nullptr, 0, nullptr, 0), -2);
}

TEST_F(CallGateTest, TheJournalKeepsTheLatestCalls) {
  for (int i = 0; i < 5000; i++) vorx_inode_init(nullptr, i);
  // 5000 calls go into a journal of 4096 records, so the oldest 904 drop and index 4095 holds the
  // last call, ver=4999.
  EXPECT_EQ(vorx_test_journal_size(), 4096);
  char args[32];
  vorx_test_journal_entry(4095, nullptr, 0, args, sizeof args);
  EXPECT_STREQ(args, "ver=4999");
}

TEST_F(CallGateTest, AForcedResultReplacesOrFollowsTheWork) {
  VORX_INODE_REC rec{};
  open_inode(&rec, 1);
  VORX_TXN* txn = begin();
  vorx_test_force_result("vorx_inode_usage_set", 77, VORX_FORCE_INSTEAD);
  // Both forced results wait on the same function and are used one per call: the instead result
  // first, then the after result.
  vorx_test_force_result("vorx_inode_usage_set", 78, VORX_FORCE_AFTER);
  EXPECT_EQ(vorx_inode_usage_set(&rec, txn, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), 77);
  EXPECT_EQ(usage(&rec, txn).v[0], 0);  // nothing done
  EXPECT_EQ(vorx_inode_usage_set(&rec, txn, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2), 78);
  EXPECT_EQ(usage(&rec, txn).v[0], 2);  // done all the same
  EXPECT_EQ(vorx_inode_usage_set(&rec, txn, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3), VORX_OK);

  // Other functions, and a reset, are not touched by a forced result.
  vorx_test_force_result("vorx_inode_chk", 5, VORX_FORCE_INSTEAD);
  EXPECT_EQ(vorx_inode_setquota(&rec, 0, 0, 0, 0), VORX_EBUSY);
  // The reset drops the pending chk result and empties the journal, so the chk below returns OK
  // and is the only record.
  vorx_test_reset();
  EXPECT_EQ(vorx_inode_chk(&rec), VORX_OK);
  EXPECT_EQ(vorx_test_journal_size(), 1);
  vorx_txn_commit(txn);
}

TEST_F(CallGateTest, APausedCallWaitsForResume) {
  VORX_INODE_REC rec{};
  open_inode(&rec, 1);
  EXPECT_EQ(vorx_test_wait_paused(0), 0);
  vorx_test_pause_next("vorx_inode_chk");
  EXPECT_EQ(vorx_inode_init(&rec, 1), VORX_OK);  // other functions pass
  // chk runs on another thread because it blocks at the pause until vorx_test_resume.
  auto call = std::async(std::launch::async, [&rec] { return vorx_inode_chk(&rec); });
  ASSERT_EQ(vorx_test_wait_paused(5000), 1);
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  vorx_test_resume();
  EXPECT_EQ(call.get(), VORX_OK);
  EXPECT_EQ(vorx_test_pause_expired(), 0);
  EXPECT_EQ(vorx_inode_chk(&rec), VORX_OK);  // a pause holds one call only
}

}  // namespace
