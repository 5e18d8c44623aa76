// The calls of blob maps, whose behaviour is still to come: each passes the gate and
// answers VORX_ENOTIMPL.
#include "pending/pending.h"

using vorx64::pending;

extern "C" {

int vorx_blobmap_lookup(VORX_INODE_REC*, VORX_TXN*, int32_t, int32_t*, uint32_t*, int64_t*,
                        uint64_t*) {
  return pending("vorx_blobmap_lookup");
}
int vorx_blobmap_purge(VORX_INODE_REC*, VORX_TXN*, int32_t, int32_t) {
  return pending("vorx_blobmap_purge");
}
int vorx_blobmap_clear(VORX_INODE_REC*, VORX_TXN*, int32_t) {
  return pending("vorx_blobmap_clear");
}
int vorx_blobmap_reconcile(VORX_INODE_REC*, VORX_TXN*, int64_t, const char*, int32_t, int32_t,
                           int32_t*, int32_t*, int32_t*, int64_t*) {
  return pending("vorx_blobmap_reconcile");
}
int vorx_blobmap_commit(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int64_t, int32_t,
                        int32_t*, int64_t*) {
  return pending("vorx_blobmap_commit");
}
int vorx_blobmap_walk(VORX_INODE_REC*, VORX_TXN*, int32_t, VORX_CURSOR**, int32_t*, int32_t*,
                      int64_t*, int64_t*) {
  return pending("vorx_blobmap_walk");
}
int vorx_blobmap_next(VORX_INODE_REC*, VORX_CURSOR*, int32_t*, int32_t*, int64_t*, int64_t*) {
  return pending("vorx_blobmap_next");
}
int vorx_blobmap_done(VORX_INODE_REC*, VORX_CURSOR*) { return pending("vorx_blobmap_done"); }

}  // extern "C"
