// What the extension types that hold native state and close it (pyInode, pySInfo, ...,
// folioshot's PVServer and PVDocument) share: their type object's settings and their
// destructor.
#pragma once

#include "pyrt/python_first.h"

namespace vx {

// Fills a static type object for a record type: subclassable, not tracked by the
// cyclic collector, no docstrings, no attributes, the host's zero-filling
// allocation. Call before ModuleInit::add_type.
void init_record_type(PyTypeObject* type, const char* name, Py_ssize_t size, newfunc make,
                      destructor dealloc, PyMethodDef* methods);

// The destructor's work: calls the object's close method, looked up by name (so a
// subclass's override runs), with the pending exception saved; a failure is
// reported as unraisable (after a traceback entry, when traceback_name is given).
// For a subclass instance the type's own close follows (doing nothing on a closed
// object), whether the subclass's close raised or skipped it. Then frees the object
// with whatever its close set in it (attributes, slots, weak references, another
// class), unless the close kept a reference to it somewhere: such an object lives on
// as the close left it, and its destructor runs again when that reference goes,
// calling not the object's close but the type's own (close runs once per object), and
// frees it. An object that holds references of its own drops them in release, just
// before it is freed; a type tracked by the cyclic collector untracks the object
// before this.
void dealloc_closing(PyObject* self, const char* close_name, const char* traceback_name,
                     void (*release)(PyObject* self) = nullptr);

}  // namespace vx
