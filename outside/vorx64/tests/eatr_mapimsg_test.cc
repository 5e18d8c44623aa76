/*
 * Covers extended attributes and the mapimsg calls on inode 3. For attributes these are versioned
 * update, lookup, walk, purge and clear; for messages, versions that hold an info buffer and a
 * data version, key walks, and block and blob handles kept once. SetUp records the library's count
 * of live buffers, and TearDown expects the same count. Every buffer a test receives must
 * therefore go back before the test ends: attribute data through its release handle with
 * vorx_eatr_free, and info buffers through their own pointer with vorx_mapimsg_freebuf.
 */
#include <climits>
#include <string>
#include <tuple>
#include <vector>

#include "library_fixture.h"

namespace {

class EntryTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    open_inode(&rec_, 3);
    txn_ = begin();
    // This is the baseline for the balance check in TearDown.
    buffers_ = vorx_test_live_buffers();
  }
  void TearDown() override {
    EXPECT_EQ(vorx_test_live_buffers(), buffers_);
    vorx_txn_abort(txn_);
    LibraryTest::TearDown();
  }

  static int32_t size(const std::string& s) { return static_cast<int32_t>(s.size()); }

  void update_eatr(int32_t aid, int32_t ver, const std::string& data) {
    // The data goes with its length, so empty values and embedded NULs are stored as given.
    ASSERT_EQ(vorx_eatr_update(&rec_, txn_, aid, ver, data.data(), size(data)), VORX_OK);
  }
  // The version and data that ver sees of aid, given back by its release handle.
  std::pair<int32_t, std::string> lookup_eatr(int32_t aid, int32_t ver) {
    int32_t found = -1, datalen = 0;
    uint64_t digest;
    char* data = nullptr;
    void* release = nullptr;
    int rc = vorx_eatr_lookup(&rec_, txn_, aid, ver, &found, &digest, &data, &datalen, &release);
    // On refusal the code takes the version's place and nothing was handed out to give back.
    if (rc != VORX_OK) return {rc, ""};
    std::string copy(data, datalen);
    // The bytes are copied first, because it is the release handle, not data, that returns the
    // buffer.
    EXPECT_EQ(vorx_eatr_free(release), VORX_OK);
    return {found, copy};
  }
  // (version, data) of every answer of a walk of aid after lastver.
  std::vector<std::pair<int32_t, std::string>> walk_eatr(int32_t aid, int32_t lastver) {
    std::vector<std::pair<int32_t, std::string>> seen;
    VORX_CURSOR* cursor = nullptr;
    int32_t more, ver, datalen;
    char* data;
    void* release;
    EXPECT_EQ(
        vorx_eatr_walk(&rec_, txn_, aid, lastver, &cursor, &more, &ver, &data, &datalen, &release),
        VORX_OK);
    while (more) {
      seen.emplace_back(ver, std::string(data, datalen));
      // Each answer's buffer is freed before the next step, which keeps the live count balanced
      // for TearDown.
      EXPECT_EQ(vorx_eatr_free(release), VORX_OK);
      EXPECT_EQ(vorx_eatr_next(&rec_, cursor, aid, &more, &ver, &data, &datalen, &release),
                VORX_OK);
    }
    // After the last step, ver is 0 and data and release are null, so nothing remains to free.
    EXPECT_EQ(std::make_tuple(ver, data, release), std::make_tuple(0, nullptr, nullptr));
    EXPECT_EQ(vorx_eatr_done(&rec_, cursor), VORX_OK);
    return seen;
  }

  void update_msg(const std::string& key, int32_t ver, const std::string& info, int32_t dver) {
    ASSERT_EQ(
        vorx_mapimsg_update(&rec_, txn_, key.data(), size(key), info.data(), size(info), ver, dver),
        VORX_OK);
  }
  // (version, dver, info) that findi answers, the info given back by its pointer.
  std::tuple<int32_t, int32_t, std::string> findi(const std::string& key, int32_t ver) {
    int32_t found = -1, dver = -1, buflen = -1;
    char* buf = nullptr;
    int rc =
        vorx_mapimsg_findi(&rec_, txn_, key.data(), size(key), ver, &found, &dver, &buf, &buflen);
    if (rc != VORX_OK) return {rc, 0, ""};
    // A non-null buffer is freed even when buflen is 0, because an empty info is still a buffer.
    std::string copy(buf ? buf : "", buflen);
    if (buf != nullptr) {
      EXPECT_EQ(vorx_mapimsg_freebuf(buf), VORX_OK);
    }
    return {found, dver, copy};
  }
  // The keys of a mapimsg walk (with versions) or a mapimid walk (version 0).
  std::vector<std::pair<std::string, int32_t>> walk_msg(bool by_version, int32_t lastver,
                                                        const std::string& lastkey) {
    std::vector<std::pair<std::string, int32_t>> seen;
    VORX_CURSOR* cursor = nullptr;
    // ver starts at 0 because the mapimid calls have no version output, so their keys are reported
    // with version 0.
    int32_t more, ver = 0, keylen;
    char key[VORX_NAME_MAX];
    EXPECT_EQ(by_version ? vorx_mapimsg_walk(&rec_, txn_, lastver, lastkey.data(), size(lastkey),
                                             &cursor, &more, &ver, key, &keylen)
                         : vorx_mapimid_walk(&rec_, txn_, lastver, lastkey.data(), size(lastkey),
                                             &cursor, &more, key, &keylen),
              VORX_OK);
    while (more) {
      seen.emplace_back(std::string(key, keylen), ver);
      EXPECT_EQ(by_version ? vorx_mapimsg_next(&rec_, cursor, &more, &ver, key, &keylen)
                           : vorx_mapimid_next(&rec_, cursor, &more, key, &keylen),
                VORX_OK);
    }
    // Both kinds of walk end through vorx_mapimsg_done.
    EXPECT_EQ(vorx_mapimsg_done(&rec_, cursor), VORX_OK);
    return seen;
  }

  VORX_INODE_REC rec_{};
  VORX_TXN* txn_ = nullptr;
  int64_t buffers_ = 0;
};

