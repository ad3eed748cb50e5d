// New Python lists and tuples filled from C++ values.
#pragma once

#include <Python.h>

#include <cstddef>

#include "python/ref.h"

namespace kestrix::python {

// A new list of `size` items, item(i) giving a new reference (or null with an error set) for
// position i; null with the error set if any creation fails.
template <class Item>
PyObject* new_list(std::size_t size, Item item) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(size)));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < size; ++i) {
    PyObject* value = item(i);
    if (value == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), value);
  }
  return list.release();
}

// As new_list, for a tuple.
template <class Item>
PyObject* new_tuple(std::size_t size, Item item) {
  Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(size)));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < size; ++i) {
    PyObject* value = item(i);
    if (value == nullptr) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), value);
  }
  return tuple.release();
}

}  // namespace kestrix::python
