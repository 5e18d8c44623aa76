/*
 * Hands out open marks and runs the module-level remove function shared by the database-record
 * types.
 */
#include "vorx/common/db_record.h"

#include <cstdint>

namespace vx {

int32_t next_create_mark() {
  // Starts at 1, so the first mark is 2; after INT32_MAX it wraps to 2, so a mark is never 0 or 1.
  static int32_t last = 1;
  last = last == INT32_MAX ? 2 : last + 1;
  return last;
}

PyObject* remove_db_record(Binding& binding, Method& method, PyObject* args, PyObject* kwds,
                           int (*remove)(VORX_ENV*, const char*)) {
  Call call(binding, method);
  const char* dbfile;
  VORX_ENV* env;
  int rc;

  if (!call.parse(args, kwds) || !call.path(1, &dbfile) || !call.env(0, &env)) goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = remove(env, dbfile);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  Py_RETURN_NONE;
error:
  return call.fail();
}

}  // namespace vx
