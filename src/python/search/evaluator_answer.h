// What the Python evaluator returns for a wave of `count` leaves, checked before the search
// reads any of it: a pair (priors, values) of C-contiguous float32 arrays of shapes
// (count, 36400) and (count, 4). The buffers are held until the answer is destroyed.
#pragma once

#include <Python.h>

#include <cstddef>

#include "python/buffer_view.h"
#include "python/search/leaf_rows.h"

namespace kestrix::python::search {

class EvaluatorAnswer {
 public:
  // False with TypeError or ValueError set, saying what was expected and what came.
  bool read(PyObject* returned, std::size_t count);
  LeafAnswers rows() const;

 private:
  BufferView priors_, values_;
};

}  // namespace kestrix::python::search
