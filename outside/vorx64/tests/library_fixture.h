// A fresh home folder with an open environment and inode table, for the tests of
// the vorx64 library.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "vorx64.h"
#include "vorx64_testctl.h"

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorx64-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    ASSERT_EQ(vorx_env_open(home_.c_str(), &env_), VORX_OK);
    ASSERT_EQ(vorx_itab_open(&itab_, env_, "main"), VORX_OK);
    vorx_test_reset();
  }

  void TearDown() override {
    vorx_test_reset();
    std::filesystem::remove_all(home_);
  }

  // Opens rec on inode ino of the table and initialises it.
  void open_inode(VORX_INODE_REC* rec, int32_t ino, VORX_INODE_REC* setnode = nullptr) {
    ASSERT_EQ(vorx_inode_open(rec, &itab_, setnode, ino), VORX_OK);
    ASSERT_EQ(vorx_inode_init(rec, 1), VORX_OK);
  }

  VORX_TXN* begin() {
    VORX_TXN* txn = nullptr;
    EXPECT_EQ(vorx_txn_begin(env_, &txn), VORX_OK);
    return txn;
  }

  struct Counters {
    int64_t v[10] = {};
  };

  Counters usage(VORX_INODE_REC* rec, VORX_TXN* txn) {
    Counters c;
    EXPECT_EQ(vorx_inode_usage_get(rec, txn, &c.v[0], &c.v[1], &c.v[2], &c.v[3], &c.v[4], &c.v[5],
                                   &c.v[6], &c.v[7], &c.v[8], &c.v[9]),
              VORX_OK);
    return c;
  }

  std::string home_;
  VORX_ENV* env_ = nullptr;
  VORX_ITAB_REC itab_{};
};
