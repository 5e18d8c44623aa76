// Every source of the binding modules includes this first: Python.h must come
// before any standard header.
#pragma once

#include <Python.h>

// A C function of a method table, whatever its exact pointer type.
#define VX_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

// A binding module's initialisation function: the module's only exported symbol.
#define VX_MODINIT(name) extern "C" __attribute__((visibility("default"))) void init##name(void)
