// What the Python evaluator returns for a wave of `count` leaves, checked before the search
// reads any of it: a pair (priors, values) of float32 arrays, values of shape (count, 4) and
// priors of shape (count, 36400) in the mask form or (actions,) in the legal-list form, one per
// entry of the wave's flat legal lists; in any layout. A C-contiguous array is read in place,
// its buffer held until the answer is destroyed; any other is copied once into room that the
// search keeps from wave to wave.
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

#include "python/buffer_view.h"
#include "python/search/leaf_rows.h"
#include "python/search/legal_rows.h"

namespace kestrix::python::search {

// Room for the copies of the answers that are not C-contiguous.
struct AnswerCopies {
  std::vector<float> priors, values;
};

// The shape an array of the answer must have: (rows,) or (rows, width).
struct AnswerShape {
  int ndim;
  std::size_t rows;
  std::size_t width;
};

class EvaluatorAnswer {
 public:
  explicit EvaluatorAnswer(AnswerCopies& copies) : copies_(copies) {}
  // False with TypeError or ValueError set, saying what was expected and what came.
  bool read(PyObject* returned, std::size_t count) {
    return read_shaped(returned, {2, count, MASK_SIZE}, count);
  }
  bool read_legal(PyObject* returned, std::size_t count, std::size_t actions) {
    return read_shaped(returned, {1, actions, 0}, count);
  }
  LeafAnswers rows() const { return {priors_, values_}; }
  LegalAnswers legal_rows() const { return {priors_, values_}; }

 private:
  bool read_shaped(PyObject* returned, const AnswerShape& priors, std::size_t count);

  AnswerCopies& copies_;
  BufferView priors_view_, values_view_;
  const float* priors_ = nullptr;
  const float* values_ = nullptr;
};

}  // namespace kestrix::python::search
