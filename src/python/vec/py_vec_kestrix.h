// The Python class VecKestrix: a batch of games stepped together.
#pragma once

#include <Python.h>

namespace kestrix::python::vec {

// The VecKestrix type (borrowed), made on first need; null with an error set on failure.
PyTypeObject* vec_kestrix_type();

}  // namespace kestrix::python::vec
