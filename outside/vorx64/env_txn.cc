// Environments over a home folder, transactions and cursor release.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "call_gate.h"
#include "library_state.h"
#include "vorx64.h"

using namespace vorx64;

namespace {

// The canonical path of an existing folder, or "" when home is not one.
std::string canonical_folder(const char* home) {
  // realpath resolves relative parts and links, so two spellings of one folder give the same key
  // in lib.stores; a failure of either call, or a path that is not a folder, gives "".
  char resolved[PATH_MAX];
  struct stat st;
  if (realpath(home, resolved) == nullptr || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
    return "";
  return resolved;
}

// Journal text for a null argument, so that formatting never receives a null pointer.
const char* text_or_null(const char* s) { return s == nullptr ? "(null)" : s; }

}  // namespace

extern "C" {

int vorx_env_open(const char* home, VORX_ENV** env) {
  return gated("vorx_env_open", journal_args("home=%s", text_or_null(home)), [&] {
    // An empty home is refused before any resolution, as EINVAL rather than ENOENT.
    if (home == nullptr || env == nullptr || *home == '\0') return VORX_EINVAL;
    std::string folder = canonical_folder(home);
    if (folder.empty()) return VORX_ENOENT;
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // operator[] adds an empty pointer for a new folder, so the first open of a folder makes its
    // Store and every later open of the same canonical path shares it.
    auto& store = lib.stores[folder];
    if (store == nullptr) {
      store = std::make_shared<Store>();
      store->home = folder;
    }
    auto opened = std::make_shared<Env>();
    opened->store = store;
    *env = as_pointer<VORX_ENV>(lib.envs.add(std::move(opened)));
    return VORX_OK;
  });
}

int vorx_env_close(VORX_ENV* env) {
  return gated("vorx_env_close", "", [&] {
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // A handle that is not in the table, such as one already closed, answers EBADENV.
    return lib.envs.remove(env) == nullptr ? VORX_EBADENV : VORX_OK;
  });
}

int vorx_txn_begin(VORX_ENV* env, VORX_TXN** txn) {
  return gated("vorx_txn_begin", "", [&] {
    if (txn == nullptr) return VORX_EINVAL;
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto opened = lib.envs.find(env);
    if (opened == nullptr) return VORX_EBADENV;
    auto begun = std::make_shared<Txn>();
    begun->store = opened->store;
    // The raw pointer is kept because begun is empty after the move into the table; the Txn then
    // learns its own handle.
    Txn* raw = begun.get();
    raw->handle = lib.txns.add(std::move(begun));
    *txn = as_pointer<VORX_TXN>(raw->handle);
    return VORX_OK;
  });
}

int vorx_txn_commit(VORX_TXN* txn) {
  return gated("vorx_txn_commit", "", [&] {
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // The transaction leaves the table before it commits, so a second commit or abort of the same
    // handle finds nothing and answers EBADTXN.
    auto ended = lib.txns.remove(txn);
    if (ended == nullptr) return VORX_EBADTXN;
    ended->commit();
    return VORX_OK;
  });
}

int vorx_txn_abort(VORX_TXN* txn) {
  return gated("vorx_txn_abort", "", [&] {
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto ended = lib.txns.remove(txn);
    if (ended == nullptr) return VORX_EBADTXN;
    // Runs under the library mutex, like commit, so no other call sees the inode data halfway
    // restored.
    ended->abort();
    return VORX_OK;
  });
}

int vorx_cursor_release(VORX_CURSOR* cursor) {
  return gated("vorx_cursor_release", "", [&] {
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // A cursor that is not in the table, such as one released twice, answers EBADCURSOR.
    return lib.cursors.remove(cursor) == nullptr ? VORX_EBADCURSOR : VORX_OK;
  });
}

// Neither gated nor locked: each known code maps to a fixed string, and any other value gives
// "unknown error".
const char* vorx_strerror(int rc) {
  switch (rc) {
    case VORX_OK:
      return "success";
    case VORX_EINVAL:
      return "argument out of range";
    case VORX_EBADBLOCK:
      return "state block is not open";
    case VORX_EBADENV:
      return "environment is not open";
    case VORX_EBADTXN:
      return "transaction is not live in this environment";
    case VORX_EBADCURSOR:
      return "cursor is not live for this record";
    case VORX_ENOENT:
      return "no such folder, table or record";
    case VORX_ENOTINIT:
      return "inode is not initialised";
    case VORX_ECORRUPT:
      return "inode counters are inconsistent";
    case VORX_EDQUOT:
      return "quota exceeded";
    case VORX_EOVERFLOW:
      return "counter out of range";
    case VORX_EBUSY:
      return "record is held by another transaction";
    case VORX_EIO:
      return "fast file read or write failed";
    case VORX_EFORMAT:
      return "fast file holds no valid record here";
    case VORX_EEXIST:
      return "name already exists";
    case VORX_ENOTIMPL:
      return "not implemented";
    default:
      return "unknown error";
  }
}

}  // extern "C"
