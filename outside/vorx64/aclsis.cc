// The single-instance ACL store: one reference-counted copy of each ACL, found by
// its hash; reads hand out a copy that the caller gives back with vorx_acl_datafree.
#include <cinttypes>

#include "call_gate.h"
#include "handle_table.h"
#include "named_db.h"
#include "vorx64.h"

namespace vorx64 {

struct AclEntry {
  std::string hash;
  std::string acl;
  int64_t refs = 0;
};

struct AclStore {
  std::map<int64_t, AclEntry> acls;     // by handle
  std::map<std::string, int64_t> hashes;  // hash -> handle
  int64_t last_handle = 0;              // handles are never reused within a store
};

}  // namespace vorx64

using namespace vorx64;

namespace {

using AclState = DbBlockState<AclStore>;
constexpr BlockKind kAclsis = BlockKind::aclsis;
constexpr int32_t kMaxAcl = 1 << 24;

// The copies handed out by reads, by token. REQUIRES: library mutex held.
HandleTable<std::string>& read_buffers() {
  static auto* buffers = new HandleTable<std::string>;  // never destroyed, like the library
  return *buffers;
}

// The ACL handle names in state's store, and the transaction it is changed in.
// REQUIRES: library mutex held.
int find_acl(const VORX_ACLSIS_REC* rec, const VORX_TXN* txn, int64_t handle,
             std::shared_ptr<AclState>* state, std::shared_ptr<Txn>* live, AclEntry** entry) {
  int rc = find_open(rec, kAclsis, txn, state, live);
  if (rc != VORX_OK) return rc;
  auto it = (*state)->db->acls.find(handle);
  if (it == (*state)->db->acls.end()) return VORX_ENOENT;
  *entry = &it->second;
  return VORX_OK;
}

// Sets the reference count of the ACL at handle; the last reference dropped drops
// the ACL and its hash. REQUIRES: library mutex held.
void set_refs(Txn& txn, const std::shared_ptr<AclStore>& store, int64_t handle, AclEntry entry,
              int64_t refs) {
  entry.refs = refs;
  if (refs > 0) {
    change_record(txn, store, &AclStore::acls, handle, std::optional<AclEntry>(entry));
  } else {
    change_record(txn, store, &AclStore::hashes, entry.hash, std::optional<int64_t>());
    change_record(txn, store, &AclStore::acls, handle, std::optional<AclEntry>());
  }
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

int vorx_acl_store(VORX_ACLSIS_REC* rec, VORX_TXN* txn, const char* hash, int32_t hashlen,
                   const char* acl, int32_t acllen, int64_t* handle) {
  return gated("vorx_acl_store", journal_args("hashlen=%d acllen=%d", hashlen, acllen), [&] {
    if (handle == nullptr || hashlen < 0 || hashlen > VORX_NAME_MAX || acllen < 0 ||
        acllen > kMaxAcl || (hash == nullptr && hashlen > 0) || (acl == nullptr && acllen > 0))
      return VORX_EINVAL;
    std::lock_guard<std::mutex> lock(library().mutex);
    std::shared_ptr<AclState> state;
    std::shared_ptr<Txn> live;
    int rc = find_open(rec, kAclsis, txn, &state, &live);
    if (rc != VORX_OK) return rc;
    AclStore& store = *state->db;
    std::string key(hash ? hash : "", hashlen), bytes(acl ? acl : "", acllen);
    auto known = store.hashes.find(key);
    if (known != store.hashes.end()) {
      AclEntry& entry = store.acls.at(known->second);
      if (entry.acl != bytes) return VORX_EINVAL;  // one hash, two ACLs: refuse, keep the first
      if (entry.refs == INT64_MAX) return VORX_EOVERFLOW;
      set_refs(*live, state->db, known->second, entry, entry.refs + 1);
      *handle = known->second;
      return VORX_OK;
    }
    int64_t added = ++store.last_handle;
    set_refs(*live, state->db, added, AclEntry{key, bytes, 0}, 1);
    change_record(*live, state->db, &AclStore::hashes, key, std::optional<int64_t>(added));
    *handle = added;
    return VORX_OK;
  });
}

int vorx_acl_read(VORX_ACLSIS_REC* rec, VORX_TXN* txn, int64_t handle, uint64_t* out1,
                  uint64_t* out2, char** data, int32_t* datalen, void** token) {
  return gated("vorx_acl_read", journal_args("handle=%" PRId64, handle), [&] {
    if (out1 == nullptr || out2 == nullptr || data == nullptr || datalen == nullptr ||
        token == nullptr)
      return VORX_EINVAL;
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    std::shared_ptr<AclState> state;
    std::shared_ptr<Txn> live;
    AclEntry* entry;
    int rc = find_acl(rec, txn, handle, &state, &live, &entry);
    if (rc != VORX_OK) return rc;
    auto copy = std::make_shared<std::string>(entry->acl);
    *data = &(*copy)[0];
    *datalen = static_cast<int32_t>(copy->size());
    *out1 = static_cast<uint64_t>(entry->refs);
    *out2 = entry->hash.size();
    *token = as_pointer<void>(read_buffers().add(std::move(copy)));
    lib.live_buffers++;
    return VORX_OK;
  });
}

int vorx_acl_datafree(void* token) {
  return gated("vorx_acl_datafree", "", [&] {
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (read_buffers().remove(token) == nullptr) return VORX_EINVAL;
    lib.live_buffers--;
    return VORX_OK;
  });
}

int vorx_acl_lookup(VORX_ACLSIS_REC* rec, VORX_TXN* txn, const char* hash, int32_t hashlen,
                    int64_t* handle) {
  return gated("vorx_acl_lookup", journal_args("hashlen=%d", hashlen), [&] {
    if (handle == nullptr || hashlen < 0 || hashlen > VORX_NAME_MAX ||
        (hash == nullptr && hashlen > 0))
      return VORX_EINVAL;
    std::lock_guard<std::mutex> lock(library().mutex);
    std::shared_ptr<AclState> state;
    std::shared_ptr<Txn> live;
    int rc = find_open(rec, kAclsis, txn, &state, &live);
    if (rc != VORX_OK) return rc;
    auto known = state->db->hashes.find(std::string(hash ? hash : "", hashlen));
    if (known == state->db->hashes.end()) return VORX_ENOENT;
    *handle = known->second;
    return VORX_OK;
  });
}

int vorx_acl_hold(VORX_ACLSIS_REC* rec, VORX_TXN* txn, int64_t handle) {
  return gated("vorx_acl_hold", journal_args("handle=%" PRId64, handle), [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    std::shared_ptr<AclState> state;
    std::shared_ptr<Txn> live;
    AclEntry* entry;
    int rc = find_acl(rec, txn, handle, &state, &live, &entry);
    if (rc != VORX_OK) return rc;
    if (entry->refs == INT64_MAX) return VORX_EOVERFLOW;
    set_refs(*live, state->db, handle, *entry, entry->refs + 1);
    return VORX_OK;
  });
}

int vorx_acl_rele(VORX_ACLSIS_REC* rec, VORX_TXN* txn, int64_t handle) {
  return gated("vorx_acl_rele", journal_args("handle=%" PRId64, handle), [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    std::shared_ptr<AclState> state;
    std::shared_ptr<Txn> live;
    AclEntry* entry;
    int rc = find_acl(rec, txn, handle, &state, &live, &entry);
    if (rc != VORX_OK) return rc;
    set_refs(*live, state->db, handle, *entry, entry->refs - 1);
    return VORX_OK;
  });
}

int vorx_aclsis_remove(VORX_ENV* env, const char* dbfile) {
  return gated("vorx_aclsis_remove", journal_args("dbfile=%s", dbfile ? dbfile : "(null)"), [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    return remove_db(env, &Store::acl_stores, dbfile);
  });
}

}  // extern "C"
