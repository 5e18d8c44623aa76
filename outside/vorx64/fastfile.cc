// Fast files: the handles the callers hold, each a FastFile doing real file I/O.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>

#include "call_gate.h"
#include "fast_file.h"
#include "handle_table.h"
#include "library_state.h"
#include "vorx64.h"
#include "vorx64_testctl.h"

using namespace vorx64;

namespace {

// The live handles. REQUIRES: library mutex held.
HandleTable<FastFile>& fast_files() {
  static auto* files = new HandleTable<FastFile>;  // never destroyed, like the library
  return *files;
}

// The shared_ptr keeps the file alive after the library mutex is dropped, even if another thread
// closes the handle meanwhile.
std::shared_ptr<FastFile> find_file(const VORX_FASTFILE* ffile) {
  std::lock_guard<std::mutex> lock(library().mutex);
  return fast_files().find(ffile);
}

// Runs body(file) with the handle's own mutex held: its I/O never holds up calls
// on other handles.
template <class Body>
int with_file(VORX_FASTFILE* ffile, Body body) {
  // The library mutex is released before the file's own mutex is taken, so the two are never held
  // together here.
  auto file = find_file(ffile);
  if (file == nullptr) return VORX_EBADBLOCK;
  std::lock_guard<std::mutex> lock(file->mutex);
  return body(*file);
}

const char* text_or_null(const char* s) { return s == nullptr ? "(null)" : s; }

}  // namespace

extern "C" {

int vorx_fastfile_create(VORX_FASTFILE** ffile, int32_t dwsize, int32_t lazy) {
  return gated("vorx_fastfile_create", journal_args("dwsize=%d lazy=%d", dwsize, lazy), [&] {
    // lazy must be exactly 0 or 1, and dwsize a sector multiple within the limits: 4096 passes,
    // 1000 does not.
    if (ffile == nullptr || !FastFile::valid_buffer_size(dwsize) || (lazy != 0 && lazy != 1))
      return VORX_EINVAL;
    // Built before the library mutex is taken; only the table insert needs it.
    auto file = std::make_shared<FastFile>(dwsize, lazy == 1);
    std::lock_guard<std::mutex> lock(library().mutex);
    *ffile = as_pointer<VORX_FASTFILE>(fast_files().add(std::move(file)));
    return VORX_OK;
  });
}

int vorx_fastfile_open(VORX_FASTFILE* ffile, int32_t mode, const char* fname, int64_t foff,
                       int64_t padoff) {
  return gated("vorx_fastfile_open",
               journal_args("mode=%d fname=%s foff=%" PRId64 " padoff=%" PRId64, mode,
                            text_or_null(fname), foff, padoff),
               [&] {
                 // Checked before the handle is looked up, so a null name answers EINVAL even for
                 // a dead handle.
                 if (fname == nullptr) return VORX_EINVAL;
                 return with_file(ffile, [&](FastFile& file) {
                   return file.open(mode, fname, foff, padoff);
                 });
               });
}

int vorx_fastfile_close(VORX_FASTFILE* ffile) {
  return gated("vorx_fastfile_close", "", [&] {
    std::shared_ptr<FastFile> file;
    {
      std::lock_guard<std::mutex> lock(library().mutex);
      // Out of the table first, so no new call can find the file; the close below then waits on
      // its mutex for any call still running on it.
      file = fast_files().remove(ffile);
    }
    if (file == nullptr) return VORX_EBADBLOCK;
    std::lock_guard<std::mutex> lock(file->mutex);
    return file->close();
  });
}

int vorx_fastfile_newblk(VORX_FASTFILE* ffile, const char* buf, int32_t buflen, int64_t handle,
                         int64_t* x, int32_t* y) {
  return gated("vorx_fastfile_newblk", journal_args("buflen=%d handle=%" PRId64, buflen, handle),
               [&] {
                 // Output pointers are checked before the handle, here and in the calls below.
                 if (x == nullptr || y == nullptr) return VORX_EINVAL;
                 return with_file(ffile, [&](FastFile& file) {
                   return file.newblk(buf, buflen, handle, x, y);
                 });
               });
}

int vorx_fastfile_flush(VORX_FASTFILE* ffile, int64_t* x) {
  return gated("vorx_fastfile_flush", "", [&] {
    if (x == nullptr) return VORX_EINVAL;
    return with_file(ffile, [&](FastFile& file) { return file.flush(x); });
  });
}

int vorx_fastfile_blobwrite(VORX_FASTFILE* ffile, const char* buf, int32_t buflen,
                            int64_t offset, int32_t size, int32_t* x) {
  return gated("vorx_fastfile_blobwrite",
               journal_args("buflen=%d offset=%" PRId64 " size=%d", buflen, offset, size), [&] {
                 if (x == nullptr) return VORX_EINVAL;
                 return with_file(ffile, [&](FastFile& file) {
                   return file.blobwrite(buf, buflen, offset, size, x);
                 });
               });
}

int vorx_fastfile_bpartsize(VORX_FASTFILE* ffile, int64_t* x, int64_t* y) {
  return gated("vorx_fastfile_bpartsize", "", [&] {
    if (x == nullptr || y == nullptr) return VORX_EINVAL;
    return with_file(ffile, [&](FastFile& file) { return file.bpartsize(x, y); });
  });
}

int vorx_fastfile_blobread(VORX_FASTFILE* ffile, char** data, int32_t* datalen, int64_t* x,
                           int32_t* y, int64_t* z) {
  return gated("vorx_fastfile_blobread", "", [&] {
    if (data == nullptr || datalen == nullptr || x == nullptr || y == nullptr || z == nullptr)
      return VORX_EINVAL;
    return with_file(ffile,
                     [&](FastFile& file) { return file.blobread(data, datalen, x, y, z); });
  });
}

int vorx_fastfile_delete(const char* name) {
  return gated("vorx_fastfile_delete", journal_args("name=%s", text_or_null(name)), [&] {
    // Works on the name alone: a FastFile still open on that file keeps its descriptor, and unlink
    // leaves that descriptor usable.
    if (name == nullptr || *name == '\0') return VORX_EINVAL;
    if (unlink(name) == 0) return VORX_OK;
    return errno == ENOENT || errno == ENOTDIR ? VORX_ENOENT : VORX_EIO;
  });
}

int64_t vorx_test_live_fastfiles(void) {
  // Not gated: counts the handles still in the table.
  std::lock_guard<std::mutex> lock(library().mutex);
  return static_cast<int64_t>(fast_files().size());
}

}  // extern "C"
