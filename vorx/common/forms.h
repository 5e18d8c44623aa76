// Whole method bodies for the methods that are the call protocol and nothing more:
// a handle (txn or cursor), plain integer inputs, one library call, and integer
// outputs as the result. The library function's own signature says what each of
// its arguments after the record and the handle is to the method:
//
//   int32_t, int64_t      an input, converted from the method's next argument
//   const char*           a byte string, whose length is the argument after it (an
//                         int32_t input that must lie within 0..its byte length)
//   int32_t*  int64_t*    an output, starting at 0, returned as an int or a long
//   uint32_t*, uint64_t*  an output the library fills and the method drops
//
// The result is None without outputs, the one output itself, or a tuple of them in
// library order. A method is then its name, its parameters and its function:
//
//   static vx::Method method("vorx_inode.pyInode.bmap_get_vent", {"txn", "cver", "off"});
//   return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
//                           vorx_bmap_get_vent);
//
// keyword_call takes its arguments by position or keyword, the handle first;
// single_call takes the handle as its one positional argument (METH_O), so its
// library function has outputs only. Used by the methods, with the interpreter lock
// held.
#pragma once

#include "pyrt/python_first.h"

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "vorx/common/call.h"
#include "vorx/common/results.h"
#include "vorx64.h"

namespace vx {
namespace forms {

// What a method does with one library argument of type T.
template <class T>
struct Arg;

template <class T>
struct Input {
  using Stored = T;
  static constexpr int returned = 0;
  static T pass(T& value) { return value; }
};

template <>
struct Arg<int32_t> : Input<int32_t> {
  static bool convert(Call& call, int* next, int32_t* value) {
    return call.int32((*next)++, value);
  }
};

template <>
struct Arg<int64_t> : Input<int64_t> {
  static bool convert(Call& call, int* next, int64_t* value) {
    return call.int64((*next)++, value);
  }
};

// A byte string as converted: its bytes, and the method argument it came from.
struct Bytes {
  const char* data = nullptr;
  Py_ssize_t size = 0;
  int index = 0;
};

template <>
struct Arg<const char*> {
  using Stored = Bytes;
  static constexpr int returned = 0;
  static bool convert(Call& call, int* next, Bytes* value) {
    value->index = *next;
    return call.bytes((*next)++, &value->data, &value->size);
  }
  static const char* pass(Bytes& value) { return value.data; }
};

// The I-th library argument, when it is the length of the byte string before it,
// must let the library read only that string.
template <size_t I, class Values>
bool length_fits(Call& call, const Values& values) {
  if constexpr (I > 0) {
    if constexpr (std::is_same_v<std::tuple_element_t<I - 1, Values>, Bytes>) {
      const Bytes& bytes = std::get<I - 1>(values);
      return call.length_within(bytes.index + 1, std::get<I>(values), bytes.index, bytes.size);
    }
  }
  return true;
}

template <class T, int Returned>
struct Output {
  using Stored = T;
  static constexpr int returned = Returned;
  static bool convert(Call&, int*, T*) { return true; }
  static T* pass(T& value) { return &value; }
};

template <>
struct Arg<int32_t*> : Output<int32_t, 1> {
  static PyObject* result(int32_t value) { return int_result(value); }
};

template <>
struct Arg<int64_t*> : Output<int64_t, 1> {
  static PyObject* result(int64_t value) { return long_result(value); }
};

template <>
struct Arg<uint32_t*> : Output<uint32_t, 0> {};

template <>
struct Arg<uint64_t*> : Output<uint64_t, 0> {};

// Puts the result item of a returned output at items[(*k)++].
template <class A, class Stored>
void collect(PyObject** items, int* k, Stored value) {
  if constexpr (Arg<A>::returned != 0) items[(*k)++] = Arg<A>::result(value);
}

inline bool take_handle(Call& call, VORX_TXN** txn) { return call.txn(0, txn); }
inline bool take_handle(Call& call, VORX_CURSOR** cursor) { return call.cursor(0, cursor); }

// Steps 2 to 6 for a call whose arguments step 1 has collected; lock is the lock of
// the object that holds rec.
template <class Rec, class Handle, class... Args, size_t... I>
PyObject* run(Call& call, Rec* rec, ObjectLock& lock, int (*library_call)(Rec*, Handle*, Args...),
              std::index_sequence<I...>) {
  constexpr int kReturned = (0 + ... + Arg<Args>::returned);
  std::tuple<typename Arg<Args>::Stored...> values{};
  Handle* handle;
  int next = 1;
  int rc;

  if (!(Arg<Args>::convert(call, &next, &std::get<I>(values)) && ...) ||
      !call.hold(lock) || !take_handle(call, &handle) || !(length_fits<I>(call, values) && ...))
    return call.fail();
  Py_BEGIN_ALLOW_THREADS
  rc = library_call(rec, handle, Arg<Args>::pass(std::get<I>(values))...);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) return call.fail();
  if constexpr (kReturned == 0) {
    Py_RETURN_NONE;
  } else {
    PyObject* items[kReturned];
    int k = 0;
    (collect<Args>(items, &k, std::get<I>(values)), ...);
    PyObject* result = kReturned == 1 ? items[0] : tuple_result(items, kReturned);
    return result != nullptr ? result : call.fail();
  }
}

}  // namespace forms

template <class Rec, class Handle, class... Args>
PyObject* keyword_call(Binding& binding, Method& method, Rec* rec, ObjectLock& lock,
                       PyObject* args, PyObject* kwds,
                       int (*library_call)(Rec*, Handle*, Args...)) {
  Call call(binding, method);
  if (!call.parse(args, kwds)) return call.fail();
  return forms::run(call, rec, lock, library_call, std::index_sequence_for<Args...>());
}

template <class Rec, class Handle, class... Args>
PyObject* single_call(Binding& binding, Method& method, Rec* rec, ObjectLock& lock,
                      PyObject* handle_arg, int (*library_call)(Rec*, Handle*, Args...)) {
  static_assert((std::is_pointer_v<Args> && ...), "a single-argument method has outputs only");
  Call call(binding, method, handle_arg);
  return forms::run(call, rec, lock, library_call, std::index_sequence_for<Args...>());
}

}  // namespace vx
