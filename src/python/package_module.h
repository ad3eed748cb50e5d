// An extension module of the package: no state of its own (state size 0); its exec step
// registers the classes of its table, whose type objects are made once per process and shared
// by every module object (a re-import after removal from sys.modules reuses them). A module may
// also have a table of functions, ended by an entry of null name.
#pragma once

#include <Python.h>

#include "python/cast.h"

namespace kestrix::python {

struct ModuleClass {
  const char* name;
  PyTypeObject* (*type)();  // borrowed, or null with an error set
};

template <const char* Name, const auto& Classes, PyMethodDef* Functions = nullptr>
class PackageModule {
 public:
  static PyObject* init() { return PyModuleDef_Init(&DEF); }

 private:
  static int exec(PyObject* module) {
    for (const ModuleClass& c : Classes) {
      PyTypeObject* type = c.type();
      if (type == nullptr) return -1;
      if (PyModule_AddObjectRef(module, c.name, reinterpret_cast<PyObject*>(type)) < 0) return -1;
    }
    return 0;
  }

  static inline PyModuleDef_Slot SLOTS[] = {
      {Py_mod_exec, as_slot(exec)},
#ifdef Py_mod_gil
      {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
      {0, nullptr},
  };
  static inline PyModuleDef DEF = {
      PyModuleDef_HEAD_INIT, Name, "", 0, Functions, SLOTS, nullptr, nullptr, nullptr,
  };
};

}  // namespace kestrix::python
