// _voluscan: MetaStorage as flat module functions for the outer Python class layer.
// Every function runs with the interpreter lock held from start to end.
#include <new>
#include <string>

#include "diskmeta/meta_storage.h"
#include "platform/utf16.h"
#include "swigrt/swigrt.h"

namespace {

using diskmeta::MetaStorage;

swigrt::Type metaStorageType = {"MetaStorage *"};

using Query = const char* (MetaStorage::*)(const char* path);
using VolumeCall = const char16_t* (MetaStorage::*)();

PyObject* new_MetaStorage(PyObject*, PyObject* args) {
  if (!PyArg_ParseTuple(args, ":new_MetaStorage")) return nullptr;
  return swigrt::ownedPointer(new (std::nothrow) MetaStorage(), &metaStorageType);
}

PyObject* delete_MetaStorage(PyObject*, PyObject* args) {
  return swigrt::deleteObject<MetaStorage>(args, &metaStorageType, "delete_MetaStorage");
}

// A device query: (self, path) -> str, or None when it failed.
PyObject* runQuery(PyObject* args, const char* format, const char* function, Query query) {
  PyObject *selfArg, *pathArg;
  if (!PyArg_ParseTuple(args, format, &selfArg, &pathArg)) return nullptr;
  swigrt::Object self;
  if (!swigrt::objectArgument(selfArg, &metaStorageType, function, 1, &self)) return nullptr;
  const char* path;
  if (!swigrt::readOnlyStringArgument(pathArg, true, function, 2, &path)) return nullptr;
  const char* text = (self.as<MetaStorage>()->*query)(path);
  if (text == nullptr) Py_RETURN_NONE;
  return PyString_FromString(text);
}

// A volume call: (self) -> unicode, or None at the end or on failure. A mount path may be
// any bytes on Linux: a volume text holding a path that is no UTF-8 comes back as a str of
// its bytes (the rest UTF-8), so the caller can still reach the path.
PyObject* runVolumeCall(PyObject* args, const char* format, const char* function, VolumeCall call) {
  PyObject* selfArg;
  if (!PyArg_ParseTuple(args, format, &selfArg)) return nullptr;
  swigrt::Object self;
  if (!swigrt::objectArgument(selfArg, &metaStorageType, function, 1, &self)) return nullptr;
  const char16_t* name = (self.as<MetaStorage>()->*call)();
  if (name == nullptr) Py_RETURN_NONE;
  size_t units = 0;
  while (units < MetaStorage::kVolumeNameUnits && name[units] != u'\0') ++units;
  std::u16string text(name, units);
  if (platform::holdsEscapedBytes(text)) {
    std::string bytes = platform::utf8FromUtf16(text);
    return PyString_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  }
  int byteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? -1 : 1;
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(name), static_cast<Py_ssize_t>(units * 2),
                               "replace", &byteOrder);
}

PyObject* MetaStorage_PartitionTable(PyObject*, PyObject* args) {
  return runQuery(args, "OO:MetaStorage_PartitionTable", "MetaStorage_PartitionTable", &MetaStorage::PartitionTable);
}

PyObject* MetaStorage_PartitionEntry(PyObject*, PyObject* args) {
  return runQuery(args, "OO:MetaStorage_PartitionEntry", "MetaStorage_PartitionEntry", &MetaStorage::PartitionEntry);
}

PyObject* MetaStorage_DeviceNumber(PyObject*, PyObject* args) {
  return runQuery(args, "OO:MetaStorage_DeviceNumber", "MetaStorage_DeviceNumber", &MetaStorage::DeviceNumber);
}

PyObject* MetaStorage_FirstVolume(PyObject*, PyObject* args) {
  return runVolumeCall(args, "O:MetaStorage_FirstVolume", "MetaStorage_FirstVolume", &MetaStorage::FirstVolume);
}

PyObject* MetaStorage_NextVolume(PyObject*, PyObject* args) {
  return runVolumeCall(args, "O:MetaStorage_NextVolume", "MetaStorage_NextVolume", &MetaStorage::NextVolume);
}

PyObject* MetaStorage_swigregister(PyObject*, PyObject* args) {
  return swigrt::registerClass(args, &metaStorageType);
}

PyMethodDef voluscanMethods[] = {
    {"new_MetaStorage", new_MetaStorage, METH_VARARGS, nullptr},
    {"delete_MetaStorage", delete_MetaStorage, METH_VARARGS, nullptr},
    {"MetaStorage_PartitionTable", MetaStorage_PartitionTable, METH_VARARGS, nullptr},
    {"MetaStorage_PartitionEntry", MetaStorage_PartitionEntry, METH_VARARGS, nullptr},
    {"MetaStorage_DeviceNumber", MetaStorage_DeviceNumber, METH_VARARGS, nullptr},
    {"MetaStorage_FirstVolume", MetaStorage_FirstVolume, METH_VARARGS, nullptr},
    {"MetaStorage_NextVolume", MetaStorage_NextVolume, METH_VARARGS, nullptr},
    {"MetaStorage_swigregister", MetaStorage_swigregister, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMODINIT_FUNC init_voluscan() { swigrt::initModule("_voluscan", voluscanMethods); }
