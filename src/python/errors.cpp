#include "python/errors.h"

#include <exception>
#include <new>

#include "game/error.h"
#include "python/once.h"

namespace kestrix::python {

namespace {

constinit ProcessObject INTERNAL_ERROR_TYPE;

PyObject* create_internal_error_type() {
  return PyErr_NewExceptionWithDoc(
      "kestrix_rl._kestrix.InternalError",
      "A broken invariant inside the engine. Derived from BaseException, not Exception, so that\n"
      "ordinary error handling does not mistake a bug for a recoverable failure.",
      PyExc_BaseException, nullptr);
}

// The internal-error type (borrowed), made on first need; null with an error set on failure.
// Not a module attribute: the module's namespace holds the two classes and nothing else.
PyObject* internal_error_type() { return INTERNAL_ERROR_TYPE.get(create_internal_error_type); }

void raise_internal_error(const char* message) {
  // If the type cannot be made, the error of making it is raised instead.
  if (PyObject* type = internal_error_type()) PyErr_SetString(type, message);
}

}  // namespace

void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const kestrix::InternalError& e) {
    raise_internal_error(e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_error(e.what());
  } catch (...) {
    raise_internal_error("unknown C++ exception");
  }
}

#if PY_VERSION_HEX >= 0x030C0000

PyObject* take_raised_exception() { return PyErr_GetRaisedException(); }

void restore_raised_exception(PyObject* exc) { PyErr_SetRaisedException(exc); }

#else

PyObject* take_raised_exception() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_DECREF(type);
  Py_XDECREF(traceback);
  return value;
}

void restore_raised_exception(PyObject* exc) {
  PyErr_Restore(Py_NewRef(Py_TYPE(exc)), exc, PyException_GetTraceback(exc));
}

#endif

}  // namespace kestrix::python
