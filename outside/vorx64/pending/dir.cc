// The calls of directory entries, whose behaviour is still to come: each passes the gate and
// answers VORX_ENOTIMPL.
#include "pending/pending.h"

using vorx64::pending;

extern "C" {

// Nothing is added to the inode's directory and the transaction gains no claim, whatever name and
// flags are given.
int vorx_dir_add(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t, int32_t, int32_t) {
  return pending("vorx_dir_add");
}
int vorx_dir_lookup(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t, int32_t*, int32_t*,
                    int32_t*, int32_t*) {
  return pending("vorx_dir_lookup");
}
int vorx_dir_purge(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t) {
  return pending("vorx_dir_purge");
}
int vorx_dir_del(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t, int32_t) {
  return pending("vorx_dir_del");
}
int vorx_dir_rename(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, const char*, int32_t,
                    int32_t) {
  return pending("vorx_dir_rename");
}
// The char* name buffer, the cursor slot and the int32_t out-values are not written. After the
// call they hold what the caller put there itself.
int vorx_dir_walk(VORX_INODE_REC*, VORX_TXN*, int32_t, VORX_CURSOR**, int32_t*, int32_t*, char*,
                  int32_t*, int32_t*, int32_t*) {
  return pending("vorx_dir_walk");
}
// This call passes the gate under its own name, so the journal and forced results can tell it
// apart from vorx_dir_walk.
int vorx_dir_walk_v2(VORX_INODE_REC*, VORX_TXN*, int32_t, VORX_CURSOR**, int32_t*, int32_t*, char*,
                     int32_t*, int32_t*, int32_t*, const char*, int32_t, int32_t) {
  return pending("vorx_dir_walk_v2");
}
int vorx_dir_next(VORX_INODE_REC*, VORX_CURSOR*, int32_t, int32_t*, int32_t*, char*, int32_t*,
                  int32_t*, int32_t*) {
  return pending("vorx_dir_next");
}
// Neither argument is read, so a null or already finished cursor is handled the same as a live
// one.
int vorx_dir_done(VORX_INODE_REC*, VORX_CURSOR*) { return pending("vorx_dir_done"); }

}  // extern "C"
