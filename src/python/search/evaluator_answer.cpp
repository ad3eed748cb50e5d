#include "python/search/evaluator_answer.h"

#include <cstring>

#include "python/ref.h"

namespace kestrix::python::search {

namespace {

bool is_float32(const Py_buffer& view) {
  const char* format = view.format != nullptr ? view.format : "B";
  if (std::strlen(format) == 2 && native_order(format[0])) ++format;
  return view.itemsize == 4 && std::strcmp(format, "f") == 0;
}

// Takes one array of the answer and checks its type and shape.
bool take(BufferView& view, PyObject* obj, std::size_t count, std::size_t width, const char* name) {
  if (!view.get(obj, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT)) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError,
                 "the evaluator's %s must be a C-contiguous float32 array of shape (%zu, %zu), "
                 "got %s",
                 name, count, width, Py_TYPE(obj)->tp_name);
    return false;
  }
  const Py_buffer& v = view.view();
  if (!is_float32(v)) {
    PyErr_Format(PyExc_TypeError, "the evaluator's %s must be float32, got format '%s'", name,
                 v.format != nullptr ? v.format : "B");
    return false;
  }
  if (v.ndim != 2 || static_cast<std::size_t>(v.shape[0]) != count ||
      static_cast<std::size_t>(v.shape[1]) != width) {
    Ref shape(PyTuple_New(v.ndim));
    for (int d = 0; shape && d < v.ndim; ++d) {
      PyTuple_SET_ITEM(shape.get(), d, PyLong_FromSsize_t(v.shape[d]));
    }
    PyErr_Format(PyExc_ValueError, "the evaluator's %s must have shape (%zu, %zu), got %R", name,
                 count, width, shape ? shape.get() : Py_None);
    return false;
  }
  return true;
}

}  // namespace

bool EvaluatorAnswer::read(PyObject* returned, std::size_t count) {
  if (!PyTuple_Check(returned) || PyTuple_GET_SIZE(returned) != 2) {
    PyErr_Format(PyExc_TypeError, "the evaluator must return a pair (priors, values), got %s",
                 Py_TYPE(returned)->tp_name);
    return false;
  }
  return take(priors_, PyTuple_GET_ITEM(returned, 0), count, MASK_SIZE, "priors") &&
         take(values_, PyTuple_GET_ITEM(returned, 1), count, NUM_AGENTS, "values");
}

LeafAnswers EvaluatorAnswer::rows() const {
  return {static_cast<const float*>(priors_.view().buf),
          static_cast<const float*>(values_.view().buf)};
}

}  // namespace kestrix::python::search
