// The calls of fast files, whose behaviour is still to come: each passes the gate and
// answers VORX_ENOTIMPL.
#include "pending/pending.h"

using vorx64::pending;

extern "C" {

// Nothing is written through the VORX_FASTFILE**, so no handle is made and the caller's pointer
// keeps its previous value.
int vorx_fastfile_create(VORX_FASTFILE**, int32_t, int32_t) {
  return pending("vorx_fastfile_create");
}
int vorx_fastfile_open(VORX_FASTFILE*, int32_t, const char*, int64_t, int64_t) {
  return pending("vorx_fastfile_open");
}
// The handle is never dereferenced, so null gets the same answer as any other value.
int vorx_fastfile_close(VORX_FASTFILE*) { return pending("vorx_fastfile_close"); }
int vorx_fastfile_newblk(VORX_FASTFILE*, const char*, int32_t, int64_t, int64_t*, int32_t*) {
  return pending("vorx_fastfile_newblk");
}
int vorx_fastfile_flush(VORX_FASTFILE*, int64_t*) { return pending("vorx_fastfile_flush"); }
// The blob bytes and their length are not read, and the int32_t* result is left as it was.
int vorx_fastfile_blobwrite(VORX_FASTFILE*, const char*, int32_t, int64_t, int32_t, int32_t*) {
  return pending("vorx_fastfile_blobwrite");
}
int vorx_fastfile_bpartsize(VORX_FASTFILE*, int64_t*, int64_t*) {
  return pending("vorx_fastfile_bpartsize");
}
int vorx_fastfile_blobread(VORX_FASTFILE*, char**, int32_t*, int64_t*, int32_t*, int64_t*) {
  return pending("vorx_fastfile_blobread");
}
// The path is not read and no file is deleted.
int vorx_fastfile_delete(const char*) { return pending("vorx_fastfile_delete"); }

}  // extern "C"
