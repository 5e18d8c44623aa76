/*
 * Exercises the block map of an inode through the C calls: entering blocks at an offset for a
 * version, finding the newest block that covers an offset, the version index, purge, clear and
 * delete, reconcile by hash, walks with their cursors, and rollback on abort. The fixture opens
 * rec_ and begins txn_ for each test and aborts txn_ afterwards, so nothing a test writes reaches
 * the next one. Each test that commits or aborts txn_ begins a new one, so TearDown always has a
 * transaction to abort.
 */
#include <climits>
#include <cstring>
#include <tuple>
#include <vector>

#include "library_fixture.h"

namespace {

class BmapTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    open_inode(&rec_, 5);
    txn_ = begin();
  }
  void TearDown() override {
    vorx_txn_abort(txn_);
    LibraryTest::TearDown();
  }

  // Enters a block of size bytes at offset for version ver; handle tells it apart.
  void enter(int64_t offset, int32_t size, int32_t ver, int64_t handle, const char* hash = "h") {
    // dfid is passed as 7, which get_oent answers back below; the hash length is strlen(hash), and
    // size is passed again as the last argument.
    ASSERT_EQ(vorx_bmap_enter(&rec_, txn_, offset, size, ver, handle, hash,
                              static_cast<int32_t>(strlen(hash)), 7, 1, 0, size),
              VORX_OK);
  }

  // (version, offset, size, handle) of every block a walk from offset after lastver answers.
  using Step = std::tuple<int32_t, int64_t, int32_t, int64_t>;
  // offset is both the start passed to woff and the output each step overwrites; EXPECT rather
  // than ASSERT lets it return what it collected when a call fails.
  std::vector<Step> walk_all(int32_t lastver, int64_t offset) {
    std::vector<Step> steps;
    VORX_CURSOR* cursor = nullptr;
    int32_t more, ver, size;
    int64_t handle;
    EXPECT_EQ(vorx_bmap_woff(&rec_, txn_, lastver, &cursor, &more, &ver, &offset, &size, &handle),
              VORX_OK);
    while (more) {
      steps.emplace_back(ver, offset, size, handle);
      EXPECT_EQ(vorx_bmap_noff(&rec_, cursor, &more, &ver, &offset, &size, &handle), VORX_OK);
    }
    EXPECT_EQ(vorx_bmap_done(&rec_, cursor), VORX_OK);
    return steps;
  }

  VORX_INODE_REC rec_{};
  VORX_TXN* txn_ = nullptr;
};

TEST_F(BmapTest, LookupFindsTheNewestBlockCoveringAnOffset) {
  enter(0, 4096, 1, 100);
  enter(4096, 4096, 1, 101);
  enter(4096, 4096, 3, 102);
  enter(8192, 100, 2, 103);
  // Traced: 4095@9 gives 100 since only the version 1 block covers [0,4096); 4096@2 gives 101
  // because 102 is version 3; 8291@2 is the last byte of [8192,8292) and 8292 is one past it;
  // 8192@1 fails since that block is version 2; 0@0 finds nothing at or before version 0.
  struct Case {
    int64_t offset;
    int32_t ver;
    int rc;
    int64_t handle;
  } cases[] = {
      {0, 1, VORX_OK, 100},      {4095, 9, VORX_OK, 100}, {4096, 2, VORX_OK, 101},
      {5000, 3, VORX_OK, 102},   {8291, 2, VORX_OK, 103}, {8292, 9, VORX_ENOENT, 0},
      {8192, 1, VORX_ENOENT, 0}, {0, 0, VORX_ENOENT, 0},
  };
  for (const Case& c : cases) {
    int32_t ver = -1, size = -1, dfid = -1;
    int64_t handle = -1;
    EXPECT_EQ(vorx_bmap_lookup(&rec_, txn_, c.offset, c.ver, &ver, &size, &dfid, &handle), c.rc)
        << c.offset << "@" << c.ver;
    // The outputs start at -1 and must stay there on failure.
    EXPECT_EQ(handle, c.rc == VORX_OK ? c.handle : -1) << c.offset << "@" << c.ver;
  }
  int32_t size, dfid;
  int64_t handle;
  ASSERT_EQ(vorx_bmap_get_oent(&rec_, txn_, 4096, 3, &size, &dfid, &handle), VORX_OK);
  EXPECT_EQ(std::make_tuple(size, dfid, handle), std::make_tuple(4096, 7, int64_t{102}));
  // get_oent needs the exact version: version 2 has no entry at 4096 even though lookup would find
  // version 1 there.
  EXPECT_EQ(vorx_bmap_get_oent(&rec_, txn_, 4096, 2, &size, &dfid, &handle), VORX_ENOENT);
}

