// The calls of each record family beyond what they share: sinfo records and walks,
// the dfile table's bounds, the ACL store's references and read buffers.
#include <string>
#include <vector>

#include "library_fixture.h"

namespace {

// Each test gets one sinfo block on sinfo.db and a live transaction in txn_. TearDown aborts txn_,
// so a test that commits must begin a new one into txn_.
class SinfoTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(vorx_sinfo_create(&rec_, env_), VORX_OK);
    ASSERT_EQ(vorx_sinfo_open(&rec_, "sinfo.db", 1), VORX_OK);
    txn_ = begin();
  }
  void TearDown() override {
    vorx_txn_abort(txn_);
    vorx_sinfo_close(&rec_);
    LibraryTest::TearDown();
  }

  // Receives the outputs of the get, list and next calls.
  struct Record {
    int64_t sino, ino;
    int32_t method, sgen;
    int64_t stime;
  };

  VORX_SINFO_REC rec_{};
  VORX_TXN* txn_ = nullptr;
};

TEST_F(SinfoTest, RecordsAreSetReadAndPurged) {
  Record r{};
  // Extremes of each field are stored and read back as given.
  ASSERT_EQ(vorx_sinfo_set(&rec_, txn_, 7, INT64_MAX, -1, 3, INT64_MIN), VORX_OK);
  ASSERT_EQ(vorx_sinfo_get(&rec_, txn_, 7, &r.ino, &r.method, &r.sgen, &r.stime), VORX_OK);
  EXPECT_EQ(r.ino, INT64_MAX);
  EXPECT_EQ(r.method, -1);
  EXPECT_EQ(r.sgen, 3);
  EXPECT_EQ(r.stime, INT64_MIN);
  ASSERT_EQ(vorx_sinfo_set(&rec_, txn_, 7, 1, 1, 1, 1), VORX_OK);  // replaces
  ASSERT_EQ(vorx_sinfo_get(&rec_, txn_, 7, &r.ino, &r.method, &r.sgen, &r.stime), VORX_OK);
  EXPECT_EQ(r.ino, 1);
  EXPECT_EQ(vorx_sinfo_purge(&rec_, txn_, 7), VORX_OK);
  // Purging a record that is already gone answers VORX_ENOENT.
  EXPECT_EQ(vorx_sinfo_purge(&rec_, txn_, 7), VORX_ENOENT);
  EXPECT_EQ(vorx_sinfo_get(&rec_, txn_, 7, &r.ino, &r.method, &r.sgen, &r.stime), VORX_ENOENT);
}

TEST_F(SinfoTest, AWalkVisitsTheRecordsFromItsStartInOrder) {
  // Stored out of order with ino = sino * 2, so each record seen can be checked against its key.
  for (int64_t sino : {30, -5, 10, 20})
    ASSERT_EQ(vorx_sinfo_set(&rec_, txn_, sino, sino * 2, 1, 2, 3), VORX_OK);
  const int64_t cursors = vorx_test_live_cursors();
  VORX_CURSOR* cursor = nullptr;
  Record r{};
  // The keys in order are -5, 10, 20, 30. A start of 11 lands on 20, which vorx_sinfo_list writes
  // back into r.sino.
  r.sino = 11;
  ASSERT_EQ(vorx_sinfo_list(&rec_, txn_, &cursor, &r.sino, &r.ino, &r.method, &r.sgen, &r.stime),
            VORX_OK);
  std::vector<int64_t> seen{r.sino};
  ASSERT_EQ(vorx_sinfo_purge(&rec_, txn_, 30), VORX_OK);  // a walk sees changes made under it
  ASSERT_EQ(vorx_sinfo_set(&rec_, txn_, 25, 50, 1, 2, 3), VORX_OK);
  int rc;
  // Keys 30 and 25 were changed after the list call. The walk yields 25 but not the purged 30,
  // then ends with VORX_ENOENT.
  while ((rc = vorx_sinfo_next(&rec_, cursor, &r.sino, &r.ino, &r.method, &r.sgen, &r.stime)) ==
         VORX_OK) {
    EXPECT_EQ(r.ino, r.sino * 2);
    seen.push_back(r.sino);
  }
  EXPECT_EQ(rc, VORX_ENOENT);
  EXPECT_EQ(seen, (std::vector<int64_t>{20, 25}));
  // Reaching the end does not free the cursor; only vorx_sinfo_end does.
  EXPECT_EQ(vorx_test_live_cursors(), cursors + 1);
  EXPECT_EQ(vorx_sinfo_end(&rec_, cursor), VORX_OK);
  // A cursor already ended is refused.
  EXPECT_EQ(vorx_sinfo_end(&rec_, cursor), VORX_EBADCURSOR);
  EXPECT_EQ(vorx_test_live_cursors(), cursors);

  r.sino = 26;
  cursor = nullptr;
  // No key is at or above 26 once 30 is purged. The call answers VORX_ENOENT, leaves cursor null
  // and holds no cursor.
  EXPECT_EQ(vorx_sinfo_list(&rec_, txn_, &cursor, &r.sino, &r.ino, &r.method, &r.sgen, &r.stime),
            VORX_ENOENT);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(vorx_test_live_cursors(), cursors);
}

