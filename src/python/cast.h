// CPython's method and slot tables store every function under one pointer type; the real
// signature is told by the flags or the slot id. These helpers are the one place where a
// function pointer is cast to the stored type.
#pragma once

#include <Python.h>

namespace kestrix::python {

template <class Function>
PyCFunction as_method(Function* function) {
  // Through a generic function pointer type, so that the compiler sees the cast as intended.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

template <class Function>
void* as_slot(Function* function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace kestrix::python
