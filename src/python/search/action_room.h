// The room for a wave's flat legal lists, which the search writes without the interpreter lock
// and the package shows the evaluator: a bytearray, its buffer held by the room so that nothing
// resizes it while the search writes. A wave that needs more takes a new one, twice as large at
// least; the evaluator's views of the old one keep that alive as long as they need it.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "python/buffer_view.h"
#include "python/ref.h"

namespace kestrix::python::search {

class ActionRoom {
 public:
  std::size_t capacity() const { return capacity_; }
  // Makes room for `actions` entries; false with an error set.
  bool reserve(std::size_t actions);
  std::uint16_t* data() const { return data_; }
  // The bytearray, borrowed; null before the first reserve().
  PyObject* array() const { return array_.get(); }

 private:
  Ref array_;
  std::optional<BufferView> view_;
  std::uint16_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace kestrix::python::search
