// Read-only views of the arrays a VecKestrix owns, as Python sees them:
//
//   class BatchArray:  # instances come only from VecKestrix; wrapped in a memoryview
//       # buffer protocol: read-only, C-contiguous, of the given format and shape
//
// Each view holds a reference to its batch, so the memory outlives every export of it.
#pragma once

#include <Python.h>

#include <initializer_list>

namespace kestrix::python::vec {

// A new memoryview of `data` (owned by `owner`), of struct-module `format` (a string constant),
// items of `itemsize` bytes and C-order `shape` (at most five dimensions); null with an error
// set on failure.
PyObject* new_batch_view(PyObject* owner, const void* data, const char* format, Py_ssize_t itemsize,
                         std::initializer_list<Py_ssize_t> shape);

}  // namespace kestrix::python::vec
