/*
 * Tests the inode calls of the vorx64 library against the fixture's fresh environment and its
 * "main" inode table. Each test opens records through open_inode or vorx_inode_open, changes them
 * inside transactions from begin(), and reads all ten counters back through usage(). The tests
 * check which blocks count as open records, that usage calls need an initialised inode and a live
 * transaction of the same store, and that a transaction's change locks the inode until commit or
 * abort. They also check that usage changes reach the set node under both inodes' quotas.
 * vorx_test_live_blocks is compared before and after, to show that refused or repeated opens hold
 * no extra block.
 */
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "library_fixture.h"

namespace {

using InodeTest = LibraryTest;

// Every inode call on rec with a live transaction; all should answer rc.
void expect_all_refused(VORX_INODE_REC* rec, VORX_TXN* txn, int rc) {
  // Only receives output; no value is checked, since every call here is expected to fail.
  int64_t v[10];
  EXPECT_EQ(vorx_inode_init(rec, 1), rc);
  EXPECT_EQ(vorx_misc_inode_init(rec, 1), rc);
  EXPECT_EQ(vorx_inode_chk(rec), rc);
  EXPECT_EQ(vorx_inode_usage_set(rec, txn, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), rc);
  EXPECT_EQ(vorx_inode_usage_get(rec, txn, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                                 &v[8], &v[9]),
            rc);
  EXPECT_EQ(vorx_inode_usg(rec, txn, 1, 1, 1, 1, 1, 1), rc);
  EXPECT_EQ(vorx_inode_setquota(rec, 1, 1, 1, 1), rc);
  // Close is tried last, so a close that wrongly succeeded could not change the answers of the
  // calls above.
  EXPECT_EQ(vorx_inode_close(rec), rc);
}

TEST_F(InodeTest, BlocksThatAreNotOpenRecordsAreRefused) {
  VORX_TXN* txn = begin();
  VORX_INODE_REC zero{};
  // Both a zeroed record and a null pointer must be refused as not open.
  expect_all_refused(&zero, txn, VORX_EBADBLOCK);
  expect_all_refused(nullptr, txn, VORX_EBADBLOCK);

  VORX_INODE_REC open{}, copy;
  open_inode(&open, 5);
  // A byte-for-byte copy of an open record is expected to be refused, so being open is not carried
  // by the record's bytes alone.
  std::memcpy(&copy, &open, sizeof copy);
  expect_all_refused(&copy, txn, VORX_EBADBLOCK);

  VORX_ITAB_REC itab_copy;
  // The same rule holds for tables: an inode cannot be opened through a copied table.
  std::memcpy(&itab_copy, &itab_, sizeof itab_copy);
  VORX_INODE_REC other{};
  EXPECT_EQ(vorx_inode_open(&other, &itab_copy, nullptr, 6), VORX_EBADBLOCK);

  ASSERT_EQ(vorx_inode_close(&open), VORX_OK);
  // Once closed, the record is refused like one that was never opened.
  expect_all_refused(&open, txn, VORX_EBADBLOCK);
  vorx_txn_abort(txn);
}

TEST_F(InodeTest, ARefusedOpenLeavesTheRecordClosed) {
  // Taken before the loop and compared at its end, so none of the refused opens may hold a block.
  const int64_t blocks = vorx_test_live_blocks();
  VORX_ITAB_REC closed{};
  struct Case {
    VORX_ITAB_REC* itab;
    int32_t ino;
    int rc;
  } cases[] = {{&closed, 1, VORX_EBADBLOCK}, {&itab_, 0, VORX_EINVAL}, {&itab_, -4, VORX_EINVAL}};
  for (const Case& c : cases) {
    VORX_INODE_REC rec{};
    EXPECT_EQ(vorx_inode_open(&rec, c.itab, nullptr, c.ino), c.rc);
    EXPECT_EQ(vorx_inode_close(&rec), VORX_EBADBLOCK);  // accepted, nothing to close
  }
  EXPECT_EQ(vorx_test_live_blocks(), blocks);
}

TEST_F(InodeTest, OpeningAnOpenRecordDropsItsEarlierState) {
  VORX_INODE_REC rec{};
  open_inode(&rec, 1);
  // Counted after the first open, so the reopen below can be checked against it.
  const int64_t blocks = vorx_test_live_blocks();
  // Reopening on inode 2 keeps the count, so the state for inode 1 is dropped rather than kept in
  // a second block.
  ASSERT_EQ(vorx_inode_open(&rec, &itab_, nullptr, 2), VORX_OK);
  EXPECT_EQ(vorx_test_live_blocks(), blocks);
  EXPECT_EQ(vorx_inode_chk(&rec), VORX_ENOTINIT);  // inode 2 is new
  ASSERT_EQ(vorx_inode_open(&rec, &itab_, nullptr, 0), VORX_EINVAL);
  // A refused reopen leaves the record closed and frees its block, so the count drops by one.
  EXPECT_EQ(vorx_test_live_blocks(), blocks - 1);
}

TEST_F(InodeTest, UsageWantsAnInitialisedInode) {
  VORX_INODE_REC rec{};
  ASSERT_EQ(vorx_inode_open(&rec, &itab_, nullptr, 9), VORX_OK);
  VORX_TXN* txn = begin();
  int64_t v[10];
  EXPECT_EQ(vorx_inode_chk(&rec), VORX_ENOTINIT);
  EXPECT_EQ(vorx_inode_usage_set(&rec, txn, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), VORX_ENOTINIT);
  EXPECT_EQ(vorx_inode_usage_get(&rec, txn, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                                 &v[8], &v[9]),
            VORX_ENOTINIT);
  EXPECT_EQ(vorx_inode_usg(&rec, txn, 1, 1, 1, 1, 1, 1), VORX_ENOTINIT);
  EXPECT_EQ(vorx_inode_setquota(&rec, 1, 1, 1, 1), VORX_ENOTINIT);
  // A negative argument to vorx_inode_init is refused before anything else is checked.
  EXPECT_EQ(vorx_inode_init(&rec, -1), VORX_EINVAL);
  // vorx_misc_inode_init with 0 also initialises, as the vorx_inode_chk below shows.
  EXPECT_EQ(vorx_misc_inode_init(&rec, 0), VORX_OK);
  EXPECT_EQ(vorx_inode_chk(&rec), VORX_OK);
  vorx_txn_commit(txn);
}

TEST_F(InodeTest, CountersRoundTripAndInitZeroesThem) {
  VORX_INODE_REC rec{};
  open_inode(&rec, 4);
  VORX_TXN* txn = begin();
  // Extremes are stored as given. Counters 1, 3, 5 and 7 hold usage, and 0, 2, 4 and 6 hold
  // quotas, as the setquota test shows.
  ASSERT_EQ(vorx_inode_usage_set(&rec, txn, INT64_MAX, INT64_MIN, 0, -1, 1, 2, 3, 4, 5, 6),
            VORX_OK);
  Counters c = usage(&rec, txn);
  const int64_t expected[10] = {INT64_MAX, INT64_MIN, 0, -1, 1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 10; i++) EXPECT_EQ(c.v[i], expected[i]) << i;
  // Counter 1 holds INT64_MIN and counter 3 holds -1.
  EXPECT_EQ(vorx_inode_chk(&rec), VORX_ECORRUPT);  // negative usage
  ASSERT_EQ(vorx_txn_commit(txn), VORX_OK);

  // vorx_inode_init takes no transaction and resets all ten counters, quotas included.
  ASSERT_EQ(vorx_inode_init(&rec, 2), VORX_OK);
  EXPECT_EQ(vorx_inode_chk(&rec), VORX_OK);
  txn = begin();
  c = usage(&rec, txn);
  for (int i = 0; i < 10; i++) EXPECT_EQ(c.v[i], 0) << i;
  vorx_txn_commit(txn);
}

TEST_F(InodeTest, RecordsOutliveTheHandlesThatReachedThem) {
  VORX_INODE_REC rec{};
  open_inode(&rec, 7);
  VORX_TXN* txn = begin();
  ASSERT_EQ(vorx_inode_usage_set(&rec, txn, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), VORX_OK);
  ASSERT_EQ(vorx_txn_commit(txn), VORX_OK);
  // The table is closed while the record is still open on it.
  ASSERT_EQ(vorx_itab_close(&itab_), VORX_OK);
  EXPECT_EQ(vorx_inode_chk(&rec), VORX_OK);  // the open record keeps its table
  ASSERT_EQ(vorx_inode_close(&rec), VORX_OK);
  // The environment is closed, so only what was committed can be seen below.
  ASSERT_EQ(vorx_env_close(env_), VORX_OK);

  // Another environment over the same folder finds the record.
  VORX_ENV* env = nullptr;
  VORX_ITAB_REC itab{};
  // The "/." suffix spells the same folder another way.
  ASSERT_EQ(vorx_env_open((home_ + "/.").c_str(), &env), VORX_OK);
  ASSERT_EQ(vorx_itab_open(&itab, env, "main"), VORX_OK);
  ASSERT_EQ(vorx_inode_open(&rec, &itab, nullptr, 7), VORX_OK);
  ASSERT_EQ(vorx_txn_begin(env, &txn), VORX_OK);
  // Counter 9 was committed as 10 before the first environment closed.
  EXPECT_EQ(usage(&rec, txn).v[9], 10);
  vorx_txn_commit(txn);
}

TEST_F(InodeTest, AbortPutsBackWhatCommitKeeps) {
  VORX_INODE_REC rec{};
  open_inode(&rec, 2);
  VORX_TXN* txn = begin();
  // Committed baseline: usage counter 1 is 5 and quota counter 0 is 0.
  ASSERT_EQ(vorx_inode_usage_set(&rec, txn, 0, 5, 0, 5, 0, 5, 0, 5, 5, 5), VORX_OK);
  ASSERT_EQ(vorx_txn_commit(txn), VORX_OK);

  txn = begin();
  // vorx_inode_usg adds its six deltas to counters 1, 3, 5, 7, 8 and 9, as the quota test shows.
  ASSERT_EQ(vorx_inode_usg(&rec, txn, 1, 1, 1, 1, 1, 1), VORX_OK);
  ASSERT_EQ(vorx_inode_usage_set(&rec, txn, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9), VORX_OK);
  ASSERT_EQ(vorx_txn_abort(txn), VORX_OK);
  txn = begin();
  // Counter 1 is 5, not 6 or 9: the abort undid both the add and the set.
  EXPECT_EQ(usage(&rec, txn).v[1], 5);
  // The quota set to 9 in the aborted transaction is back to 0.
  EXPECT_EQ(usage(&rec, txn).v[0], 0);
  vorx_txn_commit(txn);
}

TEST_F(InodeTest, TransactionsOfOtherStoresOrEndedAreRefused) {
  VORX_INODE_REC rec{};
  open_inode(&rec, 2);
  char other_home[] = "/tmp/vorx64-other-XXXXXX";
  ASSERT_NE(mkdtemp(other_home), nullptr);
  VORX_ENV* other = nullptr;
  ASSERT_EQ(vorx_env_open(other_home, &other), VORX_OK);
  VORX_TXN* foreign = nullptr;
  ASSERT_EQ(vorx_txn_begin(other, &foreign), VORX_OK);
  VORX_TXN* ended = begin();
  vorx_txn_commit(ended);
  // A transaction of another environment, a committed one and null must each be refused with
  // VORX_EBADTXN.
  for (VORX_TXN* txn : {foreign, ended, static_cast<VORX_TXN*>(nullptr)}) {
    int64_t v[10];
    EXPECT_EQ(vorx_inode_usage_set(&rec, txn, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), VORX_EBADTXN);
    EXPECT_EQ(vorx_inode_usage_get(&rec, txn, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                   &v[7], &v[8], &v[9]),
              VORX_EBADTXN);
    EXPECT_EQ(vorx_inode_usg(&rec, txn, 1, 1, 1, 1, 1, 1), VORX_EBADTXN);
  }
  vorx_txn_abort(foreign);
  rmdir(other_home);
}

TEST_F(InodeTest, AnInodeChangedByALiveTransactionRefusesOtherWriters) {
  VORX_INODE_REC rec{};
  open_inode(&rec, 2);
  VORX_TXN* first = begin();
  VORX_TXN* second = begin();
  // The first transaction's change locks inode 2 until that transaction ends.
  ASSERT_EQ(vorx_inode_usg(&rec, first, 1, 0, 0, 0, 0, 0), VORX_OK);
  EXPECT_EQ(vorx_inode_usg(&rec, second, 1, 0, 0, 0, 0, 0), VORX_EBUSY);
  EXPECT_EQ(vorx_inode_usage_set(&rec, second, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), VORX_EBUSY);
  // vorx_inode_setquota and vorx_inode_init take no transaction, yet they are refused too while
  // the lock is held.
  EXPECT_EQ(vorx_inode_setquota(&rec, 1, 1, 1, 1), VORX_EBUSY);
  EXPECT_EQ(vorx_inode_init(&rec, 1), VORX_EBUSY);
  EXPECT_EQ(usage(&rec, second).v[1], 1);  // readers see the change
  ASSERT_EQ(vorx_txn_commit(first), VORX_OK);
  // After the commit, the second transaction may write.
  EXPECT_EQ(vorx_inode_usg(&rec, second, 1, 0, 0, 0, 0, 0), VORX_OK);
  // The value 2 is both increments: the committed one and the second transaction's own.
  EXPECT_EQ(usage(&rec, second).v[1], 2);
  vorx_txn_commit(second);
}

TEST_F(InodeTest, UsageChangesReachTheSetNodeAndRespectBothQuotas) {
  VORX_INODE_REC set{}, member{};
  open_inode(&set, 1);
  open_inode(&member, 2, &set);
  // The set node gets a quota of 100 in counter 0, which limits usage counter 1.
  ASSERT_EQ(vorx_inode_setquota(&set, 100, 0, 0, 0), VORX_OK);
  // The member gets a quota of 50 in counter 6, which limits counter 7. Its counter 0 stays 0, yet
  // 60 is accepted below, so a zero quota is expected to set no limit.
  ASSERT_EQ(vorx_inode_setquota(&member, 0, 0, 0, 50), VORX_OK);
  VORX_TXN* txn = begin();
  // The same deltas are expected in both the member and its set node, as the two arrays below
  // show.
  ASSERT_EQ(vorx_inode_usg(&member, txn, 60, 10, 20, 30, 1, 2), VORX_OK);
  Counters m = usage(&member, txn), s = usage(&set, txn);
  const int64_t expected_member[10] = {0, 60, 0, 10, 0, 20, 50, 30, 1, 2};
  const int64_t expected_set[10] = {100, 60, 0, 10, 0, 20, 0, 30, 1, 2};
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(m.v[i], expected_member[i]) << i;
    EXPECT_EQ(s.v[i], expected_set[i]) << i;
  }

