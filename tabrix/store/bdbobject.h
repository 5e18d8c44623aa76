// BDBObject: the common base of the storage wrappers, so that a BDBObjTable can hold
// environments, databases, transactions and cursors side by side and check what it hands
// out. Any thread may ask an object its type.
#pragma once

class BDBObject {
 public:
  // Type numbers reported by objType.
  enum Type { kIndex = 1, kTxn = 2, kCursor = 3, kEnv = 5 };

  virtual ~BDBObject() = default;
  virtual int objType() const = 0;
};

// The code a wrapper returns for an operation on a handle that is not there (ENOMEM's
// number, kept for the callers that test for it).
constexpr int kBdbNoHandle = 12;
