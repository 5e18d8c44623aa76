// The single-instance ACL store: one reference-counted copy of each ACL, found by
// its hash; reads hand out a copy that the caller gives back with vorx_acl_datafree.
#include <cinttypes>

#include "call_gate.h"
#include "handed_buffers.h"
#include "named_db.h"
#include "vorx64.h"

namespace vorx64 {

// One stored ACL. refs counts its holders, and the record is removed once refs would drop to 0.
struct Acl {
  std::string hash;
  std::string bytes;
  int64_t refs = 0;
};

// acls and hashes are kept in step: every stored ACL has exactly one hash entry, and that entry
// points back at its handle.
struct AclStore {
  Records<int64_t, Acl> acls;             // by handle
  Records<std::string, int64_t> hashes;  // hash -> handle
  int64_t last_handle = 0;               // handles are never reused within a store
};

}  // namespace vorx64

using namespace vorx64;

namespace {

using AclState = DbBlockState<AclStore>;
using AclCall = DbCall<AclState>;
constexpr BlockKind kAclsis = BlockKind::aclsis;
// 1 << 24 is 16,777,216 bytes, the largest acllen that vorx_acl_store accepts.
constexpr int32_t kMaxAcl = 1 << 24;

// The copies handed out by reads, given back by their token. REQUIRES: library mutex held.
HandedBuffers& read_buffers() {
  static auto* buffers = new HandedBuffers;  // never destroyed, like the library
  return *buffers;
}

// The length must lie in 0..most, and data may be null only when the length is 0. For example,
// (nullptr, 0) passes and (nullptr, 1) fails.
bool valid_bytes(const char* data, int32_t length, int32_t most) {
  return length >= 0 && length <= most && (data != nullptr || length == 0);
}

// Sets the reference count of the ACL at handle; the last reference dropped takes
// the ACL and its hash with it. Both records are claimed before either changes.
int set_refs(AclCall& call, int64_t handle, Acl acl, int64_t refs) {
  // acl is taken by value, so callers can pass a reference into the store itself and the copy is
  // then moved into the record. Claiming both records before touching either means a failed claim
  // leaves the store unchanged. A refs value of 0 or less clears both records.
  AclStore& store = call.db();
  int rc = claim_record(*call.live, store.acls, handle);
  if (rc == VORX_OK) rc = claim_record(*call.live, store.hashes, acl.hash);
  if (rc != VORX_OK) return rc;
  if (refs > 0) {
    acl.refs = refs;
    store.hashes[acl.hash]->value = handle;
    store.acls[handle]->value = std::move(acl);
  } else {
    store.hashes[acl.hash]->value.reset();
    store.acls[handle]->value.reset();
  }
  return VORX_OK;
}

// body(call, acl) on the ACL at handle of the opened block rec, in txn.
template <class Body>
int with_acl(const VORX_ACLSIS_REC* rec, const VORX_TXN* txn, int64_t handle, Body body) {
  // Returns VORX_ENOENT without calling body when the block holds no ACL at handle.
  return with_open_db<AclState>(rec, kAclsis, txn, [&](AclCall& call) {
    const Acl* acl = find_record(call.db().acls, handle);
    return acl == nullptr ? VORX_ENOENT : body(call, *acl);
  });
}

}  // namespace