  // Refused changes leave both inodes as they were.
  struct Case {
    int64_t d[6];
    int rc;
  } cases[] = {
      {{41, 0, 0, 0, 0, 0}, VORX_EDQUOT},  // the set node's fscurrent quota
      {{0, 0, 0, 21, 0, 0}, VORX_EDQUOT},  // the member's sttotal quota
      {{0, 0, 0, 0, INT64_MAX, 0}, VORX_EOVERFLOW},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vorx_inode_usg(&member, txn, c.d[0], c.d[1], c.d[2], c.d[3], c.d[4], c.d[5]), c.rc);
  EXPECT_EQ(usage(&member, txn).v[1], 60);
  // The set node's counter 8 is still 1, so the overflow refusal did not reach the set node
  // either.
  EXPECT_EQ(usage(&set, txn).v[8], 1);
  // Going down is allowed whatever the quota.
  EXPECT_EQ(vorx_inode_usg(&member, txn, -60, 0, 0, 0, -1, 0), VORX_OK);
  // The decrease reached the set node as well, taking its counter 1 from 60 to 0.
  EXPECT_EQ(usage(&set, txn).v[1], 0);
  vorx_txn_commit(txn);
}

TEST_F(InodeTest, SetNodesMustBeOtherOpenInodesOfTheSameStore) {
  VORX_INODE_REC rec{}, closed{}, same{};
  open_inode(&same, 3);
  // A record cannot be its own set node, and a closed record cannot be one either.
  EXPECT_EQ(vorx_inode_open(&rec, &itab_, &rec, 3), VORX_EBADBLOCK);
  EXPECT_EQ(vorx_inode_open(&rec, &itab_, &closed, 3), VORX_EBADBLOCK);
  // A set node open on the same inode number is refused with VORX_EINVAL rather than
  // VORX_EBADBLOCK.
  EXPECT_EQ(vorx_inode_open(&rec, &itab_, &same, 3), VORX_EINVAL);
  EXPECT_EQ(vorx_inode_open(&rec, &itab_, &same, 4), VORX_OK);
}

