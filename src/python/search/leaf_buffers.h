// The package's arrays for the questions of the waves (see LeafRows and LegalRows), held for
// the whole search so that they cannot be resized under the writes.
#pragma once

#include <Python.h>

#include <cstddef>

#include "python/buffer_view.h"
#include "python/search/leaf_rows.h"
#include "python/search/legal_rows.h"

namespace kestrix::python::search {

class LeafBuffers {
 public:
  // Takes the three writable buffers, each with room for `rows` rows; false with an error set.
  bool open(PyObject* planes, PyObject* masks, PyObject* movers, std::size_t rows);
  LeafRows rows(kernels::WritePlanes write_planes) const;

  // The legal-list form's four: `offsets` with room for one entry more than `rows`.
  bool open_legal(PyObject* planes, PyObject* pieces, PyObject* movers, PyObject* offsets,
                  std::size_t rows);
  // Its rows, the actions not yet placed.
  LegalRows legal_rows(kernels::WritePlanes write_planes, kernels::WritePieces write_pieces) const;

 private:
  BufferView planes_, masks_, movers_, pieces_, offsets_;
};

}  // namespace kestrix::python::search
