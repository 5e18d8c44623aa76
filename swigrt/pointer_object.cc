// The pointer object type: ownership, links and the destroy-on-release path.
#include "swigrt/pointer_object.h"

#include <cstdio>
#include <new>
#include <string>

namespace swigrt {

PyTypeObject pointerType;

namespace {

// Drops a chain of links one by one: a long chain must not recurse through deallocs.
void releaseChain(PyObject* link) {
  while (link != nullptr) {
    if (Py_REFCNT(link) != 1 || !isPointer(link)) {
      Py_DECREF(link);
      return;
    }
    PyObject* after = asPointer(link)->next;
    asPointer(link)->next = nullptr;
    Py_DECREF(link);
    link = after;
  }
}

// Destroys the native object of an owning pointer that is being released. The destroy
// function is Python code: whatever exception is pending when the release happens is kept
// aside while it runs, and one it raises itself is reported, not passed on.
void destroyOwned(PointerObject* self) {
  Type* type = self->type;
  PyObject *pendingType, *pendingValue, *pendingTrace;
  PyErr_Fetch(&pendingType, &pendingValue, &pendingTrace);
  if (type->destroy != nullptr) {
    PyObject* destroy = type->destroy;
    Py_INCREF(destroy);  // a re-registration inside the call must not free it under us
    PyObject* handle = newPointer(self->address, type, false);
    PyObject* result =
        handle != nullptr ? PyObject_CallFunctionObjArgs(destroy, handle, nullptr) : nullptr;
    if (result == nullptr) PyErr_WriteUnraisable(destroy);
    Py_XDECREF(result);
    Py_XDECREF(handle);
    Py_DECREF(destroy);
  } else {
    std::printf("memory leak of an object of type '%s': no destructor found.\n", type->name);
    std::fflush(stdout);
  }
  PyErr_Restore(pendingType, pendingValue, pendingTrace);
}

void pointerDealloc(PyObject* object) {
  PointerObject* self = asPointer(object);
  if (self->own && self->address != nullptr) destroyOwned(self);
  PyObject* next = self->next;
  self->next = nullptr;
  releaseChain(next);
  PyObject_Del(object);
}

// The text of the whole chain, gathered first and made into a string once: joining the
// parts one by one would copy the growing text at every link.
PyObject* pointerRepr(PyObject* object) {
  std::string text;
  for (PyObject* link = object; link != nullptr; link = asPointer(link)->next) {
    PyObject* part = PyString_FromFormat("%s<pointer of type '%s' at %p>", link == object ? "" : ", ",
                                         asPointer(link)->type->name, asPointer(link)->address);
    if (part == nullptr) return nullptr;
    bool appended = true;
    try {
      text.append(PyString_AS_STRING(part), static_cast<size_t>(PyString_GET_SIZE(part)));
    } catch (const std::bad_alloc&) {
      appended = false;
    }
    Py_DECREF(part);
    if (!appended) return PyErr_NoMemory();
  }
  return PyString_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* pointerDisown(PyObject* object, PyObject*) {
  asPointer(object)->own = false;
  Py_RETURN_NONE;
}

PyObject* pointerAcquire(PyObject* object, PyObject*) {
  asPointer(object)->own = true;
  Py_RETURN_NONE;
}

PyObject* pointerOwn(PyObject* object, PyObject* args) {
  PyObject* value = nullptr;
  if (!PyArg_UnpackTuple(args, "own", 0, 1, &value)) return nullptr;
  PyObject* result = PyBool_FromLong(asPointer(object)->own);
  if (value != nullptr) {
    int truth = PyObject_IsTrue(value);
    if (truth < 0) {
      Py_DECREF(result);
      return nullptr;
    }
    asPointer(object)->own = truth != 0;
  }
  return result;
}

PyObject* pointerAppend(PyObject* object, PyObject* link) {
  if (!isPointer(link)) {
    PyErr_SetString(PyExc_TypeError, "append: the argument must be a pointer object");
    return nullptr;
  }
  for (PyObject* walk = link; walk != nullptr; walk = asPointer(walk)->next) {
    if (walk == object) {
      PyErr_SetString(PyExc_ValueError, "append: the link would make a cycle");
      return nullptr;
    }
  }
  PyObject* replaced = asPointer(object)->next;
  Py_INCREF(link);
  asPointer(object)->next = link;
  releaseChain(replaced);
  Py_RETURN_NONE;
}

PyObject* pointerNext(PyObject* object, PyObject*) {
  PyObject* next = asPointer(object)->next;
  if (next == nullptr) next = Py_None;
  Py_INCREF(next);
  return next;
}

PyMethodDef pointerMethods[] = {
    {"disown", pointerDisown, METH_NOARGS, nullptr},
    {"acquire", pointerAcquire, METH_NOARGS, nullptr},
    {"own", pointerOwn, METH_VARARGS, nullptr},
    {"append", pointerAppend, METH_O, nullptr},
    {"next", pointerNext, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool initialize() {
  if (pointerType.tp_flags & Py_TPFLAGS_READY) return true;
  Py_REFCNT(&pointerType) = 1;  // a static type: never freed
  pointerType.tp_name = "swigrt.pointer";
  pointerType.tp_basicsize = sizeof(PointerObject);
  pointerType.tp_dealloc = pointerDealloc;
  pointerType.tp_repr = pointerRepr;
  pointerType.tp_flags = Py_TPFLAGS_DEFAULT;
  pointerType.tp_methods = pointerMethods;
  return PyType_Ready(&pointerType) == 0;
}

bool isPointer(PyObject* object) { return Py_TYPE(object) == &pointerType; }

PyObject* newPointer(void* object, Type* type, bool own) {
  PointerObject* self = PyObject_New(PointerObject, &pointerType);
  if (self == nullptr) return nullptr;
  self->address = object;
  self->type = type;
  self->own = own;
  self->next = nullptr;
  return reinterpret_cast<PyObject*>(self);
}

}  // namespace swigrt
