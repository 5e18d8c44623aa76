/*
 * Checks the lifecycles of environment and transaction handles. vorx_env_open needs an existing
 * folder; closed and null handles are refused; each open gives a new pointer; the live counters
 * return to their start. A transaction also keeps working after its environment handle closes,
 * unknown cursors are refused, and each error code has its own text.
 */
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "library_fixture.h"

namespace {

using EnvTxnTest = LibraryTest;

TEST_F(EnvTxnTest, EnvOpenWantsAnExistingFolder) {
  std::string file = home_ + "/plain";
  // An existing plain file shows that a path which is not a folder also gives ENOENT.
  std::ofstream(file) << "x";
  struct Case {
    const char* home;
    int rc;
  } cases[] = {
      {nullptr, VORX_EINVAL},
      {"", VORX_EINVAL},
      {"/nonexistent/vorx64/home", VORX_ENOENT},
      {file.c_str(), VORX_ENOENT},
  };
  for (const Case& c : cases) {
    VORX_ENV* env = nullptr;
    EXPECT_EQ(vorx_env_open(c.home, &env), c.rc) << (c.home ? c.home : "(null)");
    // A refused open leaves the output null.
    EXPECT_EQ(env, nullptr);
  }
}

TEST_F(EnvTxnTest, HandlesAreNeverReusedAndRefusedOnceClosed) {
  const int64_t envs = vorx_test_live_envs();
  // The set starts with the fixture's env_, so each new open must differ from it and from every
  // earlier one, closed or not.
  std::set<VORX_ENV*> seen{env_};
  for (int i = 0; i < 3; i++) {
    VORX_ENV* env = nullptr;
    ASSERT_EQ(vorx_env_open(home_.c_str(), &env), VORX_OK);
    EXPECT_TRUE(seen.insert(env).second);
    EXPECT_EQ(vorx_env_close(env), VORX_OK);
    EXPECT_EQ(vorx_env_close(env), VORX_EBADENV);
    VORX_TXN* txn = nullptr;
    // A closed environment cannot begin a transaction.
    EXPECT_EQ(vorx_txn_begin(env, &txn), VORX_EBADENV);
  }
  EXPECT_EQ(vorx_env_close(nullptr), VORX_EBADENV);
  EXPECT_EQ(vorx_test_live_envs(), envs);
}

TEST_F(EnvTxnTest, TransactionsEndOnce) {
  const int64_t txns = vorx_test_live_txns();
  VORX_TXN* first = begin();
  VORX_TXN* second = begin();
  EXPECT_NE(first, second);
  EXPECT_EQ(vorx_test_live_txns(), txns + 2);
  EXPECT_EQ(vorx_txn_commit(first), VORX_OK);
  EXPECT_EQ(vorx_txn_commit(first), VORX_EBADTXN);
  EXPECT_EQ(vorx_txn_abort(first), VORX_EBADTXN);
  EXPECT_EQ(vorx_txn_abort(second), VORX_OK);
  EXPECT_EQ(vorx_txn_commit(nullptr), VORX_EBADTXN);
  EXPECT_EQ(vorx_test_live_txns(), txns);
}

TEST_F(EnvTxnTest, ATransactionOutlivesItsEnvironmentHandle) {
  VORX_INODE_REC rec{};
  open_inode(&rec, 3);
  VORX_TXN* txn = begin();
  ASSERT_EQ(vorx_env_close(env_), VORX_OK);
  EXPECT_EQ(vorx_inode_usage_set(&rec, txn, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), VORX_OK);
  EXPECT_EQ(vorx_txn_commit(txn), VORX_OK);
}

TEST_F(EnvTxnTest, UnknownCursorsAreRefused) {
  EXPECT_EQ(vorx_cursor_release(nullptr), VORX_EBADCURSOR);
  // An address that no call handed out is refused too.
  EXPECT_EQ(vorx_cursor_release(reinterpret_cast<VORX_CURSOR*>(0x1000)), VORX_EBADCURSOR);
}

TEST_F(EnvTxnTest, EveryCodeHasItsOwnText) {
  std::set<std::string> texts;
  for (int rc : {VORX_OK, VORX_EINVAL, VORX_EBADBLOCK, VORX_EBADENV, VORX_EBADTXN, VORX_EBADCURSOR,
                 VORX_ENOENT, VORX_ENOTINIT, VORX_ECORRUPT, VORX_EDQUOT, VORX_EOVERFLOW, VORX_EBUSY,
                 VORX_ENOTIMPL})
    EXPECT_TRUE(texts.insert(vorx_strerror(rc)).second) << rc;
  // Codes without a text of their own share "unknown error".
  EXPECT_STREQ(vorx_strerror(12345), "unknown error");
}

}  // namespace
