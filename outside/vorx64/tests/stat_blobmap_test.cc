/*
 * Tests the stat-record and blob-map families of the storage library against one inode record
 * opened by the fixture. VersionedTest opens the record and begins a transaction before each test,
 * aborts it afterwards, and drains walks into vectors so that tests can compare whole results. The
 * tests cover lookup by version, purge and clear, walks after a given version, shared blob
 * handles, rollback on abort, and which cursors each call accepts.
 */
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "library_fixture.h"

namespace {

// Every helper works through rec_ and txn_. A test that commits must store a fresh begin() in
// txn_, because TearDown aborts whatever txn_ holds at the end.
class VersionedTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    open_inode(&rec_, 6);
    txn_ = begin();
  }
  void TearDown() override {
    // Aborting, not committing, keeps uncommitted changes from outliving the test; only what a
    // test committed itself remains.
    vorx_txn_abort(txn_);
    LibraryTest::TearDown();
  }

  void update(int32_t ver, int64_t size) {
    // acl and mtime are derived from ver so that stat_versions can check each record against its
    // own version. For example, ver 3 writes acl 703 and mtime 1003.
    ASSERT_EQ(vorx_stat_update(&rec_, txn_, ver, 0x10, size, 700 + ver, 1000 + ver, 2, 1), VORX_OK);
  }

  // (version, size) of every record a stat walk after lastver answers.
  std::vector<std::pair<int32_t, int64_t>> stat_versions(int32_t lastver) {
    std::vector<std::pair<int32_t, int64_t>> seen;
    VORX_CURSOR* cursor = nullptr;
    int32_t more, ver, flags, mtime, method, links;
    int64_t size, acl;
    // The walk either fills in the first record after lastver or sets more to 0. The loop below
    // then calls next until more drops to 0.
    EXPECT_EQ(vorx_stat_walk(&rec_, txn_, lastver, &cursor, &more, &ver, &flags, &size, &acl,
                             &mtime, &method, &links),
              VORX_OK);
    while (more) {
      EXPECT_EQ(std::make_tuple(flags, acl, mtime), std::make_tuple(0x10, 700 + ver, 1000 + ver));
      seen.emplace_back(ver, size);
      EXPECT_EQ(
          vorx_stat_next(&rec_, cursor, &more, &ver, &flags, &size, &acl, &mtime, &method, &links),
          VORX_OK);
    }
    // After the last record, ver, size and links are expected to come back as 0, not as the
    // previous record's values.
    EXPECT_EQ(std::make_tuple(ver, size, links), std::make_tuple(0, int64_t{0}, 0));
    EXPECT_EQ(vorx_stat_done(&rec_, cursor), VORX_OK);
    return seen;
  }

  // Commits content for ver; answers (versions sharing it, handle).
  std::pair<int32_t, int64_t> commit(const std::string& hash, int64_t size, int32_t ver) {
    int32_t sharing = -1;
    int64_t handle = -1;
    // The hash is passed with its explicit length, so a NUL byte inside it (as in "a\0b") is part
    // of the content.
    EXPECT_EQ(vorx_blobmap_commit(&rec_, txn_, hash.data(), static_cast<int32_t>(hash.size()), size,
                                  ver, &sharing, &handle),
              VORX_OK);
    return {sharing, handle};
  }

  // (version, size, handle) of every blob a walk after lastver answers.
  std::vector<std::tuple<int32_t, int64_t, int64_t>> blob_versions(int32_t lastver) {
    std::vector<std::tuple<int32_t, int64_t, int64_t>> seen;
    VORX_CURSOR* cursor = nullptr;
    int32_t more, ver;
    int64_t size, handle;
    // The outputs are read only while more is nonzero, so the loop never uses them after the end
    // of the walk.
    EXPECT_EQ(vorx_blobmap_walk(&rec_, txn_, lastver, &cursor, &more, &ver, &size, &handle),
              VORX_OK);
    while (more) {
      seen.emplace_back(ver, size, handle);
      EXPECT_EQ(vorx_blobmap_next(&rec_, cursor, &more, &ver, &size, &handle), VORX_OK);
    }
    EXPECT_EQ(vorx_blobmap_done(&rec_, cursor), VORX_OK);
    return seen;
  }

  VORX_INODE_REC rec_{};
  VORX_TXN* txn_ = nullptr;
};

