// The Python class PyKestrix: one game.
#pragma once

#include <Python.h>

#include "game/game.h"
#include "python/exported.h"

namespace kestrix::python {

// The PyKestrix type (borrowed), made with its class attributes on first need; null with an
// error set on failure.
KESTRIX_EXPORTED PyTypeObject* kestrix_type();

// A new PyKestrix holding a copy of `game`, or null with an error set.
PyObject* wrap_game(const Game& game);

// The module function legal_actions(game, agent_idx): the action indices that the observation
// of `agent_idx` marks in its action mask, ascending, as an array.array of type code "H".
KESTRIX_EXPORTED PyObject* legal_actions(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames);
// Copies the game of `obj` into `out` under a shared borrow: false with TypeError where `obj` is
// not a PyKestrix, or with the borrow's RuntimeError.
bool copy_game_of(PyObject* obj, Game& out);

}  // namespace kestrix::python
