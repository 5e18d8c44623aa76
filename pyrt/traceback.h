// Traceback entries for failures inside an extension module, so a Python traceback
// names the module, type and method where a call failed.
#pragma once

#include "pyrt/python_first.h"

namespace vx {

// Adds an entry named funcname (file and line as given) to the traceback of the
// pending exception. globals may be null. REQUIRES: interpreter lock held.
void add_traceback(const char* funcname, PyObject* globals, const char* filename, int line);

}  // namespace vx