TEST_F(EntryTest, AttributesAreKeptByVersionAndHandedOutAsCopies) {
  const std::string nul("a\0b", 3);
  update_eatr(7, 1, nul);
  update_eatr(7, 4, "four");
  update_eatr(8, 2, "");
  using Seen = std::pair<int32_t, std::string>;
  // The stored versions of aid 7 are 1 and 4. A lookup answers the newest version at or below the
  // one asked for: 3 finds 1, 9 finds 4, and 0 finds nothing.
  EXPECT_EQ(lookup_eatr(7, 0), Seen(VORX_ENOENT, ""));
  EXPECT_EQ(lookup_eatr(7, 3), Seen(1, nul));
  EXPECT_EQ(lookup_eatr(7, 9), Seen(4, "four"));
  EXPECT_EQ(lookup_eatr(8, 2), Seen(2, ""));
  EXPECT_EQ(lookup_eatr(9, 2), Seen(VORX_ENOENT, ""));
  int32_t last, count;
  ASSERT_EQ(vorx_eatr_lastver(&rec_, txn_, 7, &last, &count), VORX_OK);
  // lastver reports the newest version, 4, and the number of versions kept for the aid, 2.
  EXPECT_EQ(std::make_tuple(last, count), std::make_tuple(4, 2));
  // Null data with a nonzero length, and a negative length, are both refused.
  EXPECT_EQ(vorx_eatr_update(&rec_, txn_, 7, 5, nullptr, 1), VORX_EINVAL);
  EXPECT_EQ(vorx_eatr_update(&rec_, txn_, 7, 5, "x", -1), VORX_EINVAL);
}

TEST_F(EntryTest, AttributeDataGoesBackByItsReleaseHandleOnly) {
  update_eatr(7, 1, "data");
  int32_t ver, datalen;
  uint64_t digest;
  char* data;
  void* release;
  ASSERT_EQ(vorx_eatr_lookup(&rec_, txn_, 7, 1, &ver, &digest, &data, &datalen, &release), VORX_OK);
  // The buffer counts as live until its release handle goes back.
  EXPECT_EQ(vorx_test_live_buffers(), buffers_ + 1);
  EXPECT_NE(static_cast<void*>(data), release);
  EXPECT_EQ(vorx_eatr_free(data), VORX_EINVAL);
  EXPECT_EQ(vorx_mapimsg_freebuf(data), VORX_EINVAL);  // not an info buffer
  EXPECT_EQ(vorx_eatr_free(release), VORX_OK);
  EXPECT_EQ(vorx_eatr_free(release), VORX_EINVAL);  // it went back once
}

