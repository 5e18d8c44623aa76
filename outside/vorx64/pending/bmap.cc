// The calls of block maps, whose behaviour is still to come: each passes the gate and
// answers VORX_ENOTIMPL.
#include "pending/pending.h"

using vorx64::pending;

extern "C" {

// The inode record and the transaction are passed to nothing. The call claims no record, so an
// abort that follows has nothing of this call's to put back.
int vorx_bmap_add_vent(VORX_INODE_REC*, VORX_TXN*, int32_t, int64_t, int32_t) {
  return pending("vorx_bmap_add_vent");
}
int vorx_bmap_get_oent(VORX_INODE_REC*, VORX_TXN*, int64_t, int32_t, int32_t*, int32_t*, int64_t*) {
  return pending("vorx_bmap_get_oent");
}
int vorx_bmap_get_vent(VORX_INODE_REC*, VORX_TXN*, int32_t, int64_t, int32_t*) {
  return pending("vorx_bmap_get_vent");
}
// All four out-pointers keep their prior contents, so the return code is the only thing the call
// produces.
int vorx_bmap_lookup(VORX_INODE_REC*, VORX_TXN*, int64_t, int32_t, int32_t*, int32_t*, int32_t*,
                     int64_t*) {
  return pending("vorx_bmap_lookup");
}
int vorx_bmap_del_oent(VORX_INODE_REC*, VORX_TXN*, int64_t, int32_t) {
  return pending("vorx_bmap_del_oent");
}
int vorx_bmap_del_vent(VORX_INODE_REC*, VORX_TXN*, int32_t, int64_t) {
  return pending("vorx_bmap_del_vent");
}
int vorx_bmap_purge(VORX_INODE_REC*, VORX_TXN*, int64_t, int32_t, int32_t) {
  return pending("vorx_bmap_purge");
}
int vorx_bmap_clear(VORX_INODE_REC*, VORX_TXN*, int64_t, int32_t, int32_t) {
  return pending("vorx_bmap_clear");
}
// The call takes twelve arguments and reads none of them. Its only effect is what gated does under
// the name vorx_bmap_enter.
int vorx_bmap_enter(VORX_INODE_REC*, VORX_TXN*, int64_t, int32_t, int32_t, int64_t, const char*,
                    int32_t, int32_t, int32_t, int64_t, int32_t) {
  return pending("vorx_bmap_enter");
}
int vorx_bmap_reconcile(VORX_INODE_REC*, VORX_TXN*, int64_t, int32_t, int32_t, const char*, int32_t,
                        int64_t*, int32_t) {
  return pending("vorx_bmap_reconcile");
}
// The VORX_CURSOR** is left as the caller set it, so a walk yields no cursor for a later
// vorx_bmap_next or vorx_bmap_done to take.
int vorx_bmap_walk(VORX_INODE_REC*, VORX_TXN*, int32_t, VORX_CURSOR**, int32_t*, int32_t*,
                   int64_t*) {
  return pending("vorx_bmap_walk");
}
int vorx_bmap_next(VORX_INODE_REC*, VORX_CURSOR*, int32_t*, int32_t*, int64_t*) {
  return pending("vorx_bmap_next");
}
// The cursor is never dereferenced, so a null one gets the same answer as any other.
int vorx_bmap_done(VORX_INODE_REC*, VORX_CURSOR*) { return pending("vorx_bmap_done"); }
// Like vorx_bmap_walk, this call writes neither a cursor nor any of the offset out-values.
int vorx_bmap_woff(VORX_INODE_REC*, VORX_TXN*, int32_t, VORX_CURSOR**, int32_t*, int32_t*, int64_t*,
                   int32_t*, int64_t*) {
  return pending("vorx_bmap_woff");
}
int vorx_bmap_noff(VORX_INODE_REC*, VORX_CURSOR*, int32_t*, int32_t*, int64_t*, int32_t*,
                   int64_t*) {
  return pending("vorx_bmap_noff");
}

}  // extern "C"
