// The boundary between C++ failures and Python exceptions. No C++ exception may unwind into
// the interpreter: every engine call runs inside translated(), which turns it into a Python
// error. The engine's broken invariants become one dedicated exception type that derives
// directly from BaseException, so that handlers for Exception do not swallow a bug.
#pragma once

#include <Python.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace kestrix::python {

// Raises the Python error for the C++ exception being handled; call it only inside a catch.
void raise_current_exception() noexcept;

// Runs `f`. Returns its result (or true for a void `f`); on a C++ exception raises the
// matching Python error and returns an empty result (or false).
template <class F>
auto translated(F&& f) noexcept {
  using Result = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<Result>) {
    try {
      std::forward<F>(f)();
      return true;
    } catch (...) {
      raise_current_exception();
      return false;
    }
  } else {
    try {
      return std::optional<Result>(std::forward<F>(f)());
    } catch (...) {
      raise_current_exception();
      return std::optional<Result>();
    }
  }
}

// Takes the raised exception out of the error indicator: a new reference, or null when no
// error is set.
PyObject* take_raised_exception();
// Raises `exc` (not null) again, taking over the reference.
void restore_raised_exception(PyObject* exc);

}  // namespace kestrix::python
