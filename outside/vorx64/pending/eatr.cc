// The calls of extended attributes, whose behaviour is still to come: each passes the gate and
// answers VORX_ENOTIMPL.
#include "pending/pending.h"

using vorx64::pending;

extern "C" {

// The out-parameters, the char** and the void** handle among them, stay as the caller set them.
// This call leaves nothing for vorx_eatr_free to take.
int vorx_eatr_lookup(VORX_INODE_REC*, VORX_TXN*, int32_t, int32_t, int32_t*, uint64_t*, char**,
                     int32_t*, void**) {
  return pending("vorx_eatr_lookup");
}
int vorx_eatr_lastver(VORX_INODE_REC*, VORX_TXN*, int32_t, int32_t*, int32_t*) {
  return pending("vorx_eatr_lastver");
}
// The attribute bytes are never read, so a null pointer is accepted with any length.
int vorx_eatr_update(VORX_INODE_REC*, VORX_TXN*, int32_t, int32_t, const char*, int32_t) {
  return pending("vorx_eatr_update");
}
int vorx_eatr_purge(VORX_INODE_REC*, VORX_TXN*, int32_t, int32_t) {
  return pending("vorx_eatr_purge");
}
int vorx_eatr_clear(VORX_INODE_REC*, VORX_TXN*, int32_t, int32_t) {
  return pending("vorx_eatr_clear");
}
// No cursor is stored through the VORX_CURSOR**, and no name or data pointer is handed out.
int vorx_eatr_walk(VORX_INODE_REC*, VORX_TXN*, int32_t, int32_t, VORX_CURSOR**, int32_t*, int32_t*,
                   char**, int32_t*, void**) {
  return pending("vorx_eatr_walk");
}
int vorx_eatr_next(VORX_INODE_REC*, VORX_CURSOR*, int32_t, int32_t*, int32_t*, char**, int32_t*,
                   void**) {
  return pending("vorx_eatr_next");
}
int vorx_eatr_done(VORX_INODE_REC*, VORX_CURSOR*) { return pending("vorx_eatr_done"); }
// The pointer is not freed or touched. The call only goes through the gate under its own name.
int vorx_eatr_free(void*) { return pending("vorx_eatr_free"); }

}  // extern "C"
