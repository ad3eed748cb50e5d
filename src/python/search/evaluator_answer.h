// What the Python evaluator returns for a wave of `count` leaves, checked before the search
// reads any of it: a pair (priors, values) of float32 arrays of shapes (count, 36400) and
// (count, 4), in any layout. A C-contiguous array is read in place, its buffer held until the
// answer is destroyed; any other is copied once into room that the search keeps from wave to
// wave.
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

#include "python/buffer_view.h"
#include "python/search/leaf_rows.h"

namespace kestrix::python::search {

// Room for the copies of the answers that are not C-contiguous.
struct AnswerCopies {
  std::vector<float> priors, values;
};

class EvaluatorAnswer {
 public:
  explicit EvaluatorAnswer(AnswerCopies& copies) : copies_(copies) {}
  // False with TypeError or ValueError set, saying what was expected and what came.
  bool read(PyObject* returned, std::size_t count);
  LeafAnswers rows() const { return {priors_, values_}; }

 private:
  AnswerCopies& copies_;
  BufferView priors_view_, values_view_;
  const float* priors_ = nullptr;
  const float* values_ = nullptr;
};

}  // namespace kestrix::python::search