TEST_F(InodeTest, SetquotaSetsOnlyTheQuotas) {
  VORX_INODE_REC rec{};
  open_inode(&rec, 8);
  VORX_TXN* txn = begin();
  ASSERT_EQ(vorx_inode_usage_set(&rec, txn, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), VORX_OK);
  ASSERT_EQ(vorx_txn_commit(txn), VORX_OK);
  // A negative quota is refused.
  EXPECT_EQ(vorx_inode_setquota(&rec, 10, -1, 30, 40), VORX_EINVAL);
  ASSERT_EQ(vorx_inode_setquota(&rec, 10, 20, 30, 40), VORX_OK);
  txn = begin();
  Counters c = usage(&rec, txn);
  // The quotas at even positions are replaced. Usage counters 1, 3, 5 and 7 and counters 8 and 9
  // keep their values.
  const int64_t expected[10] = {10, 2, 20, 4, 30, 6, 40, 8, 9, 10};
  for (int i = 0; i < 10; i++) EXPECT_EQ(c.v[i], expected[i]) << i;
  vorx_txn_commit(txn);
}

TEST_F(InodeTest, RecordsOfDifferentThreadsWorkAtOnce) {
  constexpr int kThreads = 4, kRounds = 500;
  // The vector is sized before the threads start, so the record addresses the threads capture
  // never move.
  std::vector<VORX_INODE_REC> recs(kThreads);
  for (int t = 0; t < kThreads; t++) {
    recs[t] = VORX_INODE_REC{};
    // Each thread has its own inode, 100 to 103, so the threads never meet VORX_EBUSY.
    open_inode(&recs[t], 100 + t);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([this, &recs, t] {
      for (int i = 0; i < kRounds; i++) {
        VORX_TXN* txn = nullptr;
        ASSERT_EQ(vorx_txn_begin(env_, &txn), VORX_OK);
        ASSERT_EQ(vorx_inode_usg(&recs[t], txn, 1, 1, 0, 0, 1, 1), VORX_OK);
        // Even rounds commit and odd rounds abort, so of 500 rounds exactly 250 add their
        // increment.
        ASSERT_EQ(i % 2 ? vorx_txn_abort(txn) : vorx_txn_commit(txn), VORX_OK);
      }
    });
  for (auto& thread : threads) thread.join();
  VORX_TXN* txn = begin();
  // kRounds / 2 = 250 committed increments for each record.
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(usage(&recs[t], txn).v[1], kRounds / 2);
  vorx_txn_commit(txn);
}

}  // namespace