TEST_F(SinfoTest, AWalkBelongsToItsBlockAndTransaction) {
  ASSERT_EQ(vorx_sinfo_set(&rec_, txn_, 1, 1, 1, 1, 1), VORX_OK);
  ASSERT_EQ(vorx_sinfo_set(&rec_, txn_, 2, 1, 1, 1, 1), VORX_OK);
  // Committed, so the second block opened below on the same file finds the records.
  ASSERT_EQ(vorx_txn_commit(txn_), VORX_OK);
  txn_ = begin();
  VORX_SINFO_REC other{};
  ASSERT_EQ(vorx_sinfo_create(&other, env_), VORX_OK);
  ASSERT_EQ(vorx_sinfo_open(&other, "sinfo.db", 0), VORX_OK);
  VORX_CURSOR* cursor = nullptr;
  Record r{};
  ASSERT_EQ(vorx_sinfo_list(&rec_, txn_, &cursor, &r.sino, &r.ino, &r.method, &r.sgen, &r.stime),
            VORX_OK);
  // A cursor made through rec_ is refused by another block, even one open on the same database.
  EXPECT_EQ(vorx_sinfo_next(&other, cursor, &r.sino, &r.ino, &r.method, &r.sgen, &r.stime),
            VORX_EBADCURSOR);
  EXPECT_EQ(vorx_sinfo_end(&other, cursor), VORX_EBADCURSOR);
  EXPECT_EQ(vorx_sinfo_next(&rec_, nullptr, &r.sino, &r.ino, &r.method, &r.sgen, &r.stime),
            VORX_EBADCURSOR);
  ASSERT_EQ(vorx_txn_commit(txn_), VORX_OK);
  txn_ = begin();
  // Once the transaction that made the cursor has committed, stepping is refused, but the cursor
  // can still be ended and freed.
  EXPECT_EQ(vorx_sinfo_next(&rec_, cursor, &r.sino, &r.ino, &r.method, &r.sgen, &r.stime),
            VORX_EBADTXN);
  EXPECT_EQ(vorx_sinfo_end(&rec_, cursor), VORX_OK);
  vorx_sinfo_close(&other);
}

