// What the sinfo, ACL-store and dfile families share: their blocks' life from create
// to close, their named databases and their transactions.
#include <functional>
#include <string>

#include "library_fixture.h"

namespace {

// One family's create, open, close and remove, and one call that changes a record
// and one that reads it back, each over an opaque block of the family's size.
struct Family {
  // Names the test suffix through family_name; the function fields take the family's block as
  // void*.
  const char* name;
  std::function<int(void*, VORX_ENV*)> create;
  std::function<int(void*, const char*, int32_t)> open;
  std::function<int(void*)> close;
  std::function<int(VORX_ENV*, const char*)> remove;
  std::function<int(void*, VORX_TXN*)> write;  // stores record 1
  std::function<int(void*, VORX_TXN*)> read;   // finds record 1
};

// Used by INSTANTIATE_TEST_SUITE_P, so each test name ends in the family's name.
std::string family_name(const ::testing::TestParamInfo<Family>& info) { return info.param.name; }

// Each lambda casts the opaque block to its family's record type. The remove functions match the
// signature and are passed directly.
const Family kFamilies[] = {
    {"sinfo",
     [](void* r, VORX_ENV* e) { return vorx_sinfo_create(static_cast<VORX_SINFO_REC*>(r), e); },
     [](void* r, const char* f, int32_t i) {
       return vorx_sinfo_open(static_cast<VORX_SINFO_REC*>(r), f, i);
     },
     [](void* r) { return vorx_sinfo_close(static_cast<VORX_SINFO_REC*>(r)); },
     vorx_sinfo_remove,
     [](void* r, VORX_TXN* t) {
       return vorx_sinfo_set(static_cast<VORX_SINFO_REC*>(r), t, 1, 2, 3, 4, 5);
     },
     [](void* r, VORX_TXN* t) {
       int64_t ino, stime;
       int32_t method, sgen;
       return vorx_sinfo_get(static_cast<VORX_SINFO_REC*>(r), t, 1, &ino, &method, &sgen, &stime);
     }},
    {"aclsis",
     [](void* r, VORX_ENV* e) { return vorx_aclsis_create(static_cast<VORX_ACLSIS_REC*>(r), e); },
     [](void* r, const char* f, int32_t i) {
       return vorx_aclsis_open(static_cast<VORX_ACLSIS_REC*>(r), f, i);
     },
     [](void* r) { return vorx_aclsis_close(static_cast<VORX_ACLSIS_REC*>(r)); },
     vorx_aclsis_remove,
     [](void* r, VORX_TXN* t) {
       int64_t handle;
       // Record 1 for this family is the hash "h1" of length 2. The read below looks up that hash,
       // so it finds something only after a write.
       return vorx_acl_store(static_cast<VORX_ACLSIS_REC*>(r), t, "h1", 2, "acl", 3, &handle);
     },
     [](void* r, VORX_TXN* t) {
       int64_t handle;
       return vorx_acl_lookup(static_cast<VORX_ACLSIS_REC*>(r), t, "h1", 2, &handle);
     }},
    {"dfile",
     [](void* r, VORX_ENV* e) { return vorx_dfile_create(static_cast<VORX_DFILE_REC*>(r), e, 4); },
     [](void* r, const char* f, int32_t i) {
       return vorx_dfile_open(static_cast<VORX_DFILE_REC*>(r), f, i);
     },
     [](void* r) { return vorx_dfile_close(static_cast<VORX_DFILE_REC*>(r)); },
     vorx_dfile_remove,
     [](void* r, VORX_TXN* t) {
       return vorx_dfile_set(static_cast<VORX_DFILE_REC*>(r), t, 1, 1, 2, 3, 4, 5);
     },
     [](void* r, VORX_TXN* t) {
       int32_t ver, over;
       int64_t coff, ooff, used;
       // Flags are 0. records_test.cc shows that 1 is refused.
       return vorx_dfile_get(static_cast<VORX_DFILE_REC*>(r), t, 1, &ver, &over, &coff, &ooff,
                             &used, 0);
     }},
};

// Runs each TEST_P once for every entry of kFamilies.
class NamedDbTest : public LibraryTest, public ::testing::WithParamInterface<Family> {
 protected:
  // A block big enough for every family's, zeroed.
  struct Block {
    // Zeroed, so a block that was never created is seen as not created.
    uint64_t words[6] = {};
  };

