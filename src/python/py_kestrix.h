// The Python class PyKestrix: one game.
#pragma once

#include <Python.h>

namespace kestrix::python {

// The PyKestrix type (borrowed), made with its class attributes on first need; null with an
// error set on failure.
PyTypeObject* kestrix_type();

// The module function legal_actions(game, agent_idx): the action indices that the observation
// of `agent_idx` marks in its action mask, ascending, as an array.array of type code "H".
PyObject* legal_actions(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames);

}  // namespace kestrix::python
