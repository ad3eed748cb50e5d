// The package's arrays for the questions of the waves (see LeafRows), held for the whole search
// so that they cannot be resized under the writes.
#pragma once

#include <Python.h>

#include <cstddef>

#include "python/buffer_view.h"
#include "python/search/leaf_rows.h"

namespace kestrix::python::search {

class LeafBuffers {
 public:
  // Takes the three writable buffers, each with room for `rows` rows; false with an error set.
  bool open(PyObject* planes, PyObject* masks, PyObject* movers, std::size_t rows);
  LeafRows rows(kernels::WritePlanes write_planes) const;

 private:
  BufferView planes_, masks_, movers_;
};

}  // namespace kestrix::python::search
