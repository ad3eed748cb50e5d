// The instance layout of VecKestrix, shared by the files that implement its members.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "python/borrow.h"
#include "vec/vec_env.h"

namespace kestrix::python::batch {

struct PyVecKestrix {
  PyObject ob_base;
  // The batch lives on the heap: its arrays are large and its worker threads must not move.
  std::unique_ptr<kestrix::vec::VecEnv> env;
  // Where step() converts its argument, so that a step allocates nothing for it.
  std::unique_ptr<std::uint32_t[]> actions;
  BorrowFlag borrow;
};

inline PyVecKestrix* as_vec(PyObject* obj) { return reinterpret_cast<PyVecKestrix*>(obj); }

}  // namespace kestrix::python::batch
