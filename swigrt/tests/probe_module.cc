// _swigrt_probe: a test module with two native classes, Probe and Other, that exercises the
// runtime's argument lookup, ownership and registration from Python.
#include "swigrt/swigrt.h"

namespace {

long liveProbes = 0;
long destroyedProbes = 0;

struct Probe {
  explicit Probe(long v) : value(v) { ++liveProbes; }
  ~Probe() {
    --liveProbes;
    ++destroyedProbes;
  }
  long value;
};

struct Other {};

swigrt::Type probeType = {"Probe *"};
swigrt::Type otherType = {"Other *"};

PyObject* newProbe(long value) { return swigrt::ownedPointer(new Probe(value), &probeType); }

PyObject* new_Probe(PyObject*, PyObject* args) {
  long value;
  if (!PyArg_ParseTuple(args, "l:new_Probe", &value)) return nullptr;
  return newProbe(value);
}

PyObject* Probe_value(PyObject*, PyObject* args) {
  PyObject* selfArg;
  if (!PyArg_ParseTuple(args, "O:Probe_value", &selfArg)) return nullptr;
  swigrt::Object self;
  if (!swigrt::objectArgument(selfArg, &probeType, "Probe_value", 1, &self)) return nullptr;
  return PyInt_FromLong(self.as<Probe>()->value);
}

// Probe_text(self, text, data): the text argument (None allowed) and the data's length.
PyObject* Probe_text(PyObject*, PyObject* args) {
  PyObject *selfArg, *textArg, *dataArg;
  if (!PyArg_ParseTuple(args, "OOO:Probe_text", &selfArg, &textArg, &dataArg)) return nullptr;
  swigrt::Object self;
  if (!swigrt::objectArgument(selfArg, &probeType, "Probe_text", 1, &self)) return nullptr;
  const char* text;
  if (!swigrt::readOnlyStringArgument(textArg, true, "Probe_text", 2, &text)) return nullptr;
  const char* data;
  Py_ssize_t size;
  if (!swigrt::bytesArgument(dataArg, "std::string", "Probe_text", 3, &data, &size)) {
    return nullptr;
  }
  if (text == nullptr) return Py_BuildValue("(On)", Py_None, size);
  return Py_BuildValue("(sn)", text, size);
}

PyObject* delete_Probe(PyObject*, PyObject* args) {
  return swigrt::deleteObject<Probe>(args, &probeType, "delete_Probe");
}

PyObject* Probe_swigregister(PyObject*, PyObject* args) {
  return swigrt::registerClass(args, &probeType);
}

PyObject* new_Other(PyObject*, PyObject* args) {
  if (!PyArg_ParseTuple(args, ":new_Other")) return nullptr;
  static Other other;
  return swigrt::newPointer(&other, &otherType, false);
}

// counts() -> (live probes, probes destroyed so far)
PyObject* counts(PyObject*, PyObject*) {
  return Py_BuildValue("(ll)", liveProbes, destroyedProbes);
}

// release_with_error(value): releases a new owning Probe while a KeyError is pending, the
// way a C caller unwinding from a failure does, and passes the KeyError on.
PyObject* release_with_error(PyObject*, PyObject* args) {
  long value;
  if (!PyArg_ParseTuple(args, "l:release_with_error", &value)) return nullptr;
  PyObject* pointer = newProbe(value);
  if (pointer == nullptr) return nullptr;
  PyErr_SetString(PyExc_KeyError, "pending");
  Py_DECREF(pointer);
  return nullptr;
}

PyMethodDef probeMethods[] = {
    {"new_Probe", new_Probe, METH_VARARGS, nullptr},
    {"Probe_value", Probe_value, METH_VARARGS, nullptr},
    {"Probe_text", Probe_text, METH_VARARGS, nullptr},
    {"delete_Probe", delete_Probe, METH_VARARGS, nullptr},
    {"Probe_swigregister", Probe_swigregister, METH_VARARGS, nullptr},
    {"new_Other", new_Other, METH_VARARGS, nullptr},
    {"counts", counts, METH_NOARGS, nullptr},
    {"release_with_error", release_with_error, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMODINIT_FUNC init_swigrt_probe() { swigrt::initModule("_swigrt_probe", probeMethods); }
