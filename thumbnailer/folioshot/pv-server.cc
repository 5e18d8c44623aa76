// PVServer: the constructor starts the thumbnail server, close shuts it down.
#include "thumbnailer/folioshot/pv-types.h"

#include <structmember.h>
#include <unistd.h>

#include "pyrt/arguments.h"
#include "pyrt/convert.h"
#include "pyrt/record_type.h"

namespace folioshot {

PyTypeObject server_type;

namespace {

PVServerObject* as_server(PyObject* self) { return reinterpret_cast<PVServerObject*>(self); }

// PVServer(numConverter, fontpath): a failed start leaves `opened` as it was and raises
// nothing, so a second object beside a running server simply stays unopened.
int server_init(PyObject* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("folioshot.PVServer.__init__", {"numConverter", "fontpath"});
  vx::Arguments argv;
  int32_t slots;
  const char* fonts;
  if (!vx::parse_arguments(method, args, kwds, argv) || !vx::to_int32(argv[0], &slots) ||
      !vx::path_argument(method, 1, argv[1], &fonts))
    return -1;
  // The fonts directory is only recorded: each document's engine reads it (a process of
  // its own, which its deadlines end), so nothing here waits on the folder.
  if (folioshot_init(slots, fonts) == Thumb_Ok) {
    as_server(self)->opened = 1;
    as_server(self)->owner = getpid();
  }
  return 0;
}

PyObject* server_close(PyObject* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("folioshot.PVServer.close", {});
  if (!vx::parse_arguments(method, args, kwds, nullptr)) return nullptr;
  if (as_server(self)->opened == 1) {
    // In a forked child the parent's server is already gone; the server running there, if
    // any, is the child's own and not this object's to end.
    if (as_server(self)->owner == getpid()) folioshot_shutdown();
    as_server(self)->opened = 0;
  }
  Py_RETURN_NONE;
}

void server_dealloc(PyObject* self) {
  vx::dealloc_closing(self, "close", "folioshot.PVServer.__dealloc__");
}

PyMethodDef server_methods[] = {
    {"close", VX_METHOD(server_close), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef server_members[] = {
    {const_cast<char*>("opened"), T_INT, offsetof(PVServerObject, opened), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

void init_server_type() {
  vx::init_record_type(&server_type, "folioshot.PVServer", sizeof(PVServerObject),
                       PyType_GenericNew, server_dealloc, server_methods);
  server_type.tp_init = server_init;
  server_type.tp_members = server_members;
}

}  // namespace folioshot