TEST_F(EntryTest, PurgeClearAndWalksOfAttributes) {
  for (int32_t ver : {1, 2, 3, 5}) update_eatr(7, ver, std::string(ver, 'v'));
  update_eatr(8, 4, "other");
  using Seen = std::vector<std::pair<int32_t, std::string>>;
  // The walk answers the versions after lastver in rising order, here after 1.
  EXPECT_EQ(walk_eatr(7, 1), (Seen{{2, "vv"}, {3, "vvv"}, {5, "vvvvv"}}));
  EXPECT_EQ(walk_eatr(9, 0), Seen{});
  ASSERT_EQ(vorx_eatr_clear(&rec_, txn_, 7, 3), VORX_OK);
  // Clearing the same version twice is accepted both times.
  ASSERT_EQ(vorx_eatr_clear(&rec_, txn_, 7, 3), VORX_OK);
  ASSERT_EQ(vorx_eatr_purge(&rec_, txn_, 7, 2), VORX_OK);
  // The first purge at 2 removed what lay below 2, so a second one finds nothing.
  EXPECT_EQ(vorx_eatr_purge(&rec_, txn_, 7, 2), VORX_ENOENT);
  // After the clear at 3 and the purge at 2, only versions 2 and 5 of aid 7 are left.
  EXPECT_EQ(walk_eatr(7, 0), (Seen{{2, "vv"}, {5, "vvvvv"}}));

  // Each step names its attribute anew.
  VORX_CURSOR* cursor;
  int32_t more, ver, datalen;
  char* data;
  void* release;
  ASSERT_EQ(vorx_eatr_walk(&rec_, txn_, 7, 2, &cursor, &more, &ver, &data, &datalen, &release),
            VORX_OK);
  EXPECT_EQ(std::make_tuple(more, ver), std::make_tuple(1, 5));
  ASSERT_EQ(vorx_eatr_free(release), VORX_OK);
  // The cursor keeps its place after version 5 while the aid changes for this step.
  ASSERT_EQ(vorx_eatr_next(&rec_, cursor, 8, &more, &ver, &data, &datalen, &release), VORX_OK);
  EXPECT_EQ(more, 0);  // aid 8 has nothing after version 5
  EXPECT_EQ(vorx_eatr_done(&rec_, cursor), VORX_OK);
  EXPECT_EQ(vorx_eatr_done(&rec_, cursor), VORX_EBADCURSOR);
}

TEST_F(EntryTest, MessageVersionsHoldAnInfoAndADataVersion) {
  update_msg("k", 1, std::string("i\0n", 3), 10);
  update_msg("k", 3, "", 30);
  update_msg("k2", 2, "other", 20);
  using Found = std::tuple<int32_t, int32_t, std::string>;
  // Key "k" holds version 1 (info "i\0n", data version 10) and version 3 (empty info, data version
  // 30). findi answers the newest version at or below the one asked for.
  EXPECT_EQ(findi("k", 0), Found(VORX_ENOENT, 0, ""));
  EXPECT_EQ(findi("k", 2), Found(1, 10, std::string("i\0n", 3)));
  EXPECT_EQ(findi("k", 9), Found(3, 30, ""));
  EXPECT_EQ(findi("k2", 9), Found(2, 20, "other"));

  int32_t dver;
  // getvent wants an exact version: 3 exists and 2 does not.
  ASSERT_EQ(vorx_mapimsg_getvent(&rec_, txn_, "k", 1, 3, &dver), VORX_OK);
  EXPECT_EQ(dver, 30);
  EXPECT_EQ(vorx_mapimsg_getvent(&rec_, txn_, "k", 1, 2, &dver), VORX_ENOENT);
  char* buf = nullptr;
  int32_t buflen = -1;
  ASSERT_EQ(vorx_mapimsg_getient(&rec_, txn_, "k", 1, 3, &buf, &buflen), VORX_OK);
  EXPECT_NE(buf, nullptr);  // an empty info is still a buffer to give back
  EXPECT_EQ(buflen, 0);
  EXPECT_EQ(vorx_mapimsg_freebuf(buf), VORX_OK);
  EXPECT_EQ(vorx_mapimsg_freebuf(buf), VORX_EINVAL);

  ASSERT_EQ(vorx_mapimsg_delient(&rec_, txn_, "k", 1, 3), VORX_OK);
  EXPECT_EQ(vorx_mapimsg_delient(&rec_, txn_, "k", 1, 3), VORX_ENOENT);
  // With the info of version 3 deleted, findi passes over that version and answers version 1.
  EXPECT_EQ(findi("k", 9), Found(1, 10, std::string("i\0n", 3)));
  ASSERT_EQ(vorx_mapimsg_delvent(&rec_, txn_, "k", 1, 3), VORX_OK);  // the version goes now
  EXPECT_EQ(vorx_mapimsg_delv(&rec_, txn_, "k", 1, 3, 3, 0), VORX_ENOENT);
  EXPECT_EQ(vorx_mapimsg_delv(&rec_, txn_, "k", 1, 0, 1, 0), VORX_EINVAL);  // newer than cver
  ASSERT_EQ(vorx_mapimsg_delv(&rec_, txn_, "k", 1, 1, 1, 100), VORX_OK);
  EXPECT_EQ(findi("k", 9), Found(VORX_ENOENT, 0, ""));
  EXPECT_EQ(vorx_mapimsg_purge(&rec_, txn_, "k2", 2, 2, 0), VORX_ENOENT);
  // A negative last argument is refused, while a value beyond 32 bits is accepted below.
  EXPECT_EQ(vorx_mapimsg_purge(&rec_, txn_, "k2", 2, 3, -1), VORX_EINVAL);
  EXPECT_EQ(vorx_mapimsg_purge(&rec_, txn_, "k2", 2, 3, 1LL << 40), VORX_OK);
  EXPECT_EQ(findi("k2", 9), Found(VORX_ENOENT, 0, ""));
}

