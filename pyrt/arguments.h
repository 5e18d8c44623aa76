// The argument side of a method call: a method's name and parameters, and the parsing
// of its positional and keyword arguments. The storage bindings reach it through their
// Call (vorx/common/call.h); folioshot uses it directly. REQUIRES: interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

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

// Fills argv[0..count) from the positional and keyword arguments (borrowed; a missing
// optional one stays null). TypeError with the protocol's texts for a wrong count, an
// unknown or repeated keyword, or a keyword that is not a string.
bool parse_arguments(Method& method, PyObject* args, PyObject* kwds, PyObject** argv);

// For a method whose arguments go by position only: any keyword is refused as unexpected
// (or as not a string), with the texts of parse_arguments.
bool refuse_keywords(Method& method, PyObject* kwds);

// The bytes of a str, or of a unicode in the default encoding, naming a file: it may not
// hold a NUL byte (TypeError naming the method's parameter i), since the callee reads
// paths up to their first NUL and would reach another file.
bool path_argument(Method& method, int i, PyObject* value, const char** path);

}  // namespace vx