  // block created in env_ and opened on dbfile.
  void open_block(Block* block, const char* dbfile = "db", int32_t init = 1) {
    // Create binds the block to env_, and open then binds it to a database file. Open fails on a
    // block that was never created.
    ASSERT_EQ(GetParam().create(block, env_), VORX_OK);
    ASSERT_EQ(GetParam().open(block, dbfile, init), VORX_OK);
  }
};

TEST_P(NamedDbTest, ABlockLivesFromCreateToClose) {
  const Family& f = GetParam();
  const int64_t blocks = vorx_test_live_blocks();
  Block block;
  VORX_TXN* txn = begin();
  EXPECT_EQ(f.open(&block, "db", 1), VORX_EBADBLOCK);  // not created
  // A null environment is refused with its own code.
  EXPECT_EQ(f.create(&block, nullptr), VORX_EBADENV);
  ASSERT_EQ(f.create(&block, env_), VORX_OK);
  EXPECT_EQ(f.write(&block, txn), VORX_EBADBLOCK);  // created, not opened
  // An empty or null database name is refused.
  EXPECT_EQ(f.open(&block, "", 1), VORX_EINVAL);
  EXPECT_EQ(f.open(&block, nullptr, 1), VORX_EINVAL);
  // With init 0 a missing database is not made, so init 1 is what creates it.
  EXPECT_EQ(f.open(&block, "db", 0), VORX_ENOENT);
  ASSERT_EQ(f.open(&block, "db", 1), VORX_OK);
  EXPECT_EQ(f.write(&block, txn), VORX_OK);
  // An opened block holds one library block until it is closed.
  EXPECT_EQ(vorx_test_live_blocks(), blocks + 1);
  ASSERT_EQ(f.create(&block, env_), VORX_OK);  // created again: the old binding goes
  // The count is unchanged, so the old binding was released when the new one was made.
  EXPECT_EQ(vorx_test_live_blocks(), blocks + 1);
  EXPECT_EQ(f.close(&block), VORX_OK);
  EXPECT_EQ(f.close(&block), VORX_EBADBLOCK);
  EXPECT_EQ(f.read(&block, txn), VORX_EBADBLOCK);
  // The close gave back the block counted at 435.
  EXPECT_EQ(vorx_test_live_blocks(), blocks);
  vorx_txn_commit(txn);
}

TEST_P(NamedDbTest, DatabasesAreSharedByNameAndRemovedByName) {
  const Family& f = GetParam();
  Block first, second, other;
  open_block(&first, "db");
  // Init 0 here works because the first block has already made "db".
  open_block(&second, "db", 0);
  open_block(&other, "other");
  VORX_TXN* txn = begin();
  ASSERT_EQ(f.write(&first, txn), VORX_OK);
  EXPECT_EQ(f.read(&second, txn), VORX_OK);
  // A database of another name does not see records of "db".
  EXPECT_EQ(f.read(&other, txn), VORX_ENOENT);

  EXPECT_EQ(f.remove(env_, "db"), VORX_OK);
  // A second remove of the same name finds nothing.
  EXPECT_EQ(f.remove(env_, "db"), VORX_ENOENT);
  EXPECT_EQ(f.remove(env_, ""), VORX_EINVAL);
  EXPECT_EQ(f.remove(nullptr, "other"), VORX_EBADENV);
  EXPECT_EQ(f.read(&first, txn), VORX_OK);  // an open block keeps what it had
  Block again;
  ASSERT_EQ(f.create(&again, env_), VORX_OK);
  EXPECT_EQ(f.open(&again, "db", 0), VORX_ENOENT);
  ASSERT_EQ(f.open(&again, "db", 1), VORX_OK);
  EXPECT_EQ(f.read(&again, txn), VORX_ENOENT);  // a new, empty database
  vorx_txn_commit(txn);
  for (Block* b : {&first, &second, &other, &again}) f.close(b);
}

TEST_P(NamedDbTest, TransactionsMustBeLiveInTheBlocksStore) {
  const Family& f = GetParam();
  Block block;
  open_block(&block);
  char other_home[] = "/tmp/vorx64-other-XXXXXX";
  ASSERT_NE(mkdtemp(other_home), nullptr);
  VORX_ENV* other_env = nullptr;
  ASSERT_EQ(vorx_env_open(other_home, &other_env), VORX_OK);
  VORX_TXN* foreign = nullptr;
  ASSERT_EQ(vorx_txn_begin(other_env, &foreign), VORX_OK);
  EXPECT_EQ(f.write(&block, foreign), VORX_EBADTXN);
  EXPECT_EQ(f.write(&block, nullptr), VORX_EBADTXN);
  VORX_TXN* ended = begin();
  vorx_txn_commit(ended);
  EXPECT_EQ(f.write(&block, ended), VORX_EBADTXN);
  vorx_txn_abort(foreign);
  vorx_env_close(other_env);
  std::filesystem::remove_all(other_home);
  f.close(&block);
}

TEST_P(NamedDbTest, AnAbortPutsBackWhatItsTransactionChanged) {
  const Family& f = GetParam();
  Block block;
  open_block(&block);
  VORX_TXN* txn = begin();
  ASSERT_EQ(f.write(&block, txn), VORX_OK);
  ASSERT_EQ(vorx_txn_abort(txn), VORX_OK);
  txn = begin();
  // The aborted write left no record behind.
  EXPECT_EQ(f.read(&block, txn), VORX_ENOENT);
  ASSERT_EQ(f.write(&block, txn), VORX_OK);
  ASSERT_EQ(vorx_txn_commit(txn), VORX_OK);
  txn = begin();
  EXPECT_EQ(f.read(&block, txn), VORX_OK);
  vorx_txn_commit(txn);
  f.close(&block);
}

TEST_P(NamedDbTest, ARecordChangedInALiveTransactionRefusesTheOthers) {
  const Family& f = GetParam();
  Block block;
  open_block(&block);
  VORX_TXN* first = begin();
  VORX_TXN* second = begin();
  ASSERT_EQ(f.write(&block, first), VORX_OK);
  // The first transaction's write locks record 1 until it commits.
  EXPECT_EQ(f.write(&block, second), VORX_EBUSY);
  ASSERT_EQ(vorx_txn_commit(first), VORX_OK);
  // After the commit, the second transaction may write the same record.
  EXPECT_EQ(f.write(&block, second), VORX_OK);
  vorx_txn_commit(second);
  f.close(&block);
}

// Makes one suite per family, named by family_name.
INSTANTIATE_TEST_SUITE_P(Families, NamedDbTest, ::testing::ValuesIn(kFamilies), family_name);

}  // namespace
