// The calls of message maps, whose behaviour is still to come: each passes the gate and
// answers VORX_ENOTIMPL.
#include "pending/pending.h"

using vorx64::pending;

extern "C" {

// The two int32_t out-values, the char** and its length all stay untouched. The return code is the
// only thing this call sets.
int vorx_mapimsg_findi(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t, int32_t*,
                       int32_t*, char**, int32_t*) {
  return pending("vorx_mapimsg_findi");
}
int vorx_mapimsg_getvent(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t, int32_t*) {
  return pending("vorx_mapimsg_getvent");
}
int vorx_mapimsg_getient(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t, char**,
                         int32_t*) {
  return pending("vorx_mapimsg_getient");
}
// Nothing is removed, whatever message key is given, and the transaction holds no claim
// afterwards.
int vorx_mapimsg_delvent(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t) {
  return pending("vorx_mapimsg_delvent");
}
int vorx_mapimsg_delient(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t) {
  return pending("vorx_mapimsg_delient");
}
int vorx_mapimsg_purge(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t, int64_t) {
  return pending("vorx_mapimsg_purge");
}
int vorx_mapimsg_delv(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t, int32_t, int32_t) {
  return pending("vorx_mapimsg_delv");
}
// The int64_t* block out-value is not written.
int vorx_mapimsg_holdblk(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t, int32_t,
                         int64_t*) {
  return pending("vorx_mapimsg_holdblk");
}
int vorx_mapimsg_getblob(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t, int64_t*,
                         int32_t*) {
  return pending("vorx_mapimsg_getblob");
}
// The call takes ten parameters and reads none of them. The int64_t* at the end keeps the caller's
// value.
int vorx_mapimsg_enterblk(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, int32_t, int32_t,
                          int64_t, int32_t, int64_t, int64_t*) {
  return pending("vorx_mapimsg_enterblk");
}
// The blob offsets and bytes are ignored, and no identifier is written back through the int64_t*.
int vorx_mapimsg_enterblob(VORX_INODE_REC*, VORX_TXN*, int64_t, const char*, int32_t, int64_t,
                           int64_t, int64_t*) {
  return pending("vorx_mapimsg_enterblob");
}
int vorx_mapimsg_update(VORX_INODE_REC*, VORX_TXN*, const char*, int32_t, const char*, int32_t,
                        int32_t, int32_t) {
  return pending("vorx_mapimsg_update");
}
// No cursor is stored through the VORX_CURSOR**, and the char* key buffer keeps its earlier bytes.
int vorx_mapimsg_walk(VORX_INODE_REC*, VORX_TXN*, int32_t, const char*, int32_t, VORX_CURSOR**,
                      int32_t*, int32_t*, char*, int32_t*) {
  return pending("vorx_mapimsg_walk");
}
int vorx_mapimsg_next(VORX_INODE_REC*, VORX_CURSOR*, int32_t*, int32_t*, char*, int32_t*) {
  return pending("vorx_mapimsg_next");
}
// The mapimid walk and next calls pass the gate under their own names, separate from the mapimsg
// walk, so each appears on its own in the journal.
int vorx_mapimid_walk(VORX_INODE_REC*, VORX_TXN*, int32_t, const char*, int32_t, VORX_CURSOR**,
                      int32_t*, char*, int32_t*) {
  return pending("vorx_mapimid_walk");
}
int vorx_mapimid_next(VORX_INODE_REC*, VORX_CURSOR*, int32_t*, char*, int32_t*) {
  return pending("vorx_mapimid_next");
}
// The cursor is not read, so any pointer, null included, gives the same answer.
int vorx_mapimsg_done(VORX_INODE_REC*, VORX_CURSOR*) { return pending("vorx_mapimsg_done"); }
// The buffer is not freed. The char* is never passed on or dereferenced.
int vorx_mapimsg_freebuf(char*) { return pending("vorx_mapimsg_freebuf"); }

}  // extern "C"
