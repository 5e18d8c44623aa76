// The calls of stat records, whose behaviour is still to come: each passes the gate and
// answers VORX_ENOTIMPL.
#include "pending/pending.h"

using vorx64::pending;

extern "C" {

int vorx_stat_lookup(VORX_INODE_REC*, VORX_TXN*, int32_t, int32_t*, uint32_t*, int32_t*, int64_t*,
                     int64_t*, int32_t*, int32_t*, int32_t*) {
  return pending("vorx_stat_lookup");
}
int vorx_stat_getlatest(VORX_INODE_REC*, VORX_TXN*, int32_t*) {
  return pending("vorx_stat_getlatest");
}
int vorx_stat_update(VORX_INODE_REC*, VORX_TXN*, int32_t, int32_t, int64_t, int64_t, int32_t,
                     int32_t, int32_t) {
  return pending("vorx_stat_update");
}
int vorx_stat_purge(VORX_INODE_REC*, VORX_TXN*, int32_t) { return pending("vorx_stat_purge"); }
int vorx_stat_clear(VORX_INODE_REC*, VORX_TXN*, int32_t) { return pending("vorx_stat_clear"); }
int vorx_stat_walk(VORX_INODE_REC*, VORX_TXN*, int32_t, VORX_CURSOR**, int32_t*, int32_t*, int32_t*,
                   int64_t*, int64_t*, int32_t*, int32_t*, int32_t*) {
  return pending("vorx_stat_walk");
}
int vorx_stat_next(VORX_INODE_REC*, VORX_CURSOR*, int32_t*, int32_t*, int32_t*, int64_t*, int64_t*,
                   int32_t*, int32_t*, int32_t*) {
  return pending("vorx_stat_next");
}
int vorx_stat_done(VORX_INODE_REC*, VORX_CURSOR*) { return pending("vorx_stat_done"); }

}  // extern "C"
