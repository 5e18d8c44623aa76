// libbench_vorx_direct: loops of the stand-in library functions that bench_vorx.py calls
// through the bindings and through ctypes, run in C++ inside the same Python process
// on the very same records, so the library's own cost is measured beside the two
// ways of calling it. bench_vorx.py loads it with ctypes.
#include <chrono>
#include <cstring>

#include "vorx64.h"

namespace {

template <class Call>
double nanoseconds_per_call(long calls, Call call) {
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; i++) call();
  std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / calls;
}

}  // namespace

// Nanoseconds per call of calls calls of function (one of the five below) on state
// (the record's address, or the fast-file handle) in txn, with the arguments the
// benchmark's binding calls pass; -1 for another function.
extern "C" __attribute__((visibility("default"))) double bench_direct_ns(const char* function,
                                                                         void* state, void* txn,
                                                                         long calls) {
  auto* t = static_cast<VORX_TXN*>(txn);
  int64_t a, b, c;
  int32_t x, y;
  if (std::strcmp(function, "vorx_inode_chk") == 0)
    return nanoseconds_per_call(
        calls, [&] { vorx_inode_chk(static_cast<VORX_INODE_REC*>(state)); });
  if (std::strcmp(function, "vorx_sinfo_get") == 0)
    return nanoseconds_per_call(calls, [&] {
      vorx_sinfo_get(static_cast<VORX_SINFO_REC*>(state), t, 7, &a, &x, &y, &b);
    });
  if (std::strcmp(function, "vorx_fastfile_bpartsize") == 0)
    return nanoseconds_per_call(
        calls, [&] { vorx_fastfile_bpartsize(static_cast<VORX_FASTFILE*>(state), &a, &b); });
  if (std::strcmp(function, "vorx_acl_lookup") == 0)
    return nanoseconds_per_call(calls, [&] {
      vorx_acl_lookup(static_cast<VORX_ACLSIS_REC*>(state), t, "hash", 4, &a);
    });
  if (std::strcmp(function, "vorx_dfile_get") == 0)
    return nanoseconds_per_call(calls, [&] {
      vorx_dfile_get(static_cast<VORX_DFILE_REC*>(state), t, 0, &x, &y, &a, &b, &c, 0);
    });
  return -1;
}
