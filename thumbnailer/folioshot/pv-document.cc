// PVDocument: one document on the thumbnail server, from its load to its close.
#include "thumbnailer/folioshot/pv-types.h"

#include <structmember.h>

#include "pyrt/arguments.h"
#include "pyrt/convert.h"
#include "pyrt/record_type.h"

namespace folioshot {

PyTypeObject document_type;

namespace {

PVDocumentObject* as_document(PyObject* self) { return reinterpret_cast<PVDocumentObject*>(self); }

// Closes the open document, if any. Every path that could open another one, or forget
// this one, comes here first, so a document never keeps its slot past its object's close.
void close_document(PVDocumentObject* document) {
  if (document->loaded != 1) return;
  folioshot_close(document->docHandle);  // a handle the server no longer knows: nothing to do
  document->loaded = 0;
}

// PVDocument(pvserver, srcpath).
int document_init(PyObject* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("folioshot.PVDocument.__init__", {"pvserver", "srcpath"});
  vx::Arguments argv;
  const char* path;
  if (!vx::parse_arguments(method, args, kwds, argv)) return -1;
  PyObject* server = argv[0];
  if (server != Py_None && !PyObject_TypeCheck(server, &server_type)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(server)->tp_name,
                 server_type.tp_name);
    return -1;
  }
  if (!vx::path_argument(method, 1, argv[1], &path)) return -1;

  PVDocumentObject* document = as_document(self);
  close_document(document);  // __init__ called again on a loaded object
  Py_INCREF(server);
  Py_XSETREF(document->pvserver, server);
  Py_INCREF(argv[1]);
  Py_XSETREF(document->srcpath, argv[1]);
  document->loaded = 0;
  return 0;
}

// load(loadtimeout): by position only.
PyObject* document_load(PyObject* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("folioshot.PVDocument.load", {"loadtimeout"});
  vx::Arguments argv;
  uint32_t timeout;
  if (!vx::refuse_keywords(method, kwds) || !vx::parse_arguments(method, args, nullptr, argv) ||
      !vx::to_uint32(argv[0], &timeout))
    return nullptr;

  PVDocumentObject* document = as_document(self);
  // The text was checked when the object was made; an object made without __init__ has
  // no path, which the server refuses.
  const char* path = document->srcpath ? PyString_AsString(document->srcpath) : nullptr;
  if (document->srcpath && !path) return nullptr;
  close_document(document);
  ThumbHandle handle = 0;
  int32_t result = folioshot_load(path, &handle, timeout);
  document->docHandle = handle;
  document->loaded = 1;
  return PyInt_FromLong(result);
}

PyObject* document_num_pages(PyObject* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("folioshot.PVDocument.num_pages", {});
  if (!vx::parse_arguments(method, args, kwds, nullptr)) return nullptr;
  int32_t count = -1;  // stays for a refused handle
  int32_t result = folioshot_pageCount(as_document(self)->docHandle, &count);
  return Py_BuildValue("(ii)", result, count);
}

// dimension_page(pageno, dpi).
PyObject* document_dimension_page(PyObject* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("folioshot.PVDocument.dimension_page", {"pageno", "dpi"});
  vx::Arguments argv;
  int32_t page, dpi;
  if (!vx::parse_arguments(method, args, kwds, argv) || !vx::to_int32(argv[0], &page) ||
      !vx::to_int32(argv[1], &dpi))
    return nullptr;
  int32_t width = -1, height = -1;  // stay for a refused handle
  int32_t result = folioshot_pageDimension(as_document(self)->docHandle, page, dpi, &width, &height);
  return Py_BuildValue("(iii)", result, width, height);
}

// convert(dpi, start, end, destPath, pagetimeout, totaltimeout).
PyObject* document_convert(PyObject* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("folioshot.PVDocument.convert",
                           {"dpi", "start", "end", "destPath", "pagetimeout", "totaltimeout"});
  vx::Arguments argv;
  int32_t dpi, start, end;
  const char* destination;
  uint32_t pageTimeout, totalTimeout;
  if (!vx::parse_arguments(method, args, kwds, argv) || !vx::to_int32(argv[0], &dpi) ||
      !vx::to_int32(argv[1], &start) || !vx::to_int32(argv[2], &end) ||
      !vx::path_argument(method, 3, argv[3], &destination) ||
      !vx::to_uint32(argv[4], &pageTimeout) || !vx::to_uint32(argv[5], &totalTimeout))
    return nullptr;
  int32_t result = folioshot_convert(as_document(self)->docHandle, dpi, start, end, destination,
                                     pageTimeout, totalTimeout);
  return PyInt_FromLong(result);
}

PyObject* document_close(PyObject* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("folioshot.PVDocument.close", {});
  if (!vx::parse_arguments(method, args, kwds, nullptr)) return nullptr;
  close_document(as_document(self));
  Py_RETURN_NONE;
}

PyObject* document_handle(PyObject* self, void*) {
  return PyInt_FromSize_t(static_cast<size_t>(as_document(self)->docHandle));
}

int document_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(as_document(self)->pvserver);
  Py_VISIT(as_document(self)->srcpath);
  return 0;
}

int document_clear(PyObject* self) {
  Py_CLEAR(as_document(self)->pvserver);
  return 0;
}

void document_release(PyObject* self) {
  Py_CLEAR(as_document(self)->pvserver);
  Py_CLEAR(as_document(self)->srcpath);
}

void document_dealloc(PyObject* self) {
  // Out of the collector's sight while close runs: it would see an object nobody holds.
  PyObject_GC_UnTrack(self);
  vx::dealloc_closing(self, "close", "folioshot.PVDocument.__dealloc__", document_release);
}

PyMethodDef document_methods[] = {
    {"load", VX_METHOD(document_load), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"num_pages", VX_METHOD(document_num_pages), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"dimension_page", VX_METHOD(document_dimension_page), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"convert", VX_METHOD(document_convert), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"close", VX_METHOD(document_close), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Read-only: a handle or flag written from Python could close or reach a document this
// object never opened.
PyMemberDef document_members[] = {
    {const_cast<char*>("pvserver"), T_OBJECT, offsetof(PVDocumentObject, pvserver), READONLY, nullptr},
    {const_cast<char*>("srcpath"), T_OBJECT, offsetof(PVDocumentObject, srcpath), READONLY, nullptr},
    {const_cast<char*>("loaded"), T_INT, offsetof(PVDocumentObject, loaded), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef document_getset[] = {
    {const_cast<char*>("docHandle"), document_handle, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void init_document_type() {
  vx::init_record_type(&document_type, "folioshot.PVDocument", sizeof(PVDocumentObject),
                       PyType_GenericNew, document_dealloc, document_methods);
  document_type.tp_flags |= Py_TPFLAGS_HAVE_GC;
  document_type.tp_traverse = document_traverse;
  document_type.tp_clear = document_clear;
  document_type.tp_free = PyObject_GC_Del;
  document_type.tp_init = document_init;
  document_type.tp_members = document_members;
  document_type.tp_getset = document_getset;
}

}  // namespace folioshot
