// swigrt: the runtime of the flat-function modules (_arcseal, _voluscan).
//
// A native class is exposed to Python as flat module functions (new_X, X_method,
// delete_X, X_swigregister) that an outer Python class wraps. The native object travels
// as a pointer object: its address, its Type, an own flag and a link to a further pointer
// object. The functions take their object argument ("self") as a pointer object or as any
// object whose `this` leads to one, and raise
//   TypeError: in method 'FUNCTION', argument N of type 'NATIVE TYPE'
// for an argument they can't use.
//
// Every function here must be called with the interpreter lock held. Each module links
// its own copy, so pointer objects of one module mean nothing to another.
#pragma once

#include <Python.h>

namespace swigrt {

// One native class. A module defines one static Type per class, e.g.
//   swigrt::Type arcSealType = {"ArcSeal *"};
// The runtime keeps the outer class registered from Python in it.
struct Type {
  const char* name;                // native pointer type, as error texts and reprs name it
  PyObject* outerClass = nullptr;  // registered outer class (owned reference)
  PyObject* destroy = nullptr;     // its __swig_destroy__, called to destroy owned objects
};

// Native names of the argument kinds the modules share.
inline constexpr char kReadOnlyString[] = "char const *";

// How many `this` steps an object argument may take before it is refused.
inline constexpr int kMaxThisSteps = 32;

// init_X in one line: readies the pointer object type and registers the module `name` with
// its flat functions, no doc text, under host API version 1013. On failure the exception
// stays set for the import to raise.
void initModule(const char* name, PyMethodDef* functions);

// A new pointer object for `object` of `type` (new reference, nullptr with MemoryError).
// When `own` is set, releasing the pointer object destroys the native object through the
// registered class's destroy function.
PyObject* newPointer(void* object, Type* type, bool own);

bool isPointer(PyObject* object);

// Sets the argument TypeError above and returns nullptr.
PyObject* argumentError(const char* function, int position, const char* nativeType);

// The native object an object argument stands for. It holds a reference to the matched
// pointer object until it goes out of scope, so the object stays alive for the call even
// when a `this` property made the pointer object afresh.
class Object {
 public:
  Object() = default;
  ~Object() { Py_XDECREF(pointer_); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  void* address() const { return address_; }
  template <typename T>
  T* as() const { return static_cast<T*>(address_); }

 private:
  friend struct ObjectAccess;
  PyObject* pointer_ = nullptr;
  void* address_ = nullptr;
};

// The one argument of a flat function, parsed as the host's format "O:" + function does,
// so that a wrong count raises the host's TypeError naming the function.
bool oneArgument(PyObject* args, const char* function, PyObject** arg);

// Argument conversions. Each returns true with its output set, or false with a Python
// exception set (the argument TypeError unless said otherwise).
//
// The object argument: a pointer object, or an object whose `this` (from its instance
// dictionary when it has one, else as an attribute) leads there, followed at most
// kMaxThisSteps times; a weak proxy is followed to its referent. The pointer object's chain
// of links is then searched for the first one of `type`. An error other than
// AttributeError raised while reading `this` is passed on. A pointer object that
// deleteArgument has detached raises ValueError.
bool objectArgument(PyObject* arg, Type* type, const char* function, int position,
                    Object* object);

// The object argument of delete_X. None gives a null address (nothing to do), and so does
// a pointer object already deleted. Otherwise the matched pointer object stops owning and
// forgets the address, and the caller destroys the object at that address.
bool deleteArgument(PyObject* arg, Type* type, const char* function, int position,
                    Object* object);

// A byte string (str) used as a C string, i.e. up to its first NUL. None gives nullptr when
// noneAllowed; anything else (unicode included) is refused with kReadOnlyString.
bool readOnlyStringArgument(PyObject* arg, bool noneAllowed, const char* function,
                            int position, const char** text);

// A byte string (str) of any content: its bytes and length. Anything else is refused with
// the given native type name.
bool bytesArgument(PyObject* arg, const char* nativeType, const char* function, int position,
                   const char** data, Py_ssize_t* size);

// new_X's result in one line: a pointer object that owns `object`. A null object (its
// allocation failed) raises MemoryError; the object is destroyed again when no pointer
// object can be made.
template <typename T>
PyObject* ownedPointer(T* object, Type* type) {
  if (object == nullptr) return PyErr_NoMemory();
  PyObject* pointer = newPointer(object, type, true);
  if (pointer == nullptr) delete object;
  return pointer;
}

// delete_X(self) in one line: destroys the T that self stands for (see deleteArgument; a
// wrong count of arguments names `function`). Returns None (new reference).
template <typename T>
PyObject* deleteObject(PyObject* args, Type* type, const char* function) {
  PyObject* arg;
  Object self;
  if (!oneArgument(args, function, &arg) || !deleteArgument(arg, type, function, 1, &self)) {
    return nullptr;
  }
  delete self.as<T>();
  Py_RETURN_NONE;
}

// X_swigregister(outerClass) in one line: keeps the outer class and its __swig_destroy__
// (if it has one) for `type`, in place of any earlier registration. A wrong count of
// arguments names "swigregister". Returns None (new reference).
PyObject* registerClass(PyObject* args, Type* type);

}  // namespace swigrt