using StatTest = VersionedTest;
using BlobmapTest = VersionedTest;
using WalkTest = VersionedTest;

TEST_F(StatTest, LookupSeesTheNewestRecordAtOrBeforeItsVersion) {
  int32_t latest = -1;
  ASSERT_EQ(vorx_stat_getlatest(&rec_, txn_, &latest), VORX_OK);
  // An inode with no stat updates reports 0 as its latest version.
  EXPECT_EQ(latest, 0);
  update(2, 200);
  update(5, 500);
  // Writing version 5 a second time is expected to count as a second update, with size 501
  // replacing 500.
  update(5, 501);
  ASSERT_EQ(vorx_stat_getlatest(&rec_, txn_, &latest), VORX_OK);
  EXPECT_EQ(latest, 5);
  struct Case {
    int32_t ver;
    int rc;
    int32_t found;
    uint32_t updates;
    int64_t size;
  } cases[] = {{1, VORX_ENOENT, -1, 0, -1},
               {2, VORX_OK, 2, 1, 200},
               {4, VORX_OK, 2, 1, 200},
               {9, VORX_OK, 5, 2, 501}};
  // Version 1 precedes every record, so it gets VORX_ENOENT. Version 4 sees version 2's record.
  // Version 9 sees version 5 with 2 updates and the newer size, 501.
  for (const Case& c : cases) {
    int32_t found = -1, flags, mtime, method, links;
    uint32_t updates = 0;
    int64_t size = -1, acl;
    EXPECT_EQ(vorx_stat_lookup(&rec_, txn_, c.ver, &found, &updates, &flags, &size, &acl, &mtime,
                               &method, &links),
              c.rc);
    EXPECT_EQ(std::make_tuple(found, updates, size), std::make_tuple(c.found, c.updates, c.size))
        << c.ver;
  }
}

TEST_F(StatTest, PurgeAndClearDropVersions) {
  for (int32_t ver : {1, 2, 3, 4}) update(ver, ver * 10);
  // Purging at 3 removes versions 1 and 2. Repeating it answers VORX_ENOENT because nothing before
  // 3 is left.
  EXPECT_EQ(vorx_stat_purge(&rec_, txn_, 3), VORX_OK);
  EXPECT_EQ(vorx_stat_purge(&rec_, txn_, 3), VORX_ENOENT);
  EXPECT_EQ(vorx_stat_clear(&rec_, txn_, 4), VORX_OK);
  // Clearing a version that is already gone still succeeds. After both steps, only {3, 30} is
  // expected to remain.
  EXPECT_EQ(vorx_stat_clear(&rec_, txn_, 4), VORX_OK);
  EXPECT_EQ(stat_versions(-1), (std::vector<std::pair<int32_t, int64_t>>{{3, 30}}));
  // A negative size is expected to be refused with VORX_EINVAL.
  EXPECT_EQ(vorx_stat_update(&rec_, txn_, 1, 0, -1, 0, 0, 0, 0), VORX_EINVAL);
}

TEST_F(StatTest, WalksAnswerTheVersionsAfterLastver) {
  // The versions are written out of order (4, 1, 3), yet the walk is expected to answer them in
  // ascending version order.
  for (int32_t ver : {4, 1, 3}) update(ver, ver * 10);
  EXPECT_EQ(stat_versions(1), (std::vector<std::pair<int32_t, int64_t>>{{3, 30}, {4, 40}}));
  // A lastver at or beyond the newest version gives an empty walk.
  EXPECT_EQ(stat_versions(4), (std::vector<std::pair<int32_t, int64_t>>{}));
}

