// Until the thumbnailer's host layer is here: the document record and the file and thread
// callbacks the page kit calls, over plain POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "document_context.h"
#include "kit_host.h"

struct alienContext {
  int unused = 0;
};

namespace pagekit {
namespace testing_support {

alienContext* newDocumentContext() { return new alienContext(); }
void freeDocumentContext(alienContext* context) { delete context; }

}  // namespace testing_support
}  // namespace pagekit

extern "C" {

void AlienFile_initialise(alienContext*) {
  if (auto* host = pagekit::testing_support::KitHost::ofThisThread()) KitFile_setup(host->kit(), 0, 50);
}
void AlienFile_finalise(alienContext*) {}

int AlienFile_open(alienContext*, const char* path, uint32_t) { return open(path, O_RDONLY | O_CLOEXEC); }
int AlienFile_close(alienContext*, int fd) { return close(fd) == 0 ? 0 : -1; }
int32_t AlienFile_read(alienContext*, int fd, void* buffer, uint32_t count) {
  return int32_t(read(fd, buffer, count));
}
int AlienFile_fstat(alienContext*, int fd, KitFileInfo* info) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  *info = KitFileInfo{};
  info->sizeLow = uint32_t(st.st_size);
  info->sizeHigh = uint32_t(uint64_t(st.st_size) >> 32);
  return 0;
}

void AlienThread_destroyAll(alienContext*) {}

}  // extern "C"
