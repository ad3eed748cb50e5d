// The extension module kestrix_rl._vec: the batched environment, beside the single-game module
// kestrix_rl._kestrix and built on the same engine. Its classes are registered by the exec step;
// the type objects are made once per process.
#include <Python.h>

#include "python/cast.h"
#include "python/vec/py_seat_kestrix.h"
#include "python/vec/py_vec_kestrix.h"

namespace kestrix::python::vec {

namespace {

int exec_module(PyObject* module) {
  PyTypeObject* type = vec_kestrix_type();
  if (type == nullptr) return -1;
  if (PyModule_AddObjectRef(module, "VecKestrix", reinterpret_cast<PyObject*>(type)) < 0) return -1;
  PyTypeObject* seat = seat_kestrix_type();
  if (seat == nullptr) return -1;
  return PyModule_AddObjectRef(module, "SeatKestrix", reinterpret_cast<PyObject*>(seat));
}

PyModuleDef_Slot SLOTS[] = {
    {Py_mod_exec, as_slot(exec_module)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT, "_vec", "", 0, nullptr, SLOTS, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace kestrix::python::vec

PyMODINIT_FUNC PyInit__vec() { return PyModuleDef_Init(&kestrix::python::vec::MODULE); }
