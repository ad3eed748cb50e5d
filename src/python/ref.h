// An owning handle for a new reference: the reference is released when the handle goes out of
// scope, unless it is handed on with release().
#pragma once

#include <Python.h>

namespace kestrix::python {

class Ref {
 public:
  Ref() = default;
  // Takes over `obj`, a new reference or null.
  explicit Ref(PyObject* obj) : obj_(obj) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : obj_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    Py_XSETREF(obj_, other.release());
    return *this;
  }
  ~Ref() { Py_XDECREF(obj_); }

  PyObject* get() const { return obj_; }
  PyObject* release() {
    PyObject* obj = obj_;
    obj_ = nullptr;
    return obj;
  }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  PyObject* obj_ = nullptr;
};

}  // namespace kestrix::python