TEST_F(EntryTest, MessageWalksResumeAfterTheirLastKey) {
  update_msg("a", 1, "", 0);
  update_msg("a", 4, "", 0);
  update_msg("b", 2, "", 0);
  update_msg("c", 5, "", 0);
  using Seen = std::vector<std::pair<std::string, int32_t>>;
  // Walk order is by key, then by version. A walk resumes after the pair (lastver, lastkey), so
  // (1, "a") next gives a@4.
  EXPECT_EQ(walk_msg(true, 0, ""), (Seen{{"a", 1}, {"a", 4}, {"b", 2}, {"c", 5}}));
  EXPECT_EQ(walk_msg(true, 1, "a"), (Seen{{"a", 4}, {"b", 2}, {"c", 5}}));
  // No version of "b" comes after 9, so the walk moves on to the next key.
  EXPECT_EQ(walk_msg(true, 9, "b"), (Seen{{"c", 5}}));
  EXPECT_EQ(walk_msg(false, 0, ""), (Seen{{"a", 0}, {"b", 0}, {"c", 0}}));
  // A mapimid walk answers each key once, and only keys with a version after lastver; b has only
  // version 2.
  EXPECT_EQ(walk_msg(false, 3, ""), (Seen{{"a", 0}, {"c", 0}}));
  // lastkey "a" starts the walk after a.
  EXPECT_EQ(walk_msg(false, 0, "a"), (Seen{{"b", 0}, {"c", 0}}));
  EXPECT_EQ(walk_msg(false, 9, ""), Seen{});
}

TEST_F(EntryTest, BlocksAndBlobsAreKeptOnceAndHeld) {
  int64_t handle = 0;
  int32_t found = -1;
  EXPECT_EQ(vorx_mapimsg_holdblk(&rec_, txn_, "h1", 2, 512, 0, &handle), VORX_OK);
  // Holding a block that was never entered succeeds and answers handle 0.
  EXPECT_EQ(handle, 0);
  ASSERT_EQ(vorx_mapimsg_enterblk(&rec_, txn_, "h1", 2, 1, 1, 0, 512, 77, &handle), VORX_OK);
  EXPECT_EQ(handle, 77);
  // A second enter for the same key and size does not replace the first handle.
  ASSERT_EQ(vorx_mapimsg_enterblk(&rec_, txn_, "h1", 2, 1, 1, 4096, 512, 78, &handle), VORX_OK);
  EXPECT_EQ(handle, 77);  // the one kept
  EXPECT_EQ(vorx_mapimsg_holdblk(&rec_, txn_, "h1", 2, 512, 1, &handle), VORX_OK);
  EXPECT_EQ(handle, 77);
  // Block handles are kept per size, so 100 bytes finds nothing.
  EXPECT_EQ(vorx_mapimsg_holdblk(&rec_, txn_, "h1", 2, 100, 1, &handle), VORX_OK);
  EXPECT_EQ(handle, 0);  // another size is another block

  EXPECT_EQ(vorx_mapimsg_getblob(&rec_, txn_, "s", 1, 9, &handle, &found), VORX_OK);
  // A missing blob answers OK with handle 0 and found 0.
  EXPECT_EQ(std::make_tuple(handle, found), std::make_tuple(int64_t{0}, 0));
  ASSERT_EQ(vorx_mapimsg_enterblob(&rec_, txn_, 90, "s", 1, 9, 512, &handle), VORX_OK);
  // As with blocks, the first blob handle entered is kept.
  ASSERT_EQ(vorx_mapimsg_enterblob(&rec_, txn_, 91, "s", 1, 9, 512, &handle), VORX_OK);
  EXPECT_EQ(handle, 90);
  EXPECT_EQ(vorx_mapimsg_getblob(&rec_, txn_, "s", 1, 9, &handle, &found), VORX_OK);
  EXPECT_EQ(std::make_tuple(handle, found), std::make_tuple(int64_t{90}, 1));
  // Handle 0 cannot be entered.
  EXPECT_EQ(vorx_mapimsg_enterblob(&rec_, txn_, 0, "s", 1, 9, 512, &handle), VORX_EINVAL);
}

}  // namespace
