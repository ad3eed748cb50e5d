// The Python class VecKestrix: a batch of games stepped together.
#pragma once

#include <Python.h>

#include "python/exported.h"

namespace kestrix::python::batch {

// The VecKestrix type (borrowed), made on first need; null with an error set on failure.
KESTRIX_EXPORTED PyTypeObject* vec_kestrix_type();

}  // namespace kestrix::python::batch
