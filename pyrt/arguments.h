// The argument side of a method call: a method's name and parameters, and the parsing
// of its positional and keyword arguments. The storage bindings reach it through their
// Call (vorx/common/call.h); folioshot uses it directly. REQUIRES: interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include <cstddef>
#include <initializer_list>

namespace vx {

constexpr int kMaxParams = 16;

// One method's name and parameters; a function-local static of the method.
class Method {
 public:
  // qualified: "<module>.<type>.<method>" (or "<module>.<function>"), the name of
  // its traceback entries; the text after the last dot names it in argument errors.
  // The last `optional` parameters may be left out.
  Method(const char* qualified, std::initializer_list<const char*> params, int optional = 0);

  const char* qualified() const { return qualified_; }
  const char* name() const { return name_; }
  int count() const { return count_; }
  int required() const { return count_ - optional_; }
  const char* param(int i) const { return params_[i]; }
  // The parameter's name as an interned str, made once. Null only when out of memory.
  PyObject* key(int i);

 private:
  const char* qualified_;
  const char* name_;
  const char* params_[kMaxParams] = {};
  PyObject* keys_[kMaxParams] = {};
  int count_;
  int optional_;
};

// The arguments of one call, each held by a reference of its own from parsing to the
// end of the call. In Python 2.7, f(**d) hands a method the caller's own dict, and a
// later argument's conversion (__int__, __nonzero__, ...) may empty it: what was taken
// from it before, a string whose bytes go to native code or a handle, must not go with
// it. A local of one call; every method parses into one.
class Arguments {
 public:
  Arguments() = default;
  ~Arguments() {
    for (int i = 0; i < held_; i++) Py_XDECREF(argv_[i]);
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // Argument i as given, or null for an optional one left out.
  PyObject* operator[](int i) const { return i < held_ ? argv_[i] : nullptr; }

  // Holds value (borrowed, or null) as argument i.
  void hold(int i, PyObject* value) {
    Py_XINCREF(value);
    for (; held_ <= i; held_++) argv_[held_] = nullptr;
    Py_XSETREF(argv_[i], value);
  }

 private:
  // Only argv_[..held_) is ever read: a call that parses few arguments, or none,
  // writes no more than those (zeroing all of them took a measurable part of a call).
  PyObject* argv_[kMaxParams];
  int held_ = 0;
};

// Fills argv[0..count) from the positional and keyword arguments (a missing optional one
// stays null). TypeError with the protocol's texts for a wrong count, an unknown or
// repeated keyword, or a keyword that is not a string.
bool parse_arguments(Method& method, PyObject* args, PyObject* kwds, Arguments& argv);
// For a method without parameters: refuses any argument given, with the same texts.
bool parse_arguments(Method& method, PyObject* args, PyObject* kwds, std::nullptr_t);

// For a method whose arguments go by position only: any keyword is refused as unexpected
// (or as not a string), with the texts of parse_arguments.
bool refuse_keywords(Method& method, PyObject* kwds);

// The bytes of a str, or of a unicode in the default encoding, naming a file: it may not
// hold a NUL byte (TypeError naming the method's parameter i), since the callee reads
// paths up to their first NUL and would reach another file.
bool path_argument(Method& method, int i, PyObject* value, const char** path);

}  // namespace vx