TEST_F(BmapTest, TheVersionIndexKeepsOneDataVersionPerVersionAndOffset) {
  int32_t dver = 0;
  EXPECT_EQ(vorx_bmap_get_vent(&rec_, txn_, 2, 4096, &dver), VORX_ENOENT);
  ASSERT_EQ(vorx_bmap_add_vent(&rec_, txn_, 2, 4096, 9), VORX_OK);
  ASSERT_EQ(vorx_bmap_add_vent(&rec_, txn_, 2, 0, 8), VORX_OK);
  ASSERT_EQ(vorx_bmap_get_vent(&rec_, txn_, 2, 4096, &dver), VORX_OK);
  EXPECT_EQ(dver, 9);
  // Adding again for the same version and offset replaces the data version 9 with 10.
  ASSERT_EQ(vorx_bmap_add_vent(&rec_, txn_, 2, 4096, 10), VORX_OK);
  ASSERT_EQ(vorx_bmap_get_vent(&rec_, txn_, 2, 4096, &dver), VORX_OK);
  EXPECT_EQ(dver, 10);
  EXPECT_EQ(vorx_bmap_del_vent(&rec_, txn_, 2, 4096), VORX_OK);
  EXPECT_EQ(vorx_bmap_del_vent(&rec_, txn_, 2, 4096), VORX_ENOENT);
  // Deleting the entry at 4096 leaves the one at 0.
  EXPECT_EQ(vorx_bmap_get_vent(&rec_, txn_, 2, 0, &dver), VORX_OK);
  EXPECT_EQ(vorx_bmap_add_vent(&rec_, txn_, 2, -1, 8), VORX_EINVAL);
}

TEST_F(BmapTest, PurgeClearAndDeleteDropBlocks) {
  // Nine blocks of 10 bytes at 0, 10 and 20 for versions 1 to 3, with handles ver, 10+ver and
  // 20+ver, so each handle names its block.
  for (int32_t ver = 1; ver <= 3; ver++) {
    enter(0, 10, ver, ver);
    enter(10, 10, ver, 10 + ver);
    enter(20, 10, ver, 20 + ver);
  }
  EXPECT_EQ(vorx_bmap_purge(&rec_, txn_, 0, 3, 0), VORX_OK);  // versions 1 and 2 at 0
  EXPECT_EQ(vorx_bmap_purge(&rec_, txn_, 0, 3, 0), VORX_ENOENT);
  EXPECT_EQ(vorx_bmap_purge(&rec_, txn_, 0, 3, 1), VORX_OK);    // a check may find it done
  EXPECT_EQ(vorx_bmap_clear(&rec_, txn_, 10, 11, 2), VORX_OK);  // version 2 at 10 and 20
  EXPECT_EQ(vorx_bmap_clear(&rec_, txn_, 10, 11, 2), VORX_OK);  // nothing left to clear
  EXPECT_EQ(vorx_bmap_del_oent(&rec_, txn_, 20, 3), VORX_OK);
  EXPECT_EQ(vorx_bmap_del_oent(&rec_, txn_, 20, 3), VORX_ENOENT);
  // What remains: version 3 at 0 after purge, versions 1 and 3 at 10 and version 1 at 20 after
  // clear and delete, ordered by offset then version.
  EXPECT_EQ(walk_all(-1, 0), (std::vector<Step>{Step(3, 0, 10, 3), Step(1, 10, 10, 11),
                                                Step(3, 10, 10, 13), Step(1, 20, 10, 21)}));
  EXPECT_EQ(vorx_bmap_clear(&rec_, txn_, 0, -1, 1), VORX_EINVAL);
}

