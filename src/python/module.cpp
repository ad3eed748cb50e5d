// The extension module kestrix_rl._kestrix: the two classes and the function legal_actions. It
// has no state of its own: the exec step only registers the classes, whose type objects are
// made once per process and shared by every module object (a re-import after removal from
// sys.modules reuses them).
#include <Python.h>

#include "python/cast.h"
#include "python/py_kestrix.h"
#include "python/py_observation.h"

namespace kestrix::python {

namespace {

int add_type(PyObject* module, const char* name, PyTypeObject* type) {
  if (type == nullptr) return -1;
  return PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type));
}

int exec_module(PyObject* module) {
  if (add_type(module, "PyKestrix", kestrix_type()) < 0) return -1;
  return add_type(module, "PyObservation", observation_type());
}

PyMethodDef FUNCTIONS[] = {
    {"legal_actions", as_method(legal_actions), METH_FASTCALL | METH_KEYWORDS,
     "legal_actions(game, agent_idx)\n--\n\nThe action indices marked in "
     "`game.observe(agent_idx).action_mask`, ascending, as an\n`array.array` of type code \"H\"."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot SLOTS[] = {
    {Py_mod_exec, as_slot(exec_module)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT, "_kestrix", "", 0, FUNCTIONS, SLOTS, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace kestrix::python

PyMODINIT_FUNC PyInit__kestrix() { return PyModuleDef_Init(&kestrix::python::MODULE); }
