// The Python class PyObservation: one agent's observation as byte strings of 0/1.
#pragma once

#include <Python.h>

#include <cstddef>

#include "game/game.h"
#include "python/exported.h"

namespace kestrix::python {

// The PyObservation type (borrowed), made on first need; null with an error set on failure.
KESTRIX_EXPORTED PyTypeObject* observation_type();

// A new PyObservation of `agent` (below game.num_agents()) and its legal moves, or null with
// an error set.
PyObject* new_observation(const Game& game, std::size_t agent);

}  // namespace kestrix::python
