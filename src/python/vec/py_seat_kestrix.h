// The class SeatKestrix of kestrix_rl._vec: the single-seat batch (vec/seat_batch.h).
#pragma once

#include <Python.h>

#include "python/exported.h"

namespace kestrix::python::batch {

// The SeatKestrix type (borrowed), made on first need; null with an error set on failure.
KESTRIX_EXPORTED PyTypeObject* seat_kestrix_type();

}  // namespace kestrix::python::batch
