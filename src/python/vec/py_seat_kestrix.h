// The class SeatKestrix of kestrix_rl._vec: the single-seat batch (vec/seat_env.h).
#pragma once

#include <Python.h>

namespace kestrix::python::vec {

// The type object, made on first use and kept for the life of the process; null with an error
// set on failure.
PyTypeObject* seat_kestrix_type();

}  // namespace kestrix::python::vec
