// The calls of dfile records, whose behaviour is still to come: each passes the gate and
// answers VORX_ENOTIMPL.
#include "pending/pending.h"

using vorx64::pending;

extern "C" {

int vorx_dfile_create(VORX_DFILE_REC*, VORX_ENV*, int32_t) { return pending("vorx_dfile_create"); }
int vorx_dfile_open(VORX_DFILE_REC*, const char*, int32_t) { return pending("vorx_dfile_open"); }
int vorx_dfile_close(VORX_DFILE_REC*) { return pending("vorx_dfile_close"); }
int vorx_dfile_get(VORX_DFILE_REC*, VORX_TXN*, int32_t, int32_t*, int32_t*, int64_t*, int64_t*,
                   int64_t*, int32_t) {
  return pending("vorx_dfile_get");
}
int vorx_dfile_set(VORX_DFILE_REC*, VORX_TXN*, int32_t, int32_t, int32_t, int64_t, int64_t,
                   int64_t) {
  return pending("vorx_dfile_set");
}
int vorx_dfile_remove(VORX_ENV*, const char*) { return pending("vorx_dfile_remove"); }

}  // extern "C"
