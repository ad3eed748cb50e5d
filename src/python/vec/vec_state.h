// The members of VecKestrix that move game states in and out of a batch: one game's byte form,
// every game's at once, a game as a PyKestrix, and pickling of the whole batch.
#pragma once

#include <Python.h>

namespace kestrix::python::batch {

PyObject* get_state(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* get_states(PyObject* obj, PyObject*);
PyObject* set_state(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* copy_game(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* getnewargs_ex(PyObject* obj, PyObject*);
PyObject* get_batch_state(PyObject* obj, PyObject*);
PyObject* set_batch_state(PyObject* obj, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames);

}  // namespace kestrix::python::batch
