/*
 * Exercises the directory calls of inode 2: versioned add, delete and lookup, name length rules,
 * rename, purge of older records, cursor walks with cookies, and rollback on abort. SetUp opens
 * the inode and begins txn_, and TearDown aborts txn_. A test that commits or swaps transactions
 * must therefore leave txn_ pointing at one that is still live. The helpers pass names with
 * explicit lengths and reduce a lookup to a child number or a refusal code.
 */
#include <climits>
#include <string>
#include <tuple>
#include <vector>

#include "library_fixture.h"

namespace {

class DirTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    open_inode(&rec_, 2);
    txn_ = begin();
  }
  void TearDown() override {
    // This aborts whatever txn_ holds at the end, so tests that commit first set txn_ to a fresh
    // begin() or to another live transaction.
    vorx_txn_abort(txn_);
    LibraryTest::TearDown();
  }

  int add(const std::string& name, int32_t cver, int32_t cino, int32_t type = 1) {
    // The length is passed explicitly, so embedded NULs count and no terminator is needed.
    return vorx_dir_add(&rec_, txn_, name.data(), size(name), cver, type, cino);
  }
  // A cino of 0 deletes whatever child the entry names. A nonzero cino that differs from the
  // entry's child gives ENOENT, as del("a", 7, 99) shows.
  int del(const std::string& name, int32_t ver, int32_t cino = 0) {
    return vorx_dir_del(&rec_, txn_, name.data(), size(name), ver, cino);
  }
  // The child that version ver sees under name, or the code that refuses it.
  int32_t child(const std::string& name, int32_t ver) {
    // cino is read as well as written. With 0 the lookup answers any child and writes it back,
    // while a nonzero cino must match the child the version sees (10 fails and 11 succeeds at
    // version 9 below).
    int32_t type, made, newest, cino = 0;
    int rc =
        vorx_dir_lookup(&rec_, txn_, name.data(), size(name), ver, &type, &made, &newest, &cino);
    // Children and refusal codes share one return value, so each case table can list either in one
    // column.
    return rc == VORX_OK ? cino : rc;
  }

  // (name, child) of every entry a walk for ver answers, from the cookie given.
  using Entry = std::pair<std::string, int32_t>;
  // A null cookie is passed with length -1. cookie_int 1 starts after the cookie name and 0 starts
  // at it. For version 3, cookie "b" gives d with 1 and b, d with 0, and "bb" with 0 gives d, the
  // first name sorting past it.
  std::vector<Entry> walk(int32_t ver, const char* cookie = nullptr, int32_t cookie_int = 1) {
    std::vector<Entry> seen;
    VORX_CURSOR* cursor = nullptr;
    int32_t more, type, namelen, cino, made;
    char name[VORX_NAME_MAX];
    // walk_v2 already answers the first entry, so the loop records it before the first
    // vorx_dir_next.
    EXPECT_EQ(vorx_dir_walk_v2(&rec_, txn_, ver, &cursor, &more, &type, name, &namelen, &cino,
                               &made, cookie, cookie ? size(cookie) : -1, cookie_int),
              VORX_OK);
    while (more) {
      seen.emplace_back(std::string(name, namelen), cino);
      EXPECT_EQ(vorx_dir_next(&rec_, cursor, ver, &more, &type, name, &namelen, &cino, &made),
                VORX_OK);
    }
    // Once more is 0, the last step has zeroed type, cino and made.
    EXPECT_EQ(std::make_tuple(type, cino, made), std::make_tuple(0, 0, 0));
    // Each cursor must be given back exactly once; a second done gives EBADCURSOR.
    EXPECT_EQ(vorx_dir_done(&rec_, cursor), VORX_OK);
    return seen;
  }

  static int32_t size(const std::string& s) { return static_cast<int32_t>(s.size()); }

  VORX_INODE_REC rec_{};
  VORX_TXN* txn_ = nullptr;
};