TEST_F(BlobmapTest, VersionsWithTheSameContentShareOneHandle) {
  const std::string a("a\0b", 3), b("b\0b", 3);
  auto first = commit(a, 100, 1);
  EXPECT_EQ(first.first, 1);
  // Same hash and same size mean the same content, so version 2 gets the same handle and the
  // sharing count rises to 2.
  EXPECT_EQ(commit(a, 100, 2), std::make_pair(2, first.second));
  auto other = commit(b, 100, 3);
  EXPECT_EQ(other.first, 1);
  EXPECT_NE(other.second, first.second);
  EXPECT_EQ(commit(a, 99, 4).first, 1);                           // another size is other content
  // Moving version 2 from a to b raises b's sharing count to 2 (versions 2 and 3). Only version 1
  // still holds a.
  EXPECT_EQ(commit(b, 100, 2), std::make_pair(2, other.second));  // version 2 changes content

  int32_t found, ver, sharing;
  int64_t handle;
  ASSERT_EQ(
      vorx_blobmap_reconcile(&rec_, txn_, 100, a.data(), 3, 9, &found, &ver, &sharing, &handle),
      VORX_OK);
  // Reconciling a at ver 9 finds the content kept for version 1, which is now its only sharer.
  EXPECT_EQ(std::make_tuple(found, ver, sharing, handle), std::make_tuple(1, 1, 1, first.second));
  ASSERT_EQ(
      vorx_blobmap_reconcile(&rec_, txn_, 100, b.data(), 3, 2, &found, &ver, &sharing, &handle),
      VORX_OK);
  EXPECT_EQ(std::make_tuple(found, ver, sharing, handle), std::make_tuple(1, 2, 2, other.second));
  // A one-byte hash "a" differs from "a\0b", so nothing is found and every output is 0.
  ASSERT_EQ(vorx_blobmap_reconcile(&rec_, txn_, 100, "a", 1, 9, &found, &ver, &sharing, &handle),
            VORX_OK);
  EXPECT_EQ(std::make_tuple(found, ver, sharing, handle), std::make_tuple(0, 0, 0, int64_t{0}));

  uint32_t hashlen;
  uint64_t raw_handle;
  int64_t size;
  // The lookup reports the handle as unsigned, so it is compared with the signed handle from
  // commit after a cast.
  ASSERT_EQ(vorx_blobmap_lookup(&rec_, txn_, 3, &ver, &hashlen, &size, &raw_handle), VORX_OK);
  EXPECT_EQ(std::make_tuple(ver, hashlen, size, raw_handle),
            std::make_tuple(3, 3u, int64_t{100}, static_cast<uint64_t>(other.second)));
  EXPECT_EQ(vorx_blobmap_lookup(&rec_, txn_, 0, &ver, &hashlen, &size, &raw_handle), VORX_ENOENT);
}

TEST_F(BlobmapTest, PurgeClearAndWalk) {
  for (int32_t ver : {1, 2, 3, 4}) commit("h" + std::to_string(ver), ver * 10, ver);
  EXPECT_EQ(vorx_blobmap_purge(&rec_, txn_, 3, 0), VORX_OK);
  EXPECT_EQ(vorx_blobmap_purge(&rec_, txn_, 3, 0), VORX_ENOENT);
  // With fsck 1, purging when nothing is left succeeds where fsck 0 answered VORX_ENOENT.
  EXPECT_EQ(vorx_blobmap_purge(&rec_, txn_, 3, 1), VORX_OK);
  EXPECT_EQ(vorx_blobmap_clear(&rec_, txn_, 4), VORX_OK);
  EXPECT_EQ(vorx_blobmap_clear(&rec_, txn_, 4), VORX_OK);
  auto seen = blob_versions(0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<0>(seen[0]), 3);
  EXPECT_EQ(std::get<1>(seen[0]), 30);
  int32_t sharing;
  int64_t handle;
  // An empty hash and a negative blob size are both refused with VORX_EINVAL.
  EXPECT_EQ(vorx_blobmap_commit(&rec_, txn_, "", 0, 1, 1, &sharing, &handle), VORX_EINVAL);
  EXPECT_EQ(vorx_blobmap_commit(&rec_, txn_, "x", 1, -1, 1, &sharing, &handle), VORX_EINVAL);
}

TEST_F(BlobmapTest, AbortPutsTheMapBack) {
  commit("a", 1, 1);
  ASSERT_EQ(vorx_txn_commit(txn_), VORX_OK);
  // A new transaction is needed because the committed one is no longer live.
  txn_ = begin();
  commit("b", 2, 2);
  ASSERT_EQ(vorx_blobmap_clear(&rec_, txn_, 1), VORX_OK);
  // The abort is expected to undo both the new version 2 and the clear of version 1, leaving only
  // the committed version 1.
  ASSERT_EQ(vorx_txn_abort(txn_), VORX_OK);
  txn_ = begin();
  auto seen = blob_versions(0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<0>(seen[0]), 1);
}

