// The members of VecKestrix that play games asynchronously: send() hands games their actions,
// recv() returns games as they are done. While games are in flight the members that read or
// change the games refuse: `Settled` wraps each of them in the class's method table.
#pragma once

#include <Python.h>

namespace kestrix::python::batch {

PyObject* send(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* recv(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// False with ValueError raised where games of the VecKestrix `obj` are in flight.
bool no_games_in_flight(PyObject* obj);

// Method, called only once no game of the batch is in flight.
template <auto Method>
struct Settled;
template <class... Args, PyObject* (*Method)(PyObject*, Args...)>
struct Settled<Method> {
  static PyObject* call(PyObject* obj, Args... args) {
    return no_games_in_flight(obj) ? Method(obj, args...) : nullptr;
  }
};

}  // namespace kestrix::python::batch
