// An owning handle for a buffer exported by a Python object: released when it goes out of scope.
#pragma once

#include <Python.h>

namespace kestrix::python::search {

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

}  // namespace kestrix::python::search
