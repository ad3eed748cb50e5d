// The class attributes of PyKestrix, computed once when the type is created.
#pragma once

#include <Python.h>

namespace kestrix::python {

// Sets num_actions, action_grid_shape, reward_modes and piece_names on `type`, in this order.
// On failure raises a RuntimeError naming the attribute, caused by the underlying error.
bool add_class_attributes(PyTypeObject* type);

}  // namespace kestrix::python