// A cursor answers only its own family's calls on the open record that made it,
// until its end call or its release.
TEST_F(WalkTest, CursorsAreRefusedOutsideTheirWalk) {
  // One stat record and one blob record make sure each walk has something to hand out.
  update(1, 10);
  commit("a", 1, 1);
  // The count is taken as a baseline so that the checks measure only this test's cursors.
  const int64_t cursors = vorx_test_live_cursors();
  VORX_CURSOR *stat = nullptr, *blob = nullptr;
  // These are scratch outputs; their values are never checked.
  int32_t i[8];
  int64_t l[4];
  ASSERT_EQ(
      vorx_stat_walk(&rec_, txn_, 0, &stat, &i[0], &i[1], &i[2], &l[0], &l[1], &i[3], &i[4], &i[5]),
      VORX_OK);
  ASSERT_EQ(vorx_blobmap_walk(&rec_, txn_, 0, &blob, &i[0], &i[1], &l[0], &l[1]), VORX_OK);
  EXPECT_NE(stat, blob);
  EXPECT_EQ(vorx_test_live_cursors(), cursors + 2);

  // Each cursor is offered to the other family's calls (blob map, block map, stat), and each such
  // call is refused.
  EXPECT_EQ(vorx_blobmap_next(&rec_, stat, &i[0], &i[1], &l[0], &l[1]), VORX_EBADCURSOR);
  EXPECT_EQ(vorx_blobmap_done(&rec_, stat), VORX_EBADCURSOR);
  EXPECT_EQ(vorx_bmap_next(&rec_, blob, &i[0], &i[1], &l[0]), VORX_EBADCURSOR);
  EXPECT_EQ(vorx_stat_done(&rec_, blob), VORX_EBADCURSOR);
  // Another record open on the same inode did not make them.
  VORX_INODE_REC other{};
  // A second record on inode 6 is opened to show that cursors are tied to the record that made
  // them, not to the inode.
  ASSERT_EQ(vorx_inode_open(&other, &itab_, nullptr, 6), VORX_OK);
  EXPECT_EQ(vorx_stat_done(&other, stat), VORX_EBADCURSOR);
  // Refused calls neither end nor free a cursor, so both remain live.
  EXPECT_EQ(vorx_test_live_cursors(), cursors + 2);

  // Nor does the record once opened again.
  ASSERT_EQ(vorx_inode_open(&rec_, &itab_, nullptr, 6), VORX_OK);
  // Reopening rec_ cuts it off from the cursors made before, even though the memory block is the
  // same.
  EXPECT_EQ(vorx_stat_next(&rec_, stat, &i[0], &i[1], &i[2], &l[0], &l[1], &i[3], &i[4], &i[5]),
            VORX_EBADCURSOR);
  EXPECT_EQ(vorx_stat_done(&rec_, stat), VORX_EBADCURSOR);
  // A cursor nobody ended is released once, and then it is gone.
  EXPECT_EQ(vorx_cursor_release(stat), VORX_OK);
  // A second release of the same cursor is refused, since releasing it ended it.
  EXPECT_EQ(vorx_cursor_release(stat), VORX_EBADCURSOR);
  EXPECT_EQ(vorx_cursor_release(blob), VORX_OK);
  // Releasing both cursors brings the live count back to the baseline.
  EXPECT_EQ(vorx_test_live_cursors(), cursors);
}

TEST_F(WalkTest, AFailedWalkHandsOutNoCursor) {
  const int64_t cursors = vorx_test_live_cursors();
  VORX_CURSOR* cursor = nullptr;
  int32_t i[2];
  int64_t l[2];
  // A null transaction is refused before any cursor is made.
  EXPECT_EQ(vorx_blobmap_walk(&rec_, nullptr, 0, &cursor, &i[0], &i[1], &l[0], &l[1]),
            VORX_EBADTXN);
  VORX_INODE_REC uninitialised{};
  // Inode 60 opens but was never initialised, so walking it answers VORX_ENOTINIT.
  ASSERT_EQ(vorx_inode_open(&uninitialised, &itab_, nullptr, 60), VORX_OK);
  EXPECT_EQ(vorx_blobmap_walk(&uninitialised, txn_, 0, &cursor, &i[0], &i[1], &l[0], &l[1]),
            VORX_ENOTINIT);
  // After both failures, cursor stays null and the live count is unchanged, so the caller has
  // nothing to release.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(vorx_test_live_cursors(), cursors);
}

}  // namespace
