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
  // Whether the room has a bytearray with room for `actions` entries.
  bool holds(std::size_t actions) const { return array_ && actions <= capacity_; }
  // Makes the room hold `actions` entries; false with an error set.
  bool reserve(std::size_t actions);
  std::uint16_t* data() const { return data_; }
  // The bytearray, borrowed; null until the room holds one.
  PyObject* array() const { return array_.get(); }

 private:
  Ref array_;
  std::optional<BufferView> view_;
  std::uint16_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace kestrix::python::search
