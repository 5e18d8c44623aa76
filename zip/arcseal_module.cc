// _arcseal: the ArcSeal cipher as flat functions for Python 2.7 (new_ArcSeal,
// ArcSeal_decrypt, ArcSeal_encrypt, delete_ArcSeal, ArcSeal_swigregister), which the
// product's outer ArcSeal class wraps. Every function runs under the interpreter lock.
#include "swigrt/swigrt.h"
#include "zip/arcseal.h"

#include <new>

namespace {

using arcseal::ArcSeal;

swigrt::Type arcSealType = {"ArcSeal *"};
constexpr char kByteString[] = "std::string";

using Transform = void (ArcSeal::*)(const uint8_t*, uint8_t*, size_t);

// ArcSeal_encrypt / ArcSeal_decrypt: (self, data) -> str of data's length. Nothing touches
// the keys before every argument is good and the result is allocated.
PyObject* transform(PyObject* args, const char* format, const char* function,
                    Transform method) {
  PyObject *selfArg, *dataArg;
  if (!PyArg_ParseTuple(args, format, &selfArg, &dataArg)) return nullptr;
  swigrt::Object self;
  if (!swigrt::objectArgument(selfArg, &arcSealType, function, 1, &self)) return nullptr;
  const char* data;
  Py_ssize_t size;
  if (!swigrt::bytesArgument(dataArg, kByteString, function, 2, &data, &size)) return nullptr;

  PyObject* result = PyString_FromStringAndSize(nullptr, size);
  if (result == nullptr) return nullptr;
  (self.as<ArcSeal>()->*method)(reinterpret_cast<const uint8_t*>(data),
                                reinterpret_cast<uint8_t*>(PyString_AS_STRING(result)),
                                static_cast<size_t>(size));
  return result;
}

PyObject* new_ArcSeal(PyObject*, PyObject* args) {
  PyObject* keyArg;
  if (!PyArg_ParseTuple(args, "O:new_ArcSeal", &keyArg)) return nullptr;
  const char* key;
  if (!swigrt::readOnlyStringArgument(keyArg, false, "new_ArcSeal", 1, &key)) return nullptr;
  ArcSeal* seal = new (std::nothrow) ArcSeal(key);
  if (seal == nullptr) return PyErr_NoMemory();
  PyObject* pointer = swigrt::newPointer(seal, &arcSealType, true);
  if (pointer == nullptr) delete seal;
  return pointer;
}

PyObject* ArcSeal_decrypt(PyObject*, PyObject* args) {
  return transform(args, "OO:ArcSeal_decrypt", "ArcSeal_decrypt", &ArcSeal::decrypt);
}

PyObject* ArcSeal_encrypt(PyObject*, PyObject* args) {
  return transform(args, "OO:ArcSeal_encrypt", "ArcSeal_encrypt", &ArcSeal::encrypt);
}

PyObject* delete_ArcSeal(PyObject*, PyObject* args) {
  PyObject* selfArg;
  if (!PyArg_ParseTuple(args, "O:delete_ArcSeal", &selfArg)) return nullptr;
  swigrt::Object self;
  if (!swigrt::deleteArgument(selfArg, &arcSealType, "delete_ArcSeal", 1, &self)) {
    return nullptr;
  }
  delete self.as<ArcSeal>();
  Py_RETURN_NONE;
}

PyObject* ArcSeal_swigregister(PyObject*, PyObject* args) {
  PyObject* outerClass;
  if (!PyArg_ParseTuple(args, "O:swigregister", &outerClass)) return nullptr;
  return swigrt::registerClass(&arcSealType, outerClass);
}

PyMethodDef arcSealFunctions[] = {
    {"new_ArcSeal", new_ArcSeal, METH_VARARGS, nullptr},
    {"ArcSeal_decrypt", ArcSeal_decrypt, METH_VARARGS, nullptr},
    {"ArcSeal_encrypt", ArcSeal_encrypt, METH_VARARGS, nullptr},
    {"delete_ArcSeal", delete_ArcSeal, METH_VARARGS, nullptr},
    {"ArcSeal_swigregister", ArcSeal_swigregister, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

static_assert(PYTHON_API_VERSION == 1013, "_arcseal registers with host API version 1013");

PyMODINIT_FUNC init_arcseal() {
  if (!swigrt::initialize()) return;
  Py_InitModule4("_arcseal", arcSealFunctions, nullptr, nullptr, PYTHON_API_VERSION);
}