TEST_F(LibraryTest, DfileEntriesAreBoundByTheTableSize) {
  // A null record is refused.
  EXPECT_EQ(vorx_dfile_create(nullptr, env_, 4), VORX_EINVAL);
  VORX_DFILE_REC rec{};
  // A count of 0, a negative count and 2^20 + 1 = 1048577 are all refused.
  for (int32_t nfiles : {0, -1, (1 << 20) + 1}) EXPECT_EQ(vorx_dfile_create(&rec, env_, nfiles), VORX_EINVAL);
  ASSERT_EQ(vorx_dfile_create(&rec, env_, 4), VORX_OK);
  ASSERT_EQ(vorx_dfile_open(&rec, "dfile.db", 1), VORX_OK);
  VORX_TXN* txn = begin();
  int32_t ver, over;
  int64_t coff, ooff, used;
  auto get = [&](int32_t dindex, int32_t flags) {
    return vorx_dfile_get(&rec, txn, dindex, &ver, &over, &coff, &ooff, &used, flags);
  };
  // With 4 entries the valid indexes are 0 to 3, so -1 and 4 are refused.
  for (int32_t dindex : {-1, 4})
    EXPECT_EQ(vorx_dfile_set(&rec, txn, dindex, 1, 1, 1, 1, 1), VORX_EINVAL) << dindex;
  // Extremes of each field are stored and read back as given.
  ASSERT_EQ(vorx_dfile_set(&rec, txn, 3, 7, -8, INT64_MAX, -1, 1ll << 40), VORX_OK);
  ASSERT_EQ(get(3, 0), VORX_OK);
  EXPECT_EQ(ver, 7);
  EXPECT_EQ(over, -8);
  EXPECT_EQ(coff, INT64_MAX);
  EXPECT_EQ(ooff, -1);
  EXPECT_EQ(used, 1ll << 40);
  // The only flag value accepted here is 0.
  EXPECT_EQ(get(3, 1), VORX_EINVAL);
  EXPECT_EQ(get(4, 0), VORX_EINVAL);
  // Index 0 is in range but was never set, so the answer is VORX_ENOENT rather than VORX_EINVAL.
  EXPECT_EQ(get(0, 0), VORX_ENOENT);
  vorx_txn_commit(txn);
  vorx_dfile_close(&rec);
}

// Each test gets one ACL store on acl.db and a live transaction in txn_. TearDown aborts txn_.
class AclTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(vorx_aclsis_create(&rec_, env_), VORX_OK);
    ASSERT_EQ(vorx_aclsis_open(&rec_, "acl.db", 1), VORX_OK);
    txn_ = begin();
  }
  void TearDown() override {
    vorx_txn_abort(txn_);
    vorx_aclsis_close(&rec_);
    LibraryTest::TearDown();
  }

  int64_t store(const std::string& hash, const std::string& acl, int rc = VORX_OK) {
    // Stays -1 when the call leaves the handle unset, so a refused store returns -1.
    int64_t handle = -1;
    EXPECT_EQ(vorx_acl_store(&rec_, txn_, hash.data(), static_cast<int32_t>(hash.size()),
                             acl.data(), static_cast<int32_t>(acl.size()), &handle),
              rc);
    return handle;
  }

  // The ACL at handle and its reference count, or the code that refused the read.
  struct Read {
    int rc;
    std::string acl;
    uint64_t refs;
  };
  // Copies the ACL into a string and releases the buffer, so a caller never holds a token.
  Read read(int64_t handle) {
    uint64_t refs = 0, hashlen = 0;
    char* data = nullptr;
    int32_t length = 0;
    void* token = nullptr;
    // Braced initialisation evaluates left to right, so refs is read after vorx_acl_read has
    // filled it.
    Read r{vorx_acl_read(&rec_, txn_, handle, &refs, &hashlen, &data, &length, &token), "", refs};
    if (r.rc == VORX_OK) {
      r.acl.assign(data, length);
      EXPECT_EQ(vorx_acl_datafree(token), VORX_OK);
      EXPECT_EQ(vorx_acl_datafree(token), VORX_EINVAL);  // released once only
    }
    return r;
  }

  VORX_ACLSIS_REC rec_{};
  VORX_TXN* txn_ = nullptr;
};

TEST_F(AclTest, OneCopyPerHashCountedByItsReferences) {
  // The string has embedded NULs, so a length of 5 is needed to keep all five bytes.
  const std::string acl("a\0c\0l", 5);
  int64_t handle = store("hash1", acl);
  // Storing the same hash again returns the same handle and adds a reference.
  EXPECT_EQ(store("hash1", acl), handle);
  // The same hash with other bytes is refused and leaves the handle at -1.
  EXPECT_EQ(store("hash1", "other bytes", VORX_EINVAL), -1);
  int64_t other = store("hash2", acl);
  EXPECT_NE(other, handle);
  // An empty hash and an empty ACL are accepted.
  int64_t empty = store("", "");
  EXPECT_EQ(read(empty).acl, "");

  Read r = read(handle);
  EXPECT_EQ(r.acl, acl);
  // Two references, one from each accepted store of "hash1".
  EXPECT_EQ(r.refs, 2u);
  int64_t found = -1;
  ASSERT_EQ(vorx_acl_lookup(&rec_, txn_, "hash1", 5, &found), VORX_OK);
  EXPECT_EQ(found, handle);

  ASSERT_EQ(vorx_acl_hold(&rec_, txn_, handle), VORX_OK);
  // vorx_acl_hold adds a third reference.
  EXPECT_EQ(read(handle).refs, 3u);
  // Three releases take the count from 3 to 0.
  for (int i = 0; i < 3; i++) ASSERT_EQ(vorx_acl_rele(&rec_, txn_, handle), VORX_OK);
  EXPECT_EQ(read(handle).rc, VORX_ENOENT);  // the last reference took the ACL with it
  EXPECT_EQ(vorx_acl_lookup(&rec_, txn_, "hash1", 5, &found), VORX_ENOENT);
  EXPECT_EQ(vorx_acl_rele(&rec_, txn_, handle), VORX_ENOENT);
  EXPECT_EQ(vorx_acl_hold(&rec_, txn_, handle), VORX_ENOENT);
  EXPECT_GT(store("hash1", "new"), other);  // handles are never given out twice
}

