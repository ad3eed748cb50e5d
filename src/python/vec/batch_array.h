// Read-only views of the arrays a VecKestrix owns, as Python sees them:
//
//   class BatchArray:  # instances come only from VecKestrix; wrapped in a memoryview
//       # buffer protocol: read-only, C-contiguous, of the given format and shape
//
// Each view holds a reference to its batch, so the memory outlives every export of it.
#pragma once

#include <Python.h>

#include <initializer_list>

namespace kestrix::python::batch {

// Called with the owner once a view is gone: when its last user lets go of it, or at once if
// it could not be made.
using ViewGone = void (*)(PyObject* owner);

// A new memoryview of `data` (owned by `owner`), of struct-module `format` (a string constant),
// items of `itemsize` bytes and C-order `shape` (at most five dimensions); null with an error
// set on failure.
PyObject* new_batch_view(PyObject* owner, const void* data, const char* format, Py_ssize_t itemsize,
                         std::initializer_list<Py_ssize_t> shape, ViewGone gone = nullptr);

}  // namespace kestrix::python::batch