TEST_F(BmapTest, ReconcileFindsABlockAlreadyWrittenAndMayEnterItForTheNewVersion) {
  enter(4096, 512, 1, 77, "abc");
  // The block holds hash abc; a match needs the same size and the same hash length and bytes, so
  // abcd with length 3 compares as abc and matches while ab with length 2 does not; no match still
  // answers VORX_OK with handle 0.
  struct Case {
    int32_t size;
    const char* hash;
    int32_t hashlen;
    int32_t nwopt;
    int64_t handle;
  } cases[] = {
      {512, "abc", 3, 0, 77},  {512, "abd", 3, 0, 0}, {511, "abc", 3, 0, 0},
      {512, "abcd", 3, 0, 77}, {512, "ab", 2, 0, 0},  {512, "abc", 3, 1, 77},
  };
  for (const Case& c : cases) {
    int64_t handle = -1;
    EXPECT_EQ(
        vorx_bmap_reconcile(&rec_, txn_, 4096, c.size, 2, c.hash, c.hashlen, &handle, c.nwopt),
        VORX_OK);
    EXPECT_EQ(handle, c.handle) << c.hash << c.size;
  }
  // Only the last case entered the block for version 2.
  EXPECT_EQ(walk_all(1, 0), std::vector<Step>{Step(2, 4096, 512, 77)});
  int64_t handle;
  // A null hash with a non-zero length is refused.
  EXPECT_EQ(vorx_bmap_reconcile(&rec_, txn_, 4096, 512, 2, nullptr, 3, &handle, 0), VORX_EINVAL);
}

TEST_F(BmapTest, WalksAnswerLaterVersionsFromAnOffsetAndEndOnce) {
  enter(0, 10, 1, 1);
  enter(10, 10, 2, 2);
  enter(20, 10, 3, 3);
  // Later than version 1 leaves the blocks of versions 2 and 3.
  EXPECT_EQ(walk_all(1, 0), (std::vector<Step>{Step(2, 10, 10, 2), Step(3, 20, 10, 3)}));
  // From offset 11 the block starting at 10 is skipped even though it covers 11; only the block
  // starting at 20 is answered.
  EXPECT_EQ(walk_all(0, 11), std::vector<Step>{Step(3, 20, 10, 3)});

  const int64_t cursors = vorx_test_live_cursors();
  VORX_CURSOR* cursor = nullptr;
  int32_t more = -1, ver = -1;
  int64_t offset = 4096;
  // With nothing newer than 3 the first answer is more 0, ver 0 and offset left at 4096, yet a
  // cursor is still opened, as the live count shows.
  ASSERT_EQ(vorx_bmap_walk(&rec_, txn_, 3, &cursor, &more, &ver, &offset), VORX_OK);
  EXPECT_EQ(std::make_tuple(more, ver, offset), std::make_tuple(0, 0, int64_t{4096}));
  EXPECT_EQ(vorx_test_live_cursors(), cursors + 1);
  enter(8192, 10, 4, 4);  // entries that come later are still found
  ASSERT_EQ(vorx_bmap_next(&rec_, cursor, &more, &ver, &offset), VORX_OK);
  EXPECT_EQ(std::make_tuple(more, ver, offset), std::make_tuple(1, 4, int64_t{8192}));
  ASSERT_EQ(vorx_bmap_next(&rec_, cursor, &more, &ver, &offset), VORX_OK);
  // At the end next answers more 0 with ver and offset zeroed.
  EXPECT_EQ(std::make_tuple(more, ver, offset), std::make_tuple(0, 0, int64_t{0}));
  ASSERT_EQ(vorx_bmap_done(&rec_, cursor), VORX_OK);
  EXPECT_EQ(vorx_test_live_cursors(), cursors);
  // Once done has released the cursor, both calls refuse it.
  EXPECT_EQ(vorx_bmap_next(&rec_, cursor, &more, &ver, &offset), VORX_EBADCURSOR);
  EXPECT_EQ(vorx_bmap_done(&rec_, cursor), VORX_EBADCURSOR);
}