extern "C" {

int vorx_aclsis_create(VORX_ACLSIS_REC* rec, VORX_ENV* env) {
  return gated("vorx_aclsis_create", "", [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    return create_db_block(rec, kAclsis, env, std::make_shared<AclState>());
  });
}

int vorx_aclsis_open(VORX_ACLSIS_REC* rec, const char* dbfile, int32_t init) {
  return gated("vorx_aclsis_open",
               journal_args("dbfile=%s init=%d", dbfile ? dbfile : "(null)", init), [&] {
                 std::lock_guard<std::mutex> lock(library().mutex);
                 return open_db_block(rec, kAclsis, &Store::acl_stores, dbfile, init);
               });
}

int vorx_aclsis_close(VORX_ACLSIS_REC* rec) {
  return gated("vorx_aclsis_close", "", [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    return close_db_block(rec, kAclsis);
  });
}

// The first store of a hash takes handle last_handle + 1 with refs 1. Storing the same hash again
// with the same bytes returns the same handle and raises refs to 2. The same hash with different
// bytes is refused.
int vorx_acl_store(VORX_ACLSIS_REC* rec, VORX_TXN* txn, const char* hash, int32_t hashlen,
                   const char* acl, int32_t acllen, int64_t* handle) {
  return gated("vorx_acl_store", journal_args("hashlen=%d acllen=%d", hashlen, acllen), [&] {
    if (handle == nullptr || !valid_bytes(hash, hashlen, VORX_NAME_MAX) ||
        !valid_bytes(acl, acllen, kMaxAcl))
      return VORX_EINVAL;
    return with_open_db<AclState>(rec, kAclsis, txn, [&](AclCall& call) {
      AclStore& store = call.db();
      // The "" fallback covers the null data that valid_bytes allows only with length 0.
      Acl stored{std::string(hash ? hash : "", hashlen), std::string(acl ? acl : "", acllen)};
      const int64_t* known = find_record(store.hashes, stored.hash);
      int64_t at = known ? *known : store.last_handle + 1;
      if (known != nullptr) {
        const Acl& existing = *find_record(store.acls, at);
        if (existing.bytes != stored.bytes) return VORX_EINVAL;  // one hash, two ACLs: keep the first
        // Checking for INT64_MAX first keeps refs + 1 from overflowing.
        if (existing.refs == INT64_MAX) return VORX_EOVERFLOW;
        stored.refs = existing.refs;
      } else {
        store.last_handle = at;
      }
      const int64_t refs = stored.refs + 1;
      int rc = set_refs(call, at, std::move(stored), refs);
      if (rc == VORX_OK) *handle = at;
      return rc;
    });
  });
}

// The caller receives a copy of the bytes, not the stored string. out1 is the current refs and
// out2 the hash length. token must go back through vorx_acl_datafree to release the copy.
int vorx_acl_read(VORX_ACLSIS_REC* rec, VORX_TXN* txn, int64_t handle, uint64_t* out1,
                  uint64_t* out2, char** data, int32_t* datalen, void** token) {
  return gated("vorx_acl_read", journal_args("handle=%" PRId64, handle), [&] {
    if (out1 == nullptr || out2 == nullptr || data == nullptr || datalen == nullptr ||
        token == nullptr)
      return VORX_EINVAL;
    return with_acl(rec, txn, handle, [&](AclCall&, const Acl& acl) {
      HandedBuffers::Handed copy = read_buffers().hand_out(acl.bytes, 0);
      *data = copy.data;
      *datalen = static_cast<int32_t>(acl.bytes.size());
      *out1 = static_cast<uint64_t>(acl.refs);
      *out2 = acl.hash.size();
      *token = copy.release;
      return VORX_OK;
    });
  });
}

int vorx_acl_datafree(void* token) {
  return release_call("vorx_acl_datafree", [&] { return read_buffers().take_back(token); });
}

// Finds the handle for a hash without changing any count; an unknown hash gives VORX_ENOENT.
int vorx_acl_lookup(VORX_ACLSIS_REC* rec, VORX_TXN* txn, const char* hash, int32_t hashlen,
                    int64_t* handle) {
  return gated("vorx_acl_lookup", journal_args("hashlen=%d", hashlen), [&] {
    if (handle == nullptr || !valid_bytes(hash, hashlen, VORX_NAME_MAX)) return VORX_EINVAL;
    return with_open_db<AclState>(rec, kAclsis, txn, [&](AclCall& call) {
      const int64_t* known = find_record(call.db().hashes, std::string(hash ? hash : "", hashlen));
      if (known == nullptr) return VORX_ENOENT;
      *handle = *known;
      return VORX_OK;
    });
  });
}

// Adds one holder; at INT64_MAX it returns VORX_EOVERFLOW and the count is left as it was.
int vorx_acl_hold(VORX_ACLSIS_REC* rec, VORX_TXN* txn, int64_t handle) {
  return gated("vorx_acl_hold", journal_args("handle=%" PRId64, handle), [&] {
    return with_acl(rec, txn, handle, [&](AclCall& call, const Acl& acl) {
      if (acl.refs == INT64_MAX) return VORX_EOVERFLOW;
      return set_refs(call, handle, acl, acl.refs + 1);
    });
  });
}

// Drops one holder. Going from refs 1 to 0 removes both the ACL and its hash, and the handle is
// not handed out again because last_handle only grows.
int vorx_acl_rele(VORX_ACLSIS_REC* rec, VORX_TXN* txn, int64_t handle) {
  return gated("vorx_acl_rele", journal_args("handle=%" PRId64, handle), [&] {
    return with_acl(rec, txn, handle, [&](AclCall& call, const Acl& acl) {
      return set_refs(call, handle, acl, acl.refs - 1);
    });
  });
}

int vorx_aclsis_remove(VORX_ENV* env, const char* dbfile) {
  return gated("vorx_aclsis_remove", journal_args("dbfile=%s", dbfile ? dbfile : "(null)"), [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    return remove_db(env, &Store::acl_stores, dbfile);
  });
}

}  // extern "C"
