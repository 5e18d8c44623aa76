// Every source of a module built on this runtime includes this first: Python.h must
// come before any standard header.
#pragma once

#include <Python.h>

// A C function of a method table, whatever its exact pointer type.
#define VX_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

// A module's initialisation function: the module's only exported symbol.
#define VX_MODINIT(name) extern "C" __attribute__((visibility("default"))) void init##name(void)