TEST_F(DirTest, EachVersionSeesTheNewestRecordOfAName) {
  ASSERT_EQ(add("a", 1, 10), VORX_OK);
  ASSERT_EQ(del("a", 3, 10), VORX_OK);
  ASSERT_EQ(add("a", 5, 11), VORX_OK);
  // The history is a@1 with child 10, deleted at 3, then re-added at 5 with child 11. Version 0 is
  // older than every record, versions 1 and 2 see child 10, versions 3 and 4 see the delete, and
  // version 5 and later see child 11.
  struct Case {
    int32_t ver;
    int32_t child;
  } cases[] = {{0, VORX_ENOENT}, {1, 10}, {2, 10}, {3, VORX_ENOENT},
               {4, VORX_ENOENT}, {5, 11}, {9, 11}};
  for (const Case& c : cases) EXPECT_EQ(child("a", c.ver), c.child) << c.ver;

  int32_t type, made, newest, cino = 10;
  EXPECT_EQ(vorx_dir_lookup(&rec_, txn_, "a", 1, 9, &type, &made, &newest, &cino), VORX_ENOENT);
  cino = 11;
  ASSERT_EQ(vorx_dir_lookup(&rec_, txn_, "a", 1, 9, &type, &made, &newest, &cino), VORX_OK);
  // Version 9 sees the record made at 5, which is also the newest record of the name.
  EXPECT_EQ(std::make_tuple(made, newest), std::make_tuple(5, 5));
  EXPECT_EQ(add("a", 7, 12), VORX_EEXIST);  // version 7 sees the entry of 5
  EXPECT_EQ(del("a", 7, 99), VORX_ENOENT);  // which names another child
}

TEST_F(DirTest, NamesAreOneTo1024BytesNulsIncluded) {
  const std::string longest(VORX_NAME_MAX, 'n');
  const std::string with_nul("x\0y", 3);
  EXPECT_EQ(add(longest, 1, 10), VORX_OK);
  EXPECT_EQ(add(with_nul, 1, 11), VORX_OK);
  EXPECT_EQ(add(longest + "n", 1, 12), VORX_EINVAL);
  EXPECT_EQ(add("", 1, 13), VORX_EINVAL);
  EXPECT_EQ(add("c", 1, 0), VORX_EINVAL);
  // Names come back in byte order, so "nnn…" comes before "x\0y".
  EXPECT_EQ(walk(1), (std::vector<Entry>{{longest, 10}, {with_nul, 11}}));
  // The whole length is compared, so "x" does not match "x\0y".
  EXPECT_EQ(child("x", 1), VORX_ENOENT);
}

TEST_F(DirTest, RenameMovesTheHistoryAndOverwritesOnlyWhenAsked) {
  ASSERT_EQ(add("a", 1, 10), VORX_OK);
  ASSERT_EQ(add("b", 1, 20), VORX_OK);
  // The last argument allows overwriting. With 0, the existing b refuses the rename.
  EXPECT_EQ(vorx_dir_rename(&rec_, txn_, "a", 1, "b", 1, 0), VORX_EEXIST);
  EXPECT_EQ(vorx_dir_rename(&rec_, txn_, "a", 1, "b", 1, 1), VORX_OK);
  EXPECT_EQ(child("a", 1), VORX_ENOENT);
  EXPECT_EQ(child("b", 1), 10);
  EXPECT_EQ(vorx_dir_rename(&rec_, txn_, "a", 1, "c", 1, 1), VORX_ENOENT);
  // Renaming b onto itself is not an overwrite and succeeds without the flag.
  EXPECT_EQ(vorx_dir_rename(&rec_, txn_, "b", 1, "b", 1, 0), VORX_OK);
}

TEST_F(DirTest, PurgeDropsTheRecordsOfEarlierVersions) {
  ASSERT_EQ(add("a", 1, 10), VORX_OK);
  ASSERT_EQ(del("a", 2), VORX_OK);
  ASSERT_EQ(add("a", 4, 11), VORX_OK);
  // The records are a@1, a deleted at 2, and a@4. Purging at 1 finds nothing older than 1. Purging
  // at 4 drops the records of versions 1 and 2, so version 1 sees nothing afterwards while version
  // 4 still sees child 11.
  EXPECT_EQ(vorx_dir_purge(&rec_, txn_, "a", 1, 1), VORX_ENOENT);
  EXPECT_EQ(vorx_dir_purge(&rec_, txn_, "a", 1, 4), VORX_OK);
  EXPECT_EQ(child("a", 1), VORX_ENOENT);
  EXPECT_EQ(child("a", 4), 11);
  EXPECT_EQ(vorx_dir_purge(&rec_, txn_, "a", 1, 4), VORX_ENOENT);
}

