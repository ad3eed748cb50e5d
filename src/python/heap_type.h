// What the two heap types have in common.
#pragma once

#include <Python.h>

namespace kestrix::python {

// Deallocation of an instance that holds no Python references and no C++ resources: the
// memory goes back, then the reference every heap-type instance holds to its type.
inline void dealloc_instance(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  type->tp_free(obj);
  Py_DECREF(type);
}

}  // namespace kestrix::python
