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
  return swigrt::ownedPointer(new (std::nothrow) ArcSeal(key), &arcSealType);
}

PyObject* ArcSeal_decrypt(PyObject*, PyObject* args) {
  return transform(args, "OO:ArcSeal_decrypt", "ArcSeal_decrypt", &ArcSeal::decrypt);
}

PyObject* ArcSeal_encrypt(PyObject*, PyObject* args) {
  return transform(args, "OO:ArcSeal_encrypt", "ArcSeal_encrypt", &ArcSeal::encrypt);
}

PyObject* delete_ArcSeal(PyObject*, PyObject* args) {
  return swigrt::deleteObject<ArcSeal>(args, &arcSealType, "delete_ArcSeal");
}

PyObject* ArcSeal_swigregister(PyObject*, PyObject* args) {
  return swigrt::registerClass(args, &arcSealType);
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

PyMODINIT_FUNC init_arcseal() { swigrt::initModule("_arcseal", arcSealFunctions); }