TEST_F(DirTest, WalksAnswerTheNamesAVersionSeesFromTheirCookie) {
  ASSERT_EQ(add("b", 1, 2), VORX_OK);
  ASSERT_EQ(add("a", 1, 1), VORX_OK);
  ASSERT_EQ(add("d", 3, 4), VORX_OK);
  ASSERT_EQ(add("c", 1, 3), VORX_OK);
  ASSERT_EQ(del("c", 2), VORX_OK);
  const std::vector<Entry> at3 = {{"a", 1}, {"b", 2}, {"d", 4}};
  // The order follows the names, not the order of insertion. d is made at 3, so version 1 does not
  // see it, while c is deleted at 2 and is gone for version 3.
  EXPECT_EQ(walk(1), (std::vector<Entry>{{"a", 1}, {"b", 2}, {"c", 3}}));
  EXPECT_EQ(walk(3), at3);
  EXPECT_EQ(walk(3, "b", 1), (std::vector<Entry>{{"d", 4}}));
  EXPECT_EQ(walk(3, "b", 0), (std::vector<Entry>{{"b", 2}, {"d", 4}}));
  EXPECT_EQ(walk(3, "bb", 0), (std::vector<Entry>{{"d", 4}}));
  EXPECT_EQ(walk(3, "", 1), at3);
  // A cookie longer than VORX_NAME_MAX is accepted and sorts past every name.
  EXPECT_EQ(walk(3, std::string(2000, 'z').c_str(), 1), std::vector<Entry>{});
  EXPECT_EQ(walk(0), std::vector<Entry>{});
}

TEST_F(DirTest, EachStepSeesItsOwnVersionAndTheEntriesOfTheMoment) {
  ASSERT_EQ(add("a", 1, 1), VORX_OK);
  ASSERT_EQ(add("b", 2, 2), VORX_OK);
  ASSERT_EQ(add("c", 1, 3), VORX_OK);
  VORX_CURSOR* cursor = nullptr;
  int32_t more, type, namelen, cino, made;
  char name[VORX_NAME_MAX];
  ASSERT_EQ(vorx_dir_walk(&rec_, txn_, 1, &cursor, &more, &type, name, &namelen, &cino, &made),
            VORX_OK);
  EXPECT_EQ(std::string(name, namelen), "a");
  // The delete comes between steps of a walk already begun at version 1, and the next step sees
  // it.
  ASSERT_EQ(del("c", 2), VORX_OK);
  // Each step passes its own version: this step asks for version 2 and so finds b, made at 2.
  ASSERT_EQ(vorx_dir_next(&rec_, cursor, 2, &more, &type, name, &namelen, &cino, &made), VORX_OK);
  EXPECT_EQ(std::make_tuple(more, std::string(name, namelen), made), std::make_tuple(1, "b", 2));
  ASSERT_EQ(vorx_dir_next(&rec_, cursor, 2, &more, &type, name, &namelen, &cino, &made), VORX_OK);
  EXPECT_EQ(more, 0);  // c is gone for version 2
  EXPECT_EQ(vorx_dir_done(&rec_, cursor), VORX_OK);
  EXPECT_EQ(vorx_dir_done(&rec_, cursor), VORX_EBADCURSOR);
  EXPECT_EQ(vorx_dir_next(&rec_, nullptr, 2, &more, &type, name, &namelen, &cino, &made),
            VORX_EBADCURSOR);
}

TEST_F(DirTest, AnAbortPutsTheDirectoryBack) {
  ASSERT_EQ(add("a", 1, 1), VORX_OK);
  ASSERT_EQ(vorx_txn_commit(txn_), VORX_OK);
  txn_ = begin();
  ASSERT_EQ(add("b", 1, 2), VORX_OK);
  ASSERT_EQ(del("a", 1), VORX_OK);
  VORX_TXN* other = begin();
  // While txn_ holds uncommitted changes to the directory, another transaction's add is refused.
  EXPECT_EQ(vorx_dir_add(&rec_, other, "c", 1, 1, 1, 3), VORX_EBUSY);
  ASSERT_EQ(vorx_txn_abort(txn_), VORX_OK);
  // The aborted txn_ is replaced so that TearDown aborts other.
  txn_ = other;
  EXPECT_EQ(walk(1), (std::vector<Entry>{{"a", 1}}));
}

TEST_F(DirTest, AForcedLengthReplacesTheReportedOne) {
  ASSERT_EQ(add("abc", 1, 1), VORX_OK);
  vorx_test_force_length("vorx_dir_walk", VORX_NAME_MAX + 1);
  VORX_CURSOR* cursor = nullptr;
  int32_t more, type, namelen, cino, made;
  char name[VORX_NAME_MAX];
  ASSERT_EQ(vorx_dir_walk(&rec_, txn_, 1, &cursor, &more, &type, name, &namelen, &cino, &made),
            VORX_OK);
  // The forced value is one past VORX_NAME_MAX, a length no real name can report.
  EXPECT_EQ(namelen, VORX_NAME_MAX + 1);
  ASSERT_EQ(vorx_dir_next(&rec_, cursor, 1, &more, &type, name, &namelen, &cino, &made), VORX_OK);
  EXPECT_EQ(std::make_tuple(more, namelen), std::make_tuple(0, 0));  // one call only
  EXPECT_EQ(vorx_dir_done(&rec_, cursor), VORX_OK);
}

}  // namespace
