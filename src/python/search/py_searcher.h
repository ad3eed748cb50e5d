// The class kestrix_rl._search.Searcher (see py_searcher.cpp).
#pragma once

#include <Python.h>

#include "python/exported.h"

namespace kestrix::python::search {

// The type object, made once per process; borrowed, or null with an error set.
KESTRIX_EXPORTED PyTypeObject* searcher_type();

}  // namespace kestrix::python::search
