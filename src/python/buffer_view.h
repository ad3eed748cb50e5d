// An owning handle for a buffer exported by a Python object, released when it goes out of
// scope, and what the byte-order prefix of a buffer's format means here.
#pragma once

#include <Python.h>

#include <bit>

namespace kestrix::python {

// Whether a struct format whose first character is `prefix` holds numbers in this machine's
// byte order; false also where `prefix` is no byte-order character.
inline bool native_order(char prefix) {
  switch (prefix) {
    case '@':
    case '=':
      return true;
    case '<':
      return std::endian::native == std::endian::little;
    case '>':
    case '!':
      return std::endian::native == std::endian::big;
    default:
      return false;
  }
}

class BufferView {
 public:
  BufferView() = default;
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  ~BufferView() {
    if (held_) PyBuffer_Release(&view_);
  }

  // Takes the buffer of `obj` with `flags`; false with the exporter's error set.
  bool get(PyObject* obj, int flags) {
    held_ = PyObject_GetBuffer(obj, &view_, flags) == 0;
    return held_;
  }
  const Py_buffer& view() const { return view_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

}  // namespace kestrix::python
