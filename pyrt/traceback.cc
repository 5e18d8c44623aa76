#include "pyrt/traceback.h"

#include <frameobject.h>

namespace vx {

void add_traceback(const char* funcname, PyObject* globals, const char* filename, int line) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyObject* own_globals = globals ? nullptr : PyDict_New();
  PyCodeObject* code = PyCode_NewEmpty(filename, funcname, line);
  PyFrameObject* frame = nullptr;
  if (code != nullptr && (globals != nullptr || own_globals != nullptr))
    frame = PyFrame_New(PyThreadState_GET(), code, globals ? globals : own_globals, nullptr);
  // An entry that can't be made is left out; the original exception is what matters.
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  if (frame != nullptr) {
    frame->f_lineno = line;
    PyTraceBack_Here(frame);
  }
  Py_XDECREF(frame);
  Py_XDECREF(code);
  Py_XDECREF(own_globals);
}

}  // namespace vx
