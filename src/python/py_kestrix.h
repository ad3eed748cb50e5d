// The Python class PyKestrix: one game.
#pragma once

#include <Python.h>

namespace kestrix::python {

// The PyKestrix type (borrowed), made with its class attributes on first need; null with an
// error set on failure.
PyTypeObject* kestrix_type();

}  // namespace kestrix::python