TEST_F(BmapTest, AbortPutsTheBlocksBack) {
  enter(0, 10, 1, 1);
  ASSERT_EQ(vorx_txn_commit(txn_), VORX_OK);
  txn_ = begin();
  enter(10, 10, 2, 2);
  ASSERT_EQ(vorx_bmap_add_vent(&rec_, txn_, 2, 10, 1), VORX_OK);
  ASSERT_EQ(vorx_bmap_del_oent(&rec_, txn_, 0, 1), VORX_OK);
  VORX_TXN* other = begin();
  // While txn_ holds changes to this inode, another transaction's change is refused with
  // VORX_EBUSY.
  EXPECT_EQ(vorx_bmap_add_vent(&rec_, other, 3, 10, 1), VORX_EBUSY);
  vorx_txn_abort(other);
  ASSERT_EQ(vorx_txn_abort(txn_), VORX_OK);
  txn_ = begin();
  // The abort undid all three changes: the version 1 block deleted in it is back, and the version
  // 2 block and index entry are gone.
  EXPECT_EQ(walk_all(-1, 0), std::vector<Step>{Step(1, 0, 10, 1)});
  int32_t dver;
  EXPECT_EQ(vorx_bmap_get_vent(&rec_, txn_, 2, 10, &dver), VORX_ENOENT);
}

TEST_F(BmapTest, BadArgumentsAreRefused) {
  int32_t a, b, c;
  int64_t d;
  EXPECT_EQ(vorx_bmap_enter(&rec_, txn_, -1, 10, 1, 0, "", 0, 0, 0, 0, 0), VORX_EINVAL);
  EXPECT_EQ(vorx_bmap_enter(&rec_, txn_, 0, 0, 1, 0, "", 0, 0, 0, 0, 0), VORX_EINVAL);
  // INT64_MAX - 5 plus size 10 would overflow, so the range is refused.
  EXPECT_EQ(vorx_bmap_enter(&rec_, txn_, INT64_MAX - 5, 10, 1, 0, "", 0, 0, 0, 0, 0), VORX_EINVAL);
  EXPECT_EQ(vorx_bmap_enter(&rec_, txn_, 0, 10, 1, 0, "x", -1, 0, 0, 0, 0), VORX_EINVAL);
  EXPECT_EQ(vorx_bmap_enter(&rec_, txn_, 0, 10, 1, 0, nullptr, 1, 0, 0, 0, 0), VORX_EINVAL);
  EXPECT_EQ(vorx_bmap_lookup(&rec_, txn_, 0, 1, &a, &b, nullptr, &d), VORX_EINVAL);
  EXPECT_EQ(vorx_bmap_walk(&rec_, txn_, 0, nullptr, &a, &b, &d), VORX_EINVAL);
  // A null transaction gives VORX_EBADTXN, and a zeroed rec that was never opened gives
  // VORX_EBADBLOCK.
  EXPECT_EQ(vorx_bmap_lookup(&rec_, nullptr, 0, 1, &a, &b, &c, &d), VORX_EBADTXN);
  VORX_INODE_REC closed{};
  EXPECT_EQ(vorx_bmap_lookup(&closed, txn_, 0, 1, &a, &b, &c, &d), VORX_EBADBLOCK);
}

}  // namespace
