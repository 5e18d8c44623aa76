// BDBTxn: one Berkeley DB transaction, used by the one thread that runs a request for one
// attempt of one operation. Errors come back as Berkeley DB's codes; a transaction that was
// neither committed nor aborted is aborted when the wrapper is destroyed.
#pragma once

#include <db_cxx.h>

#include <cstdint>

#include "tabrix/store/bdbobject.h"

class BDBEnv;

class BDBTxn : public BDBObject {
 public:
  BDBTxn() = default;
  ~BDBTxn() override;
  BDBTxn(const BDBTxn&) = delete;
  BDBTxn& operator=(const BDBTxn&) = delete;

  int objType() const override { return kTxn; }

  // Begins a transaction with no parent in env. A failure is logged and its code returned.
  int begin(BDBEnv* env, uint32_t flags);
  // Commits with flags (callers pass commitFlags). The handle is gone afterwards whatever
  // the outcome; 12 when there is none.
  int commit(uint32_t flags);
  // Aborts; the handle is gone afterwards. 12 when there is none.
  int abort();

  // The Berkeley DB handle, or null outside begin..commit/abort.
  DbTxn* handle() const { return bt_txn; }

 private:
  DbTxn* bt_txn = nullptr;
};
