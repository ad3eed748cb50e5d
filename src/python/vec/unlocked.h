// Running batch work with the interpreter lock released, so that other Python threads go on
// while the worker threads play. No Python object may be touched inside.
#pragma once

#include <Python.h>

#include <exception>
#include <optional>
#include <type_traits>

#include "python/errors.h"

namespace kestrix::python::batch {

// Runs `f` without the interpreter lock and returns its result; a C++ exception from `f` is
// raised as a Python error once the lock is held again, and the result is then empty.
template <class F>
auto unlocked(F&& f) {
  std::optional<std::invoke_result_t<F>> result;
  std::exception_ptr failure;
  Py_BEGIN_ALLOW_THREADS try { result.emplace(f()); } catch (...) {
    failure = std::current_exception();
  }
  Py_END_ALLOW_THREADS if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      raise_current_exception();
    }
  }
  return result;
}

}  // namespace kestrix::python::batch
