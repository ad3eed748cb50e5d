/*
 * Turns the evaluator's return value into two plain float pointers, or sets a Python error.
 * read_shaped() takes the pair apart, checks the type and shape of both arrays before it converts
 * either, and then has each brought into C order. The views keep the arrays alive after the
 * returned tuple is gone, so pointers into them last as long as the answer does. Pointers into the
 * shared copies last only until those are next resized.
 */
#include "python/search/evaluator_answer.h"

#include <cstdio>
#include <cstring>

#include "python/errors.h"
#include "python/ref.h"

namespace kestrix::python::search {

namespace {

// The buffer protocol reads a null format as unsigned bytes, hence "B". A two-character format
// loses its leading native-order mark before the comparison with "f".
bool is_float32(const Py_buffer& view) {
  const char* format = view.format != nullptr ? view.format : "B";
  if (std::strlen(format) == 2 && native_order(format[0])) ++format;
  return view.itemsize == 4 && std::strcmp(format, "f") == 0;
}

// `shape` as Python prints a tuple: (5,) or (5, 4).
struct ShapeText {
  // Two 20-digit numbers with punctuation and the final null take 45 bytes, so any shape fits.
  char text[48];
  explicit ShapeText(const AnswerShape& shape) {
    if (shape.ndim == 1) {
      std::snprintf(text, sizeof text, "(%zu,)", shape.rows);
    } else {
      std::snprintf(text, sizeof text, "(%zu, %zu)", shape.rows, shape.width);
    }
  }
};

bool has_shape(const Py_buffer& v, const AnswerShape& shape) {
  // The dimension count is compared first, since a zero-dimensional array has no shape[0] to read.
  if (v.ndim != shape.ndim || static_cast<std::size_t>(v.shape[0]) != shape.rows) return false;
  return shape.ndim == 1 || static_cast<std::size_t>(v.shape[1]) == shape.width;
}

// Takes one array of the answer and checks its type and shape.
bool check(BufferView& view, PyObject* obj, const AnswerShape& shape, const char* name) {
  if (!view.get(obj, PyBUF_FULL_RO)) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "the evaluator's %s must be a float32 array of shape %s, got %s",
                 name, ShapeText(shape).text, Py_TYPE(obj)->tp_name);
    return false;
  }
  const Py_buffer& v = view.view();
  if (!is_float32(v)) {
    PyErr_Format(PyExc_TypeError, "the evaluator's %s must be float32, got format '%s'", name,
                 v.format != nullptr ? v.format : "B");
    return false;
  }
  if (!has_shape(v, shape)) {
    Ref got(PyTuple_New(v.ndim));
    for (int d = 0; got && d < v.ndim; ++d) {
      PyTuple_SET_ITEM(got.get(), d, PyLong_FromSsize_t(v.shape[d]));
    }
    PyErr_Format(PyExc_ValueError, "the evaluator's %s must have shape %s, got %R", name,
                 ShapeText(shape).text, got ? got.get() : Py_None);
    return false;
  }
  return true;
}

// The checked array's floats in C order: in place, or copied into `copy`.
const float* c_order(const Py_buffer& view, std::vector<float>& copy) {
  if (PyBuffer_IsContiguous(&view, 'C')) return static_cast<const float*>(view.buf);
  // The vector keeps its capacity when it shrinks, so a copy allocates only when it is larger than
  // those before it.
  if (!translated([&] { copy.resize(static_cast<std::size_t>(view.len) / sizeof(float)); })) {
    return nullptr;
  }
  if (PyBuffer_ToContiguous(copy.data(), &view, view.len, 'C') < 0) return nullptr;
  return copy.data();
}

}  // namespace

bool EvaluatorAnswer::read_shaped(PyObject* returned, const AnswerShape& priors,
                                  std::size_t count) {
  if (!PyTuple_Check(returned) || PyTuple_GET_SIZE(returned) != 2) {
    PyErr_Format(PyExc_TypeError, "the evaluator must return a pair (priors, values), got %s",
                 Py_TYPE(returned)->tp_name);
    return false;
  }
  if (!check(priors_view_, PyTuple_GET_ITEM(returned, 0), priors, "priors") ||
      !check(values_view_, PyTuple_GET_ITEM(returned, 1), {2, count, NUM_AGENTS}, "values")) {
    return false;
  }
  priors_ = c_order(priors_view_.view(), copies_.priors);
  // Failed priors skip the values, so values_ alone tells whether both succeeded, and the first
  // error stays set.
  values_ = priors_ != nullptr ? c_order(values_view_.view(), copies_.values) : nullptr;
  return values_ != nullptr;
}

}  // namespace kestrix::python::search