TEST_F(AclTest, ReadBuffersLiveUntilReleased) {
  int64_t handle = store("h", "acl bytes");
  // Taken before the read, so the one buffer it hands out can be counted.
  const int64_t buffers = vorx_test_live_buffers();
  uint64_t out1, out2;
  char* data = nullptr;
  int32_t length;
  void* token = nullptr;
  ASSERT_EQ(vorx_acl_read(&rec_, txn_, handle, &out1, &out2, &data, &length, &token), VORX_OK);
  EXPECT_EQ(out2, 1u);  // the hash length
  ASSERT_EQ(vorx_acl_rele(&rec_, txn_, handle), VORX_OK);
  EXPECT_EQ(std::string(data, length), "acl bytes");  // a copy: the ACL itself is gone
  // The buffer is held until its token is released, even after the ACL itself is gone.
  EXPECT_EQ(vorx_test_live_buffers(), buffers + 1);
  EXPECT_EQ(vorx_acl_datafree(token), VORX_OK);
  EXPECT_EQ(vorx_test_live_buffers(), buffers);
  // A null token is refused.
  EXPECT_EQ(vorx_acl_datafree(nullptr), VORX_EINVAL);
}

TEST_F(AclTest, AnAbortedStoreLeavesNoHashBehind) {
  store("kept", "acl");
  ASSERT_EQ(vorx_txn_commit(txn_), VORX_OK);
  txn_ = begin();
  int64_t handle = store("gone", "acl");
  // Adds a second reference to "kept" inside the transaction that is then aborted.
  store("kept", "acl");
  ASSERT_EQ(vorx_txn_abort(txn_), VORX_OK);
  txn_ = begin();
  int64_t found;
  EXPECT_EQ(vorx_acl_lookup(&rec_, txn_, "gone", 4, &found), VORX_ENOENT);
  // The handle given out in the aborted transaction no longer reads.
  EXPECT_EQ(read(handle).rc, VORX_ENOENT);
  ASSERT_EQ(vorx_acl_lookup(&rec_, txn_, "kept", 4, &found), VORX_OK);
  // One reference: the abort undid the second store.
  EXPECT_EQ(read(found).refs, 1u);
}

TEST_F(AclTest, LengthsOutOfRangeAreRefused) {
  int64_t handle;
  // Negative lengths, a null hash and a null handle pointer are each refused.
  EXPECT_EQ(vorx_acl_store(&rec_, txn_, "h", -1, "a", 1, &handle), VORX_EINVAL);
  EXPECT_EQ(vorx_acl_store(&rec_, txn_, "h", 1, "a", -1, &handle), VORX_EINVAL);
  EXPECT_EQ(vorx_acl_store(&rec_, txn_, nullptr, 1, "a", 1, &handle), VORX_EINVAL);
  EXPECT_EQ(vorx_acl_store(&rec_, txn_, "h", 1, "a", 1, nullptr), VORX_EINVAL);
  // A hash one byte longer than VORX_NAME_MAX is refused on lookup.
  EXPECT_EQ(vorx_acl_lookup(&rec_, txn_, "h", VORX_NAME_MAX + 1, &handle), VORX_EINVAL);
}

}  // namespace
