// The calls of the single-instance ACL store, whose behaviour is still to come: each passes the
// gate and answers VORX_ENOTIMPL.
#include "pending/pending.h"

using vorx64::pending;

extern "C" {

// Every parameter is unnamed and never read. The string handed to pending is spelled like the
// exported symbol, since it is the only thing the gate learns about which call this was.
int vorx_aclsis_create(VORX_ACLSIS_REC*, VORX_ENV*) { return pending("vorx_aclsis_create"); }
int vorx_aclsis_open(VORX_ACLSIS_REC*, const char*, int32_t) { return pending("vorx_aclsis_open"); }
int vorx_aclsis_close(VORX_ACLSIS_REC*) { return pending("vorx_aclsis_close"); }
// The int64_t* out-parameter is never written, so whatever the caller stored there before the call
// is still there afterwards.
int vorx_acl_store(VORX_ACLSIS_REC*, VORX_TXN*, const char*, int32_t, const char*, int32_t,
                   int64_t*) {
  return pending("vorx_acl_store");
}
// None of the out-pointers is set, the char** buffer and the void** included, so this call hands
// back nothing that vorx_acl_datafree would need to release.
int vorx_acl_read(VORX_ACLSIS_REC*, VORX_TXN*, int64_t, uint64_t*, uint64_t*, char**, int32_t*,
                  void**) {
  return pending("vorx_acl_read");
}
int vorx_acl_datafree(void*) { return pending("vorx_acl_datafree"); }
int vorx_acl_lookup(VORX_ACLSIS_REC*, VORX_TXN*, const char*, int32_t, int64_t*) {
  return pending("vorx_acl_lookup");
}
int vorx_acl_hold(VORX_ACLSIS_REC*, VORX_TXN*, int64_t) { return pending("vorx_acl_hold"); }
int vorx_acl_rele(VORX_ACLSIS_REC*, VORX_TXN*, int64_t) { return pending("vorx_acl_rele"); }
// The environment and the name are not used, so no named database is erased from any store.
int vorx_aclsis_remove(VORX_ENV*, const char*) { return pending("vorx_aclsis_remove"); }

}  // extern "C"
