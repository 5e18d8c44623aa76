// The calls of sinfo records, whose behaviour is still to come: each passes the gate and
// answers VORX_ENOTIMPL.
#include "pending/pending.h"

using vorx64::pending;

extern "C" {

// Neither the record nor the environment is read, so nothing ties this record to the environment's
// store.
int vorx_sinfo_create(VORX_SINFO_REC*, VORX_ENV*) { return pending("vorx_sinfo_create"); }
int vorx_sinfo_open(VORX_SINFO_REC*, const char*, int32_t) { return pending("vorx_sinfo_open"); }
int vorx_sinfo_close(VORX_SINFO_REC*) { return pending("vorx_sinfo_close"); }
// The values given are not stored anywhere, so a later vorx_sinfo_get cannot return them.
int vorx_sinfo_set(VORX_SINFO_REC*, VORX_TXN*, int64_t, int64_t, int32_t, int32_t, int64_t) {
  return pending("vorx_sinfo_set");
}
// None of the four out-pointers is written.
int vorx_sinfo_get(VORX_SINFO_REC*, VORX_TXN*, int64_t, int64_t*, int32_t*, int32_t*, int64_t*) {
  return pending("vorx_sinfo_get");
}
int vorx_sinfo_purge(VORX_SINFO_REC*, VORX_TXN*, int64_t) { return pending("vorx_sinfo_purge"); }
// No cursor is stored through the VORX_CURSOR**, so a following vorx_sinfo_next or vorx_sinfo_end
// has none from here to take.
int vorx_sinfo_list(VORX_SINFO_REC*, VORX_TXN*, VORX_CURSOR**, int64_t*, int64_t*, int32_t*,
                    int32_t*, int64_t*) {
  return pending("vorx_sinfo_list");
}
int vorx_sinfo_next(VORX_SINFO_REC*, VORX_CURSOR*, int64_t*, int64_t*, int32_t*, int32_t*,
                    int64_t*) {
  return pending("vorx_sinfo_next");
}
int vorx_sinfo_end(VORX_SINFO_REC*, VORX_CURSOR*) { return pending("vorx_sinfo_end"); }
// Neither argument is read, so no named database is erased from the environment's store.
int vorx_sinfo_remove(VORX_ENV*, const char*) { return pending("vorx_sinfo_remove"); }

}  // extern "C"
