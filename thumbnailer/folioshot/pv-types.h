// The two extension types of the module folioshot, for the module's own sources.
//
// PVServer starts and stops the process's one thumbnail server; PVDocument opens one
// document on it, reports its pages and page sizes and converts pages into PNG files.
// Every method is a thin shell over the blocking calls (thumbnailer/folioshot-calls.h):
// it converts its arguments, makes one call and turns the result code into Python
// values. Failures of the server come back as those codes; only argument conversion
// raises.
//
// Called from Python with the interpreter lock held, which load, dimension_page and
// convert keep while they wait for the document's worker; no other lock is taken.
#pragma once

#include "pyrt/python_first.h"

#include "thumbnailer/folioshot-calls.h"

namespace folioshot {

struct PVServerObject {
  PyObject_HEAD
  int opened;   // 1 while this object's server runs
  long owner;   // the process that started it: a forked child's copy owns no server
};

struct PVDocumentObject {
  PyObject_HEAD
  ThumbHandle docHandle;  // the handle of the last open; 0 until one succeeded
  PyObject* pvserver;     // keeps the server object alive, nothing more; null reads as None
  PyObject* srcpath;      // the path as given (str or unicode); null reads as None
  int loaded;             // 1 from a load to the next close
};

extern PyTypeObject server_type;
extern PyTypeObject document_type;

// Fill the type objects, before the module readies them.
void init_server_type();
void init_document_type();

}  // namespace folioshot
